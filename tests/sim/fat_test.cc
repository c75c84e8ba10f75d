// The FAT file systems of the simulated format library, judged by their own
// reader and, where the build has it, by dosfstools.
#include "sim/fat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/fat_check.h"
#include "support/sim_fixture.h"

namespace {

using sim::fat::FormatOptions;
using sim::fat::FormatResult;

// A volume in a file. Blocks of zeros are not written into a file that is
// already zero there, so that large volumes stay sparse.
class FileVolume : public sim::fat::BlockDevice {
 public:
  // The file is created empty and then resized, so every sector reads as zeros without having been
  // written.
  FileVolume(std::uint64_t sectors, std::uint32_t sector_size = 512)
      : folder_(testing_support::MakeTempFolder()),
        path_(folder_ / "volume.img"),
        sectors_(sectors),
        sector_size_(sector_size) {
    { std::ofstream create(path_, std::ios::binary); }
    std::filesystem::resize_file(path_, sectors * sector_size);
  }
  // The error_code overload keeps removal failures from throwing out of a destructor.
  ~FileVolume() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  std::uint32_t sector_size() const override { return sector_size_; }
  std::uint64_t sectors() const override { return sectors_; }

  // Refuses ranges past the end. Each call opens a fresh stream, so it sees whatever Write's
  // stream has flushed.
  bool Read(std::uint64_t sector, std::uint32_t count, std::uint8_t* out) override {
    if (sector + count > sectors_) return false;
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(sector * sector_size_));
    return static_cast<bool>(
        in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count) * sector_size_));
  }

  bool Write(std::uint64_t sector, std::uint32_t count, const std::uint8_t* in) override {
    // The count rises before any check, so refused out-of-range writes count too;
    // FailWritesFrom(100) fails the 100th call and every later one.
    ++writes_;
    if (fail_writes_from_ != 0 && writes_ >= fail_writes_from_) return false;
    if (sector + count > sectors_) return false;
    std::size_t bytes = std::size_t{count} * sector_size_;
    // All-zero writes are skipped only before Touch, because the fresh file already reads zero
    // there; a full format of an untouched volume therefore writes none of its zeroing.
    if (std::all_of(in, in + bytes, [](std::uint8_t b) { return b == 0; }) && !touched_) {
      return true;  // still the zeros of a fresh file
    }
    std::fstream out(path_, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(sector * sector_size_));
    return static_cast<bool>(out.write(reinterpret_cast<const char*>(in), bytes));
  }

  // Writes from the n-th on fail (counted from 1).
  void FailWritesFrom(int n) { fail_writes_from_ = n; }
  // Marks the file as holding data, so that zeros must really be written.
  void Touch() { touched_ = true; }
  const std::filesystem::path& path() const { return path_; }

  // Read's result is ignored here, so a sector past the end comes back as zeros.
  std::vector<std::uint8_t> Sector(std::uint64_t sector) {
    std::vector<std::uint8_t> data(sector_size_);
    Read(sector, 1, data.data());
    return data;
  }
  // Forces zeros to be written too and then restores the flag; the write still counts towards
  // FailWritesFrom.
  void PutSector(std::uint64_t sector, const std::vector<std::uint8_t>& data) {
    bool touched = touched_;
    touched_ = true;
    Write(sector, 1, data.data());
    touched_ = touched;
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
  std::uint64_t sectors_;
  std::uint32_t sector_size_;
  int writes_ = 0;
  int fail_writes_from_ = 0;
  bool touched_ = false;
};

// Without dosfstools, only sim::fat's own reader judges the image.
void ExpectFsckAccepts(const std::filesystem::path& image) {
  if (!testing_support::kHaveDosfstools) return;  // Windows builds judge by the reader alone
  auto run = testing_support::FsckFat(image);
  EXPECT_EQ(run.status, 0) << run.output;
}

// --- layouts -----------------------------------------------------------------------

struct Size {
  const char* name;
  std::uint64_t sectors;
  std::uint32_t sector_size;
  int fat_bits;
  std::uint32_t cluster_bytes;
};

class FormatSizeTest : public ::testing::TestWithParam<Size> {};

