#include "linux/linux_mutexes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "linux/runtime_folder.h"

namespace platform {
namespace {

// Above the set handles that LinuxSetupApi takes lowest first, so that the
// two never meet; disk handles lie below both.
constexpr Handle kFirstMutexHandle = 0x7FFF0000;
constexpr Handle kLastMutexHandle = 0x7FFFFFFC;

constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidName = 123;

thread_local std::uint32_t last_error = kErrorSuccess;

// A lock on the whole file that belongs to the open file, not the process,
// so that two handles of one program are told apart as two programs' are.
bool LockWhole(int fd, short type, int command) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return ::fcntl(fd, command, &lock) == 0 && (command != F_OFD_GETLK || lock.l_type != F_UNLCK);
}

// The lock file of a name; nothing for a name that cannot be one.
std::optional<std::filesystem::path> LockFile(const std::optional<std::filesystem::path>& base,
                                              std::string name, std::uint32_t* error) {
  // Windows' session prefixes name the same mutex for one user's session.
  for (const char* prefix : {"Global\\", "Local\\"}) {
    if (name.rfind(prefix, 0) == 0) name.erase(0, std::strlen(prefix));
  }
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." ||
      name == "..") {
    *error = kErrorInvalidName;
    return std::nullopt;
  }
  auto folder = PrivateRuntimeFolder(base);
  if (!folder) {
    *error = kErrorAccessDenied;
    return std::nullopt;
  }
  return *folder / (name + ".mutex");
}

}  // namespace

LinuxMutexes::Lock::~Lock() {
  if (fd >= 0) ::close(fd);
}

LinuxMutexes::LinuxMutexes(std::optional<std::filesystem::path> base)
    : base_(std::move(base)), handles_(kFirstMutexHandle, kLastMutexHandle) {}

Handle LinuxMutexes::OpenMutexA(std::uint32_t, bool, const char* name) {
  std::uint32_t error = kErrorFileNotFound;
  auto file = name != nullptr ? LockFile(base_, name, &error) : std::nullopt;
  if (!file) {
    last_error = error == kErrorAccessDenied ? kErrorFileNotFound : error;
    return 0;
  }
  int fd = ::open(file->c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  // Held by someone: the test takes no lock itself, so it cannot make a
  // program that creates the mutex at this moment think it exists.
  if (fd < 0 || !LockWhole(fd, F_WRLCK, F_OFD_GETLK)) {
    if (fd >= 0) ::close(fd);
    last_error = kErrorFileNotFound;
    return 0;
  }
  Handle handle = handles_.Add(std::make_shared<Lock>(fd));
  last_error = handle == kInvalidHandle ? kErrorAccessDenied : kErrorSuccess;
  return handle == kInvalidHandle ? 0 : handle;
}

Handle LinuxMutexes::CreateMutexA(void*, bool, const char* name) {
  if (name == nullptr) {
    Handle handle = handles_.Add(std::make_shared<Lock>(-1));
    last_error = kErrorSuccess;
    return handle == kInvalidHandle ? 0 : handle;
  }
  std::uint32_t error = kErrorSuccess;
  auto file = LockFile(base_, name, &error);
  if (!file) {
    last_error = error;
    return 0;
  }
  int fd = ::open(file->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    last_error = kErrorAccessDenied;
    return 0;
  }
  bool made = LockWhole(fd, F_WRLCK, F_OFD_SETLK);
  if (!made && errno != EAGAIN && errno != EACCES) {
    ::close(fd);
    last_error = kErrorAccessDenied;
    return 0;
  }
  Handle handle = handles_.Add(std::make_shared<Lock>(fd));
  if (handle == kInvalidHandle) {
    last_error = kErrorAccessDenied;
    return 0;
  }
  last_error = made ? kErrorSuccess : kErrorAlreadyExists;
  return handle;
}

std::uint32_t LinuxMutexes::GetLastError() { return last_error; }

bool LinuxMutexes::Close(Handle handle) { return handles_.Remove(handle) != nullptr; }

}  // namespace platform
