// The simulated machine's windows: the process's window table
// (platform/window_table.h) with the world's fault rules on top, the world's
// script of device events, disks plugged in and pulled out, and the
// companion tool's window "Drive Panel", a stand-in that records what it
// receives.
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
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/copydata.h"
#include "platform/device_change.h"
#include "platform/window_table.h"

namespace sim {

class World;
class ControlChannel;
class CompanionWindow;
class EventScript;
struct WorldEvent;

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

class Desktop : public platform::WindowTable {
 public:
  static constexpr const char* kPanelTitle = "Drive Panel";
  static constexpr const char* kPanelClass = "DrivePanel";

  // The world's "device_events", "drive_panel" and "control_socket"; the
  // interfaces must be loaded. Throws std::invalid_argument for a malformed
  // section.
  Desktop(World& world, const nlohmann::json& config);
  ~Desktop() override;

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

  // Every window made on this desktop, oldest first, the destroyed ones
  // too (windows()), and everything registered by programs so far, in
  // registration order (registered_classes()): see platform/window_table.h.

  // The file where the companion window's records also go, one JSON line each.
  std::filesystem::path panel_log_path() const;

 protected:
  // The world's fault rules.
  bool Refuses(std::string_view call, std::string_view argument) override;
  // The control channel opens with the first top-level window.
  void FirstTopLevelCame() override;
  // The next scripted event.
  bool TakeIdleEvent(std::unique_lock<std::mutex>& lock) override;
  bool WaitForMessages(std::unique_lock<std::mutex>& lock, std::thread::id self) override;
  void Wake(std::thread::id thread) override;
  platform::Hwnd FindOtherProgramsWindow(const char* class_name, const char* window_name) override;
  std::optional<platform::LResult> SendToOtherProgram(platform::Hwnd window, std::uint32_t message,
                                                      platform::WParam wparam,
                                                      platform::LParam lparam) override;
  std::optional<bool> PostToOtherProgram(platform::Hwnd window, std::uint32_t message,
                                         platform::WParam wparam, platform::LParam lparam) override;

 private:
  static constexpr platform::Hwnd kPanelWindow = 0x000100A2;

  void Apply(const WorldEvent& event);
  void Broadcast(const WorldEvent& event);
  platform::LResult PanelReceives(std::uint32_t message, platform::WParam wparam,
                                  platform::LParam lparam);

  World& world_;
  std::condition_variable wake_;
  // Guarded by the table's lock.
  std::unique_ptr<EventScript> script_;
  std::vector<BroadcastRecord> broadcasts_;
  int sends_in_progress_ = 0;
  bool control_socket_ = false;
  std::unique_ptr<ControlChannel> control_;
  // Its own lock.
  std::unique_ptr<CompanionWindow> panel_;
};

}  // namespace sim
