// Windows and messages kept in the process, for the machines that have no
// window system of their own to ask (real Linux and the simulated machine):
// the classes, the windows with their handles, one message queue per thread,
// and the stock icons, cursors and objects.
//
// A machine adds what reaches its windows from outside through the hooks
// below: where messages wait (a condition, or poll() on descriptors), what
// the system sends (uevents and signals, a world's scripted events), other
// programs' windows, and calls it refuses (the simulated machine's faults).
//
// It is for the machines' backends, never for the system: programs reach
// windows through window_calls.h.
//
// Window procedures always run on the thread that sends or dispatches,
// without the table's lock held, so they can call back into it. The hooks
// say whether they run with the lock held.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/windowing.h"

namespace platform {

class WindowTable : public Windowing {
 public:
  ~WindowTable() override = default;
  WindowTable(const WindowTable&) = delete;
  WindowTable& operator=(const WindowTable&) = delete;

  Instance ProgramInstance() override;
  Atom RegisterClassA(const WndClassA* wnd_class) override;
  Hwnd CreateWindowExA(std::uint32_t ex_style, const char* class_name, const char* window_name,
                       std::uint32_t style, int x, int y, int width, int height, Hwnd parent,
                       Menu menu, Instance instance, void* param) override;
  bool DestroyWindow(Hwnd window) override;
  LResult DefWindowProcA(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam) override;
  // Returns 0 when the message it takes is WM_QUIT, however it was queued.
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

  struct WindowInfo {
    Hwnd hwnd;
    std::string class_name;
    std::string title;
    std::uint32_t style;
    Hwnd parent;
    Rect rect;  // in the parent's client area, as last moved
    bool alive;
  };
  // Every window made so far, oldest first, the destroyed ones too; empty
  // unless the table was made to keep them.
  std::vector<WindowInfo> windows() const;
  // Everything registered by programs so far, in registration order.
  std::vector<WndClassA> registered_classes() const;

 protected:
  // `keep_history`: whether windows() remembers every window (the simulated
  // machine's tests read it; a real machine keeps nothing it does not need).
  explicit WindowTable(bool keep_history);

  // --- Hooks -------------------------------------------------------------

  // A call the machine makes fail: "RegisterClassA" and "CreateWindowExA"
  // with the class name, "FindWindowA" with the title. Without the lock.
  virtual bool Refuses(std::string_view call, std::string_view argument);
  // The first top-level window came, or the last one went; with the lock
  // held, before the window's WM_CREATE and after it is forgotten.
  virtual void FirstTopLevelCame() {}
  virtual void LastTopLevelWent() {}
  // What the system has sent meanwhile, taken before the queue is looked at,
  // as sent messages are; without the lock. Never blocks.
  virtual void TakeSentEvents() {}
  // One event the machine delivers when the thread, which owns a top-level
  // window, has nothing posted; false when there is none. With the lock
  // held; it may release it to deliver, and holds it again on return.
  virtual bool TakeIdleEvent(std::unique_lock<std::mutex>& lock);
  // Waits until Wake() is called for this thread or something the machine
  // listens to arrives; false when waiting fails. With the lock held; it
  // may release it to wait.
  virtual bool WaitForMessages(std::unique_lock<std::mutex>& lock, std::thread::id self) = 0;
  // Wakes `thread` from WaitForMessages; with the lock held.
  virtual void Wake(std::thread::id thread) = 0;
  // Another program's window, looked for when no window of this process has
  // the class and title; without the lock.
  virtual Hwnd FindOtherProgramsWindow(const char* class_name, const char* window_name);
  // What another program's window answers, or nothing when `window` is no
  // other program's; without the lock.
  virtual std::optional<LResult> SendToOtherProgram(Hwnd window, std::uint32_t message,
                                                    WParam wparam, LParam lparam);
  virtual std::optional<bool> PostToOtherProgram(Hwnd window, std::uint32_t message, WParam wparam,
                                                 LParam lparam);

  // --- For the machines ----------------------------------------------------

  std::mutex& mutex() const { return mutex_; }
  // A fresh window handle; with the lock held.
  Hwnd NewHandle();
  // With the lock held.
  bool OwnsTopLevelWindow(std::thread::id thread) const;
  bool Exists(Hwnd window) const;
  // Calls the window's procedure (DefWindowProcA for a system class); 0 for
  // a window that is gone.
  LResult CallProc(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam);
  // Sends the message to every top-level window that is still there when
  // its turn comes, and hands each answer to `answered`.
  void SendToTopLevelWindows(std::uint32_t message, WParam wparam, LParam lparam,
                             const std::function<void(Hwnd, LResult)>& answered = nullptr);
  // WM_CLOSE posted to every top-level window, as the user closing them.
  void CloseTopLevelWindows();
  // Every top-level window given this size, where it is.
  void ResizeTopLevelWindows(int width, int height);

 private:
  struct Class {
    WndClassA record{};
    std::string name;
    std::string menu_name;
  };
  struct Window {
    std::string class_name;
    std::string title;
    std::uint32_t style = 0;
    Hwnd parent = 0;
    Rect rect{};
    WndProc proc = nullptr;  // null: a system class, answered by DefWindowProcA
    std::thread::id thread;
    bool destroying = false;
  };
  struct Queue {
    std::deque<Msg> posted;
    bool quit = false;
    int quit_code = 0;
  };

  static bool IsTopLevel(const Window& window);
  std::vector<Hwnd> TopLevelWindows() const;
  void Forget(Hwnd window);

  const bool keep_history_;
  mutable std::mutex mutex_;
  std::map<std::string, Class> classes_;  // by lower-case name
  std::vector<std::string> class_order_;
  std::map<Hwnd, Window> windows_;
  std::map<std::thread::id, Queue> queues_;
  std::vector<WindowInfo> history_;
  Hwnd next_hwnd_ = 0x00010010;
  Atom next_atom_ = 0xC000;
  int top_level_windows_ = 0;
};

}  // namespace platform
