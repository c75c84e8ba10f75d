// The companion tool's window "Drive Panel" on the simulated machine: a
// stand-in that is there or not, and records every WM_COPYDATA it receives
// (in memory, in the world folder's drive-panel.jsonl, and, where sockets
// have paths, as a datagram to a listener in the world folder).
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/windowing.h"
#include "sim/desktop.h"

namespace sim {

class World;

class CompanionWindow {
 public:
  static constexpr const char* kTitle = Desktop::kPanelTitle;
  static constexpr const char* kClass = Desktop::kPanelClass;

  CompanionWindow(World& world, bool present) : world_(world), present_(present) {}

  bool present() const;
  void SetPresent(bool present);
  // Whether FindWindowA with this class and title finds the companion.
  bool Found(const char* class_name, const char* window_name) const;
  // Takes one message; the number of the WM_COPYDATA it recorded, counted
  // from 1, or 0 for anything else.
  int Receive(std::uint32_t message, platform::WParam wparam, platform::LParam lparam);
  std::vector<PanelRecord> records() const;
  std::filesystem::path log_path() const;

 private:
  World& world_;
  mutable std::mutex mutex_;
  bool present_;
  std::vector<PanelRecord> records_;
};

// The world's "drive_panel": true, false, or {"present": bool,
// "during_send": {"n": [events]}}. Each send's events go to `during_send`
// in the order written. Nothing when there is no such section. Throws
// std::invalid_argument for a malformed one.
bool ParsePanelConfig(const nlohmann::json& config,
                      const std::function<void(int, const nlohmann::json&)>& during_send);

}  // namespace sim
