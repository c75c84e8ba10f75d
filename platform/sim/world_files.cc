/*
 * Opens and changes files under a world folder only when they are regular files: links, reparse
 * points, directories and (on POSIX) FIFOs or devices are refused. The Windows and POSIX branches
 * each define the same WorldFile methods. Open chooses access from Mode and checks what it
 * actually opened. ReadAt, WriteAt and Append loop until every byte has moved, and Lock/Unlock
 * take an exclusive lock that waits. MakePrivateFolder builds missing parents first.
 * ReadWorldFile, AppendWorldFile and ReplaceWorldFile are one-call helpers over Open.
 * ReplaceWorldFile writes a sibling ".new" file and then renames it over the target.
 */
#include "sim/world_files.h"

#include <algorithm>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace sim {

// On Windows any reparse point counts, not only symbolic links. lstat does not follow the last
// component. A path that cannot be queried yields false.
bool IsLink(const std::filesystem::path& path) {
#if defined(_WIN32)
  DWORD attributes = GetFileAttributesW(path.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
#endif
}

// Returns true only when the path ends up as a real directory, whether it already existed or was
// made here. It returns false for a link, for any other kind of file, or when a parent cannot be
// made. Example: for "a/b/c" with only "a" present, the call for "c" recurses to "a/b", which
// finds "a" a directory and creates "a/b", and then "c" is created.
bool MakePrivateFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  auto status = std::filesystem::symlink_status(folder, ec);
  // Both checks are needed: on Windows a junction is a reparse point that is_symlink may not
  // report, and IsLink catches it.
  if (std::filesystem::is_symlink(status) || IsLink(folder)) return false;
  if (std::filesystem::is_directory(status)) return true;
  if (std::filesystem::exists(status)) return false;
  // The comparison with itself stops the recursion at a root, whose parent is the root again. A
  // bare relative name has no parent and skips this step.
  if (folder.has_parent_path() && folder.parent_path() != folder &&
      !std::filesystem::is_directory(folder.parent_path(), ec)) {
    if (!MakePrivateFolder(folder.parent_path())) return false;
  }
#if defined(_WIN32)
  if (CreateDirectoryW(folder.wstring().c_str(), nullptr)) return true;
  return GetLastError() == ERROR_ALREADY_EXISTS && !IsLink(folder) &&
         std::filesystem::is_directory(folder, ec);
#else
  // Mode 0700 gives only the owner access. The umask can only remove bits from it.
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  // Made by another program meanwhile: fine, unless it is a link.
  struct stat st {};
  // errno is read straight after mkdir failed, before any other call can change it.
  return errno == EEXIST && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

#if defined(_WIN32)

namespace {
HANDLE AsHandle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }
}  // namespace

// kRead opens only an existing file. kReadWrite and kAppend create a missing one. kCreateNew fails
// if the name exists. kAppend asks for FILE_APPEND_DATA without GENERIC_WRITE, so the system puts
// every write at the end.
std::unique_ptr<WorldFile> WorldFile::Open(const std::filesystem::path& path, Mode mode) {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case Mode::kRead:
      break;
    case Mode::kReadWrite:
      access |= GENERIC_WRITE;
      disposition = OPEN_ALWAYS;
      break;
    case Mode::kAppend:
      access = FILE_APPEND_DATA | SYNCHRONIZE;
      disposition = OPEN_ALWAYS;
      break;
    case Mode::kCreateNew:
      access |= GENERIC_WRITE;
      disposition = CREATE_NEW;
      break;
  }
  // The reparse point itself is opened, never what it leads to, and refused.
  HANDLE handle = CreateFileW(
      path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // The reason stays in GetLastError, as CreateFileW set it.
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  // Directories are refused along with reparse points. The last error is reset so callers see one
  // reason for both refusals.
  if (!GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    CloseHandle(handle);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return std::unique_ptr<WorldFile>(new WorldFile(reinterpret_cast<std::intptr_t>(handle)));
}

// Each WorldFile owns its handle, and destroying it closes the handle.
WorldFile::~WorldFile() { CloseHandle(AsHandle(native_)); }

// ReadFile takes a DWORD count, so transfers are split into pieces of at most 1 << 30 bytes. The
// 64-bit offset is split across OVERLAPPED: offset 0x100000010 gives Offset 0x10 and OffsetHigh 1.
// A read of zero bytes means the file ended early; the result is then false and the buffer is only
// partly filled.
bool WorldFile::ReadAt(std::uint64_t offset, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size != 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD done = 0;
    if (!ReadFile(AsHandle(native_), bytes, chunk, &done, &at) || done == 0) return false;
    bytes += done;
    size -= done;
    offset += done;
  }
  return true;
}

