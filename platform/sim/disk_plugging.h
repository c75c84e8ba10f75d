// A disk plugged in or pulled out by the world: the interfaces that lead to
// it appear in or leave the enumeration.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace sim {

class World;

// The interfaces a plug or pull reaches: every one that leads to a disk of
// that name, or the one at an index.
struct PlugTarget {
  std::string disk;
  std::optional<std::size_t> index;
};

// A disk name or an interface index, as a world event writes it. Throws
// std::invalid_argument when no interface is there to plug or pull.
PlugTarget ParsePlugTarget(World& world, const nlohmann::json& target);

void SetPresence(World& world, const PlugTarget& target, bool present);

}  // namespace sim
