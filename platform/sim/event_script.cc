/*
 * Turns the JSON of a world event into a WorldEvent and keeps two collections of them: a
 * first-in-first-out queue that Next drains, and lists keyed by a send's number that DuringSend
 * hands out. Neither collection is locked here; Desktop calls them under its table mutex. Parsing
 * throws std::invalid_argument for anything it cannot use, and checks a plug target against the
 * world's interfaces.
 */
#include "event_script.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>
#include <string>

#include "platform/device_change.h"
#include "sim/checked_values.h"
#include "sim/world.h"

namespace sim {
namespace {

// The names the system gives its device-change events.
const std::map<std::string, std::uint32_t>& EventCodes() {
  static const std::map<std::string, std::uint32_t> codes = {
      {"DBT_DEVNODES_CHANGED", platform::kDbtDevnodesChanged},
      {"DBT_QUERYCHANGECONFIG", platform::kDbtQueryChangeConfig},
      {"DBT_CONFIGCHANGED", platform::kDbtConfigChanged},
      {"DBT_CONFIGCHANGECANCELED", platform::kDbtConfigChangeCanceled},
      {"DBT_MONITORCHANGE", platform::kDbtMonitorChange},
      {"DBT_DEVICEARRIVAL", platform::kDbtDeviceArrival},
      {"DBT_DEVICEQUERYREMOVE", platform::kDbtDeviceQueryRemove},
      {"DBT_DEVICEQUERYREMOVEFAILED", platform::kDbtDeviceQueryRemoveFailed},
      {"DBT_DEVICEREMOVEPENDING", platform::kDbtDeviceRemovePending},
      {"DBT_DEVICEREMOVECOMPLETE", platform::kDbtDeviceRemoveComplete},
      {"DBT_DEVICETYPESPECIFIC", platform::kDbtDeviceTypeSpecific},
      {"DBT_CUSTOMEVENT", 0x8006},
      {"DBT_USERDEFINED", 0xFFFF},
  };
  return codes;
}

// A number, or a string of hexadecimal digits (how device nodes are written).
std::uint32_t NumberOrHex(const nlohmann::json& value, const std::string& what) {
  // A negative number, a float or anything above 32 bits falls through to the throw.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(number);
  } else if (value.is_string()) {
    const auto text = value.get<std::string>();
    // One to eight hex digits in either case, e.g. "1a2B" gives 0x1A2B; "" and "0x10" are refused.
    if (!text.empty() && text.size() <= 8 &&
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); })) {
      return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
    }
  }
  throw std::invalid_argument(what + " must be a 32-bit number or up to eight hex digits");
}

}  // namespace

WorldEvent ParseWorldEvent(World& world, const nlohmann::json& event) {
  if (!event.is_object()) throw std::invalid_argument("a device event must be an object");
  WorldEvent parsed;
  // With "event" present, the other kinds' keys are not looked at.
  if (event.contains("event")) {
    const auto& code = event["event"];
    if (code.is_string()) {
      // A name must match a key exactly, e.g. "DBT_DEVICEARRIVAL"; a number or hex string can give
      // any code.
      auto it = EventCodes().find(code.get<std::string>());
      if (it == EventCodes().end()) {
        throw std::invalid_argument("unknown device event \"" + code.get<std::string>() + "\"");
      }
      parsed.code = it->second;
    } else {
      parsed.code = NumberOrHex(code, "\"event\"");
    }
    int headers = 0;
    if (event.contains("devnode")) {
      parsed.header = WorldEvent::Header::kDevnode;
      parsed.header_value = NumberOrHex(event["devnode"], "\"devnode\"");
      ++headers;
    }
    if (event.contains("volume")) {
      parsed.header = WorldEvent::Header::kVolume;
      for (char letter : CheckedText(event["volume"], "\"volume\"")) {
        // Letters in either case set one bit each, from bit 0 for A, e.g. "ce" gives 0x14; an
        // empty string gives a volume header with no bits.
        int bit = std::toupper(static_cast<unsigned char>(letter)) - 'A';
        if (bit < 0 || bit >= 26) throw std::invalid_argument("\"volume\" holds drive letters");
        parsed.header_value |= 1u << bit;
      }
      ++headers;
    }
    if (event.contains("devicetype")) {
      parsed.header = WorldEvent::Header::kBare;
      parsed.header_value = NumberOrHex(event["devicetype"], "\"devicetype\"");
      ++headers;
    }
    // Each header key overwrites header, so the count catches a second one instead of silently
    // keeping the last.
    if (headers > 1) throw std::invalid_argument("a device event carries at most one header");
    return parsed;
  }
  if (event.contains("plug") || event.contains("pull")) {
    // With both keys present, plug wins.
    parsed.kind = event.contains("plug") ? WorldEvent::Kind::kPlug : WorldEvent::Kind::kPull;
    parsed.target = ParsePlugTarget(world, event.contains("plug") ? event["plug"] : event["pull"]);
    // Defaults to true, so a plug or pull also broadcasts a devnodes-changed message unless told
    // otherwise.
    parsed.broadcast = Fields(event, "a device event").Bool("broadcast", true);
    return parsed;
  }
  if (event.contains("panel")) {
    parsed.kind = WorldEvent::Kind::kPanel;
    parsed.panel = CheckedBool(event["panel"], "\"panel\"");
    return parsed;
  }
  if (event.contains("close")) {
    parsed.kind = WorldEvent::Kind::kClose;
    return parsed;
  }
  if (event.contains("resize")) {
    parsed.kind = WorldEvent::Kind::kResize;
    const auto& size = event["resize"];
    if (!size.is_array() || size.size() != 2) {
      throw std::invalid_argument("\"resize\" is [width, height]");
    }
    // A window's size travels as two 16-bit halves of one message word.
    parsed.width = CheckedInteger<int>(size[0], "\"resize\" width", 0, 0xFFFF);
    parsed.height = CheckedInteger<int>(size[1], "\"resize\" height", 0, 0xFFFF);
    return parsed;
  }
  throw std::invalid_argument(
      "a device event needs \"event\", \"plug\", \"pull\", \"panel\", \"close\" or "
      "\"resize\"");
}

void EventScript::Append(const std::vector<WorldEvent>& events) {
  // Appended after what is already waiting, in the given order.
  pending_.insert(pending_.end(), events.begin(), events.end());
}

std::optional<WorldEvent> EventScript::Next() {
  if (pending_.empty()) return std::nullopt;
  WorldEvent event = pending_.front();
  pending_.pop_front();
  return event;
}

void EventScript::AddDuringSend(int nth, const std::vector<WorldEvent>& events) {
  // A second registration for the same number extends the list rather than replacing it.
  auto& list = during_send_[nth];
  list.insert(list.end(), events.begin(), events.end());
}

std::vector<WorldEvent> EventScript::DuringSend(int nth) const {
  auto it = during_send_.find(nth);
  // A number with nothing registered gives an empty list.
  return it == during_send_.end() ? std::vector<WorldEvent>() : it->second;
}

}  // namespace sim
