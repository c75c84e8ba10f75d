/*
 * Formats, inspects and relabels FAT12 and FAT16 volumes on a BlockDevice. Format gets a Layout
 * from ChooseLayout, which takes the requested or a default cluster size and sizes the FAT so the
 * cluster count settles the FAT type. It then zeroes the volume or only its structures, writes
 * every FAT copy and the root directory, and writes the boot sector last. ReadVolumeInfo and
 * SetLabel both go through Mount, which rebuilds the Layout from the boot sector and rejects
 * anything that is not a consistent FAT12 or FAT16 volume. The label lives in a root-directory
 * entry and also in the boot sector when that sector has the extended fields.
 */
#include "sim/fat.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

namespace sim::fat {
namespace {

constexpr std::uint32_t kReservedSectors = 1;
constexpr std::uint32_t kFatCount = 2;
constexpr std::uint32_t kRootEntries = 512;
constexpr std::uint32_t kDirEntrySize = 32;
// Up to 4084 clusters make a FAT12 volume and up to 65524 a FAT16 one; Fit, FitCluster and Mount
// all judge the type by these bounds.
constexpr std::uint32_t kMaxFat12Clusters = 4084;
constexpr std::uint32_t kMaxFat16Clusters = 65524;
constexpr std::uint32_t kMaxClusterBytes = 32768;
// Reads and writes go in runs of at most this many sectors, which also bounds the zero buffer in
// WriteZeros.
constexpr std::uint32_t kChunkSectors = 128;
constexpr std::uint8_t kAttrVolumeId = 0x08;
constexpr std::uint8_t kAttrLongName = 0x0F;
constexpr std::uint8_t kDeletedEntry = 0xE5;
// Eleven characters, the width of the padded label field, used when no label is given.
constexpr char kNoName[] = "NO NAME    ";

// Little-endian, like every multi-byte field in these on-disk structures.
void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}
std::uint32_t Get16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
std::uint32_t Get32(const std::uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }

// Zero is not a power of two, so a zero cluster size or sector count per cluster fails the checks
// that use this.
bool IsPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Where everything lies on a FAT12 or FAT16 volume.
struct Layout {
  int fat_bits = 0;
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t reserved = kReservedSectors;
  std::uint32_t fats = kFatCount;
  std::uint32_t root_entries = kRootEntries;
  std::uint32_t fat_sectors = 0;
  std::uint64_t total_sectors = 0;
  std::uint32_t clusters = 0;