TEST_P(FormatSizeTest, WritesAFileSystemOfTheRightTypeThatFsckAccepts) {
  const Size& size = GetParam();
  FileVolume volume(size.sectors, size.sector_size);
  FormatOptions options;
  // Only the Large case, at 4000000 sectors, takes a quick format.
  options.quick = size.sectors > 100000;  // large volumes stay sparse
  options.serial = 0x1234ABCD;
  ASSERT_EQ(sim::fat::Format(volume, options), FormatResult::kDone);

  auto info = sim::fat::ReadVolumeInfo(volume);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->fat_bits, size.fat_bits);
  EXPECT_EQ(info->cluster_bytes, size.cluster_bytes);
  EXPECT_EQ(info->free_clusters, info->clusters);  // an empty file system
  // The data area must exceed 90% of the volume. For the floppy, 2880 × 512 = 1474560 bytes, so
  // the clusters must cover more than 1327104 bytes, i.e. over 2592 clusters of 512 bytes.
  EXPECT_GT(std::uint64_t{info->clusters} * info->cluster_bytes,
            size.sectors * size.sector_size * 9 / 10);  // the structures take little
  EXPECT_EQ(info->serial, 0x1234ABCDu);
  EXPECT_EQ(info->label, "");
  ExpectFsckAccepts(volume.path());
}