// Same chunking and offset split as ReadAt. A write of zero bytes ends the loop with false.
bool WorldFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size != 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(AsHandle(native_), bytes, chunk, &done, &at) || done == 0) return false;
    bytes += done;
    size -= done;
    offset += done;
  }
  return true;
}

// Without OVERLAPPED the bytes go to the current file position. In kAppend mode the system moves
// that position to the end for each write.
bool WorldFile::Append(std::string_view text) {
  const char* bytes = text.data();
  std::size_t size = text.size();
  while (size != 0) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(AsHandle(native_), bytes, chunk, &done, nullptr) || done == 0) return false;
    bytes += done;
    size -= done;
  }
  return true;
}

std::optional<std::uint64_t> WorldFile::Size() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(AsHandle(native_), &size)) return std::nullopt;
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Grows or cuts the file. The file pointer is left at size, which is where a later Append writes
// unless the file was opened in kAppend mode.
bool WorldFile::Resize(std::uint64_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(AsHandle(native_), at, nullptr, FILE_BEGIN) &&
         SetEndOfFile(AsHandle(native_));
}

// Locks the single byte at offset 0, which works even for an empty file. The call waits until the
// lock is granted. Unlock must name the same range.
bool WorldFile::Lock() {
  OVERLAPPED at{};
  return LockFileEx(AsHandle(native_), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
}

void WorldFile::Unlock() {
  OVERLAPPED at{};
  UnlockFileEx(AsHandle(native_), 0, 1, 0, &at);
}

#else

// O_NOFOLLOW makes the open fail when the last component is a symbolic link. O_CLOEXEC keeps the
// descriptor out of programs started later.
std::unique_ptr<WorldFile> WorldFile::Open(const std::filesystem::path& path, Mode mode) {
  int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  switch (mode) {
    case Mode::kRead:
      flags |= O_RDONLY;
      break;
    case Mode::kReadWrite:
      flags |= O_RDWR | O_CREAT;
      break;
    case Mode::kAppend:
      flags |= O_WRONLY | O_APPEND | O_CREAT;
      break;
    case Mode::kCreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
  }
  // Non-blocking, so that a FIFO planted here cannot hold the open.
  int fd = ::open(path.c_str(), flags, 0600);
  // errno holds the reason from open.
  if (fd < 0) return nullptr;
  struct stat st {};
  // Only regular files pass. Directories, devices and FIFOs are closed again, and the failure is
  // reported as EINVAL.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // A file of an older folder that others could read becomes private too.
  if (mode != Mode::kRead && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) {
    ::fchmod(fd, st.st_mode & 0700);
  }
  return std::unique_ptr<WorldFile>(new WorldFile(fd));
}

// Each WorldFile owns its descriptor, and destroying it closes the descriptor.
WorldFile::~WorldFile() { ::close(static_cast<int>(native_)); }

// pread does not move the file offset, so reads at explicit offsets do not disturb Append. A
// result of 0 means end of file before size bytes, which gives false.
bool WorldFile::ReadAt(std::uint64_t offset, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size != 0) {
    ssize_t done = ::pread(static_cast<int>(native_), bytes, size, static_cast<off_t>(offset));
    // A signal that interrupts the call before any transfer is retried, not treated as failure.
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<std::size_t>(done);
    offset += static_cast<std::uint64_t>(done);
  }
  return true;
}

