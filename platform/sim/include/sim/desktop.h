// The simulated machine's windows: classes, windows, one message queue per
// thread, device-change broadcasts, and the companion tool's window "Drive
// Panel", a stand-in that records what it receives.
//
// Device events come from the world: its "device_events" are delivered one
// by one whenever a thread that owns a top-level window has nothing posted
// in its message loop, and a test can feed more (Feed) or deliver one at
// once (Deliver). The companion can deliver events of its own while a
// window waits in its send to it, as the system delivers broadcasts to a
// window that waits in SendMessageA.
//
// Window procedures always run on the thread that sends or dispatches,
// without any of the desktop's locks held, so they can call back into it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/copydata.h"
#include "platform/device_change.h"
#include "platform/windowing.h"

namespace sim {

class World;
class ControlChannel;

// One WM_COPYDATA that reached the companion window.
struct PanelRecord {
  std::string data;       // the cbData bytes at lpData
  platform::Hwnd sender;  // wParam
  std::uintptr_t tag;     // dwData
};

// One window's answer to one device-change broadcast.
struct BroadcastRecord {
  platform::Hwnd window;
  std::uint32_t event;  // wParam
  platform::LResult answer;
  bool during_send;  // delivered while a window waited in its send to the companion
};

class Desktop : public platform::Windowing {
 public:
  static constexpr const char* kPanelTitle = "Drive Panel";
  static constexpr const char* kPanelClass = "DrivePanel";

  // The world's "device_events", "drive_panel" and "control_socket"; the
  // interfaces must be loaded. Throws std::invalid_argument for a malformed
  // section.
  Desktop(World& world, const nlohmann::json& config);
  ~Desktop() override;

  platform::Instance ProgramInstance() override;
  platform::Atom RegisterClassA(const platform::WndClassA* wnd_class) override;
  platform::Hwnd CreateWindowExA(std::uint32_t ex_style, const char* class_name,
                                 const char* window_name, std::uint32_t style, int x, int y,
                                 int width, int height, platform::Hwnd parent, platform::Menu menu,
                                 platform::Instance instance, void* param) override;
  bool DestroyWindow(platform::Hwnd window) override;
  platform::LResult DefWindowProcA(platform::Hwnd window, std::uint32_t message,
                                   platform::WParam wparam, platform::LParam lparam) override;
  int GetMessageA(platform::Msg* msg, platform::Hwnd window, std::uint32_t filter_min,
                  std::uint32_t filter_max) override;
  bool TranslateMessage(const platform::Msg* msg) override;
  platform::LResult DispatchMessageA(const platform::Msg* msg) override;
  void PostQuitMessage(int exit_code) override;
  bool PostMessageA(platform::Hwnd window, std::uint32_t message, platform::WParam wparam,
                    platform::LParam lparam) override;
  platform::LResult SendMessageA(platform::Hwnd window, std::uint32_t message,
                                 platform::WParam wparam, platform::LParam lparam) override;
  platform::Hwnd FindWindowA(const char* class_name, const char* window_name) override;
  bool GetClientRect(platform::Hwnd window, platform::Rect* rect) override;
  bool MoveWindow(platform::Hwnd window, int x, int y, int width, int height,
                  bool repaint) override;
  platform::Icon LoadIconA(platform::Instance instance, const char* name) override;
  platform::Cursor LoadCursorA(platform::Instance instance, const char* name) override;
  platform::GdiObject GetStockObject(int object) override;

  // World events, in the form of the world's "device_events":
  //   {"event": "DBT_DEVICEARRIVAL" or a code, and at most one header:
  //    "devnode": number or "hex digits", "volume": "EF", "devicetype": n}
  //   {"plug": disk name or interface index, "broadcast": true}
  //   {"pull": disk name or interface index, "broadcast": true}
  //   {"panel": true or false}   the companion window appears or goes
  //   {"close": true}            WM_CLOSE to every top-level window
  //   {"resize": [w, h]}         the user gives every top-level window this size
  // Feed queues them after those still waiting; Deliver runs one at once on
  // the calling thread. Both throw std::invalid_argument for a malformed one.
  void Feed(const nlohmann::json& events);
  void Deliver(const nlohmann::json& event);
  // Events the companion delivers while a window waits in the nth send to
  // it (counted from 1).
  void DuringSend(int nth, const nlohmann::json& events);

