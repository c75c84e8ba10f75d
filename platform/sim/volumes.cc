/*
 * Simulates drive letters and volumes for a program under test: queries of root, type, label,
 * serial and free space, plus labelling and formatting. Each volume comes from the world's
 * "volumes" list. A volume either lies on a range of a world disk, and then its answers come from
 * the FAT on those blocks through DiskRange and the disk's own READ(10) and WRITE(10), or it is
 * described entirely by its configuration, where an empty "file_system" means no medium. All calls
 * take the world mutex; all except Format also check injected faults by call name and root, and
 * log the call with its result. SimStandardInput serves line reads either from the process's stdin
 * or from a configured text.
 */
#include "sim/volumes.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/text.h"
#include "sim/checked_values.h"
#include "sim/fat.h"
#include "sim/world.h"

namespace sim {
namespace {

constexpr std::uint32_t kMaximumComponentLength = 255;  // long names
// FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK, as FAT reports them.
constexpr std::uint32_t kFatFileSystemFlags = 0x2 | 0x4;

// Non-ASCII characters become '?', so roots and names compare as ASCII; a null pointer gives an
// empty string.
std::string Narrow(const char16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (; *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

// Each byte becomes one UTF-16 unit.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Returns the letter in lower case, or 0 for anything else; callers treat 0 as "not a drive
// letter".
char LowerLetter(char16_t c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  if (c >= 'a' && c <= 'z') return static_cast<char>(c);
  return 0;
}

bool SameText(const std::string& a, const std::string& b) {
  return platform::EqualIgnoringCase(a, b);
}

// Copies `text` with its NUL into a buffer of `size` characters; false when it
// does not fit. A null buffer asks for nothing.
bool CopyOut(const std::string& text, char16_t* buffer, std::uint32_t size) {
  // `size` counts characters including the NUL, so "DATA" needs 5.
  if (buffer == nullptr) return true;
  if (text.size() + 1 > size) return false;
  std::u16string wide = Widen(text);
  std::copy(wide.begin(), wide.end(), buffer);
  buffer[wide.size()] = 0;
  return true;
}

std::uint32_t DriveType(const nlohmann::json& value) {
  static const std::map<std::string, std::uint32_t> kTypes = {
      {"unknown", platform::kDriveUnknown},     {"no_root_dir", platform::kDriveNoRootDir},
      {"removable", platform::kDriveRemovable}, {"fixed", platform::kDriveFixed},
      {"remote", platform::kDriveRemote},       {"cdrom", platform::kDriveCdrom},
      {"ramdisk", platform::kDriveRamdisk}};
  // A number from 0 to kDriveRamdisk is taken as it is, and a name is mapped through kTypes;
  // anything else throws and shows the value.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= platform::kDriveRamdisk) {
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  }
  if (value.is_string()) {
    auto it = kTypes.find(value.get<std::string>());
    if (it != kTypes.end()) return it->second;
  }
  throw std::invalid_argument(
      "a volume's \"type\" is one of unknown, no_root_dir, removable, fixed, remote, cdrom, "
      "ramdisk (or 0 to 6), not " +
      value.dump());
}

// The volume's blocks, through the disk's own READ(10) and WRITE(10).
class DiskRange : public fat::BlockDevice {
 public:
  // Holds references only; each caller makes one on the stack for a single call, while the disk
  // and the volume outlive it.
  DiskRange(Disk& disk, const Volume& volume) : disk_(disk), volume_(volume) {}

  std::uint32_t sector_size() const override { return disk_.block_size(); }
  std::uint64_t sectors() const override { return volume_.blocks; }

  bool Read(std::uint64_t sector, std::uint32_t count, std::uint8_t* out) override {
    return Transfer(scsi::kRead10, sector, count, out);
  }
  bool Write(std::uint64_t sector, std::uint32_t count, const std::uint8_t* in) override {
    return Transfer(scsi::kWrite10, sector, count, const_cast<std::uint8_t*>(in));
  }

 private:
  bool Transfer(std::uint8_t opcode, std::uint64_t sector, std::uint32_t count,
                std::uint8_t* data) {
    // Sector numbers are relative to the volume. A request is refused if it runs past the volume,
    // if its count does not fit READ(10)'s 16-bit length, or if it would pass the 32-bit disk
    // address. For example, with first_block 63, sector 10 and count 4, disk blocks 73 to 76 are
    // read.
    if (sector + count > volume_.blocks || count > 0xFFFF) return false;
    std::uint64_t lba = volume_.first_block + sector;
    if (lba + count > 0xFFFFFFFFull) return false;
    // The opcode goes in byte 0, the big-endian block address in bytes 2 to 5 and the block count
    // in bytes 7 and 8.
    std::uint8_t cdb[10] = {opcode};
    scsi::PutBe32(&cdb[2], static_cast<std::uint32_t>(lba));
    scsi::PutBe16(&cdb[7], static_cast<std::uint16_t>(count));
    std::size_t bytes = std::size_t{count} * disk_.block_size();
    Command command;
    command.cdb = cdb;
    command.direction = opcode == scsi::kRead10 ? Direction::kIn : Direction::kOut;
    command.data = std::span<std::uint8_t>(data, bytes);
    disk_.Execute(command);
    // Success needs a zero status and every byte moved; a short transfer counts as a failure.
    return command.status == 0 && command.moved == bytes;
  }

  Disk& disk_;
  const Volume& volume_;
};

}  // namespace

SimVolumes::SimVolumes(World& world, const nlohmann::json& config) : world_(world) {
  if (config.is_null()) return;
  if (!config.is_array()) throw std::invalid_argument("\"volumes\" must be an array");
  // Each entry needs a single letter from a to z, in either case, that no earlier entry uses;
  // error messages name the entry by its position.
  for (std::size_t i = 0; i < config.size(); ++i) {
    const auto& entry = config[i];
    std::string where = "volume " + std::to_string(i);
    if (!entry.is_object() || !entry.contains("letter") || !entry["letter"].is_string() ||
        entry["letter"].get<std::string>().size() != 1 ||
        LowerLetter(static_cast<unsigned char>(entry["letter"].get<std::string>()[0])) == 0) {
      throw std::invalid_argument(where + " needs a \"letter\", a to z");
    }
    Volume v;
    v.letter = LowerLetter(static_cast<unsigned char>(entry["letter"].get<std::string>()[0]));
    for (const Volume& other : volumes_) {
      if (other.letter == v.letter) {
        throw std::invalid_argument(where + " is mounted at " + std::string(1, v.letter) +
                                    ": like an earlier one");
      }
    }
    char generated[64];
    // Without a "name", the volume name is built with the letter's character code as its last two
    // hex digits, so each letter gets a distinct name.
    std::snprintf(generated, sizeof generated,
                  "\\\\?\\Volume{5117e000-0000-11d6-8000-0000000000%02x}\\", v.letter);
    Fields fields(entry, where);
    v.name = fields.Text("name", generated);
    // The type defaults to fixed.
    v.type = DriveType(entry.value("type", nlohmann::json("fixed")));
    v.disk = fields.Text("disk", "");
    if (!v.disk.empty()) {
      Disk* disk = world.disk(v.disk);
      if (disk == nullptr) {
        throw std::invalid_argument(where + " names the unknown disk \"" + v.disk + "\"");
      }
      // For a disk volume, first_block defaults to 0 and blocks to the rest of the disk. For
      // example, a 1000-block disk with first_block 100 gives 900 blocks, and asking for 901
      // throws.
      v.first_block = fields.Integer<std::uint64_t>("first_block", 0);
      if (v.first_block >= disk->blocks()) {
        throw std::invalid_argument(where + " starts beyond the end of its disk");
      }
      v.blocks = fields.Integer<std::uint64_t>("blocks", disk->blocks() - v.first_block);
      if (v.blocks == 0 || v.blocks > disk->blocks() - v.first_block) {
        throw std::invalid_argument(where + " must lie within its disk and hold a block");
      }
    }
    // These describe a volume without a disk; for a disk volume, the FAT on its blocks answers
    // instead.
    v.file_system = fields.Text("file_system", "");
    v.label = fields.Text("label", "");
    v.serial = fields.Integer<std::uint32_t>("serial", 0);
    v.total_bytes = fields.Integer<std::uint64_t>("total_bytes", 0);
    v.free_bytes = fields.Integer<std::uint64_t>("free_bytes", 0);
    volumes_.push_back(v);
  }
}

// Matches either "X:\" with the letter in any case, or a volume's full name ignoring case.
Volume* SimVolumes::FindRoot(const char16_t* root) {
  if (root == nullptr) return nullptr;
  std::string text = Narrow(root);
  for (Volume& v : volumes_) {
    if (text.size() == 3 && text[1] == ':' && text[2] == '\\' &&
        LowerLetter(static_cast<unsigned char>(text[0])) == v.letter) {
      return &v;
    }
    if (SameText(text, v.name)) return &v;  // a volume name is a root too
  }
  return nullptr;
}

bool SimVolumes::GetVolumeNameForVolumeMountPointA(const char* mount_point, char* volume_name,
                                                   std::uint32_t size) {
  std::lock_guard lock(world_.mutex());
  std::string point = mount_point != nullptr ? mount_point : "";
  bool ok = false;
  // Only the "X:\" form is accepted. Letters are unique, so at most one volume matches; a buffer
  // too small for its name and NUL leaves the result false.
  if (!world_.faults().Fails("GetVolumeNameForVolumeMountPointA", point) &&
      volume_name != nullptr && point.size() == 3 && point[1] == ':' && point[2] == '\\') {
    for (const Volume& v : volumes_) {
      if (LowerLetter(static_cast<unsigned char>(point[0])) != v.letter) continue;
      if (v.name.size() + 1 > size) break;
      std::memcpy(volume_name, v.name.c_str(), v.name.size() + 1);
      ok = true;
    }
  }
  world_.LogCall({{"call", "GetVolumeNameForVolumeMountPointA"},
                  {"mount_point", point},
                  {"size", size},
                  {"result", ok}});
  return ok;
}

std::uint32_t SimVolumes::GetDriveTypeW(const char16_t* root) {
  std::lock_guard lock(world_.mutex());
  std::string text = Narrow(root);
  // An unknown root gives kDriveNoRootDir, and an injected fault gives kDriveUnknown.
  std::uint32_t type = platform::kDriveNoRootDir;
  if (world_.faults().Fails("GetDriveTypeW", text)) {
    type = platform::kDriveUnknown;
  } else if (const Volume* v = FindRoot(root)) {
    type = v->type;
  }
  world_.LogCall({{"call", "GetDriveTypeW"}, {"root", text}, {"result", type}});
  return type;
}

bool SimVolumes::GetVolumeInformationW(const char16_t* root, char16_t* volume_name,
                                       std::uint32_t volume_name_size, std::uint32_t* serial_number,
                                       std::uint32_t* maximum_component_length,
                                       std::uint32_t* file_system_flags, char16_t* file_system_name,
                                       std::uint32_t file_system_name_size) {
  std::lock_guard lock(world_.mutex());
  std::string text = Narrow(root);
  auto answer = [&]() -> bool {
    if (world_.faults().Fails("GetVolumeInformationW", text)) return false;
    const Volume* v = FindRoot(root);
    if (v == nullptr) return false;
    std::string label, file_system;
    std::uint32_t serial = 0, flags = 0;
    // A disk volume's boot information is read on every call, so a later SetVolumeLabelW or Format
    // shows at once; an unformatted or unreadable range fails the call.
    if (!v->disk.empty()) {
      DiskRange blocks(*world_.disk(v->disk), *v);
      auto info = fat::ReadVolumeInfo(blocks);
      if (!info) return false;  // not formatted, or not readable
      label = info->label;
      serial = info->serial;
      file_system = "FAT";
      flags = kFatFileSystemFlags;
    } else {
      if (v->file_system.empty()) return false;  // no medium
      label = v->label;
      serial = v->serial;
      file_system = v->file_system;
      // A configured file system whose name starts with "FAT" reports the FAT flags; any other
      // reports none.
      flags = file_system.rfind("FAT", 0) == 0 ? kFatFileSystemFlags : 0;
    }
    // Both texts are copied before any number is written, so a buffer that is too small leaves the
    // numeric outputs untouched.
    if (!CopyOut(label, volume_name, volume_name_size) ||
        !CopyOut(file_system, file_system_name, file_system_name_size)) {
      return false;
    }
    if (serial_number != nullptr) *serial_number = serial;
    if (maximum_component_length != nullptr) *maximum_component_length = kMaximumComponentLength;
    if (file_system_flags != nullptr) *file_system_flags = flags;
    return true;
  };
  bool ok = answer();
  world_.LogCall({{"call", "GetVolumeInformationW"}, {"root", text}, {"result", ok}});
  return ok;
}

bool SimVolumes::GetDiskFreeSpaceExW(const char16_t* root, std::uint64_t* free_bytes_to_caller,
                                     std::uint64_t* total_bytes, std::uint64_t* total_free_bytes) {
  std::lock_guard lock(world_.mutex());
  std::string text = Narrow(root);
  auto answer = [&]() -> bool {
    if (world_.faults().Fails("GetDiskFreeSpaceExW", text)) return false;
    const Volume* v = FindRoot(root);
    if (v == nullptr) return false;
    std::uint64_t total = 0, free = 0;
    if (!v->disk.empty()) {
      DiskRange blocks(*world_.disk(v->disk), *v);
      auto info = fat::ReadVolumeInfo(blocks);
      if (!info) return false;
      // Sizes are clusters times bytes per cluster; for example, 2000 clusters of 4096 bytes give
      // 8'192'000 bytes in total.
      total = std::uint64_t{info->clusters} * info->cluster_bytes;
      free = std::uint64_t{info->free_clusters} * info->cluster_bytes;
    } else {
      if (v->file_system.empty()) return false;
      total = v->total_bytes;
      // Configured free space is capped at the configured total.
      free = std::min(v->free_bytes, v->total_bytes);
    }
    // The caller's free space and the total free space are reported as the same value.
    if (free_bytes_to_caller != nullptr) *free_bytes_to_caller = free;
    if (total_bytes != nullptr) *total_bytes = total;
    if (total_free_bytes != nullptr) *total_free_bytes = free;
    return true;
  };
  bool ok = answer();
  world_.LogCall({{"call", "GetDiskFreeSpaceExW"}, {"root", text}, {"result", ok}});
  return ok;
}

bool SimVolumes::SetVolumeLabelW(const char16_t* root, const char16_t* label) {
  std::lock_guard lock(world_.mutex());
  std::string text = Narrow(root);
  auto answer = [&]() -> bool {
    if (world_.faults().Fails("SetVolumeLabelW", text)) return false;
    Volume* v = FindRoot(root);
    if (v == nullptr) return false;
    // A null label is taken as an empty one.
    auto normalized = fat::NormalizeLabel(label != nullptr ? std::u16string(label) : u"");
    if (!v->disk.empty()) {
      // A disk volume accepts only a label that FAT can hold and writes it to the blocks; a
      // configured volume that has a medium stores the text as given.
      if (!normalized) return false;  // not a name FAT can keep
      DiskRange blocks(*world_.disk(v->disk), *v);
      return fat::SetLabel(blocks, *normalized);
    }
    if (v->file_system.empty()) return false;
    v->label = Narrow(label);
    return true;
  };
  bool ok = answer();
  world_.LogCall(
      {{"call", "SetVolumeLabelW"}, {"root", text}, {"label", Narrow(label)}, {"result", ok}});
  return ok;
}

bool SimVolumes::Format(const char16_t* root, std::uint32_t media, const char16_t* file_system,
                        const char16_t* label, bool quick, std::uint32_t cluster_bytes,
                        const std::function<bool(int percent)>& progress) {
  std::lock_guard lock(world_.mutex());
  const Volume* v = FindRoot(root);
  // Only a disk volume can be formatted, and the requested file system must be exactly "FAT" or
  // "fat".
  if (v == nullptr || v->disk.empty()) return false;
  // This library writes FAT (FAT12 or FAT16 by the volume's size) only.
  if (Narrow(file_system) != "FAT" && Narrow(file_system) != "fat") return false;
  auto normalized = fat::NormalizeLabel(label != nullptr ? std::u16string(label) : u"");
  if (!normalized) return false;

  fat::FormatOptions options;
  options.media_descriptor = media == 12 ? 0xF8 : 0xF0;
  options.cluster_bytes = cluster_bytes;
  options.label = *normalized;
  options.quick = quick;
  // The volume's first disk block is recorded as its hidden sectors.
  options.hidden_sectors = static_cast<std::uint32_t>(v->first_block);
  // A serial from the moment of the format, as every format gives a new one.
  auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
  // Folds the high half of the tick count into the low 32 bits.
  options.serial = static_cast<std::uint32_t>(ticks ^ (ticks >> 32));
  options.progress = progress;
  DiskRange blocks(*world_.disk(v->disk), *v);
  // Only kDone counts as success; any other FormatResult returns false.
  return fat::Format(blocks, options) == fat::FormatResult::kDone;
}

SimStandardInput::SimStandardInput(const nlohmann::json& config) {
  // null or false means no input; true means the process's own standard input; a string means that
  // text, read line by line.
  if (config.is_null() || (config.is_boolean() && !config.get<bool>())) return;
  if (config.is_boolean()) {
    process_ = true;
  } else if (config.is_string()) {
    text_ = config.get<std::string>();
  } else {
    throw std::invalid_argument(
        "\"standard_input\" is a text, or true for the process's own standard input");
  }
}

bool SimStandardInput::ReadLine(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return false;
  if (process_) return std::fgets(buffer, size, stdin) != nullptr;
  std::lock_guard lock(mutex_);
  if (position_ >= text_.size()) return false;  // the end, or no input at all
  std::size_t n = 0;
  // Copies at most size-1 characters and stops after a newline: with size 4, "hello\n" reads "hel"
  // and then "lo\n".
  while (n + 1 < static_cast<std::size_t>(size) && position_ < text_.size()) {
    char c = text_[position_++];
    buffer[n++] = c;
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return true;
}

// What later ReadLine calls would return; this is empty when reading from the process's stdin,
// which keeps no text.
std::string SimStandardInput::remaining() const {
  std::lock_guard lock(mutex_);
  return text_.substr(position_);
}

}  // namespace sim