  // Rounds up. Example: 512 entries of 32 bytes fill 32 sectors of 512 bytes, or 4 sectors of 4096
  // bytes.
  std::uint32_t root_sectors() const {
    return (root_entries * kDirEntrySize + bytes_per_sector - 1) / bytes_per_sector;
  }
  std::uint64_t first_fat() const { return reserved; }
  // On disk the order is: reserved sectors, each FAT copy in turn, the fixed root directory, then
  // the data clusters.
  std::uint64_t first_root() const { return reserved + std::uint64_t{fats} * fat_sectors; }
  std::uint64_t first_data() const { return first_root() + root_sectors(); }
};

// The smallest FAT that maps every cluster it leaves room for; nullopt when
// the volume cannot hold the structures and one cluster.
std::optional<Layout> Fit(std::uint64_t sectors, std::uint32_t bytes_per_sector,
                          std::uint32_t sectors_per_cluster, int fat_bits) {
  // The FAT grows one sector at a time, and each extra sector takes room from data, so the first
  // size that covers the clusters left over is the smallest that works. Example: 2880 sectors of
  // 512 bytes, one sector per cluster, FAT12. With 8 FAT sectors, 2831 clusters need 4250 bytes,
  // which is 9 sectors. With 9, data starts at 51 and 2829 clusters need 4247 bytes, which fits.
  Layout layout;
  layout.fat_bits = fat_bits;
  layout.bytes_per_sector = bytes_per_sector;
  layout.sectors_per_cluster = sectors_per_cluster;
  layout.total_sectors = sectors;
  for (std::uint32_t fat_sectors = 1; fat_sectors <= 0xFFFF; ++fat_sectors) {
    layout.fat_sectors = fat_sectors;
    // The structures alone fill the volume, and a larger FAT would only take more room.
    if (layout.first_data() >= sectors) return std::nullopt;
    std::uint64_t clusters = (sectors - layout.first_data()) / sectors_per_cluster;
    std::uint64_t fat_bytes = ((clusters + 2) * static_cast<std::uint64_t>(fat_bits) + 7) / 8;
    if ((fat_bytes + bytes_per_sector - 1) / bytes_per_sector <= fat_sectors) {
      if (clusters == 0 || clusters > kMaxFat16Clusters) return std::nullopt;
      layout.clusters = static_cast<std::uint32_t>(clusters);
      return layout;
    }
  }
  return std::nullopt;
}

// A layout whose cluster count makes it the FAT type it claims to be, as
// every reader decides the type from that count alone.
std::optional<Layout> FitCluster(std::uint64_t sectors, std::uint32_t bytes_per_sector,
                                 std::uint32_t cluster_bytes) {
  // ChooseLayout and DefaultClusterBytes pass only powers of two no smaller than the sector size,
  // so this division is exact.
  std::uint32_t per_cluster = cluster_bytes / bytes_per_sector;
  auto fat12 = Fit(sectors, bytes_per_sector, per_cluster, 12);
  // FAT12 is tried first. FAT16 is accepted only if its count still lies above the FAT12 bound;
  // otherwise no layout with this cluster size is consistent.
  if (fat12 && fat12->clusters <= kMaxFat12Clusters) return fat12;
  auto fat16 = Fit(sectors, bytes_per_sector, per_cluster, 16);
  if (fat16 && fat16->clusters > kMaxFat12Clusters) return fat16;
  return std::nullopt;
}

// Default cluster sizes by volume size: FAT12 below about 4 MB, then FAT16
// with clusters growing so that their count stays within FAT16's range.
std::uint32_t DefaultClusterBytes(std::uint64_t volume_bytes, std::uint32_t bytes_per_sector) {
  struct Step {
    std::uint64_t up_to_sectors;  // 512-byte sectors
    std::uint32_t cluster_bytes;
  };
  static constexpr Step kSteps[] = {{32680, 1024},   {262144, 2048},   {524288, 4096},
                                    {1048576, 8192}, {2097152, 16384}, {4194304, 32768}};
  // The thresholds are in 512-byte units whatever the device's sector size. Example: a 100 MB
  // volume is 204800 such units, above 32680 and within 262144, so it gets 2048-byte clusters.
  std::uint64_t small_sectors = volume_bytes / 512;
  // Up to 8400 units (about 4 MB), the smallest cluster size that yields FAT12 is chosen. A result
  // of 0 means none does, and ChooseLayout rejects it as not a power of two.
  if (small_sectors <= 8400) {
    for (std::uint32_t bytes = bytes_per_sector; bytes <= kMaxClusterBytes; bytes *= 2) {
      auto layout = FitCluster(volume_bytes / bytes_per_sector, bytes_per_sector, bytes);
      if (layout && layout->fat_bits == 12) return bytes;
    }
    return 0;
  }
  for (const Step& step : kSteps) {
    // On large-sector devices a cluster is always at least one sector.
    if (small_sectors <= step.up_to_sectors) return std::max(step.cluster_bytes, bytes_per_sector);
  }
  return 0;  // too large for FAT16
}

std::optional<Layout> ChooseLayout(const BlockDevice& device, std::uint32_t cluster_bytes) {
  std::uint32_t bps = device.sector_size();
  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return std::nullopt;
  std::uint64_t sectors = device.sectors();
  // A 16-bit FAT never addresses more than 32-bit sector counts.
  if (sectors > 0xFFFFFFFFu) return std::nullopt;
  // Zero asks for the default size.
  if (cluster_bytes == 0) cluster_bytes = DefaultClusterBytes(sectors * bps, bps);
  if (!IsPowerOfTwo(cluster_bytes) || cluster_bytes < bps || cluster_bytes > kMaxClusterBytes) {
    return std::nullopt;
  }
  return FitCluster(sectors, bps, cluster_bytes);
}

// The 16-bit total sector count at offset 19 and the 32-bit one at offset 32 are used one or the
// other, and the unused one stays zero.
std::vector<std::uint8_t> BootSector(const Layout& layout, const FormatOptions& options) {
  std::vector<std::uint8_t> s(layout.bytes_per_sector, 0);
  static constexpr std::uint8_t kJump[] = {0xEB, 0x3C, 0x90};
  std::memcpy(&s[0], kJump, 3);
  std::memcpy(&s[3], "MSWIN4.1", 8);
  Put16(&s[11], layout.bytes_per_sector);
  s[13] = static_cast<std::uint8_t>(layout.sectors_per_cluster);
  Put16(&s[14], layout.reserved);
  s[16] = static_cast<std::uint8_t>(layout.fats);
  Put16(&s[17], layout.root_entries);
  if (layout.total_sectors < 0x10000) {
    Put16(&s[19], static_cast<std::uint32_t>(layout.total_sectors));
  } else {
    Put32(&s[32], static_cast<std::uint32_t>(layout.total_sectors));
  }
  s[21] = options.media_descriptor;
  Put16(&s[22], layout.fat_sectors);
  Put16(&s[24], 63);   // sectors per track
  Put16(&s[26], 255);  // heads
  Put32(&s[28], options.hidden_sectors);
  s[36] = options.media_descriptor == 0xF8 ? 0x80 : 0x00;  // BIOS drive number
  s[38] = 0x29;  // the serial, label and type fields follow
  Put32(&s[39], options.serial);
  // A label longer than 11 characters is cut and a shorter one padded with spaces.
  std::string label = options.label.empty() ? kNoName : options.label;
  label.resize(11, ' ');
  std::memcpy(&s[43], label.data(), 11);
  std::memcpy(&s[54], layout.fat_bits == 12 ? "FAT12   " : "FAT16   ", 8);
  // Not a system disk: ask the firmware for the next boot device, else halt.
  static constexpr std::uint8_t kBootCode[] = {0xCD, 0x18, 0xF4, 0xEB, 0xFD};
  std::memcpy(&s[62], kBootCode, sizeof kBootCode);
  // The signature Mount checks before it trusts anything else in the sector.
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// DOS packs the time as hour (5 bits), minute (6) and seconds/2 (5), and the date as years since
// 1980 (7), month (4) and day (5); years before 1980 clamp to 0. Example: 14:30:15 packs to
// 0x73C7.
void PutDosTime(std::uint8_t* entry) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  std::uint32_t time = (local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2);
  std::uint32_t year = local.tm_year >= 80 ? local.tm_year - 80 : 0;
  std::uint32_t date = (year << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday;
  Put16(entry + 22, time);
  Put16(entry + 24, date);
}

// A directory entry with only the volume-ID attribute and a write time; it owns no clusters.
void PutLabelEntry(std::uint8_t* entry, const std::string& label) {
  std::memset(entry, 0, kDirEntrySize);
  std::string name = label;
  name.resize(11, ' ');
  std::memcpy(entry, name.data(), 11);
  entry[11] = kAttrVolumeId;
  PutDosTime(entry);
}

// Skips free and deleted slots and long-name entries, whose attribute 0x0F also has the volume-ID
// bit set.
bool IsLabelEntry(const std::uint8_t* entry) {
  return entry[0] != 0 && entry[0] != kDeletedEntry && entry[11] != kAttrLongName &&
         (entry[11] & kAttrVolumeId) != 0;
}

// step gets the number of sectors written so far; a false from it, or a failed write, stops the
// loop and returns false.
bool WriteZeros(BlockDevice& device, std::uint64_t first, std::uint64_t count,
                const std::function<bool(std::uint64_t done)>& step) {
  std::vector<std::uint8_t> zeros(std::size_t{kChunkSectors} * device.sector_size(), 0);
  for (std::uint64_t done = 0; done < count;) {
    auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunkSectors, count - done));
    if (!device.Write(first + done, n, zeros.data())) return false;
    done += n;
    if (step && !step(done)) return false;
  }
  return true;
}

