// Volumes: the names behind drive letters, drive types, volume information,
// free space and labels. Wide strings are UTF-16, as the platform keeps them
// (WCHAR); a root is a drive letter, a colon and a backslash ("g:\").
#pragma once

#include <cstdint>

namespace platform {

// GetDriveTypeW answers.
inline constexpr std::uint32_t kDriveUnknown = 0;
inline constexpr std::uint32_t kDriveNoRootDir = 1;
inline constexpr std::uint32_t kDriveRemovable = 2;
inline constexpr std::uint32_t kDriveFixed = 3;
inline constexpr std::uint32_t kDriveRemote = 4;
inline constexpr std::uint32_t kDriveCdrom = 5;
inline constexpr std::uint32_t kDriveRamdisk = 6;

class Volumes {
 public:
  virtual ~Volumes() = default;

  // The volume name ("\\?\Volume{GUID}\") of the volume mounted at
  // `mount_point` ("g:\"), into `volume_name` of `size` characters. False
  // when nothing is mounted there or the name does not fit.
  virtual bool GetVolumeNameForVolumeMountPointA(const char* mount_point, char* volume_name,
                                                 std::uint32_t size) = 0;
  // One of the kDrive values; kDriveNoRootDir when the root names no volume.
  virtual std::uint32_t GetDriveTypeW(const char16_t* root) = 0;
  // Any output may be null; the sizes count characters.
  virtual bool GetVolumeInformationW(const char16_t* root, char16_t* volume_name,
                                     std::uint32_t volume_name_size, std::uint32_t* serial_number,
                                     std::uint32_t* maximum_component_length,
                                     std::uint32_t* file_system_flags, char16_t* file_system_name,
                                     std::uint32_t file_system_name_size) = 0;
  virtual bool GetDiskFreeSpaceExW(const char16_t* root, std::uint64_t* free_bytes_to_caller,
                                   std::uint64_t* total_bytes, std::uint64_t* total_free_bytes) = 0;
  // An empty or null label removes the label.
  virtual bool SetVolumeLabelW(const char16_t* root, const char16_t* label) = 0;
};

}  // namespace platform
