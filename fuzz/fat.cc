// The FAT formatter and the volume reader. A format that reports success
// leaves a volume that reads back with the options it was given, stays
// inside the device and, when full, leaves nothing of what was there; a
// hostile image is read without harm, and a label set on it reads back.
#include "sim/fat.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"

namespace {

namespace fat = sim::fat;

// A block device held in memory that records writes falling outside it and can be made to fail one
// chosen write.
class MemoryDevice : public fat::BlockDevice {
 public:
  // The device holds sector_size × sectors bytes, all set to fill; 0xA5 lets a full format's
  // clearing be seen.
  MemoryDevice(std::uint32_t sector_size, std::uint64_t sectors, std::uint8_t fill)
      : sector_size_(sector_size), sectors_(sectors), bytes_(sector_size * sectors, fill) {}

  std::uint32_t sector_size() const override { return sector_size_; }
  std::uint64_t sectors() const override { return sectors_; }
  bool Read(std::uint64_t sector, std::uint32_t count, std::uint8_t* out) override {
    // A read outside the device fails without copying anything.
    if (!Fits(sector, count)) return false;
    std::memcpy(out, &bytes_[sector * sector_size_], std::size_t{count} * sector_size_);
    return true;
  }
  bool Write(std::uint64_t sector, std::uint32_t count, const std::uint8_t* in) override {
    // An out-of-range write is flagged and refused before it is counted, so it never uses up the
    // failing write's number.
    if (!Fits(sector, count)) {
      stray_writes_ = true;
      return false;
    }
    // A value of 0 turns this off. Otherwise in-range writes are counted from 1 and only the nth
    // fails: with FailWrite(3), writes 1 and 2 succeed, 3 fails, and 4 onwards succeed.
    if (failing_write_ != 0 && ++writes_ == failing_write_) {
      failed_ = true;
      return false;
    }
    std::memcpy(&bytes_[sector * sector_size_], in, std::size_t{count} * sector_size_);
    return true;
  }

  std::vector<std::uint8_t>& bytes() { return bytes_; }
  bool stray_writes() const { return stray_writes_; }
  bool failed() const { return failed_; }
  void FailWrite(std::uint32_t n) { failing_write_ = n; }

