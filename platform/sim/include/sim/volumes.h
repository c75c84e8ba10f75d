// Volumes of the simulated machine, the process's standard input, and the
// outside components that act on volumes and drivers: the format library
// "fmifs.dll" and the storage filter driver's control device.
//
// A volume is mounted at a drive letter and has a volume name and a drive
// type. Behind it lies a range of blocks of a simulated disk, reached through
// the disk's own READ and WRITE commands (so a disk without its medium, or one
// that refuses access, fails the volume's calls as it would fail a file
// system driver); its label and free space are those of the FAT file system
// in those blocks. A volume without a disk answers from its world entry.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/standard_input.h"
#include "platform/volumes.h"

namespace sim {

class World;

struct Volume {
  char letter = 0;         // 'a' to 'z'
  std::string name;        // "\\?\Volume{...}\"
  std::uint32_t type = 0;  // platform::kDrive...
  std::string disk;        // empty: no disk behind it
  std::uint64_t first_block = 0;
  std::uint64_t blocks = 0;
  // A volume without a disk: its file system ("" when it has no medium), label
  // and sizes as the world gives them.
  std::string file_system;
  std::string label;
  std::uint32_t serial = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
};

class SimVolumes : public platform::Volumes {
 public:
  // The world's "volumes" list. Throws std::invalid_argument for a malformed
  // entry; disks must already be in the world.
  SimVolumes(World& world, const nlohmann::json& config);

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

  // What the format library does: formats the volume at `root` as FAT.
  // `progress` gets 0..100 and may stop the format by answering false.
  bool Format(const char16_t* root, std::uint32_t media, const char16_t* file_system,
              const char16_t* label, bool quick, std::uint32_t cluster_bytes,
              const std::function<bool(int percent)>& progress);

  const std::vector<Volume>& list() const { return volumes_; }

 private:
  Volume* FindRoot(const char16_t* root);

  World& world_;
  std::vector<Volume> volumes_;
};

class SimStandardInput : public platform::StandardInput {
 public:
  // The world's "standard_input": a text the process reads, true for the
  // process's own standard input, absent (or false) for none.
  explicit SimStandardInput(const nlohmann::json& config);

  bool ReadLine(char* buffer, int size) override;

  // What a world-given text still holds.
  std::string remaining() const;

 private:
  mutable std::mutex mutex_;
  bool process_ = false;
  std::string text_;
  std::size_t position_ = 0;
};

class Disk;

// IOCTL_SCSI_RESCAN_BUS on a disk: the port driver rescans the disk's bus and
// reports the bytes it returned (the disk's "rescan_returns", 0 by default,
// at most out_size).
bool RescanBus(Disk& disk, std::uint32_t in_size, void* out, std::uint32_t out_size,
               std::uint32_t* returned);

// The filter driver's control device (world entry "filter_driver") and the
// format library (present unless "fmifs.dll" is among "absent_libraries").
// Throws std::invalid_argument for a malformed entry.
void InstallDriverComponents(World& world);

}  // namespace sim
