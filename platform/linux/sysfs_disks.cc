/*
 * Reads the block devices under a sysfs root (class/block) to list SCSI whole disks with their
 * vendor, model, revision and device number, find a disk's generic SCSI node and read its
 * partition layout, and packs that layout into the Windows drive-layout buffer. Every attribute
 * goes through ReadAttribute, and every name that becomes part of a path has passed PlainName
 * first. The readers give nullopt or an empty string for a missing or unreadable file, so a disk
 * that vanishes mid-walk drops out instead of failing the call.
 */
#include "linux/sysfs_disks.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/scsi.h"
#include "platform/text.h"

namespace platform::sysfs {
namespace {

namespace fs = std::filesystem;

// Sysfs attributes are small; anything longer is not one.
constexpr std::size_t kMaxAttribute = 4096;

// Reads at most kMaxAttribute bytes in one go; reaching end of file early only sets eofbit and
// failbit, so a short attribute comes back whole, and only a bad stream fails. Text beyond the
// limit is not read.
std::optional<std::string> ReadAttribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  text.resize(kMaxAttribute);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

template <typename T>
std::optional<T> ReadNumber(const fs::path& file) {
  auto text = ReadAttribute(file);
  if (!text) return std::nullopt;
  std::string trimmed = TrimPadding(*text);
  T value{};
  // from_chars must consume the whole trimmed text: " 512\n" gives 512, while "512 x" or an empty
  // file gives nullopt.
  auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  if (ec != std::errc() || end != trimmed.data() + trimmed.size() || trimmed.empty()) {
    return std::nullopt;
  }
  return value;
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Kernel names are plain: letters, digits, and the odd '-' or '_' (dm-0).
bool PlainName(std::string_view name) {
  // An empty name, or one holding '/' or '.', never passes, so it cannot climb out of class/block.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
}

// Peripheral device types that Windows' disk class driver takes: direct
// access, optical memory, reduced block commands. CD-ROMs and the like have
// an interface class of their own there.
bool DiskDeviceType(int type) { return type == 0x00 || type == 0x07 || type == 0x0E; }

std::optional<ScsiDisk> ReadScsiDisk(const fs::path& root, const std::string& name) {
  const fs::path entry = root / "class" / "block" / name;
  // A partition has its own entry in class/block; only whole disks are disks.
  if (Exists(entry / "partition")) return std::nullopt;
  const fs::path device = entry / "device";
  auto vendor = ReadAttribute(device / "vendor");
  auto model = ReadAttribute(device / "model");
  auto revision = ReadAttribute(device / "rev");
  // Entries without the vendor, model and rev attributes are skipped.
  if (!vendor || !model || !revision) return std::nullopt;
  // A type that cannot be read does not exclude the disk; only a readable type outside the three
  // disk types does.
  if (auto type = ReadNumber<int>(device / "type"); type && !DiskDeviceType(*type)) {
    return std::nullopt;
  }
  ScsiDisk disk;
  disk.name = name;
  disk.vendor = TrimPadding(*vendor);
  disk.model = TrimPadding(*model);
  disk.revision = TrimPadding(*revision);
  disk.dev = DeviceNumber(root, name);
  disk.interface_path = InterfacePath(disk.name, disk.vendor, disk.model, disk.revision);
  return disk;
}

char FieldChar(unsigned char c) {
  // What would break the path or its '&'-separated fields, or is not printable.
  if (c <= 0x20 || c >= 0x7F || c == ',' || c == '#' || c == '&' || c == '\\' || c == '/') {
    return '_';
  }
  return platform::FoldLower(static_cast<char>(c));
}

// Each byte maps to one character through FieldChar, so the field keeps its length: "A&B Co"
// becomes six characters, with '_' for the '&' and for the space.
void AppendField(std::string& out, std::string_view field) {
  std::transform(field.begin(), field.end(), std::back_inserter(out),
                 [](char c) { return FieldChar(static_cast<unsigned char>(c)); });
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string TrimPadding(std::string_view field) {
  auto blank = [](unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\0'; };
  while (!field.empty() && blank(field.front())) field.remove_prefix(1);
  while (!field.empty() && blank(field.back())) field.remove_suffix(1);
  return std::string(field);
}

bool KernelNameLess(std::string_view a, std::string_view b) {
  // Splits both names into runs of digits and runs of other characters and compares them run by
  // run: "sd2" comes before "sd10", since after "sd" the run "2" is shorter than "10".
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digits_a = IsDigit(a[i]), digits_b = IsDigit(b[j]);
    if (digits_a != digits_b) return digits_a;  // a number before a letter
    std::size_t end_a = i, end_b = j;
    while (end_a < a.size() && IsDigit(a[end_a]) == digits_a) ++end_a;
    while (end_b < b.size() && IsDigit(b[end_b]) == digits_b) ++end_b;
    std::string_view run_a = a.substr(i, end_a - i), run_b = b.substr(j, end_b - j);
    if (digits_a) {
      // Compare by value without converting: strip leading zeros, then length.
      while (run_a.size() > 1 && run_a.front() == '0') run_a.remove_prefix(1);
      while (run_b.size() > 1 && run_b.front() == '0') run_b.remove_prefix(1);
    }
    // Both numbers (by value) and letter runs (sdz before sdaa) go by length first.
    if (run_a.size() != run_b.size()) return run_a.size() < run_b.size();
    if (run_a != run_b) return run_a < run_b;
    i = end_a;
    j = end_b;
  }
  // One name ran out first: the one with less left sorts first, so "sda" comes before "sda1".
  if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
  return a < b;  // equal by value ("sd01" and "sd1"): any fixed order
}

std::string InterfacePath(std::string_view name, std::string_view vendor, std::string_view model,
                          std::string_view revision) {
  // The fields go in the order vendor, model, revision and then the kernel name, so two disks with
  // the same vendor, model and revision still get different paths.
  std::string path = "\\\\?\\usbstor#disk&ven_";
  AppendField(path, vendor);
  path += "&prod_";
  AppendField(path, model);
  path += "&rev_";
  AppendField(path, revision);
  path += '#';
  AppendField(path, name);
  path += "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  return path;
}

std::vector<ScsiDisk> ScsiDisks(const fs::path& root) {
  std::vector<ScsiDisk> disks;
  std::error_code ec;
  // Devices come and go while we look; a walk that trips stops where it is.
  for (fs::directory_iterator it(root / "class" / "block", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!PlainName(name)) continue;
    if (auto disk = ReadScsiDisk(root, name)) disks.push_back(std::move(*disk));
  }
  std::sort(disks.begin(), disks.end(),
            [](const ScsiDisk& a, const ScsiDisk& b) { return KernelNameLess(a.name, b.name); });
  return disks;
}

std::string DeviceNumber(const fs::path& root, std::string_view name) {
  if (!PlainName(name)) return {};
  auto dev = ReadAttribute(root / "class" / "block" / std::string(name) / "dev");
  return dev ? TrimPadding(*dev) : std::string();
}

std::optional<GenericNode> GenericNodeOf(const fs::path& root, std::string_view name) {
  if (!PlainName(name)) return std::nullopt;
  const fs::path generic = root / "class" / "block" / std::string(name) / "device" / "scsi_generic";
  std::error_code ec;
  // The first plain-named entry with a readable dev wins; a folder that cannot be opened gives an
  // empty loop and nullopt.
  for (const auto& entry : fs::directory_iterator(generic, ec)) {
    std::string node = entry.path().filename().string();
    if (!PlainName(node)) continue;
    auto dev = ReadAttribute(entry.path() / "dev");
    if (!dev) continue;
    return GenericNode{node, TrimPadding(*dev)};
  }
  return std::nullopt;
}

std::optional<DiskLayout> ReadDiskLayout(const fs::path& root, std::string_view name) {
  if (!PlainName(name)) return std::nullopt;
  const fs::path disk = root / "class" / "block" / std::string(name);
  // Sysfs size counts 512-byte units whatever the logical block size is; a partition's own entry
  // is refused as a disk.
  auto sectors = ReadNumber<std::uint64_t>(disk / "size");
  if (!sectors || Exists(disk / "partition")) return std::nullopt;
  DiskLayout layout;
  layout.sectors = *sectors;
  // A block size below 512, or one that is not a multiple of it, is ignored, and the layout keeps
  // the value it had.
  if (auto size = ReadNumber<std::uint32_t>(disk / "queue" / "logical_block_size");
      size && *size >= 512 && *size % 512 == 0) {
    layout.logical_block_size = *size;
  }
  // The partitions are the disk's subfolders that carry a partition number.
  std::error_code ec;
  fs::directory_iterator it(disk, ec);
  if (ec) return std::nullopt;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string child = entry.path().filename().string();
    // Only children named after the disk (sda1 under sda) that hold a partition number count;
    // queue and the like drop out.
    if (!child.starts_with(name) || !PlainName(child)) continue;
    auto number = ReadNumber<std::uint32_t>(entry.path() / "partition");
    auto start = ReadNumber<std::uint64_t>(entry.path() / "start");
    auto size = ReadNumber<std::uint64_t>(entry.path() / "size");
    if (!number || !start || !size) continue;
    layout.partitions.push_back({*number, *start, *size});
  }
  if (ec) return std::nullopt;  // a partial table would misstate the disk
  std::sort(layout.partitions.begin(), layout.partitions.end(),
            [](const Partition& a, const Partition& b) { return a.number < b.number; });
  return layout;
}

std::size_t WriteDriveLayout(const DiskLayout& layout, void* out, std::size_t out_size) {
  // At least one entry is always written, so even an empty table needs room for one.
  const std::size_t entries = layout.partitions.empty() ? 1 : layout.partitions.size();
  const std::size_t size = DriveLayoutSize(entries);
  // A null or too small buffer gets nothing written, and the return is 0.
  if (out == nullptr || out_size < size) return 0;

  auto bytes = [](std::uint64_t sectors) {
    // Sectors are capped at INT64_MAX / 512 before the multiplication, so a huge count gives the
    // largest whole-sector byte length instead of overflowing.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(sectors, INT64_MAX / 512) * 512);
  };
  std::vector<PartitionInformation> table(entries, PartitionInformation{});
  if (layout.partitions.empty()) {
    // No partition table: the whole disk is the one partition.
    table[0].PartitionLength = bytes(layout.sectors);
  } else {
    for (std::size_t i = 0; i < entries; ++i) {
      const Partition& p = layout.partitions[i];
      PartitionInformation& e = table[i];
      // start_sector is in 512-byte units: with 4096-byte blocks, a start of 2048 gives an offset
      // of 1048576 bytes and 256 hidden sectors.
      e.StartingOffset = bytes(p.start_sector);
      e.PartitionLength = bytes(p.sectors);
      // Sectors before the partition, in the disk's own sector size.
      e.HiddenSectors = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(p.start_sector / (layout.logical_block_size / 512), UINT32_MAX));
      e.PartitionNumber = p.number;
      e.RecognizedPartition = 1;  // the kernel read it
    }
  }
  // The header carries the entry count and a zero second field; the table is copied at offset
  // kDriveLayoutHeaderSize, and the full DriveLayoutSize is returned.
  DriveLayoutInformationHeader header{static_cast<std::uint32_t>(entries), 0};
  auto* dest = static_cast<unsigned char*>(out);
  std::memcpy(dest, &header, sizeof header);
  std::memcpy(dest + kDriveLayoutHeaderSize, table.data(), entries * sizeof(PartitionInformation));
  return size;
}

}  // namespace platform::sysfs