// LastFat12 and FirstFat16 differ by one sector, which is enough to switch the FAT type, and with
// it the cluster size from 2048 to 1024.
INSTANTIATE_TEST_SUITE_P(Sizes, FormatSizeTest,
                         ::testing::Values(Size{"Floppy", 2880, 512, 12, 512},
                                           Size{"LastFat12", 8400, 512, 12, 2048},
                                           Size{"FirstFat16", 8401, 512, 16, 1024},
                                           Size{"DemoFlashVolume", 32705, 512, 16, 2048},
                                           Size{"Sectors2K", 16384, 2048, 16, 2048},
                                           Size{"Large", 4000000, 512, 16, 32768}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Refused {
  const char* name;
  std::uint64_t sectors;
  std::uint32_t sector_size;
  std::uint32_t cluster_bytes;
};

class RefusedFormatTest : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedFormatTest, WritesNothing) {
  const Refused& r = GetParam();
  FileVolume volume(r.sectors, r.sector_size);
  FormatOptions options;
  options.cluster_bytes = r.cluster_bytes;
  EXPECT_EQ(sim::fat::Format(volume, options), FormatResult::kUnsupported);
  // A refused format must leave nothing that reads as a volume.
  EXPECT_FALSE(sim::fat::ReadVolumeInfo(volume));
}

// 4194304 sectors of 512 bytes are 2 GiB, so TooLargeForFat16 is one sector over. At 300000
// sectors, clusters of 512 bytes number far more than FAT16 can count.
INSTANTIATE_TEST_SUITE_P(Volumes, RefusedFormatTest,
                         ::testing::Values(Refused{"TooSmall", 30, 512, 0},
                                           Refused{"TooLargeForFat16", 4194305, 512, 0},
                                           Refused{"OddSectorSize", 8192, 520, 0},
                                           Refused{"ClusterNotAPowerOfTwo", 8192, 512, 3072},
                                           Refused{"ClusterBelowASector", 8192, 2048, 1024},
                                           Refused{"ClusterTooLarge", 8192, 512, 65536},
                                           // Too many clusters for FAT12, yet too few for FAT16
                                           // once its larger FAT takes its room.
                                           Refused{"ClusterCountBetweenTypes", 4144, 512, 512},
                                           // FAT16's largest clusters cannot cover 2 GiB exactly.
                                           Refused{"TwoGiB", 4194304, 512, 0},
                                           Refused{"TooManyClusters", 300000, 512, 512}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FormatTest, HonoursAChosenClusterSize) {
  FileVolume volume(32768);
  FormatOptions options;
  options.cluster_bytes = 8192;
  ASSERT_EQ(sim::fat::Format(volume, options), FormatResult::kDone);
  auto info = sim::fat::ReadVolumeInfo(volume);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->cluster_bytes, 8192u);
  // 32768 × 512 bytes = 16 MiB, which in 8 KiB clusters makes 2048 clusters less what the
  // structures take.
  EXPECT_EQ(info->fat_bits, 12);  // about 2000 clusters of 8 KiB
  ExpectFsckAccepts(volume.path());
}

TEST(FormatTest, MediaDescriptorOpensEveryFatAndTheBootSector) {
  // 0xF8 and 0xF0 are the fixed-disk and removable-media descriptors; the BIOS drive number
  // follows from the choice.
  for (std::uint8_t media : {std::uint8_t{0xF8}, std::uint8_t{0xF0}}) {
    FileVolume volume(8192);
    FormatOptions options;
    options.media_descriptor = media;
    ASSERT_EQ(sim::fat::Format(volume, options), FormatResult::kDone);
    auto boot = volume.Sector(0);
    EXPECT_EQ(boot[21], media);
    EXPECT_EQ(boot[36], media == 0xF8 ? 0x80 : 0x00);  // BIOS drive number
    // Bytes 22-23 hold the sectors per FAT, little-endian; the first FAT is read at sector 1,
    // right after a single reserved sector.
    std::uint32_t fat_sectors = boot[22] | (boot[23] << 8);
    EXPECT_EQ(volume.Sector(1)[0], media);
    EXPECT_EQ(volume.Sector(1 + fat_sectors)[0], media);  // the second copy
    ExpectFsckAccepts(volume.path());
  }
}

// --- what a format clears -------------------------------------------------------------

TEST(FormatTest, FullFormatClearsEverySectorQuickOnlyTheStructures) {
  for (bool quick : {false, true}) {
    FileVolume volume(4096);
    // Touch makes the format's zeros really land in the file; otherwise skipped zero writes would
    // leave the 0x5A sector either way, and full and quick could not be told apart.
    volume.Touch();
    std::vector<std::uint8_t> old(512, 0x5A);
    volume.PutSector(4095, old);
    FormatOptions options;
    options.quick = quick;
    ASSERT_EQ(sim::fat::Format(volume, options), FormatResult::kDone);
    EXPECT_EQ(volume.Sector(4095), quick ? old : std::vector<std::uint8_t>(512, 0)) << quick;
    ExpectFsckAccepts(volume.path());
  }
}

TEST(FormatTest, ReportsProgressUpToOneHundred) {
  FileVolume volume(32705);
  std::vector<int> seen;
  FormatOptions options;
  // Returning true lets the format go on.
  options.progress = [&](int percent) {
    seen.push_back(percent);
    return true;
  };
  ASSERT_EQ(sim::fat::Format(volume, options), FormatResult::kDone);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST(FormatTest, StoppedOrFailedFormatLeavesNoVolume) {
  {
    FileVolume volume(32705);
    FormatOptions options;
    // Returns false at the first report of 40 or more, which must stop the format.
    options.progress = [](int percent) { return percent < 40; };
    EXPECT_EQ(sim::fat::Format(volume, options), FormatResult::kStopped);
    EXPECT_FALSE(sim::fat::ReadVolumeInfo(volume));
  }
  // Writes are counted from 1 and include the zeroing writes; a failure at any of these points
  // must leave no readable volume.
  for (int failing_write : {1, 100, 257, 259, 260}) {  // zeros, FAT, root, boot
    FileVolume volume(32705);
    volume.FailWritesFrom(failing_write);
    EXPECT_EQ(sim::fat::Format(volume, FormatOptions{}), FormatResult::kIoError) << failing_write;
    EXPECT_FALSE(sim::fat::ReadVolumeInfo(volume)) << failing_write;
  }
}

// --- labels -----------------------------------------------------------------------------

TEST(LabelTest, SetReplaceAndRemoveKeepOneEntryThatFsckAndFatlabelAgreeOn) {
  FileVolume volume(32705);
  ASSERT_EQ(sim::fat::Format(volume, FormatOptions{}), FormatResult::kDone);

  // The label goes both into the boot sector's 11-byte field at offset 43 and into a
  // root-directory entry.
  ASSERT_TRUE(sim::fat::SetLabel(volume, "NEROVDISK"));
  EXPECT_EQ(sim::fat::ReadVolumeInfo(volume)->label, "NEROVDISK");
  auto boot = volume.Sector(0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&boot[43]), 11), "NEROVDISK  ");
  ExpectFsckAccepts(volume.path());
  if (testing_support::kHaveDosfstools) {
    EXPECT_EQ(testing_support::FatLabel(volume.path()), "NEROVDISK");
  }

  ASSERT_TRUE(sim::fat::SetLabel(volume, "OTHER"));
  EXPECT_EQ(sim::fat::ReadVolumeInfo(volume)->label, "OTHER");
  // The entry was reused: the second root entry is still the end marker.
  auto boot_after = volume.Sector(0);
  std::uint32_t fat_sectors = boot_after[22] | (boot_after[23] << 8);
  // The root directory follows the reserved sector and both FAT copies.
  auto root = volume.Sector(1 + 2 * fat_sectors);
  // Byte 11 of an entry is its attribute, and 0x08 marks the volume label.
  EXPECT_EQ(root[11], 0x08);
  EXPECT_EQ(root[32], 0x00);
  ExpectFsckAccepts(volume.path());

  ASSERT_TRUE(sim::fat::SetLabel(volume, ""));
  EXPECT_EQ(sim::fat::ReadVolumeInfo(volume)->label, "");
  boot = volume.Sector(0);
  // With no label, the boot field falls back to NO NAME padded to 11 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&boot[43]), 11), "NO NAME    ");
  ExpectFsckAccepts(volume.path());
}

