// Volumes and standard input on Linux. Linux mounts file systems by path, not
// by drive letter, and has no volume names of the Windows form: no mount
// point "x:\" names a volume here, and every volume call fails as it does on
// Windows for a letter with nothing behind it.
#pragma once

#include "platform/standard_input.h"
#include "platform/volumes.h"

namespace platform {

class LinuxVolumes : public Volumes {
 public:
  bool GetVolumeNameForVolumeMountPointA(const char* mount_point, char* volume_name,
                                         std::uint32_t size) override;
  std::uint32_t GetDriveTypeW(const char16_t* root) override;
  bool GetVolumeInformationW(const char16_t* root, char16_t* volume_name,
                             std::uint32_t volume_name_size, std::uint32_t* serial_number,
                             std::uint32_t* maximum_component_length,
                             std::uint32_t* file_system_flags, char16_t* file_system_name,
                             std::uint32_t file_system_name_size) override;
  bool GetDiskFreeSpaceExW(const char16_t* root, std::uint64_t* free_bytes_to_caller,
                           std::uint64_t* total_bytes, std::uint64_t* total_free_bytes) override;
  bool SetVolumeLabelW(const char16_t* root, const char16_t* label) override;
};

// The process's standard input through the C runtime.
class LinuxStandardInput : public StandardInput {
 public:
  bool ReadLine(char* buffer, int size) override;
};

}  // namespace platform
