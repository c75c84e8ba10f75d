#include "common/panel_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::unix_dgram {
namespace {

bool Address(const std::filesystem::path& path, sockaddr_un* address) {
  const std::string& text = path.native();
  if (text.empty() || text.size() >= sizeof address->sun_path) return false;
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, text.c_str(), text.size() + 1);
  return true;
}

int NewSocket() { return ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

}  // namespace

int Connect(const std::filesystem::path& path) {
  sockaddr_un address;
  if (!Address(path, &address)) return -1;
  int fd = NewSocket();
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool Send(int fd, std::string_view datagram) {
  // A full receiver makes the send wait, as a busy window keeps a sender
  // waiting; a signal ends the wait.
  ssize_t sent = ::send(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL);
  return sent == static_cast<ssize_t>(datagram.size());
}

bool SendTo(const std::filesystem::path& path, std::string_view datagram) {
  int fd = Connect(path);
  if (fd < 0) return false;
  bool sent = Send(fd, datagram);
  ::close(fd);
  return sent;
}

int Bind(const std::filesystem::path& path) {
  sockaddr_un address;
  if (!Address(path, &address)) return -1;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return -1;
    // Someone still receives there: it is theirs.
    int probe = Connect(path);
    if (probe >= 0) {
      ::close(probe);
      return -1;
    }
    ::unlink(path.c_str());
  }
  int fd = NewSocket();
  if (fd < 0) return -1;
  // The folders it lives in are private already; the mode is for a socket
  // that someone binds elsewhere.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  ::chmod(path.c_str(), 0600);
  return fd;
}

}  // namespace platform::unix_dgram
