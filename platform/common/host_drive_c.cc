#include "common/host_drive_c.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/os_error.h"
#include "platform/text.h"

#if defined(_WIN32)
#include <direct.h>
#include <share.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

class CFile {
 public:
  CFile(std::FILE* stream, bool text) : stream_(stream), text_(text) {}
  std::FILE* stream() const { return stream_; }
  bool text() const { return text_; }

 private:
  std::FILE* stream_;
  bool text_;
};

std::optional<std::string> DriveCFileName(const char* path) {
  if (path == nullptr) return std::nullopt;
  std::string p(path);
  if (p.size() < 4 || (p[0] != 'C' && p[0] != 'c') || p[1] != ':' || p[2] != '\\') {
    return std::nullopt;
  }
  std::string name = p.substr(3);
  if (name == "." || name == "..") return std::nullopt;
  for (char& c : name) {
    if (c == '\\' || c == '/' || c == ':' || c == '\0') return std::nullopt;
    c = FoldLower(c);
  }
  return name;
}

std::optional<std::filesystem::path> HostDriveC::HostPath(const char* path) const {
  auto name = DriveCFileName(path);
  if (!name) return std::nullopt;
  return root_ / *name;
}

namespace {

struct Mode {
  bool read = false, write = false, create = false, truncate = false, append = false;
  bool text = true;
};

std::optional<Mode> ParseMode(const char* mode) {
  if (mode == nullptr || *mode == '\0') return std::nullopt;
  Mode m;
  switch (mode[0]) {
    case 'r':
      m.read = true;
      break;
    case 'w':
      m.write = m.create = m.truncate = true;
      break;
    case 'a':
      m.write = m.create = m.append = true;
      break;
    default:
      return std::nullopt;
  }
  for (const char* c = mode + 1; *c; ++c) {
    if (*c == '+')
      m.read = m.write = true;
    else if (*c == 'b')
      m.text = false;
    else if (*c != 't')
      return std::nullopt;
  }
  return m;
}

std::FILE* OpenStream(const std::filesystem::path& file, const Mode& m) {
  const char* stdio_mode = m.append     ? (m.read ? "a+b" : "ab")
                           : m.truncate ? (m.read ? "w+b" : "wb")
                                        : (m.write ? "r+b" : "rb");
#if defined(_WIN32)
  // Shared with other readers and writers, as the exchange files must be.
  return _wfsopen(file.wstring().c_str(), std::filesystem::path(stdio_mode).wstring().c_str(),
                  _SH_DENYNO);
#else
  // Never follow a symbolic link planted in the folder, and never wait on
  // what is opened: a FIFO planted there would block the open for ever.
  int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  flags |= m.read && m.write ? O_RDWR : m.write ? O_WRONLY : O_RDONLY;
  if (m.create) flags |= O_CREAT;
  if (m.append) flags |= O_APPEND;
  int fd = ::open(file.c_str(), flags, 0600);
  if (fd < 0) return nullptr;
  auto refuse = [fd](int reason) -> std::FILE* {
    ::close(fd);
    errno = reason;
    return nullptr;
  };
  // Only a plain file of this folder alone: a FIFO or a device is no
  // exchange file, and a hard link would carry what is written (or the
  // truncation) to its other name. Truncation therefore waits for the check.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return refuse(EPERM);
  if (m.truncate && ::ftruncate(fd, 0) != 0) return refuse(errno);
  int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return refuse(errno);
  std::FILE* stream = ::fdopen(fd, stdio_mode);
  if (stream == nullptr) return refuse(errno);
  return stream;
#endif
}

// The folder and the ones above it. On Windows with the C runtime's calls:
// std::filesystem's operations there need msvcrt.dll functions (_wstat64 and
// its kin) that Windows 2000 does not have.
void CreateFolders(const std::filesystem::path& folder) {
#if defined(_WIN32)
  if (folder.empty() || folder == folder.root_path() || folder == folder.root_name()) return;
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    CreateFolders(folder.parent_path());
  }
  _wmkdir(folder.c_str());  // one that is there already is as good
#else
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
#endif
}

bool RemoveFile(const std::filesystem::path& file) {
#if defined(_WIN32)
  return _wremove(file.c_str()) == 0;
#else
  std::error_code ec;
  return std::filesystem::remove(file, ec);
#endif
}

}  // namespace

CFile* HostDriveC::FOpen(const char* path, const char* mode) {
  auto file = HostPath(path);
  auto m = ParseMode(mode);
  if (!file || !m) {
    SetLastErrno(EINVAL, path != nullptr ? path : "");
    return nullptr;
  }
  CreateFolders(root_);
  std::FILE* stream = OpenStream(*file, *m);
  if (stream == nullptr) {
    // The reason names the file as this computer knows it.
    SetLastErrno(errno, file->string());
    return nullptr;
  }
  return new CFile(stream, m->text);
}

std::size_t HostDriveC::FWrite(const void* data, std::size_t size, CFile* file) {
  if (file == nullptr || (data == nullptr && size != 0)) return 0;
  const char* bytes = static_cast<const char*>(data);
  if (!file->text()) return std::fwrite(bytes, 1, size, file->stream());
  // Text streams write each line break as CR LF, on every machine.
  std::size_t done = 0;
  for (; done < size; ++done) {
    if (bytes[done] == '\n' && std::fputc('\r', file->stream()) == EOF) break;
    if (std::fputc(bytes[done], file->stream()) == EOF) break;
  }
  return done;
}

std::size_t HostDriveC::FRead(void* data, std::size_t size, CFile* file) {
  if (file == nullptr || (data == nullptr && size != 0)) return 0;
  if (!file->text()) return std::fread(data, 1, size, file->stream());
  // Text streams read CR LF back as one line break.
  char* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    int c = std::fgetc(file->stream());
    if (c == EOF) break;
    if (c == '\r') {
      int next = std::fgetc(file->stream());
      if (next == '\n')
        c = '\n';
      else if (next != EOF)
        std::ungetc(next, file->stream());
    }
    bytes[done++] = static_cast<char>(c);
  }
  return done;
}

int HostDriveC::FClose(CFile* file) {
  if (file == nullptr) return EOF;
  int result = std::fclose(file->stream());
  delete file;
  return result;
}

bool HostDriveC::Remove(const char* path) {
  auto file = HostPath(path);
  if (!file) return false;
  return RemoveFile(*file);
}

}  // namespace platform
