/*
 * Receives control messages as datagrams on a Unix socket bound at a path and passes each one to a
 * callback on its own thread; on Windows it only keeps the path and the callback. The destructor
 * stops that thread and removes the socket file.
 */
#include "sim/control_channel.h"

#if !defined(_WIN32)
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/panel_socket.h"
#endif

namespace sim {

#if defined(_WIN32)

ControlChannel::ControlChannel(std::filesystem::path path,
                               std::function<void(const std::string&)> receive)
    : path_(std::move(path)), receive_(std::move(receive)) {}

ControlChannel::~ControlChannel() = default;

#else

ControlChannel::ControlChannel(std::filesystem::path path,
                               std::function<void(const std::string&)> receive)
    : path_(std::move(path)), receive_(std::move(receive)) {
  std::error_code ec;
  // Folder errors are ignored: if binding then fails, there is no thread, and the destructor does
  // nothing.
  std::filesystem::create_directories(path_.parent_path(), ec);
  fd_ = platform::unix_dgram::Bind(path_);
  if (fd_ < 0) return;
  thread_ = std::thread([this] {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      // An interrupted receive is retried, while any other error or the stop flag ends the thread;
      // empty datagrams are never passed on.
      if (stopping_ || (n < 0 && errno != EINTR)) return;
      if (n > 0) receive_(std::string(buffer.data(), static_cast<std::size_t>(n)));
    }
  });
}

ControlChannel::~ControlChannel() {
  if (fd_ < 0) return;
  stopping_ = true;
  // Either wakes the receiving thread, which sees the flag before the data.
  ::shutdown(fd_, SHUT_RDWR);
  platform::unix_dgram::SendTo(path_, "");
  thread_.join();
  ::close(fd_);
  ::unlink(path_.c_str());
}

#endif

}  // namespace sim