bool WorldFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size != 0) {
    ssize_t done = ::pwrite(static_cast<int>(native_), bytes, size, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<std::size_t>(done);
    offset += static_cast<std::uint64_t>(done);
  }
  return true;
}

// write uses the current offset. With the O_APPEND set by kAppend, each write lands at the end of
// the file.
bool WorldFile::Append(std::string_view text) {
  const char* bytes = text.data();
  std::size_t size = text.size();
  while (size != 0) {
    ssize_t done = ::write(static_cast<int>(native_), bytes, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

std::optional<std::uint64_t> WorldFile::Size() {
  struct stat st {};
  if (::fstat(static_cast<int>(native_), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// Extends with zero bytes or cuts the file to size.
bool WorldFile::Resize(std::uint64_t size) {
  return ::ftruncate(static_cast<int>(native_), static_cast<off_t>(size)) == 0;
}

// Waits for the lock. Closing the descriptor in the destructor also releases it.
bool WorldFile::Lock() {
  // flock, not fcntl: its lock belongs to this open file, so two opens in
  // one process exclude each other as two programs do.
  for (;;) {
    if (::flock(static_cast<int>(native_), LOCK_EX) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void WorldFile::Unlock() { ::flock(static_cast<int>(native_), LOCK_UN); }

#endif

// Reads the whole file from offset 0 into one string.
std::optional<std::string> WorldFile::ReadAll() {
  auto size = Size();
  // Files larger than 1 << 30 bytes (1 GiB) give nullopt, as does a failed size query.
  if (!size || *size > (std::uint64_t{1} << 30)) return std::nullopt;
  std::string content(static_cast<std::size_t>(*size), '\0');
  // An empty file yields an empty string without any read. A file that shrank since Size was taken
  // makes ReadAt fail.
  if (!content.empty() && !ReadAt(0, content.data(), content.size())) return std::nullopt;
  return content;
}

// nullopt when the file is missing, is not a regular file, or is too large for ReadAll.
std::optional<std::string> ReadWorldFile(const std::filesystem::path& path) {
  auto file = WorldFile::Open(path, WorldFile::Mode::kRead);
  if (!file) return std::nullopt;
  return file->ReadAll();
}

// Creates the file when it is missing, with owner-only mode on POSIX.
bool AppendWorldFile(const std::filesystem::path& path, std::string_view bytes) {
  auto file = WorldFile::Open(path, WorldFile::Mode::kAppend);
  return file && file->Append(bytes);
}

// Example: "world.dat" is written as "world.dat.new" and then renamed to "world.dat". Empty
// content gives an empty file. On any failure the target is left untouched and the temporary file
// is removed.
bool ReplaceWorldFile(const std::filesystem::path& path, std::string_view content) {
  auto temp = path;
  temp += ".new";
  std::error_code ec;
  // A leftover of a program that was killed, or anything planted there:
  // removing it removes a link itself, never what it leads to.
  std::filesystem::remove(temp, ec);
  {
    // kCreateNew makes the open fail if anything reappeared at the temporary name after the
    // removal. The file closes when this block ends, before the rename.
    auto file = WorldFile::Open(temp, WorldFile::Mode::kCreateNew);
    if (!file || !file->WriteAt(0, content.data(), content.size())) {
      // The file is closed first, so the removal does not act on a name that is still open here.
      file.reset();
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  // rename replaces an existing target.
  std::filesystem::rename(temp, path, ec);
  if (!ec) return true;
  // ec from the failed rename is overwritten here; the return value alone reports the failure.
  std::filesystem::remove(temp, ec);
  return false;
}

}  // namespace sim