// A mounted view of a formatted volume.
struct Mounted {
  Layout layout;
  std::vector<std::uint8_t> boot;
};

// Accepts only the device's own sector size, and takes the FAT type from the cluster count, not
// from the type text in the boot sector.
std::optional<Mounted> Mount(BlockDevice& device) {
  std::uint32_t bps = device.sector_size();
  if (bps < 512) return std::nullopt;
  Mounted m;
  m.boot.resize(bps);
  if (device.sectors() == 0 || !device.Read(0, 1, m.boot.data())) return std::nullopt;
  const std::uint8_t* s = m.boot.data();
  if (s[510] != 0x55 || s[511] != 0xAA) return std::nullopt;
  Layout& l = m.layout;
  l.bytes_per_sector = Get16(&s[11]);
  l.sectors_per_cluster = s[13];
  l.reserved = Get16(&s[14]);
  l.fats = s[16];
  l.root_entries = Get16(&s[17]);
  // A zero 16-bit total means the 32-bit field holds the count, as BootSector writes it.
  l.total_sectors = Get16(&s[19]) != 0 ? Get16(&s[19]) : Get32(&s[32]);
  l.fat_sectors = Get16(&s[22]);
  // FAT32 keeps no 16-bit FAT size and no fixed root directory.
  if (l.bytes_per_sector != bps || !IsPowerOfTwo(l.sectors_per_cluster) || l.reserved == 0 ||
      l.fats == 0 || l.root_entries == 0 || l.fat_sectors == 0 ||
      l.total_sectors > device.sectors() || l.first_data() >= l.total_sectors) {
    return std::nullopt;
  }
  std::uint64_t clusters = (l.total_sectors - l.first_data()) / l.sectors_per_cluster;
  if (clusters == 0 || clusters > kMaxFat16Clusters) return std::nullopt;
  l.clusters = static_cast<std::uint32_t>(clusters);
  l.fat_bits = l.clusters <= kMaxFat12Clusters ? 12 : 16;
  // Example: 2829 FAT12 clusters need 2831*12 = 33972 bits, and 9 sectors of 512 bytes give 36864.
  if (std::uint64_t{l.fat_sectors} * bps * 8 < (std::uint64_t{l.clusters} + 2) * l.fat_bits) {
    return std::nullopt;  // the FAT cannot map every cluster
  }
  return m;
}

