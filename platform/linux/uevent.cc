/*
 * Parses a kernel uevent message into its action, device path and the few fields the disk check
 * needs, and decides whether it announces a whole disk being added, changed or removed.
 */
#include "linux/uevent.h"

namespace platform::uevent {

std::optional<Uevent> Parse(std::string_view message) {
  // The head, "action@devpath", ends at the first zero.
  std::size_t end = message.find('\0');
  std::string_view head = message.substr(0, end);
  std::size_t at = head.find('@');
  // A head without '@', or with nothing before or after it, is no uevent: "add@" and "@/devices/x"
  // both give nullopt.
  if (at == std::string_view::npos || at == 0 || at + 1 == head.size()) return std::nullopt;
  Uevent event;
  event.action = std::string(head.substr(0, at));
  event.devpath = std::string(head.substr(at + 1));
  // A final zero with nothing after it ends the loop; a message with no zero at all has only its
  // head.
  while (end != std::string_view::npos && end + 1 < message.size()) {
    std::size_t start = end + 1;
    end = message.find('\0', start);
    std::string_view field =
        message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = field.substr(0, equals);
    std::string value(field.substr(equals + 1));
    // Keys override the head, a repeated key keeps its last value, and other keys are dropped.
    if (key == "ACTION") {
      event.action = std::move(value);
    } else if (key == "DEVPATH") {
      event.devpath = std::move(value);
    } else if (key == "SUBSYSTEM") {
      event.subsystem = std::move(value);
    } else if (key == "DEVTYPE") {
      event.devtype = std::move(value);
    } else if (key == "DEVNAME") {
      event.devname = std::move(value);
    }
  }
  return event;
}

bool ChangesDisks(const Uevent& event) {
  return event.subsystem == "block" && event.devtype == "disk" &&
         (event.action == "add" || event.action == "change" || event.action == "remove");
}

}  // namespace platform::uevent
