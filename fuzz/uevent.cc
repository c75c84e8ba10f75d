// Kernel uevents from the netlink socket: any message parses or is refused
// by its head alone; a message laid out as the kernel lays it out gives back
// the fields it carries, whatever other fields stand around them; only a
// whole disk's add, change or remove changes the disks.
#include "linux/uevent.h"

#include <array>
#include <vector>

#include "fuzz_support.h"

namespace {

namespace uevent = platform::uevent;

void MessageFromOutside(std::string_view message) {
  auto event = uevent::Parse(message);
  std::string_view head = message.substr(0, message.find('\0'));
  std::size_t at = head.find('@');
  bool headed = at != std::string_view::npos && at > 0 && at + 1 < head.size();
  fuzz::Require(event.has_value() == headed,
                "a message is a uevent exactly when its head is action@devpath",
                fuzz::Hex(message));
  if (!event) return;
  bool whole_disk =
      event->subsystem == "block" && event->devtype == "disk" &&
      (event->action == "add" || event->action == "change" || event->action == "remove");
  fuzz::Require(uevent::ChangesDisks(*event) == whole_disk,
                "only a whole disk's add, change or remove changes the disks");
}

// A field value without the message's separator.
std::string Value(fuzz::Input& in) {
  std::string text = in.Text(40);
  for (char& c : text) {
    if (c == '\0') c = '0';
  }
  return text;
}

void KernelMessage(fuzz::Input& in) {
  static const std::array<const char*, 6> kActions = {"add",  "remove", "change",
                                                      "bind", "move",   "online"};
  uevent::Uevent sent;
  sent.action = in.Bool() ? kActions[in.Below(kActions.size())] : Value(in);
  sent.devpath = "/devices/" + Value(in);
  sent.subsystem = in.Bool() ? "block" : Value(in);
  sent.devtype = in.Bool() ? "disk" : Value(in);
  sent.devname = Value(in);
  // The head the kernel puts first; the ACTION and DEVPATH fields repeat it.
  std::string head_action = sent.action;
  for (char& c : head_action) {
    if (c == '@') c = 'a';
  }
  if (head_action.empty()) head_action = "x";
  std::vector<std::string> fields = {"ACTION=" + sent.action, "DEVPATH=" + sent.devpath,
                                     "SUBSYSTEM=" + sent.subsystem, "DEVTYPE=" + sent.devtype,
                                     "DEVNAME=" + sent.devname};
  // Other fields, and bits of text without '=', anywhere among them.
  for (int extra = in.U8() % 4; extra > 0; --extra) {
    std::string other = Value(in);
    std::string field = in.Bool() ? "SEQNUM=" + other : other;
    if (field.starts_with("ACTION=") || field.starts_with("DEVPATH=") ||
        field.starts_with("SUBSYSTEM=") || field.starts_with("DEVTYPE=") ||
        field.starts_with("DEVNAME=")) {
      field = "X" + field;
    }
    fields.insert(fields.begin() + in.Below(static_cast<std::uint32_t>(fields.size()) + 1), field);
  }
  std::string message = head_action + "@" + sent.devpath;
  for (const auto& field : fields) message += std::string(1, '\0') + field;
  if (in.Bool()) message += '\0';

  auto got = uevent::Parse(message);
  fuzz::Require(got && got->action == sent.action && got->devpath == sent.devpath &&
                    got->subsystem == sent.subsystem && got->devtype == sent.devtype &&
                    got->devname == sent.devname,
                "a kernel message gives back the fields it carries", fuzz::Hex(message));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MessageFromOutside(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::Input in(data, size);
  KernelMessage(in);
  return 0;
}
