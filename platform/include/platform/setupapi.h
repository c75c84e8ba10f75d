// Device interface enumeration, one operation per SetupAPI call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace platform {

using DevInfoSet = Handle;

inline constexpr std::uint32_t kDigcfPresent = 0x02;
inline constexpr std::uint32_t kDigcfDeviceInterface = 0x10;

struct SpDeviceInterfaceData {
  std::uint32_t cbSize;
  Guid InterfaceClassGuid;
  std::uint32_t Flags;
  std::uintptr_t Reserved;
};
static_assert(sizeof(void*) != 4 || sizeof(SpDeviceInterfaceData) == 28);

// SP_DEVICE_INTERFACE_DETAIL_DATA_A: cbSize, then the path. Its cbSize is the
// fixed part as the platform counts it: 5 on 32-bit builds, 8 on 64-bit ones.
struct SpDeviceInterfaceDetailDataA {
  std::uint32_t cbSize;
  char DevicePath[1];
};
inline constexpr std::uint32_t kDetailDataCbSize = sizeof(void*) == 4 ? 5 : 8;

class SetupApi {
 public:
  virtual ~SetupApi() = default;

  // kInvalidHandle on failure.
  virtual DevInfoSet SetupDiGetClassDevsA(const Guid* class_guid, const char* enumerator,
                                          Handle parent_window, std::uint32_t flags) = 0;
  virtual bool SetupDiEnumDeviceInterfaces(DevInfoSet set, void* device_info_data,
                                           const Guid* interface_class_guid,
                                           std::uint32_t member_index,
                                           SpDeviceInterfaceData* interface_data) = 0;
  // With a null detail and size 0 it only reports the required size (and fails).
  virtual bool SetupDiGetDeviceInterfaceDetailA(
      DevInfoSet set, SpDeviceInterfaceData* interface_data, SpDeviceInterfaceDetailDataA* detail,
      std::uint32_t detail_size, std::uint32_t* required_size, void* device_info_data) = 0;
  virtual bool SetupDiDestroyDeviceInfoList(DevInfoSet set) = 0;
};

}  // namespace platform
