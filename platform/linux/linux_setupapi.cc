#include "linux/linux_setupapi.h"

#include <cstddef>
#include <cstring>

#include "linux/sysfs_disks.h"

namespace platform {
namespace {

// The upper half of the 31-bit range; kernel handles take the lower half.
constexpr Handle kFirstSetHandle = 0x40000000;
constexpr Handle kLastSetHandle = 0x7FFFFFFC;

constexpr std::uint32_t kSpintActive = 0x1;
constexpr std::size_t kDevicePathOffset = offsetof(SpDeviceInterfaceDetailDataA, DevicePath);

bool ValidInterfaceData(const SpDeviceInterfaceData* data) {
  return data != nullptr && data->cbSize == sizeof(SpDeviceInterfaceData);
}

}  // namespace

LinuxSetupApi::LinuxSetupApi(std::filesystem::path sysfs_root)
    : sysfs_root_(std::move(sysfs_root)), sets_(kFirstSetHandle, kLastSetHandle) {}

DevInfoSet LinuxSetupApi::SetupDiGetClassDevsA(const Guid* class_guid, const char* enumerator,
                                               Handle /*parent_window*/, std::uint32_t flags) {
  // Without a class there is nothing to enumerate; all classes are not kept.
  if (class_guid == nullptr) return kInvalidHandle;
  auto set = std::make_shared<InterfaceSet>();
  // Every disk sysfs lists is present. Another class, or a setup class
  // instead of an interface class, simply has no members here, and there
  // are no device instance IDs for an enumerator to pick.
  if ((flags & kDigcfDeviceInterface) != 0 && *class_guid == kGuidDevinterfaceDisk &&
      enumerator == nullptr) {
    for (sysfs::ScsiDisk& disk : sysfs::ScsiDisks(sysfs_root_)) {
      set->paths.push_back(std::move(disk.interface_path));
    }
  }
  return sets_.Add(std::move(set));
}

bool LinuxSetupApi::SetupDiEnumDeviceInterfaces(DevInfoSet set, void* device_info_data,
                                                const Guid* interface_class_guid,
                                                std::uint32_t member_index,
                                                SpDeviceInterfaceData* interface_data) {
  auto interfaces = sets_.Get(set);
  if (interfaces == nullptr || !ValidInterfaceData(interface_data)) return false;
  // The set holds interfaces only, not device information elements.
  if (device_info_data != nullptr) return false;
  if (interface_class_guid == nullptr || *interface_class_guid != kGuidDevinterfaceDisk) {
    return false;
  }
  if (member_index >= interfaces->paths.size()) return false;
  interface_data->InterfaceClassGuid = kGuidDevinterfaceDisk;
  interface_data->Flags = kSpintActive;
  // Which member this is, for the detail query.
  interface_data->Reserved = std::uintptr_t{member_index} + 1;
  return true;
}

bool LinuxSetupApi::SetupDiGetDeviceInterfaceDetailA(
    DevInfoSet set, SpDeviceInterfaceData* interface_data, SpDeviceInterfaceDetailDataA* detail,
    std::uint32_t detail_size, std::uint32_t* required_size, void* device_info_data) {
  auto interfaces = sets_.Get(set);
  if (interfaces == nullptr || !ValidInterfaceData(interface_data)) return false;
  if (device_info_data != nullptr) return false;
  const std::uintptr_t member = interface_data->Reserved;
  if (member == 0 || member > interfaces->paths.size()) return false;  // not from this set
  const std::string& path = interfaces->paths[member - 1];
  const std::size_t required = kDevicePathOffset + path.size() + 1;
  if (required_size != nullptr) *required_size = static_cast<std::uint32_t>(required);
  // A size query (no detail) fails, having reported the size.
  if (detail == nullptr) return false;
  if (detail_size < sizeof detail->cbSize || detail->cbSize != kDetailDataCbSize) return false;
  if (detail_size < required) return false;
  // Through the block's address: DevicePath is declared with one element.
  std::memcpy(reinterpret_cast<char*>(detail) + kDevicePathOffset, path.c_str(), path.size() + 1);
  return true;
}

bool LinuxSetupApi::SetupDiDestroyDeviceInfoList(DevInfoSet set) {
  return sets_.Remove(set) != nullptr;
}

}  // namespace platform
