/*
 * Decides whether the Wayland or X display that the environment names accepts a stream connection.
 * ProbeDisplay tries Wayland first, then X, and every attempt ends in CanConnect, which opens a
 * non-blocking socket, connects and closes it at once. A local name becomes a Unix socket path; a
 * remote X host is resolved and each of its addresses is tried until one answers.
 */
#include "display_probe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace lockpad {
namespace {

bool CanConnect(const sockaddr* address, socklen_t length) {
  int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // A connect that completes at once counts; one still in progress counts only if the socket turns
  // writable in time and SO_ERROR reports zero.
  bool connected = ::connect(fd, address, length) == 0;
  if (!connected && errno == EINPROGRESS) {
    // A host that drops the packets is given three seconds, not minutes.
    pollfd ready{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    connected = ::poll(&ready, 1, 3000) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  ::close(fd);
  return connected;
}

bool CanConnectUnix(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with a zero byte
  // The path plus the optional leading zero byte must leave room in sun_path, or no connection is
  // tried.
  if (path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  // A file path's length counts its terminating zero, already zero from the {} initialisation; an
  // abstract name's bytes are the whole name, so none is added.
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                       (abstract ? 0 : 1));
  return CanConnect(reinterpret_cast<const sockaddr*>(&address), length);
}

bool X11DisplayReachable(const std::string& display) {
  // [host]:number[.screen]; no host (or "unix") is the local socket.
  auto colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = display.substr(0, colon);
  std::string rest = display.substr(colon + 1);
  // For ":1.0", host is empty, rest is "1.0" and number is "1".
  std::string number = rest.substr(0, rest.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
      number.size() > 5) {
    return false;
  }
  if (host.empty() || host == "unix") {
    std::string path = "/tmp/.X11-unix/X" + number;
    // The abstract name is tried before the file of the same path.
    return CanConnectUnix(path, true) || CanConnectUnix(path, false);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // At most five digits keeps stoi and the sum within int; number 10 on a named host gives TCP
  // port 6010.
  std::string port = std::to_string(6000 + std::stoi(number));
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
  bool reachable = false;
  for (addrinfo* a = found; a != nullptr && !reachable; a = a->ai_next) {
    reachable = CanConnect(a->ai_addr, a->ai_addrlen);
  }
  ::freeaddrinfo(found);
  return reachable;
}

bool WaylandDisplayReachable(const std::string& display, const std::string& runtime_dir) {
  // An absolute name is used as is; any other is relative to XDG_RUNTIME_DIR.
  if (!display.empty() && display[0] == '/') return CanConnectUnix(display, false);
  if (runtime_dir.empty()) return false;
  return CanConnectUnix(runtime_dir + "/" + display, false);
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable reads as empty, which ProbeDisplay treats as naming no display.
  return value != nullptr ? value : "";
}

}  // namespace

DisplayNames DisplayNames::FromEnvironment() {
  return {Variable("WAYLAND_DISPLAY"), Variable("DISPLAY"), Variable("XDG_RUNTIME_DIR")};
}

DisplayProbe ProbeDisplay(const DisplayNames& names) {
  DisplayProbe probe;
  if (!names.wayland_display.empty()) {
    probe.named = "WAYLAND_DISPLAY=" + names.wayland_display;
  } else if (!names.display.empty()) {
    probe.named = "DISPLAY=" + names.display;
  }
  // A Wayland display that cannot be reached still falls back to X, while named keeps reporting
  // the Wayland variable.
  probe.reachable = (!names.wayland_display.empty() &&
                     WaylandDisplayReachable(names.wayland_display, names.runtime_dir)) ||
                    (!names.display.empty() && X11DisplayReachable(names.display));
  return probe;
}

}  // namespace lockpad
