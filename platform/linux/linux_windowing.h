// Windows and messages on Linux, for programs that keep a window of the
// machine's own (the monitor does): the classes, windows and queues are the
// process's own table (platform/window_table.h), and the outside world comes in
// as the messages Windows would send:
// - the kernel's uevents (netlink) that add, change or remove a disk become
//   the WM_DEVICECHANGE broadcast DBT_DEVNODES_CHANGED to every top-level
//   window, as soon as a top-level window exists;
// - SIGTERM, SIGINT and SIGHUP, the way a session ends or a service is
//   stopped, become WM_CLOSE to every top-level window, while one exists;
// - another program's window is a Unix datagram socket named by its title in
//   the private runtime folder: FindWindowA finds it while someone is bound
//   to it, and a WM_COPYDATA sent to it is one datagram (common/panel_wire.h).
// GetMessageA blocks in poll(): an idle program costs nothing.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "platform/window_table.h"

namespace platform {

class LinuxWindowing : public WindowTable {
 public:
  // `base`: the base of the private runtime folder (see runtime_folder.h);
  // without one there are no other programs' windows. `listen_to_kernel`:
  // whether top-level windows hear uevents.
  explicit LinuxWindowing(std::optional<std::filesystem::path> base, bool listen_to_kernel = true);
  ~LinuxWindowing() override;

 protected:
  void FirstTopLevelCame() override;
  void LastTopLevelWent() override;
  // Uevents and signals. Never blocks.
  void TakeSentEvents() override;
  // poll() on the thread's eventfd, and on the uevents and signals while the
  // thread owns a top-level window.
  bool WaitForMessages(std::unique_lock<std::mutex>& lock, std::thread::id self) override;
  void Wake(std::thread::id thread) override;
  Hwnd FindOtherProgramsWindow(const char* class_name, const char* window_name) override;
  std::optional<LResult> SendToOtherProgram(Hwnd window, std::uint32_t message, WParam wparam,
                                            LParam lparam) override;

 private:
  struct Foreign {
    std::filesystem::path socket;
    int fd = -1;  // connected
  };

  int WakeFd(std::thread::id thread);  // with the lock held
  void BroadcastDeviceChange();

  const std::optional<std::filesystem::path> base_;
  const bool listen_to_kernel_;
  // Guarded by the table's lock.
  std::map<Hwnd, Foreign> foreign_;
  std::map<std::thread::id, int> wake_fds_;  // eventfd
  int netlink_fd_ = -1;
  bool signals_installed_ = false;
};

}  // namespace platform
