// The outside components that act on drivers and volumes: the storage filter
// driver's control device, the format library, and the port driver's bus
// rescan. Each records what reaches it in the world's call log.
#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "platform/fmifs.h"
#include "sim/checked_values.h"
#include "sim/volumes.h"
#include "sim/world.h"

namespace sim {
namespace {

// The path under which InstallDriverComponents registers the device, and the name its log entries
// carry.
constexpr char kFilterDevicePath[] = "\\\\.\\NerovFilterS";
// The one request the filter driver takes: device type 0x22, function 0x801,
// buffered, any access; it carries no data.
constexpr std::uint32_t kFilterControlCode = 0x222004;

// Takes only kFilterControlCode, returns no output, and logs every open and request.
class FilterDevice : public Device {
 public:
  FilterDevice(World& world, bool held) : world_(world), held_(held) {}

  const std::string& name() const override { return name_; }
  bool held() const override { return held_; }

  void Opened(std::uint32_t access, std::uint32_t share) override {
    world_.LogCall(
        {{"device", name_}, {"call", "CreateFileA"}, {"access", access}, {"share", share}});
  }

  bool IoControl(std::uint32_t code, void*, std::uint32_t in_size, void*, std::uint32_t out_size,
                 std::uint32_t* returned) override {
    // An injected fault or any other code fails the request; the buffers are never touched.
    bool ok = !world_.faults().Fails("DeviceIoControl", name_) && code == kFilterControlCode;
    // On failure *returned is left as it was.
    if (ok && returned != nullptr) *returned = 0;
    world_.LogCall({{"device", name_},
                    {"call", "DeviceIoControl"},
                    {"code", code},
                    {"in_size", in_size},
                    {"out_size", out_size},
                    {"result", ok}});
    return ok;
  }

 private:
  World& world_;
  std::string name_ = kFilterDevicePath;
  bool held_;
};

// Each UTF-16 unit at or above 0x80 becomes '?', so a surrogate pair gives two; a null pointer
// gives an empty string.
std::string Narrow(const char16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (; *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

void FormatOnWorld(World* world, char16_t* root, std::uint32_t media, char16_t* file_system,
                   char16_t* label, std::int32_t quick, std::uint32_t cluster_size,
                   platform::FmifsCallback callback);

// FormatEx of the format library: formats the volume, telling the caller how
// far it got and then whether it succeeded, on the caller's thread.
void LOCKPAD_FMIFS_CALL StandInFormatEx(char16_t* root, std::uint32_t media, char16_t* file_system,
                                        char16_t* label, std::int32_t quick,
                                        std::uint32_t cluster_size,
                                        platform::FmifsCallback callback) {
  // Nothing may be thrown back into the caller's frames.
  try {
    // When the current platform is not a World, the cast yields null and FormatOnWorld only
    // reports failure.
    FormatOnWorld(dynamic_cast<World*>(&platform::Current()), root, media, file_system, label,
                  quick, cluster_size, callback);
  } catch (...) {
    // An exception becomes the same done notice with success 0.
    if (callback != nullptr) {
      std::uint8_t failed = 0;
      callback(platform::kFmifsDone, 0, &failed);
    }
  }
}

void FormatOnWorld(World* world, char16_t* root, std::uint32_t media, char16_t* file_system,
                   char16_t* label, std::int32_t quick, std::uint32_t cluster_size,
                   platform::FmifsCallback callback) {
  nlohmann::json notifications = nlohmann::json::array();
  // Returns the callback's answer as a bool and records each notice with its answer for the log;
  // with no callback every step goes ahead and nothing is recorded.
  auto notify = [&](std::uint32_t command, void* info, nlohmann::json note) {
    if (callback == nullptr) return true;
    std::uint8_t answer = callback(command, 0, info);
    note["command"] = command;
    note["answer"] = answer;
    notifications.push_back(note);
    return answer != 0;
  };

  bool ok = false;
  // A fault on FormatEx for this root skips formatting, but the caller still gets the done notice
  // with failure.
  if (world != nullptr && !world->faults().Fails("FormatEx", Narrow(root))) {
    bool structure_told = false;
    ok = world->volumes().Format(
        root, media, file_system, label, quick != 0, cluster_size, [&](int percent) {
          std::uint32_t value = static_cast<std::uint32_t>(percent);
          // A zero answer makes the progress callback return false, which volumes().Format is
          // handed as its progress callback.
          if (!notify(platform::kFmifsProgress, &value, {{"percent", percent}})) return false;
          // The file system's own structures go down at the end.
          if (percent >= 90 && !structure_told) {
            structure_told = true;
            return notify(platform::kFmifsStructureProgress, nullptr, nlohmann::json::object());
          }
          return true;
        });
  }
  std::uint8_t success = ok ? 1 : 0;
  // Done is sent whether or not formatting ran; its answer is recorded but not acted on.
  notify(platform::kFmifsDone, &success, {{"success", success}});
  // Logged after every notice, so the entry can carry them all.
  if (world != nullptr) {
    world->LogCall({{"library", platform::kFmifsLibrary},
                    {"call", platform::kFormatExEntry},
                    {"root", Narrow(root)},
                    {"media", media},
                    {"file_system", Narrow(file_system)},
                    {"label", Narrow(label)},
                    {"quick", quick},
                    {"cluster_size", cluster_size},
                    {"callback", callback != nullptr},
                    {"notifications", notifications},
                    {"success", ok}});
  }
}

}  // namespace

// Zeroes up to rescan_returns() bytes of out, capped at out_size. A nonzero count with no buffer
// fails and logs 0 returned. in_size is only logged.
bool RescanBus(Disk& disk, std::uint32_t in_size, void* out, std::uint32_t out_size,
               std::uint32_t* returned) {
  std::uint32_t count = std::min(disk.rescan_returns(), out_size);
  bool ok = count == 0 || out != nullptr;
  if (ok && count != 0) std::memset(out, 0, count);
  if (ok && returned != nullptr) *returned = count;
  disk.world().LogCall({{"disk", disk.name()},
                        {"call", "DeviceIoControl"},
                        {"request", "rescan_bus"},
                        {"in_size", in_size},
                        {"out_size", out_size},
                        {"returned", ok ? count : 0},
                        {"result", ok}});
  return ok;
}

void InstallDriverComponents(World& world) {
  // Missing or false adds no device; true adds one that is not held; an object adds one whose
  // "held" defaults to false. Any other type throws.
  const nlohmann::json& filter = world.config().value("filter_driver", nlohmann::json());
  if (!filter.is_null() && !filter.is_boolean() && !filter.is_object()) {
    throw std::invalid_argument(
        "\"filter_driver\" is true, false, or an object such as {\"held\": true}");
  }
  if ((filter.is_boolean() && filter.get<bool>()) || filter.is_object()) {
    bool held = filter.is_object() && Fields(filter, "\"filter_driver\"").Bool("held", false);
    world.AddDevice(kFilterDevicePath, std::make_shared<FilterDevice>(world, held));
  }
  // The format library is installed whatever the filter setting, with StandInFormatEx as its
  // FormatEx entry.
  world.AddLibrary(platform::kFmifsLibrary,
                   {{platform::kFormatExEntry, reinterpret_cast<void*>(&StandInFormatEx)}});
}

}  // namespace sim