 private:
  bool Fits(std::uint64_t sector, std::uint32_t count) const {
    // The count is compared with sectors_ - sector rather than summed, so it cannot overflow. With
    // 100 sectors, sector 98 fits 2 but not 3, and sector 100 fits only 0.
    return sector <= sectors_ && count <= sectors_ - sector;
  }
  std::uint32_t sector_size_;
  std::uint64_t sectors_;
  std::vector<std::uint8_t> bytes_;
  bool stray_writes_ = false;
  std::uint32_t failing_write_ = 0;
  std::uint32_t writes_ = 0;
  bool failed_ = false;
};

std::uint32_t SectorSize(fuzz::Input& in) {
  // Below picks one of the seven entries; 512 is listed twice, so it is drawn twice as often.
  static const std::uint32_t kSizes[] = {512, 1024, 2048, 4096, 512, 256, 520};
  return kSizes[in.Below(std::size(kSizes))];
}

std::string Trimmed(std::string label) {
  // For an empty or all-space label, find_last_not_of returns npos, npos + 1 wraps to 0, and the
  // whole string is erased.
  label.erase(label.find_last_not_of(' ') + 1);
  return label;
}

// A label as a user would type it, checked the way the format library checks it.
std::optional<std::string> Label(fuzz::Input& in) {
  // Up to 12 input bytes, each widened unchanged to a char16_t; a label that NormalizeLabel
  // refuses gives nullopt.
  std::string typed = in.Text(12);
  std::u16string wide(typed.begin(), typed.end());
  return fat::NormalizeLabel(wide);
}

void CheckLabelRoundTrip(MemoryDevice& device, const std::string& label) {
  // A label that SetLabel refuses leaves nothing to check.
  if (!fat::SetLabel(device, label)) return;
  auto info = fat::ReadVolumeInfo(device);
  fuzz::Require(info.has_value(), "a volume whose label was set still reads");
  // With an empty label, only the volume's still reading is checked.
  if (!label.empty()) {
    fuzz::Require(info->label == Trimmed(label), "a label set reads back",
                  label + " / " + info->label);
  }
}

void FormatCase(fuzz::Input& in) {
  std::uint32_t sector_size = SectorSize(in);
  // Up to 8 MiB, enough for both FAT widths.
  std::uint64_t sectors = in.U32() % (8u * 1024 * 1024 / sector_size + 1);
  MemoryDevice device(sector_size, sectors, 0xA5);
  fat::FormatOptions options;
  options.media_descriptor = in.Bool() ? 0xF8 : in.U8();
  std::uint8_t cluster = in.U8();
  // A byte below 128 gives 0, left to the library. A byte from 128 to 239 gives a power of two
  // from 1 to 65536; 200 gives 200 % 17 = 13, so 8192. Any higher byte gives a raw 32-bit value.
  options.cluster_bytes = cluster < 128 ? 0 : cluster < 240 ? 1u << (cluster % 17) : in.U32();
  options.label = Label(in).value_or("");
  options.quick = in.Bool();
  options.serial = in.U32();
  options.hidden_sectors = in.U32();
  // A value of -1 never matches, so progress only returns false when the format reports exactly
  // stop_at percent.
  int stop_at = in.Bool() ? in.U8() % 101 : -1;
  options.progress = [stop_at](int percent) { return percent != stop_at; };
  // A failing write of 0 disables the fault; a U8 of 0 does the same.
  std::uint32_t failing_write = in.Bool() ? in.U8() : 0;
  device.FailWrite(failing_write);

  fat::FormatResult result = fat::Format(device, options);
  fuzz::Require(!device.stray_writes(), "a format writes inside its volume only");
  if (result == fat::FormatResult::kIoError) {
    fuzz::Require(device.failed(), "a format reports a write error only when a write failed");
  }
  if (result == fat::FormatResult::kStopped) {
    fuzz::Require(stop_at >= 0, "a format stops only when asked to");
  }
  if (result != fat::FormatResult::kDone) return;
  fuzz::Require(!device.failed(), "a format whose write failed does not report success");

  auto info = fat::ReadVolumeInfo(device);
  fuzz::Require(info.has_value(), "a formatted volume reads back");
  fuzz::Require(info->fat_bits == 12 || info->fat_bits == 16,
                "a formatted volume is FAT12 or FAT16");
  // The usual FAT rule: 4084 clusters or fewer means FAT12, and more means FAT16.
  fuzz::Require((info->fat_bits == 12) == (info->clusters <= 4084),
                "the FAT width is the one its cluster count gives");
  fuzz::Require(info->free_clusters == info->clusters, "a fresh volume is empty");
  fuzz::Require(info->serial == options.serial, "the serial reads back");
  fuzz::Require(info->label == Trimmed(options.label), "the label reads back",
                options.label + " / " + info->label);
  if (options.cluster_bytes != 0) {
    fuzz::Require(info->cluster_bytes == options.cluster_bytes,
                  "the cluster size asked for is kept");
  }
  if (!options.quick) {
    const auto& bytes = device.bytes();
    // Only the last sector is checked; it held 0xA5 before the format and must now be all zeros.
    bool cleared =
        std::all_of(bytes.end() - sector_size, bytes.end(), [](std::uint8_t b) { return b == 0; });
    fuzz::Require(cleared, "a full format leaves nothing of what was there before");
  }
  // A second label, read from the input after the format, is set on the fresh volume and read
  // back.
  if (auto label = Label(in)) CheckLabelRoundTrip(device, *label);
}

void ImageCase(fuzz::Input& in) {
  std::uint32_t sector_size = SectorSize(in);
  // The device has 1 to 4096 sectors.
  std::uint64_t sectors = 1 + in.U16() % 4096;
  MemoryDevice device(sector_size, sectors, 0);
  // The image's first bytes from the input; the rest reads as zeros.
  std::string image = in.Bytes(std::min<std::size_t>(device.bytes().size(), 16384));
  std::memcpy(device.bytes().data(), image.data(), image.size());
  auto info = fat::ReadVolumeInfo(device);
  if (info) {
    fuzz::Require(info->fat_bits == 12 || info->fat_bits == 16, "a volume read is FAT12 or FAT16");
    fuzz::Require(info->free_clusters <= info->clusters, "no more free clusters than clusters");
    fuzz::Require(info->label.size() <= 11, "a label is at most 11 characters");
  }
  auto label = Label(in);
  if (label) CheckLabelRoundTrip(device, *label);
  // This also covers the writes SetLabel made on the hostile image.
  fuzz::Require(!device.stray_writes(), "nothing is written outside the volume");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  if (in.Bool()) {
    FormatCase(in);
  } else {
    ImageCase(in);
  }
  return 0;
}