bool ReadSectors(BlockDevice& device, std::uint64_t first, std::uint32_t count,
                 std::vector<std::uint8_t>& out) {
  // The buffer is sized once for the whole range and filled in 128-sector runs.
  out.assign(std::size_t{count} * device.sector_size(), 0);
  for (std::uint32_t done = 0; done < count;) {
    std::uint32_t n = std::min(kChunkSectors, count - done);
    if (!device.Read(first + done, n, out.data() + std::size_t{done} * device.sector_size())) {
      return false;
    }
    done += n;
  }
  return true;
}

}  // namespace

FormatResult Format(BlockDevice& device, const FormatOptions& options) {
  auto layout = ChooseLayout(device, options.cluster_bytes);
  if (!layout) return FormatResult::kUnsupported;
  const std::uint32_t bps = layout->bytes_per_sector;
  bool stopped = false;
  // report keeps the first refusal from the progress callback, so every later report fails too.
  auto report = [&](int percent) {
    if (options.progress && !options.progress(percent)) stopped = true;
    return !stopped;
  };
  if (!report(0)) return FormatResult::kStopped;

  // A full format clears the whole volume, so nothing of what was there
  // before survives; a quick one only the structures.
  std::uint64_t clear = options.quick ? layout->first_data() : layout->total_sectors;
  int last = 0;
  bool written = WriteZeros(device, 0, clear, [&](std::uint64_t done) {
    // Clearing maps onto 0 to 90 percent, and only changes are reported. Example: 128 of 1000
    // sectors gives 11. clear includes the reserved sector, so it is never zero.
    int percent = static_cast<int>(done * 90 / clear);
    if (percent == last) return true;
    last = percent;
    return report(percent);
  });
  // A stop is checked before an I/O error, since both make WriteZeros return false.
  if (stopped) return FormatResult::kStopped;
  if (!written) return FormatResult::kIoError;

  std::vector<std::uint8_t> fat(std::size_t{layout->fat_sectors} * bps, 0);
  // Entry 0 holds the media byte and entry 1 the end mark. Two 16-bit entries take four bytes; two
  // 12-bit ones take three.
  fat[0] = options.media_descriptor;
  fat[1] = 0xFF;
  fat[2] = 0xFF;  // FAT12: entries 0 and 1 end here
  if (layout->fat_bits == 16) fat[3] = 0xFF;
  for (std::uint32_t copy = 0; copy < layout->fats; ++copy) {
    if (!device.Write(layout->first_fat() + std::uint64_t{copy} * layout->fat_sectors,
                      layout->fat_sectors, fat.data())) {
      return FormatResult::kIoError;
    }
  }
  std::vector<std::uint8_t> root(std::size_t{layout->root_sectors()} * bps, 0);
  // The label entry goes in the root directory's first slot.
  if (!options.label.empty()) PutLabelEntry(root.data(), options.label);
  if (!device.Write(layout->first_root(), layout->root_sectors(), root.data())) {
    return FormatResult::kIoError;
  }
  // The boot sector last: a format cut short leaves no volume that seems whole.
  auto boot = BootSector(*layout, options);
  if (!device.Write(0, 1, boot.data())) return FormatResult::kIoError;
  if (!report(100)) return FormatResult::kStopped;
  return FormatResult::kDone;
}

