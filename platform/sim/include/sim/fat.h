// The FAT file system (FAT12 and FAT16) as the simulated machine's format
// library writes it and its volume functions read it: a format, the volume
// information of a formatted volume, and its label. It works on any block
// device, so that it can be checked on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sim::fat {

class BlockDevice {
 public:
  virtual ~BlockDevice() = default;
  virtual std::uint32_t sector_size() const = 0;
  virtual std::uint64_t sectors() const = 0;
  // False when the sectors cannot be read or written.
  virtual bool Read(std::uint64_t sector, std::uint32_t count, std::uint8_t* out) = 0;
  virtual bool Write(std::uint64_t sector, std::uint32_t count, const std::uint8_t* in) = 0;
};

struct FormatOptions {
  std::uint8_t media_descriptor = 0xF8;  // 0xF8 fixed disk, 0xF0 other media
  std::uint32_t cluster_bytes = 0;       // 0: the default for the volume's size
  std::string label;                     // already checked (NormalizeLabel); empty: none
  bool quick = false;                    // a full format clears every sector first
  std::uint32_t serial = 0;
  std::uint32_t hidden_sectors = 0;  // where the volume starts on its disk
  // Called with 0..100 as the format goes on; false stops it.
  std::function<bool(int percent)> progress;
};

enum class FormatResult {
  kDone,
  kUnsupported,  // no FAT12 or FAT16 layout fits the volume and cluster size
  kIoError,      // a sector could not be written
  kStopped,      // progress asked to stop
};

FormatResult Format(BlockDevice& device, const FormatOptions& options);

struct VolumeInfo {
  int fat_bits = 0;          // 12 or 16
  std::string label;         // from the root directory, trailing blanks removed
  std::uint32_t serial = 0;  // 0 when the boot sector has none
  std::uint32_t cluster_bytes = 0;
  std::uint32_t clusters = 0;
  std::uint32_t free_clusters = 0;
};

// Nullopt when the volume holds no FAT12 or FAT16 file system that this
// module can read, or its sectors cannot be read.
std::optional<VolumeInfo> ReadVolumeInfo(BlockDevice& device);

// Sets the label in the root directory and the boot sector; an empty label
// removes it. False when the volume holds no readable FAT file system, the
// root directory is full, or a sector cannot be written.
bool SetLabel(BlockDevice& device, const std::string& label);

// A label as FAT keeps it: upper case, at most 11 characters, none of the
// characters FAT forbids in names. Nullopt when it cannot be one.
std::optional<std::string> NormalizeLabel(const std::u16string& label);

}  // namespace sim::fat
