// A datagram socket in the world folder through which another program feeds
// world events to a process that runs on the world (lockpad-sim does). Only
// where sockets have paths; elsewhere it binds nothing.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace sim {

class ControlChannel {
 public:
  // Receives on a thread of its own and hands each datagram to `receive`.
  ControlChannel(std::filesystem::path path, std::function<void(const std::string&)> receive);
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  bool bound() const { return fd_ >= 0; }

 private:
  std::filesystem::path path_;
  std::function<void(const std::string&)> receive_;
  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace sim