std::optional<VolumeInfo> ReadVolumeInfo(BlockDevice& device) {
  auto mounted = Mount(device);
  if (!mounted) return std::nullopt;
  const Layout& l = mounted->layout;
  std::vector<std::uint8_t> fat;
  if (!ReadSectors(device, l.first_fat(), l.fat_sectors, fat)) return std::nullopt;
  std::vector<std::uint8_t> root;
  if (!ReadSectors(device, l.first_root(), l.root_sectors(), root)) return std::nullopt;

  VolumeInfo info;
  info.fat_bits = l.fat_bits;
  info.cluster_bytes = l.sectors_per_cluster * l.bytes_per_sector;
  info.clusters = l.clusters;
  // Data clusters are numbered from 2, so entries 2 to clusters+1 are scanned; a zero entry is
  // free.
  for (std::uint32_t cluster = 2; cluster < l.clusters + 2; ++cluster) {
    std::uint32_t value;
    if (l.fat_bits == 16) {
      value = Get16(&fat[cluster * 2]);
    } else {
      // A 12-bit entry starts at byte n*3/2. An even n takes the low 12 bits of the pair and an
      // odd n the high 12. Example: cluster 3 reads bytes 4 and 5 and shifts right by 4.
      std::uint32_t pair = Get16(&fat[cluster * 3 / 2]);
      value = (cluster & 1) ? pair >> 4 : pair & 0xFFF;
    }
    if (value == 0) ++info.free_clusters;
  }
  // The boot sector's serial and label are present only when byte 38 marks the extended fields.
  if (mounted->boot[38] == 0x29) info.serial = Get32(&mounted->boot[39]);
  for (std::size_t at = 0; at + kDirEntrySize <= root.size(); at += kDirEntrySize) {
    // A zero first byte ends the directory. Only the first label entry counts, with trailing
    // spaces trimmed.
    if (root[at] == 0) break;
    if (!IsLabelEntry(&root[at])) continue;
    info.label.assign(reinterpret_cast<const char*>(&root[at]), 11);
    info.label.erase(info.label.find_last_not_of(' ') + 1);
    break;
  }
  return info;
}

bool SetLabel(BlockDevice& device, const std::string& label) {
  auto mounted = Mount(device);
  // A label over 11 bytes is refused here, not cut.
  if (!mounted || label.size() > 11) return false;
  const Layout& l = mounted->layout;
  std::vector<std::uint8_t> root;
  if (!ReadSectors(device, l.first_root(), l.root_sectors(), root)) return false;

  std::optional<std::size_t> existing, free_slot;
  for (std::size_t at = 0; at + kDirEntrySize <= root.size(); at += kDirEntrySize) {
    // Keeps the first free or deleted slot for a new label; a never-used slot ends the scan.
    if (root[at] == 0 || root[at] == kDeletedEntry) {
      if (!free_slot) free_slot = at;
      if (root[at] == 0) break;
      continue;
    }
    if (IsLabelEntry(&root[at]) && !existing) existing = at;
  }
  if (label.empty()) {
    // An empty label deletes the current entry by marking its first byte; if there is none, only
    // the boot sector changes.
    if (existing) root[*existing] = kDeletedEntry;
  } else {
    // An existing label entry is overwritten in place rather than a second one being added.
    std::optional<std::size_t> slot = existing ? existing : free_slot;
    if (!slot) return false;  // the root directory is full
    PutLabelEntry(&root[*slot], label);
  }
  if (!device.Write(l.first_root(), l.root_sectors(), root.data())) return false;

  // The boot sector's copy, where the volume has one, says the same.
  if (mounted->boot[38] == 0x29) {
    // With no label, the boot sector field goes back to the no-name text.
    std::string name = label.empty() ? kNoName : label;
    name.resize(11, ' ');
    std::memcpy(&mounted->boot[43], name.data(), 11);
    if (!device.Write(0, 1, mounted->boot.data())) return false;
  }
  return true;
}

// Accepts only printable ASCII outside the forbidden set and upper-cases letters. Anything else,
// or more than 11 characters, gives nullopt; an empty input gives an empty label.
std::optional<std::string> NormalizeLabel(const std::u16string& label) {
  static constexpr char kForbidden[] = "*?/\\|.,;:+=[]<>\"";
  if (label.size() > 11) return std::nullopt;
  std::string out;
  for (char16_t c : label) {
    // The range test runs first, so strchr only ever sees printable ASCII and never the list's
    // terminating zero.
    if (c < 0x20 || c > 0x7E || std::strchr(kForbidden, static_cast<char>(c)) != nullptr) {
      return std::nullopt;
    }
    char ch = static_cast<char>(c);
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    out += ch;
  }
  return out;
}

}  // namespace sim::fat
