// Windows and messages on Linux, for programs that keep a window of the
// machine's own (the monitor does): the classes, windows and queues live in
// the process, and the outside world comes in as the messages Windows would
// send:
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
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windowing.h"

namespace platform {

class LinuxWindowing : public Windowing {
 public:
  // `base`: the base of the private runtime folder (see runtime_folder.h);
  // without one there are no other programs' windows. `listen_to_kernel`:
  // whether top-level windows hear uevents.
  explicit LinuxWindowing(std::optional<std::filesystem::path> base, bool listen_to_kernel = true);
  ~LinuxWindowing() override;
  LinuxWindowing(const LinuxWindowing&) = delete;
  LinuxWindowing& operator=(const LinuxWindowing&) = delete;

  Instance ProgramInstance() override;
  Atom RegisterClassA(const WndClassA* wnd_class) override;
  Hwnd CreateWindowExA(std::uint32_t ex_style, const char* class_name, const char* window_name,
                       std::uint32_t style, int x, int y, int width, int height, Hwnd parent,
                       Menu menu, Instance instance, void* param) override;
  bool DestroyWindow(Hwnd window) override;
  LResult DefWindowProcA(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam) override;
  int GetMessageA(Msg* msg, Hwnd window, std::uint32_t filter_min,
                  std::uint32_t filter_max) override;
  bool TranslateMessage(const Msg* msg) override;
  LResult DispatchMessageA(const Msg* msg) override;
  void PostQuitMessage(int exit_code) override;
  bool PostMessageA(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam) override;
  LResult SendMessageA(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam) override;
  Hwnd FindWindowA(const char* class_name, const char* window_name) override;
  bool GetClientRect(Hwnd window, Rect* rect) override;
  bool MoveWindow(Hwnd window, int x, int y, int width, int height, bool repaint) override;
  Icon LoadIconA(Instance instance, const char* name) override;
  Cursor LoadCursorA(Instance instance, const char* name) override;
  GdiObject GetStockObject(int object) override;

 private:
  struct Window {
    std::string class_name;
    std::string title;
    std::uint32_t style = 0;
    Hwnd parent = 0;
    Rect rect{};
    WndProc proc = nullptr;  // null: a system class
    std::thread::id thread;
    bool destroying = false;
  };
  struct Foreign {
    std::filesystem::path socket;
    int fd = -1;  // connected
  };
  struct Queue {
    std::vector<Msg> posted;
    bool quit = false;
    int quit_code = 0;
    int wake_fd = -1;  // eventfd
  };

  LResult CallProc(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam);
  bool IsTopLevel(const Window& window) const;
  bool OwnsTopLevelWindow(std::thread::id thread) const;  // with mutex_ held
  int WakeFd(std::thread::id thread);                     // with mutex_ held
  void Forget(Hwnd window);
  void TopLevelCame();
  void TopLevelWent();
  // What the system has sent meanwhile: uevents and signals. Never blocks.
  void TakeSystemEvents();
  void BroadcastDeviceChange();
  void CloseTopLevelWindows();

  const std::optional<std::filesystem::path> base_;
  const bool listen_to_kernel_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> classes_;  // lower-case name -> name
  std::map<std::string, WndProc> class_procs_;  // lower-case name -> procedure
  std::map<Hwnd, Window> windows_;
  std::map<Hwnd, Foreign> foreign_;
  std::map<std::thread::id, Queue> queues_;
  Hwnd next_hwnd_ = 0x00010010;
  Atom next_atom_ = 0xC000;
  int top_level_windows_ = 0;
  int netlink_fd_ = -1;
  bool signals_installed_ = false;
};

}  // namespace platform
