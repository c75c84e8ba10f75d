// Kernel uevents, as the kernel multicasts them on its NETLINK_KOBJECT_UEVENT
// socket: "action@devpath", then KEY=value fields, each ending in a zero.
// The Linux machine turns those that add, change or remove a whole disk
// into the configuration broadcast that Windows sends its top-level windows
// when its device tree changes (DBT_DEVNODES_CHANGED).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::uevent {

struct Uevent {
  std::string action;  // add, remove, change, move, bind, unbind, online, offline
  std::string devpath;
  std::string subsystem;
  std::string devtype;
  std::string devname;
};

// Nothing for what is not a kernel uevent (udev's own re-broadcasts begin
// with "libudev", and a message must at least say what happened where).
std::optional<Uevent> Parse(std::string_view message);

// A whole disk appeared, changed (a medium, a size, a loop device's file)
// or went away.
bool ChangesDisks(const Uevent& event);

}  // namespace platform::uevent
