#include "linux/private_drive_c.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/os_error.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kPrivateMode = 0700;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Closes a descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

bool OwnedByUser(const struct stat& st) { return st.st_uid == ::geteuid(); }

// mkdir -p with private modes for what it creates.
bool CreateMissing(const fs::path& folder) {
  fs::path prefix;
  for (const fs::path& part : folder) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), kPrivateMode) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Opens (creating it if needed) the folder `name` inside `parent` without
// following a symbolic link, and makes it this user's private folder.
int OpenPrivateChild(int parent, const char* name) {
  if (::mkdirat(parent, name, kPrivateMode) != 0 && errno != EEXIST) return -1;
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !OwnedByUser(st) ||
      ((st.st_mode & 07777) != kPrivateMode && ::fchmod(fd, kPrivateMode) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

UserFolders UserFoldersFromEnvironment() {
  UserFolders folders{Env("XDG_RUNTIME_DIR"), Env("XDG_CACHE_HOME"), Env("HOME")};
  if (folders.home.empty()) {
    if (const struct passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir) {
      folders.home = pw->pw_dir;
    }
  }
  return folders;
}

std::optional<fs::path> DriveCBase(const UserFolders& folders) {
  const fs::path runtime(folders.runtime_dir);
  struct stat st {};
  if (runtime.is_absolute() && ::stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      OwnedByUser(st) && (st.st_mode & 077) == 0) {
    return runtime;
  }
  const fs::path cache(folders.cache_home);
  if (cache.is_absolute()) return cache;
  const fs::path home(folders.home);
  if (home.is_absolute()) return home / ".cache";
  return std::nullopt;
}

fs::path DriveCFolder(const fs::path& base) { return base / "lockpad" / "drive_c"; }

bool EnsureDriveCFolder(const fs::path& base) {
  if (!base.is_absolute() || !CreateMissing(base)) return false;
  // The base itself may be a link (a moved ~/.cache), but it must be ours and
  // closed to other writers, or they could swap the folders below it.
  Fd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (base_fd.get() < 0 || ::fstat(base_fd.get(), &st) != 0 || !OwnedByUser(st) ||
      (st.st_mode & 022) != 0) {
    return false;
  }
  Fd lockpad(OpenPrivateChild(base_fd.get(), "lockpad"));
  if (lockpad.get() < 0) return false;
  Fd drive_c(OpenPrivateChild(lockpad.get(), "drive_c"));
  return drive_c.get() >= 0;
}

PrivateDriveC::PrivateDriveC(std::optional<fs::path> base)
    : HostDriveC(base ? DriveCFolder(*base) : fs::path()), base_(std::move(base)) {}

bool PrivateDriveC::Ready() const {
  if (!base_) return false;
  // One lstat instead of the whole walk for each exchange file: a call that
  // moves one sector must not spend more on its folders than on the disk.
  if (checked_.load()) {
    struct stat st {};
    if (::lstat(DriveCFolder(*base_).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && OwnedByUser(st) &&
        (st.st_mode & 07777) == kPrivateMode) {
      return true;
    }
  }
  bool ready = EnsureDriveCFolder(*base_);
  checked_.store(ready);
  return ready;
}

CFile* PrivateDriveC::FOpen(const char* path, const char* mode) {
  errno = 0;
  if (!Ready()) {
    // The folder could not be made this user's private one.
    SetLastErrno(errno != 0 ? errno : EACCES, DriveCFolder(base_.value_or(fs::path())).string());
    return nullptr;
  }
  return HostDriveC::FOpen(path, mode);
}

bool PrivateDriveC::Remove(const char* path) {
  if (!Ready()) return false;
  return HostDriveC::Remove(path);
}

}  // namespace platform
