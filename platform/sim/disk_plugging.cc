/*
 * Resolves a world event's plug target and switches interfaces present or absent, both under the
 * world's mutex so the interface list does not change meanwhile. A name must match at least one
 * interface's disk, and an index must name a non-empty slot.
 */
#include "disk_plugging.h"

#include <algorithm>
#include <stdexcept>

#include "sim/checked_values.h"
#include "sim/world.h"

namespace sim {

PlugTarget ParsePlugTarget(World& world, const nlohmann::json& target) {
  PlugTarget parsed;
  std::lock_guard lock(world.mutex());
  const auto& interfaces = world.interfaces();
  if (target.is_string()) {
    parsed.disk = target.get<std::string>();
    bool known = std::any_of(interfaces.begin(), interfaces.end(), [&](const auto& entry) {
      return entry && entry->disk == parsed.disk;
    });
    if (!known) throw std::invalid_argument("no interface leads to disk \"" + parsed.disk + "\"");
  } else {
    parsed.index = CheckedInteger<std::size_t>(target, "an interface to plug or pull");
    if (*parsed.index >= interfaces.size() || !interfaces[*parsed.index]) {
      throw std::invalid_argument("there is no interface " + std::to_string(*parsed.index));
    }
  }
  return parsed;
}

void SetPresence(World& world, const PlugTarget& target, bool present) {
  std::lock_guard lock(world.mutex());
  auto& interfaces = world.interfaces();
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    auto& entry = interfaces[i];
    if (!entry) continue;
    // An index reaches only its slot, while a name reaches every interface leading to that disk,
    // so a disk behind two interfaces changes in both.
    if (target.index ? *target.index == i : entry->disk == target.disk) entry->present = present;
  }
}

}  // namespace sim