TEST(LabelTest, FormatCanLabelAtOnce) {
  FileVolume volume(8192);
  FormatOptions options;
  options.label = "FRESH";
  ASSERT_EQ(sim::fat::Format(volume, options), FormatResult::kDone);
  EXPECT_EQ(sim::fat::ReadVolumeInfo(volume)->label, "FRESH");
  ExpectFsckAccepts(volume.path());
}

TEST(LabelTest, NoFileSystemOrAFullRootDirectoryRefusesALabel) {
  FileVolume blank(8192);
  EXPECT_FALSE(sim::fat::SetLabel(blank, "X"));

  FileVolume full(8192);
  ASSERT_EQ(sim::fat::Format(full, FormatOptions{}), FormatResult::kDone);
  auto boot = full.Sector(0);
  std::uint32_t fat_sectors = boot[22] | (boot[23] << 8);
  std::uint64_t first_root = 1 + 2 * fat_sectors;
  // 32 sectors × 16 entries of 32 bytes fill all 512 root entries. Each is named F<n> padded with
  // spaces, and its attribute byte stays 0.
  for (std::uint64_t s = 0; s < 32; ++s) {  // 512 entries of empty files
    std::vector<std::uint8_t> sector(512, 0);
    for (int e = 0; e < 16; ++e) {
      std::string name = "F" + std::to_string(s * 16 + e);
      name.resize(11, ' ');
      std::memcpy(&sector[e * 32], name.data(), 11);
    }
    full.PutSector(first_root + s, sector);
  }
  // No free root entry is left, so no label entry can be made.
  EXPECT_FALSE(sim::fat::SetLabel(full, "X"));
}

struct LabelCase {
  std::u16string given;
  std::optional<std::string> kept;
};

TEST(LabelTest, NormalizeKeepsWhatFatCanHold) {
  // Lowercase is raised and spaces are kept, up to 11 characters. A dot, '*', a tab, a non-ASCII
  // letter or a twelfth character yields nullopt.
  const LabelCase cases[] = {
      {u"NerovDisk", "NEROVDISK"},     {u"", ""},
      {u"my disk 01", "MY DISK 01"},   {u"ELEVENCHARS", "ELEVENCHARS"},
      {u"TWELVE_CHARS", std::nullopt}, {u"a.b", std::nullopt},
      {u"a*b", std::nullopt},          {u"tab\there", std::nullopt},
      {u"caf\u00e9", std::nullopt},
  };
  for (const auto& c : cases) {
    // The message narrows each char16_t to char, so non-ASCII letters print mangled.
    EXPECT_EQ(sim::fat::NormalizeLabel(c.given), c.kept)
        << std::string(c.given.begin(), c.given.end());
  }
}

TEST(ReaderTest, RefusesWhatIsNotFat12OrFat16) {
  FileVolume volume(8192);
  ASSERT_EQ(sim::fat::Format(volume, FormatOptions{}), FormatResult::kDone);
  auto boot = volume.Sector(0);
  struct Damage {
    std::size_t at;
    std::uint8_t value;
  };
  // Offsets 510 (boot signature), 13 (sectors per cluster, 3 is no power of two), 16 (number of
  // FATs), 22 (sectors per FAT) and 12 (high byte of bytes per sector, making 256).
  for (Damage d : {Damage{510, 0}, Damage{13, 3}, Damage{16, 0}, Damage{22, 0}, Damage{12, 1}}) {
    auto broken = boot;
    broken[d.at] = d.value;
    if (d.at == 22) broken[23] = 0;  // no 16-bit FAT size: FAT32's form
    volume.PutSector(0, broken);
    EXPECT_FALSE(sim::fat::ReadVolumeInfo(volume)) << "byte " << d.at;
  }
  // Putting the original sector back shows that each damage alone caused the refusal.
  volume.PutSector(0, boot);
  EXPECT_TRUE(sim::fat::ReadVolumeInfo(volume));
}

}  // namespace
