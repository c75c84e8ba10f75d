// Reading the registry. Only the dynamic registry of Windows 9x
// (HKEY_DYN_DATA) is used, for the hardware key of a device node:
// "Config Manager\Enum\<node, eight hex digits>", value "HardwareKey".
// Machines without it fail the open with kErrorFileNotFound.
#pragma once

#include <cstdint>

namespace platform {

using HKey = std::intptr_t;  // HKEY

// HKEY_DYN_DATA, sign-extended on 64-bit builds as the platform defines it.
inline constexpr HKey kHkeyDynData = static_cast<std::int32_t>(0x80000006u);

inline constexpr std::uint32_t kKeyRead = 0x00020019;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::int32_t kRegErrorSuccess = 0;
inline constexpr std::int32_t kRegErrorFileNotFound = 2;
inline constexpr std::int32_t kRegErrorInvalidHandle = 6;
inline constexpr std::int32_t kRegErrorMoreData = 234;

class Registry {
 public:
  virtual ~Registry() = default;

  // Each answers an error code, kRegErrorSuccess on success.
  virtual std::int32_t RegOpenKeyExA(HKey key, const char* sub_key, std::uint32_t options,
                                     std::uint32_t desired_access, HKey* result) = 0;
  // Copies at most *data_size bytes of the value (a string with its
  // terminating zero, as stored) and sets *data_size to the bytes copied;
  // kRegErrorMoreData, with the size needed, when they do not fit.
  virtual std::int32_t RegQueryValueExA(HKey key, const char* value_name, std::uint32_t* reserved,
                                        std::uint32_t* type, std::uint8_t* data,
                                        std::uint32_t* data_size) = 0;
  virtual std::int32_t RegCloseKey(HKey key) = 0;
};

}  // namespace platform
