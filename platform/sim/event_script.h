// The world's script of events, in the form of its "device_events" (see
// sim/desktop.h): what each event says, and the queue of those still to come.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "disk_plugging.h"

namespace sim {

class World;

// One parsed world event.
struct WorldEvent {
  enum class Kind { kBroadcast, kPlug, kPull, kPanel, kClose, kResize };
  enum class Header { kNone, kDevnode, kVolume, kBare };
  Kind kind = Kind::kBroadcast;
  std::uint32_t code = 0;
  Header header = Header::kNone;
  std::uint32_t header_value = 0;  // device node, unit mask or device type
  PlugTarget target;               // plug or pull
  bool broadcast = true;
  bool panel = false;
  int width = 0;  // resize
  int height = 0;
};

// Throws std::invalid_argument for a malformed event, and lets the JSON
// library's exceptions for a value of the wrong type through.
WorldEvent ParseWorldEvent(World& world, const nlohmann::json& event);

// The events still to come, and those the companion delivers during a send.
// It has no lock of its own: its owner's guards it.
class EventScript {
 public:
  void Append(const std::vector<WorldEvent>& events);
  std::optional<WorldEvent> Next();
  std::size_t pending() const { return pending_.size(); }
  // The events delivered while a window waits in the nth send to the
  // companion (counted from 1).
  void AddDuringSend(int nth, const std::vector<WorldEvent>& events);
  std::vector<WorldEvent> DuringSend(int nth) const;

 private:
  std::deque<WorldEvent> pending_;
  std::map<int, std::vector<WorldEvent>> during_send_;
};

}  // namespace sim
