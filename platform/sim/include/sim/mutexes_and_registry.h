// Named mutexes and the dynamic registry of the simulated machine.
//
// A mutex exists while a handle to it is open, or while the world says that
// another program holds it ("mutexes": ["7150usb"]). The dynamic registry
// holds the device nodes that the world names ("device_nodes"), each under
// "Config Manager\Enum\<eight hex digits>" with its "HardwareKey" value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/registry.h"

namespace sim {

class World;

class SimMutexes : public platform::Mutexes {
 public:
  // `held`: the world's "mutexes", names that other programs hold (or null).
  // Throws std::invalid_argument when it is not a list of names.
  SimMutexes(World& world, const nlohmann::json& held);

  platform::Handle OpenMutexA(std::uint32_t desired_access, bool inherit_handle,
                              const char* name) override;
  platform::Handle CreateMutexA(void* security_attributes, bool initial_owner,
                                const char* name) override;
  std::uint32_t GetLastError() override;

  bool Exists(const std::string& name);
  // Another program takes or lets go of a mutex of that name.
  void SetHeldElsewhere(const std::string& name, bool held);

  struct Named;

 private:
  std::shared_ptr<Named> Find(const std::string& name);  // with mutex_ held

  World& world_;
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<Named>> names_;
  std::map<std::string, std::shared_ptr<Named>> held_elsewhere_;
};

class SimRegistry : public platform::Registry {
 public:
  // `nodes`: the world's "device_nodes": {"00C29A10": "SCSI\\...", ...}; a
  // node maps to its hardware key, to an object of values, or to null (a key
  // without values). Throws std::invalid_argument.
  SimRegistry(World& world, const nlohmann::json& nodes);

  std::int32_t RegOpenKeyExA(platform::HKey key, const char* sub_key, std::uint32_t options,
                             std::uint32_t desired_access, platform::HKey* result) override;
  std::int32_t RegQueryValueExA(platform::HKey key, const char* value_name, std::uint32_t* reserved,
                                std::uint32_t* type, std::uint8_t* data,
                                std::uint32_t* data_size) override;
  std::int32_t RegCloseKey(platform::HKey key) override;

 private:
  World& world_;
  // Device node (upper-case hex key name) -> value name (lower case) -> text.
  std::map<std::string, std::map<std::string, std::string>> nodes_;
};

}  // namespace sim
