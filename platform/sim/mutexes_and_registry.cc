/*
 * Simulates named mutexes and the device registry under kHkeyDynData for a program under test,
 * giving Windows-style results and handing out handles through the World's handle table.
 * SimMutexes keeps a map from names to weak references to shared Named records. A handle's
 * MutexObject, or an entry in held_elsewhere_, keeps a record alive; once nothing does, the next
 * Find forgets the name. SimRegistry is filled once from the world's "device_nodes". RegOpenKeyExA
 * copies a node's values into a KeyObject handle, which RegQueryValueExA reads and RegCloseKey
 * releases. Each call first asks the world's faults whether it should fail, passing the call's
 * name and argument.
 */
#include "sim/mutexes_and_registry.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "platform/text.h"
#include "sim/world.h"

namespace sim {
namespace {

// GetLastError is per thread.
thread_local std::uint32_t last_mutex_error = platform::kErrorSuccess;

constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::int32_t kErrorInvalidParameter = 87;
// Compared against the lowercased sub-key, so the prefix matches in any case.
constexpr std::string_view kEnumPrefix = "config manager\\enum\\";

std::string Lower(std::string text) { return platform::FoldLower(std::move(text)); }

std::string Upper(std::string text) { return platform::FoldUpper(std::move(text)); }

// Device node keys in the world must be exactly eight hex digits, such as "00C29A10"; their case
// is folded later by Upper.
bool EightHexDigits(const std::string& text) {
  return text.size() == 8 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// A registry key that a handle stands for: a copy of its values.
class KeyObject : public KernelObject {
 public:
  // RegOpenKeyExA passes the node's map by value, so each handle reads its own copy of the node's
  // values as they were at open.
  explicit KeyObject(std::map<std::string, std::string> values) : values(std::move(values)) {}
  std::map<std::string, std::string> values;
};

}  // namespace

// One named mutex; handles and the world's holders share it.
struct SimMutexes::Named {
  // Empty for an unnamed mutex, and such a record is never entered in names_.
  std::string name;
};

namespace {

// The object behind a mutex handle; while it exists, it keeps the shared Named record alive.
class MutexObject : public KernelObject {
 public:
  explicit MutexObject(std::shared_ptr<SimMutexes::Named> named) : named(std::move(named)) {}
  std::shared_ptr<SimMutexes::Named> named;
};

}  // namespace

// Each listed name is created and pinned as held by another process, so OpenMutexA and
// CreateMutexA find it from the start; null means no names, and anything but a list of strings
// throws.
SimMutexes::SimMutexes(World& world, const nlohmann::json& held) : world_(world) {
  if (held.is_null()) return;
  if (!held.is_array()) throw std::invalid_argument("\"mutexes\" must be a list of names");
  for (const auto& name : held) {
    if (!name.is_string()) throw std::invalid_argument("\"mutexes\" must be a list of names");
    SetHeldElsewhere(name.get<std::string>(), true);
  }
}

// The caller holds mutex_. names_ holds weak references, so an entry whose record has expired is
// erased here and reported as absent.
std::shared_ptr<SimMutexes::Named> SimMutexes::Find(const std::string& name) {
  auto it = names_.find(name);
  if (it == names_.end()) return nullptr;
  auto named = it->second.lock();
  if (!named) names_.erase(it);
  return named;
}

platform::Handle SimMutexes::OpenMutexA(std::uint32_t, bool, const char* name) {
  // A null name and an injected fault both look like a mutex that does not exist.
  if (name == nullptr || world_.faults().Fails("OpenMutexA", name)) {
    last_mutex_error = platform::kErrorFileNotFound;
    return 0;
  }
  std::shared_ptr<Named> named;
  {
    std::lock_guard lock(mutex_);
    named = Find(name);  // names are compared exactly, as Windows does
  }
  if (!named) {
    last_mutex_error = platform::kErrorFileNotFound;
    return 0;
  }
  last_mutex_error = platform::kErrorSuccess;
  // Each open gets its own handle, and all of them share one Named record.
  return world_.NewHandle(std::make_shared<MutexObject>(named));
}

platform::Handle SimMutexes::CreateMutexA(void*, bool, const char* name) {
  if (world_.faults().Fails("CreateMutexA", name ? name : "")) {
    last_mutex_error = kErrorAccessDenied;
    return 0;
  }
  std::shared_ptr<Named> named;
  bool existed = false;
  {
    std::lock_guard lock(mutex_);
    // Only a named mutex can already exist; with a null name a fresh anonymous record is made and
    // never registered.
    if (name != nullptr) named = Find(name);
    existed = named != nullptr;
    if (!named) {
      named = std::make_shared<Named>();
      if (name != nullptr) {
        named->name = name;
        names_[name] = named;
      }
    }
  }
  // An existing name still yields a new handle, and kErrorAlreadyExists in the last error tells
  // the caller that someone else made it.
  last_mutex_error = existed ? platform::kErrorAlreadyExists : platform::kErrorSuccess;
  return world_.NewHandle(std::make_shared<MutexObject>(named));
}

// Reads this thread's value, which only OpenMutexA and CreateMutexA set.
std::uint32_t SimMutexes::GetLastError() { return last_mutex_error; }

bool SimMutexes::Exists(const std::string& name) {
  std::lock_guard lock(mutex_);
  return Find(name) != nullptr;
}

// Releasing drops only the pin, so the name lives on while any handle still holds its record;
// holding creates the record when the name is new.
void SimMutexes::SetHeldElsewhere(const std::string& name, bool held) {
  std::lock_guard lock(mutex_);
  if (!held) {
    held_elsewhere_.erase(name);
    return;
  }
  auto named = Find(name);
  if (!named) {
    named = std::make_shared<Named>();
    named->name = name;
    names_[name] = named;
  }
  held_elsewhere_[name] = named;
}

// Node keys are stored in upper case and value names in lower case, so later lookups ignore case.
// A bare string becomes the "hardwarekey" value, and null gives a node with no values.
SimRegistry::SimRegistry(World& world, const nlohmann::json& nodes) : world_(world) {
  if (nodes.is_null()) return;
  if (!nodes.is_object()) {
    throw std::invalid_argument("\"device_nodes\" must map device nodes to hardware keys");
  }
  for (const auto& [node, value] : nodes.items()) {
    if (!EightHexDigits(node)) {
      throw std::invalid_argument("device node \"" + node + "\" must be eight hex digits");
    }
    auto& values = nodes_[Upper(node)];
    if (value.is_string()) {
      values["hardwarekey"] = value.get<std::string>();
    } else if (value.is_object()) {
      for (const auto& [name, text] : value.items()) {
        if (!text.is_string()) {
          throw std::invalid_argument("device node \"" + node + "\": values are texts");
        }
        values[Lower(name)] = text.get<std::string>();
      }
    } else if (!value.is_null()) {
      throw std::invalid_argument("device node \"" + node +
                                  "\" maps to a hardware key, an object of values or null");
    }
  }
}

std::int32_t SimRegistry::RegOpenKeyExA(platform::HKey key, const char* sub_key, std::uint32_t,
                                        std::uint32_t, platform::HKey* result) {
  // Once there is somewhere to write, *result is cleared, so every later failure leaves 0 there.
  if (result == nullptr) return platform::kRegErrorInvalidHandle;
  *result = 0;
  if (sub_key == nullptr || world_.faults().Fails("RegOpenKeyExA", sub_key)) {
    return platform::kRegErrorFileNotFound;
  }
  // Only kHkeyDynData with "config manager\enum\<node>" opens. For example, "Config
  // Manager\Enum\00c29a10" is lowercased, loses the prefix, and is uppercased to "00C29A10" to
  // match the node.
  if (key != platform::kHkeyDynData) return platform::kRegErrorFileNotFound;
  std::string path = Lower(sub_key);
  if (path.compare(0, kEnumPrefix.size(), kEnumPrefix) != 0) return platform::kRegErrorFileNotFound;
  auto it = nodes_.find(Upper(path.substr(kEnumPrefix.size())));
  if (it == nodes_.end()) return platform::kRegErrorFileNotFound;
  *result = world_.NewHandle(std::make_shared<KeyObject>(it->second));
  return platform::kRegErrorSuccess;
}

std::int32_t SimRegistry::RegQueryValueExA(platform::HKey key, const char* value_name,
                                           std::uint32_t*, std::uint32_t* type, std::uint8_t* data,
                                           std::uint32_t* data_size) {
  // The handle must name a KeyObject; any other handle fails here, before injected faults are
  // consulted.
  auto object = std::dynamic_pointer_cast<KeyObject>(world_.Lookup(key));
  if (!object) return platform::kRegErrorInvalidHandle;
  if (world_.faults().Fails("RegQueryValueExA", value_name ? value_name : "")) {
    return platform::kRegErrorFileNotFound;
  }
  // A null value name is looked up as the empty name.
  auto it = object->values.find(Lower(value_name ? value_name : ""));
  if (it == object->values.end()) return platform::kRegErrorFileNotFound;
  const std::string& text = it->second;
  // Every value is reported as kRegSz text with its terminating zero, so "USB" needs 4 bytes.
  const auto needed = static_cast<std::uint32_t>(text.size() + 1);  // with its zero
  if (type != nullptr) *type = platform::kRegSz;
  // Without a buffer the call only reports the size needed.
  if (data == nullptr) {
    if (data_size != nullptr) *data_size = needed;
    return platform::kRegErrorSuccess;
  }
  if (data_size == nullptr) return kErrorInvalidParameter;
  // A buffer that is too small receives nothing; the needed size comes back with kRegErrorMoreData
  // so the caller can retry.
  if (*data_size < needed) {
    *data_size = needed;
    return platform::kRegErrorMoreData;
  }
  std::memcpy(data, text.c_str(), needed);
  *data_size = needed;
  return platform::kRegErrorSuccess;
}

std::int32_t SimRegistry::RegCloseKey(platform::HKey key) {
  // Only key handles close here; releasing the handle makes later lookups of it fail.
  if (!std::dynamic_pointer_cast<KeyObject>(world_.Lookup(key))) {
    return platform::kRegErrorInvalidHandle;
  }
  world_.Release(key);
  return platform::kRegErrorSuccess;
}

}  // namespace sim
