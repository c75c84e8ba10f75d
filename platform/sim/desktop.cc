/*
 * Plays the desktop side of the world for the process that runs on it. World events come from the
 * config's "device_events", from the control socket once the first top-level window exists, or
 * from sends to the companion panel. Each event becomes a device-change broadcast, a plug or pull,
 * a panel change, or a close or resize of top-level windows. Queued events wait in the EventScript
 * until the message loop is idle and TakeIdleEvent applies one; events tied to a panel send run
 * inside that send instead. The script, the broadcast log and sends_in_progress_ are shared under
 * the window table's mutex(), and wake_ rouses a loop blocked in WaitForMessages.
 */
#include "sim/desktop.h"

#include <stdexcept>
#include <string>

#include "companion_window.h"
#include "event_script.h"
#include "sim/checked_values.h"
#include "sim/control_channel.h"
#include "sim/world.h"

namespace sim {

using platform::Hwnd;
using platform::LParam;
using platform::LResult;
using platform::WParam;

// script_ is made in the initializer list because ParsePanelConfig may already call DuringSend,
// which appends to it.
Desktop::Desktop(World& world, const nlohmann::json& config)
    : WindowTable(true), world_(world), script_(std::make_unique<EventScript>()) {
  try {
    const bool present = ParsePanelConfig(
        config, [this](int nth, const nlohmann::json& events) { DuringSend(nth, events); });
    panel_ = std::make_unique<CompanionWindow>(world_, present);
    if (config.contains("device_events")) Feed(config["device_events"]);
    control_socket_ = Fields(config, "").Bool("control_socket", false);
  } catch (const nlohmann::json::exception& e) {
    // Type errors from any parse in the body, including DuringSend's, which has no catch of its
    // own, leave the constructor as std::invalid_argument.
    throw std::invalid_argument(std::string("a desktop value has the wrong type: ") + e.what());
  }
}

Desktop::~Desktop() {
  // Its thread calls into the desktop: it goes first.
  control_.reset();
}

void Desktop::Feed(const nlohmann::json& events) {
  if (!events.is_array()) throw std::invalid_argument("device events must be an array");
  std::vector<WorldEvent> parsed;
  try {
    // Every event is parsed before any is queued, so one bad event rejects the whole batch and the
    // script stays as it was.
    for (const auto& event : events) parsed.push_back(ParseWorldEvent(world_, event));
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(std::string("a device event has a value of the wrong type: ") +
                                e.what());
  }
  std::lock_guard lock(mutex());
  script_->Append(parsed);
  // Rouses a message loop waiting in WaitForMessages so that it takes the new events.
  wake_.notify_all();
}

// Parses and applies one event at once on the calling thread, past the queue.
void Desktop::Deliver(const nlohmann::json& event) {
  WorldEvent parsed;
  try {
    parsed = ParseWorldEvent(world_, event);
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(std::string("a device event has a value of the wrong type: ") +
                                e.what());
  }
  Apply(parsed);
}

void Desktop::DuringSend(int nth, const nlohmann::json& events) {
  if (!events.is_array()) throw std::invalid_argument("device events must be an array");
  std::vector<WorldEvent> parsed;
  for (const auto& event : events) parsed.push_back(ParseWorldEvent(world_, event));
  std::lock_guard lock(mutex());
  // Stored under nth, not queued: these run only when PanelReceives gets that number back from the
  // panel.
  script_->AddDuringSend(nth, parsed);
}

void Desktop::Apply(const WorldEvent& event) {
  switch (event.kind) {
    case WorldEvent::Kind::kBroadcast:
      Broadcast(event);
      break;
    case WorldEvent::Kind::kPlug:
    case WorldEvent::Kind::kPull:
      // kPlug marks the matching interfaces present and kPull marks them absent.
      SetPresence(world_, event.target, event.kind == WorldEvent::Kind::kPlug);
      // The system tells every top-level window that its device tree changed.
      if (event.broadcast) {
        WorldEvent changed;
        changed.code = platform::kDbtDevnodesChanged;
        Broadcast(changed);
      }
      break;
    case WorldEvent::Kind::kPanel:
      SetPanelPresent(event.panel);
      break;
    case WorldEvent::Kind::kClose:
      CloseTopLevelWindows();
      break;
    case WorldEvent::Kind::kResize:
      ResizeTopLevelWindows(event.width, event.height);
      break;
  }
}

void Desktop::Broadcast(const WorldEvent& event) {
  // All three headers are built on the stack and lparam points at the one the event names (kNone
  // leaves it 0); they live until SendToTopLevelWindows returns.
  platform::DevBroadcastDevnode devnode{sizeof devnode, platform::kDbtDevtypDevnode, 0,
                                        event.header_value};
  platform::DevBroadcastVolume volume{sizeof volume, platform::kDbtDevtypVolume, 0,
                                      event.header_value, 0};
  platform::DevBroadcastHdr bare{sizeof bare, event.header_value, 0};
  LParam lparam = 0;
  switch (event.header) {
    case WorldEvent::Header::kNone:
      break;
    case WorldEvent::Header::kDevnode:
      lparam = reinterpret_cast<LParam>(&devnode);
      break;
    case WorldEvent::Header::kVolume:
      lparam = reinterpret_cast<LParam>(&volume);
      break;
    case WorldEvent::Header::kBare:
      lparam = reinterpret_cast<LParam>(&bare);
      break;
  }
  bool during_send;
  {
    std::lock_guard lock(mutex());
    // Read once before sending, so every window's record of this broadcast carries the same flag,
    // true when it runs inside a panel send.
    during_send = sends_in_progress_ > 0;
  }
  SendToTopLevelWindows(platform::kWmDeviceChange, event.code, lparam,
                        [&](Hwnd hwnd, LResult answer) {
                          // Each window's answer is logged under the lock, the same lock
                          // broadcasts() reads it under.
                          std::lock_guard lock(mutex());
                          broadcasts_.push_back({hwnd, event.code, answer, during_send});
                        });
}

bool Desktop::Refuses(std::string_view call, std::string_view argument) {
  return world_.faults().Fails(std::string(call), std::string(argument));
}

// With the table's lock held.
void Desktop::FirstTopLevelCame() {
  // Made once, and only when the config asked for "control_socket"; later top-level windows find
  // control_ set and return.
  if (!control_socket_ || control_) return;
  control_ = std::make_unique<ControlChannel>(
      world_.folder() / "control", [this](const std::string& text) {
        // What another program sends is checked like the world file; what
        // does not parse is dropped, since there is nobody to tell.
        try {
          auto document = nlohmann::json::parse(text);
          // A single object is wrapped in an array so that Feed takes it; Feed's own
          // std::invalid_argument also lands in the catch below.
          Feed(document.is_array() ? document : nlohmann::json::array({document}));
        } catch (const std::exception&) {
        }
      });
}

bool Desktop::TakeIdleEvent(std::unique_lock<std::mutex>& lock) {
  // Broadcasts run here, as sent messages do.
  auto event = script_->Next();
  if (!event) return false;
  // The lock is dropped around Apply because Broadcast takes mutex() again.
  lock.unlock();
  Apply(*event);
  lock.lock();
  return true;
}

bool Desktop::WaitForMessages(std::unique_lock<std::mutex>& lock, std::thread::id) {
  // Any wake, whether from Feed, Wake or a spurious one, returns true.
  wake_.wait(lock);
  return true;
}

void Desktop::Wake(std::thread::id) { wake_.notify_all(); }

Hwnd Desktop::FindOtherProgramsWindow(const char* class_name, const char* window_name) {
  return panel_->Found(class_name, window_name) ? kPanelWindow : 0;
}

std::optional<LResult> Desktop::SendToOtherProgram(Hwnd window, std::uint32_t message,
                                                   WParam wparam, LParam lparam) {
  // nullopt tells the caller the window is not the panel's; an absent panel answers 0.
  if (window != kPanelWindow) return std::nullopt;
  return panel_->present() ? PanelReceives(message, wparam, lparam) : 0;
}

std::optional<bool> Desktop::PostToOtherProgram(Hwnd window, std::uint32_t, WParam, LParam) {
  if (window != kPanelWindow) return std::nullopt;
  return panel_->present();  // another program's: it takes it
}

LResult Desktop::PanelReceives(std::uint32_t message, WParam wparam, LParam lparam) {
  const int number = panel_->Receive(message, wparam, lparam);
  // 0 from the panel means no scripted events for this message: the send answers 0 and is not
  // counted as in progress.
  if (number == 0) return 0;
  std::vector<WorldEvent> during;
  {
    std::lock_guard lock(mutex());
    // The list is copied and left in place, so each later send that yields the same number applies
    // it again.
    during = script_->DuringSend(number);
    // Counting the send makes every broadcast applied below record during_send as true.
    ++sends_in_progress_;
  }
  // The sender waits in its send until the companion answers; what the
  // system sends it meanwhile runs now, inside the send.
  struct Done {
    Desktop* desktop;
    // Done's destructor lowers the count even when an Apply throws, so later broadcasts are not
    // marked as inside a send.
    ~Done() {
      std::lock_guard lock(desktop->mutex());
      --desktop->sends_in_progress_;
    }
  } done{this};
  for (const WorldEvent& event : during) Apply(event);
  return 1;
}

bool Desktop::panel_present() const { return panel_->present(); }

void Desktop::SetPanelPresent(bool present) { panel_->SetPresent(present); }

std::vector<PanelRecord> Desktop::panel_records() const { return panel_->records(); }

std::vector<BroadcastRecord> Desktop::broadcasts() const {
  std::lock_guard lock(mutex());
  return broadcasts_;
}

std::size_t Desktop::pending_events() const {
  std::lock_guard lock(mutex());
  return script_->pending();
}

std::filesystem::path Desktop::panel_log_path() const { return panel_->log_path(); }

}  // namespace sim
