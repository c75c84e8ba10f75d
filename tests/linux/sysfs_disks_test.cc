#include "linux/sysfs_disks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/scsi.h"
#include "sysfs_tree.h"

namespace platform::sysfs {
namespace {

using lockpad_test::SysfsTree;
using ::testing::ElementsAre;

std::vector<std::string> Names(const std::vector<ScsiDisk>& disks) {
  std::vector<std::string> names;
  for (const auto& disk : disks) names.push_back(disk.name);
  return names;
}

TEST(ScsiDisksTest, KeepsWholeScsiDisksInKernelNameOrder) {
  SysfsTree tree;
  for (const char* name : {"sdaa", "sdb", "sdz", "sda", "sdc"}) tree.AddScsiDisk({.name = name});
  tree.AddPartition("sdb", 1, 2048, 1000);
  tree.AddScsiDisk({.name = "sr0", .type = "5\n"});  // a CD-ROM drive
  tree.AddOtherBlockDevice("loop0", {});
  tree.AddOtherBlockDevice("nvme0n1",
                           {{"device/model", "Some SSD\n"}, {"device/firmware_rev", "1"}});
  tree.AddOtherBlockDevice("vda", {{"device/vendor", "0x1af4\n"}});

  EXPECT_THAT(Names(ScsiDisks(tree.root())), ElementsAre("sda", "sdb", "sdc", "sdz", "sdaa"));
}

TEST(ScsiDisksTest, NoBlockClassMeansNoDisks) {
  SysfsTree tree;
  EXPECT_TRUE(ScsiDisks(tree.root()).empty());
  EXPECT_TRUE(ScsiDisks(tree.root() / "missing").empty());
}

TEST(ScsiDisksTest, TrimsInquiryPaddingAndNamesTheInterfaceAsWindowsDoes) {
  SysfsTree tree;
  tree.AddScsiDisk({.name = "sdb",
                    .vendor = "USB2.0  \n",
                    .model = " Flash Disk     \n",
                    .rev = "7.79\n",
                    .dev = "8:16"});

  auto disks = ScsiDisks(tree.root());
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0].vendor, "USB2.0");
  EXPECT_EQ(disks[0].model, "Flash Disk");
  EXPECT_EQ(disks[0].revision, "7.79");
  EXPECT_EQ(disks[0].dev, "8:16");
  EXPECT_EQ(disks[0].interface_path,
            "\\\\?\\usbstor#disk&ven_usb2.0&prod_flash_disk&rev_7.79#sdb#"
            "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
  // The login program looks for the revision without regard to case.
  EXPECT_NE(::strcasestr(disks[0].interface_path.c_str(), "&REV_7.79"), nullptr);
  EXPECT_EQ(::strcasestr(disks[0].interface_path.c_str(), "7.78"), nullptr);
}

TEST(InterfacePathTest, FieldsCannotBreakThePath) {
  struct Case {
    const char* vendor;
    const char* model;
    const char* rev;
    const char* fields;  // the part between "disk&" and the kernel name
  } cases[] = {
      {"SanDisk", "Cruzer Blade", "1.00", "ven_sandisk&prod_cruzer_blade&rev_1.00"},
      {"AT&T", "A#B/C\\D,E", "7.78", "ven_at_t&prod_a_b_c_d_e&rev_7.78"},
      {"Ven\tdor", "M\x7F\xC3\xA9", "", "ven_ven_dor&prod_m___&rev_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InterfacePath("sdc", c.vendor, c.model, c.rev),
              std::string("\\\\?\\usbstor#disk&") + c.fields +
                  "#sdc#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}")
        << c.vendor << " / " << c.model;
  }
}

TEST(KernelNameLessTest, SortsAsTheKernelNamesDisks) {
  std::vector<std::string> names = {"sdab", "sda10", "sdaa", "sdz", "sda", "sdb", "sda2", "sda1"};
  std::sort(names.begin(), names.end(), KernelNameLess);
  EXPECT_THAT(names, ElementsAre("sda", "sda1", "sda2", "sda10", "sdb", "sdz", "sdaa", "sdab"));
  EXPECT_FALSE(KernelNameLess("sdb", "sdb"));
}

// The drive layout answer, as the kernel would put it into a caller's buffer.
struct LayoutAnswer {
  std::size_t written;
  DriveLayoutInformationHeader header;
  std::vector<PartitionInformation> entries;
};

LayoutAnswer Answer(const DiskLayout& layout, std::size_t out_size) {
  std::vector<unsigned char> out(out_size + 16, 0xEE);
  LayoutAnswer answer{WriteDriveLayout(layout, out.data(), out_size), {}, {}};
  // Nothing is written past what the caller offered.
  for (std::size_t i = out_size; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << i;
  if (answer.written == 0) {
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 0xEE; }));
    return answer;
  }
  std::memcpy(&answer.header, out.data(), sizeof answer.header);
  answer.entries.resize((answer.written - kDriveLayoutHeaderSize) / sizeof(PartitionInformation));
  std::memcpy(answer.entries.data(), out.data() + kDriveLayoutHeaderSize,
              answer.entries.size() * sizeof(PartitionInformation));
  return answer;
}