  bool panel_present() const;
  void SetPanelPresent(bool present);
  platform::Hwnd panel_window() const { return kPanelWindow; }
  std::vector<PanelRecord> panel_records() const;
  std::vector<BroadcastRecord> broadcasts() const;
  std::size_t pending_events() const;

  struct WindowInfo {
    platform::Hwnd hwnd;
    std::string class_name;
    std::string title;
    std::uint32_t style;
    platform::Hwnd parent;
    platform::Rect rect;  // in the parent's client area, as last moved
    bool alive;
  };
  // Every window made on this desktop, oldest first, the destroyed ones too.
  std::vector<WindowInfo> windows() const;
  // Everything registered by programs so far, in registration order.
  std::vector<platform::WndClassA> registered_classes() const;

  // The file where the companion window's records also go, one JSON line each.
  std::filesystem::path panel_log_path() const;

 private:
  static constexpr platform::Hwnd kPanelWindow = 0x000100A2;

  // A parsed world event.
  struct Event {
    enum class Kind { kBroadcast, kPlug, kPull, kPanel, kClose, kResize };
    enum class Header { kNone, kDevnode, kVolume, kBare };
    Kind kind = Kind::kBroadcast;
    std::uint32_t code = 0;
    Header header = Header::kNone;
    std::uint32_t header_value = 0;    // device node, unit mask or device type
    std::string disk;                  // plug or pull by disk name...
    std::optional<std::size_t> index;  // ...or by interface index
    bool broadcast = true;
    bool panel = false;
    int width = 0;  // resize
    int height = 0;
  };
  struct Class {
    platform::WndClassA record;
    std::string name;
    std::string menu_name;
  };
  struct Window {
    std::string class_name;
    std::string title;
    std::uint32_t style;
    std::uint32_t ex_style;
    platform::Hwnd parent;
    platform::Rect rect;
    platform::WndProc proc;  // null: a system class, answered by DefWindowProcA
    std::thread::id thread;
    bool destroying = false;
  };
  struct Queue {
    std::deque<platform::Msg> posted;
    bool quit = false;
    int quit_code = 0;
  };

  Event Parse(const nlohmann::json& event) const;
  void Apply(const Event& event);
  void Broadcast(const Event& event);
  void SetPresence(const Event& event, bool present);
  platform::LResult CallProc(platform::Hwnd window, std::uint32_t message, platform::WParam wparam,
                             platform::LParam lparam);
  platform::LResult PanelReceives(std::uint32_t message, platform::WParam wparam,
                                  platform::LParam lparam);
  bool OwnsTopLevelWindow(std::thread::id thread) const;  // with mutex_ held
  void Forget(platform::Hwnd window);
  void StartControlChannel();

  World& world_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, Class> classes_;  // by lower-case name
  std::vector<std::string> class_order_;
  std::map<platform::Hwnd, Window> windows_;
  std::map<std::thread::id, Queue> queues_;
  std::deque<Event> pending_;
  std::map<int, std::vector<Event>> during_send_;
  std::vector<PanelRecord> panel_records_;
  std::vector<BroadcastRecord> broadcasts_;
  std::vector<WindowInfo> history_;
  bool panel_present_ = false;
  int sends_in_progress_ = 0;
  platform::Atom next_atom_ = 0xC000;
  platform::Hwnd next_hwnd_ = 0x00010010;
  bool control_socket_ = false;
  std::unique_ptr<ControlChannel> control_;
};

}  // namespace sim
