// The kernel's view of the SCSI disks, read from sysfs. Everything here is a
// pure function of a sysfs root, so that a folder shaped like /sys stands in
// for the real one in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sysfs {

struct ScsiDisk {
  std::string name;    // kernel name: "sdb"
  std::string vendor;  // SCSI vendor, product and revision with their padding trimmed
  std::string model;
  std::string revision;
  std::string dev;  // "major:minor" of the block device; empty when sysfs has none
  std::string interface_path;
};

// The whole disks of <root>/class/block whose device is a SCSI disk (it has a
// vendor, model and revision), in kernel name order: sda, sdb, ..., sdz, sdaa.
std::vector<ScsiDisk> ScsiDisks(const std::filesystem::path& root);

// Kernel name order: runs of digits compare by value, runs of letters first
// by length and then by letter, so that sdz comes before sdaa.
bool KernelNameLess(std::string_view a, std::string_view b);

// An inquiry field as sysfs shows it ("Generic ", "7.79\n") without the
// padding around it.
std::string TrimPadding(std::string_view field);

// The Windows-form interface path of a disk, as the USB storage driver there
// would name it, in lower case:
//   \\?\usbstor#disk&ven_<vendor>&prod_<model>&rev_<rev>#<name>#{53f56307-...}
// Blanks, controls and the path's own separators in the fields become '_'.
std::string InterfacePath(std::string_view name, std::string_view vendor, std::string_view model,
                          std::string_view revision);

// The partition table as the kernel read it.
struct Partition {
  std::uint32_t number = 0;
  std::uint64_t start_sector = 0;  // in 512-byte units, as sysfs counts
  std::uint64_t sectors = 0;
};

struct DiskLayout {
  std::uint64_t sectors = 0;               // whole disk, 512-byte units
  std::uint32_t logical_block_size = 512;  // the disk's own sector size
  std::vector<Partition> partitions;       // by partition number
};

// The "major:minor" device number of <root>/class/block/<name>; empty when
// there is none.
std::string DeviceNumber(const std::filesystem::path& root, std::string_view name);

// The disk's generic SCSI node (the kernel's "sgN" beside the block device)
// and its "major:minor"; empty when the sg driver serves none.
struct GenericNode {
  std::string name;
  std::string dev;
};
std::optional<GenericNode> GenericNodeOf(const std::filesystem::path& root, std::string_view name);

// Nullopt when <root>/class/block/<name> is not a disk sysfs knows.
std::optional<DiskLayout> ReadDiskLayout(const std::filesystem::path& root, std::string_view name);

// The DRIVE_LAYOUT_INFORMATION answer for a layout: the header and one entry
// per partition; a disk without partitions is one entry spanning the whole
// disk, as Windows shows a disk without a partition table. Returns the bytes
// written, or 0 (and writes nothing) when the answer does not fit in out_size.
std::size_t WriteDriveLayout(const DiskLayout& layout, void* out, std::size_t out_size);

}  // namespace platform::sysfs