// One disk of sysfs, the smallest buffer its layout fits, and what the
// layout then says. Unset expectations are not checked.
struct LayoutCase {
  const char* what;
  const char* size;
  const char* logical_block_size;
  std::vector<std::array<int, 3>> partitions;  // number, start, sectors (in 512 bytes)
  std::size_t fits;                            // the answer's size, and the smallest buffer
  struct Entry {
    std::int64_t offset;
    std::int64_t length;
    std::optional<std::uint32_t> number;
    std::optional<std::uint32_t> hidden_sectors;
    std::optional<int> recognized;
  };
  std::vector<Entry> entries;
};

class DriveLayoutTableTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DriveLayoutTableTest, FitsItsSmallestBufferAndNoSmaller) {
  const LayoutCase& c = GetParam();
  SysfsTree tree;
  tree.AddScsiDisk({.name = "sdb", .size = c.size, .logical_block_size = c.logical_block_size});
  for (const auto& [number, start, sectors] : c.partitions) {
    tree.AddPartition("sdb", number, start, sectors);
  }

  auto layout = ReadDiskLayout(tree.root(), "sdb");
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(Answer(*layout, c.fits - 1).written, 0u);
  EXPECT_EQ(WriteDriveLayout(*layout, nullptr, c.fits), 0u);

  LayoutAnswer answer = Answer(*layout, c.fits);
  EXPECT_EQ(answer.written, c.fits);
  EXPECT_EQ(answer.header.PartitionCount, c.entries.size());
  ASSERT_EQ(answer.entries.size(), c.entries.size());
  for (std::size_t i = 0; i < c.entries.size(); ++i) {
    const PartitionInformation& got = answer.entries[i];
    const LayoutCase::Entry& want = c.entries[i];
    EXPECT_EQ(got.StartingOffset, want.offset) << i;
    EXPECT_EQ(got.PartitionLength, want.length) << i;
    if (want.number) EXPECT_EQ(got.PartitionNumber, *want.number) << i;
    if (want.hidden_sectors) EXPECT_EQ(got.HiddenSectors, *want.hidden_sectors) << i;
    if (want.recognized) EXPECT_EQ(got.RecognizedPartition, *want.recognized) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Disks, DriveLayoutTableTest,
    ::testing::Values(
        // Without partitions the whole disk is the one entry.
        LayoutCase{"NoPartitions", "7864320", "512", {}, 40, {{0, 7864320LL * 512}}},
        LayoutCase{"OnePartition",
                   "7864320",
                   "512",
                   {{1, 63, 7864257}},
                   40,
                   {{63 * 512, 7864257LL * 512, 1u, 63u, 1}}},
        // Two entries need more than 40 bytes; hidden sectors count the
        // disk's own 4096-byte sectors, in the kernel's partition order.
        LayoutCase{"TwoPartitionsOf4096ByteSectors",
                   "2000000",
                   "4096",
                   {{2, 1000000, 1000000}, {1, 2048, 997952}},
                   72,
                   {{2048 * 512, 997952LL * 512, 1u, 2048u / 8, std::nullopt},
                    {1000000LL * 512, 1000000LL * 512, 2u, std::nullopt, std::nullopt}}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(DriveLayoutTest, OnlyWholeDisksHaveALayout) {
  SysfsTree tree;
  tree.AddScsiDisk({.name = "sdb", .size = "100"});
  tree.AddPartition("sdb", 1, 2, 98);
  EXPECT_FALSE(ReadDiskLayout(tree.root(), "sdc").has_value());
  EXPECT_FALSE(ReadDiskLayout(tree.root(), "sdb1").has_value());
  EXPECT_FALSE(ReadDiskLayout(tree.root(), "../sdb").has_value());
}

}  // namespace
}  // namespace platform::sysfs
