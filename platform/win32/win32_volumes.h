// Volumes and standard input of real Windows.
#pragma once

#include "platform/standard_input.h"
#include "platform/volumes.h"

namespace platform {

class Win32Volumes : public Volumes {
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

// The process's standard input through the C runtime; a program without a
// console has none, and reads its end at once.
class Win32StandardInput : public StandardInput {
 public:
  bool ReadLine(char* buffer, int size) override;
};

}  // namespace platform
