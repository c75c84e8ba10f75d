// Device interface enumeration on Linux: the disk interfaces are the SCSI
// disks of sysfs, each under a Windows-form interface path (see
// sysfs::InterfacePath) that LinuxKernel::CreateFileA opens.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "linux/handle_table.h"
#include "platform/setupapi.h"

namespace platform {

class LinuxSetupApi : public SetupApi {
 public:
  explicit LinuxSetupApi(std::filesystem::path sysfs_root);

  DevInfoSet SetupDiGetClassDevsA(const Guid* class_guid, const char* enumerator,
                                  Handle parent_window, std::uint32_t flags) override;
  bool SetupDiEnumDeviceInterfaces(DevInfoSet set, void* device_info_data,
                                   const Guid* interface_class_guid, std::uint32_t member_index,
                                   SpDeviceInterfaceData* interface_data) override;
  bool SetupDiGetDeviceInterfaceDetailA(DevInfoSet set, SpDeviceInterfaceData* interface_data,
                                        SpDeviceInterfaceDetailDataA* detail,
                                        std::uint32_t detail_size, std::uint32_t* required_size,
                                        void* device_info_data) override;
  bool SetupDiDestroyDeviceInfoList(DevInfoSet set) override;

 private:
  // The interface paths present when the set was built, in enumeration order.
  struct InterfaceSet {
    std::vector<std::string> paths;
  };

  const std::filesystem::path sysfs_root_;
  HandleTable<InterfaceSet> sets_;
};

}  // namespace platform
