/*
 * Implements the simulated companion window: a presence flag that window lookups test, and a
 * receiver for WM_COPYDATA. Each message is kept in memory, appended as one JSON line to the world
 * folder's log, and, off Windows, sent as a datagram to a socket named after the window title in
 * that folder. The mutex guards the flag and the records, while the log and the datagram are
 * written outside it. ParsePanelConfig reads the world's "drive_panel" section and hands each
 * send's event list to a callback.
 */
#include "companion_window.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/panel_wire.h"
#include "platform/copydata.h"
#include "platform/text.h"
#include "sim/checked_values.h"
#include "sim/world.h"
#include "sim/world_files.h"
#if !defined(_WIN32)
#include "common/panel_socket.h"
#endif

namespace sim {
namespace {

bool SameText(std::string_view a, std::string_view b) { return platform::EqualIgnoringCase(a, b); }

}  // namespace

bool CompanionWindow::present() const {
  std::lock_guard lock(mutex_);
  return present_;
}

void CompanionWindow::SetPresent(bool present) {
  std::lock_guard lock(mutex_);
  present_ = present;
}

bool CompanionWindow::Found(const char* class_name, const char* window_name) const {
  // A null class or title matches any, and both compare without regard to case.
  return present() && (class_name == nullptr || SameText(class_name, kClass)) &&
         (window_name == nullptr || SameText(window_name, kTitle));
}

int CompanionWindow::Receive(std::uint32_t message, platform::WParam wparam,
                             platform::LParam lparam) {
  // Any other message, or a null lparam, is not recorded and returns 0.
  if (message != platform::kWmCopyData || lparam == 0) return 0;
  const auto* record = reinterpret_cast<const platform::CopyDataStruct*>(lparam);
  PanelRecord received;
  // A null lpData records empty data, whatever cbData says.
  if (record->lpData != nullptr) {
    received.data.assign(static_cast<const char*>(record->lpData), record->cbData);
  }
  received.sender = static_cast<platform::Hwnd>(wparam);
  received.tag = record->dwData;
  int number;
  {
    std::lock_guard lock(mutex_);
    records_.push_back(received);
    // The count after the push is the number, so the first record is 1; taking it under the lock
    // gives each concurrent receive its own number.
    number = static_cast<int>(records_.size());
  }
  nlohmann::json line = {
      {"code", received.data}, {"sender", received.sender}, {"dwData", received.tag}};
  // When the private folder cannot be made the log line is skipped, but the record is still kept
  // and numbered.
  if (MakePrivateFolder(world_.folder())) {
    AppendWorldFile(log_path(),
                    line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n');
  }
#if !defined(_WIN32)
  // A companion program may listen in the world folder (drive-panel-listen).
  platform::unix_dgram::SendTo(
      world_.folder() / kTitle,
      platform::panel_wire::Encode({static_cast<std::uint64_t>(received.sender),
                                    static_cast<std::uint64_t>(received.tag), received.data}));
#endif
  return number;
}

std::vector<PanelRecord> CompanionWindow::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::filesystem::path CompanionWindow::log_path() const {
  return world_.folder() / "drive-panel.jsonl";
}

bool ParsePanelConfig(const nlohmann::json& config,
                      const std::function<void(int, const nlohmann::json&)>& during_send) {
  // No section means no window.
  if (!config.contains("drive_panel")) return false;
  const auto& panel = config["drive_panel"];
  if (panel.is_boolean()) return panel.get<bool>();
  if (!panel.is_object()) {
    throw std::invalid_argument("\"drive_panel\" must be true, false or an object");
  }
  const bool present = Fields(panel, "\"drive_panel\"").Bool("present", true);
  if (panel.contains("during_send")) {
    const auto& during = panel["during_send"];
    if (!during.is_object()) {
      throw std::invalid_argument(
          "\"drive_panel\" \"during_send\" must map a send's number to events");
    }
    for (const auto& [nth, events] : during.items()) {
      int number = 0;
      try {
        // A key that does not start with a number reads as 0 and is rejected, as are "0" and "-1".
        number = std::stoi(nth);
      } catch (const std::exception&) {
      }
      if (number < 1) {
        throw std::invalid_argument("\"during_send\" counts sends from \"1\", not \"" + nth + "\"");
      }
      during_send(number, events);
    }
  }
  return present;
}

}  // namespace sim
