/*
 * Exercises the Linux form of the Windows device setup calls, built over a sysfs tree that the
 * fixture fills with two SCSI disks. A caller opens a set with SetupDiGetClassDevsA and walks it
 * with SetupDiEnumDeviceInterfaces by rising index until a call fails. For each entry it asks
 * SetupDiGetDeviceInterfaceDetailA once for the size it needs and again with a buffer of that
 * size, then frees the set with SetupDiDestroyDeviceInfoList. The tests check the order of the
 * paths, the size checks on each record, that a set keeps the disks present when it was opened,
 * and that a destroyed set is refused.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "linux/linux_setupapi.h"
#include "sysfs_tree.h"

namespace platform {
namespace {

using lockpad_test::SysfsTree;

// Sets are opened asking for interfaces of present devices; without kDigcfDeviceInterface the disk
// class yields an empty set, as OnlyTheDiskInterfaceClassHasMembers shows.
constexpr std::uint32_t kPresentInterfaces = kDigcfPresent | kDigcfDeviceInterface;
// Bytes ahead of the path in a detail block; the size the API asks for is this plus the path and
// its terminating zero.
constexpr std::size_t kPathOffset = offsetof(SpDeviceInterfaceDetailDataA, DevicePath);

// The device path the API is expected to report for a disk that the tree adds with only its name
// given; only the name part differs between disks.
std::string PathOf(const char* name) {
  return std::string("\\\\?\\usbstor#disk&ven_generic&prod_flash_disk&rev_7.79#") + name +
         "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

class SetupApiTest : public ::testing::Test {
 protected:
  // api_ reads tree_.root(), so tree_ must stay declared before api_. sdb is added before sda, yet
  // enumeration reports sda first, so the order does not follow insertion.
  SetupApiTest() : api_(tree_.root()) {
    tree_.AddScsiDisk({.name = "sdb"});
    tree_.AddScsiDisk({.name = "sda"});
  }

  // Fetches entry index of set and records a test failure if the call refuses; cbSize must be
  // exactly the record's size, as EnumerationChecksItsRecordAndItsEnd shows.
  SpDeviceInterfaceData Interface(DevInfoSet set, std::uint32_t index) {
    SpDeviceInterfaceData data{};
    data.cbSize = sizeof data;
    EXPECT_TRUE(
        api_.SetupDiEnumDeviceInterfaces(set, nullptr, &kGuidDevinterfaceDisk, index, &data));
    return data;
  }

  SysfsTree tree_;
  LinuxSetupApi api_;
};

TEST_F(SetupApiTest, DiscoverySequenceReadsEachPathInOrder) {
  DevInfoSet set =
      api_.SetupDiGetClassDevsA(&kGuidDevinterfaceDisk, nullptr, 0, kPresentInterfaces);
  ASSERT_NE(set, kInvalidHandle);
  EXPECT_NE(set, 0);

  std::vector<std::string> paths;
  // Indexes rise from 0 and the first refused index ends the walk; with two disks that is index 2.
  for (std::uint32_t index = 0;; ++index) {
    SpDeviceInterfaceData data{};
    data.cbSize = sizeof data;
    if (!api_.SetupDiEnumDeviceInterfaces(set, nullptr, &kGuidDevinterfaceDisk, index, &data)) {
      break;
    }
    EXPECT_EQ(data.InterfaceClassGuid, kGuidDevinterfaceDisk);

    std::uint32_t required = 0;
    // With no buffer the call fails but still reports in required the size it needs.
    EXPECT_FALSE(api_.SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
    std::vector<std::uint8_t> block(required);
    auto* detail = reinterpret_cast<SpDeviceInterfaceDetailDataA*>(block.data());
    // cbSize names the fixed part of the record only, not the whole block of required bytes.
    detail->cbSize = kDetailDataCbSize;
    ASSERT_TRUE(
        api_.SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
    paths.emplace_back(detail->DevicePath);
    // The reported size is kPathOffset plus the path length plus one for the terminating zero.
    EXPECT_EQ(required, kPathOffset + paths.back().size() + 1);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{PathOf("sda"), PathOf("sdb")}));
  EXPECT_TRUE(api_.SetupDiDestroyDeviceInfoList(set));
}

TEST_F(SetupApiTest, EnumerationChecksItsRecordAndItsEnd) {
  DevInfoSet set =
      api_.SetupDiGetClassDevsA(&kGuidDevinterfaceDisk, nullptr, 0, kPresentInterfaces);
  SpDeviceInterfaceData data{};
  // A cbSize of zero, one short or one over is refused even for a valid index.
  for (std::uint32_t size : {0u, std::uint32_t{sizeof data} - 1, std::uint32_t{sizeof data} + 1}) {
    data.cbSize = size;
    EXPECT_FALSE(api_.SetupDiEnumDeviceInterfaces(set, nullptr, &kGuidDevinterfaceDisk, 0, &data))
        << "cbSize " << size;
  }
  data.cbSize = sizeof data;
  EXPECT_FALSE(api_.SetupDiEnumDeviceInterfaces(set, nullptr, &kGuidDevinterfaceDisk, 2, &data));
  EXPECT_FALSE(
      api_.SetupDiEnumDeviceInterfaces(set, nullptr, &kGuidDevinterfaceDisk, 0xFFFFFFFF, &data));
  EXPECT_FALSE(api_.SetupDiEnumDeviceInterfaces(set, nullptr, &kGuidDevinterfaceDisk, 0, nullptr));
  // The refused calls above leave the set usable: index 1 still gives the second disk.
  EXPECT_TRUE(api_.SetupDiEnumDeviceInterfaces(set, nullptr, &kGuidDevinterfaceDisk, 1, &data));
  api_.SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApiTest, DetailNeedsItsFixedSizeAndRoomForThePath) {
  DevInfoSet set =
      api_.SetupDiGetClassDevsA(&kGuidDevinterfaceDisk, nullptr, 0, kPresentInterfaces);
  SpDeviceInterfaceData data = Interface(set, 0);
  // The same sum SetupDiGetDeviceInterfaceDetailA reports, worked out here for the first disk so
  // the buffer can be sized by hand.
  const std::uint32_t required = kPathOffset + PathOf("sda").size() + 1;
  // Eight spare bytes filled with 0xEE show whether the call writes anywhere it should not.
  std::vector<std::uint8_t> block(required + 8, 0xEE);
  auto* detail = reinterpret_cast<SpDeviceInterfaceDetailDataA*>(block.data());

  std::uint32_t reported = 0;
  // cbSize must equal kDetailDataCbSize; zero, one over, or the whole buffer's size are all
  // refused.
  for (std::uint32_t cb_size : {0u, kDetailDataCbSize + 1, required}) {
    detail->cbSize = cb_size;
    EXPECT_FALSE(
        api_.SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, &reported, nullptr))
        << "cbSize " << cb_size;
  }
  detail->cbSize = kDetailDataCbSize;
  // One byte short of room fails, yet the call still reports the full size needed.
  EXPECT_FALSE(
      api_.SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required - 1, &reported, nullptr));
  EXPECT_EQ(reported, required);
  EXPECT_EQ(block[kPathOffset], 0xEE);  // nothing written on failure

  ASSERT_TRUE(
      api_.SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
  EXPECT_EQ(std::string(detail->DevicePath), PathOf("sda"));
  EXPECT_EQ(block[required], 0xEE);  // nothing past the path's end

  // Interface data that this set did not hand out is refused.
  SpDeviceInterfaceData forged = data;
  // Changing Reserved alone is enough for the set to refuse the record.
  forged.Reserved = 3;
  EXPECT_FALSE(
      api_.SetupDiGetDeviceInterfaceDetailA(set, &forged, detail, required, nullptr, nullptr));
  api_.SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApiTest, SetIsASnapshotUntilDestroyed) {
  DevInfoSet before =
      api_.SetupDiGetClassDevsA(&kGuidDevinterfaceDisk, nullptr, 0, kPresentInterfaces);
  // sdc is added after before was opened, so only after lists it, at index 2.
  tree_.AddScsiDisk({.name = "sdc"});
  DevInfoSet after =
      api_.SetupDiGetClassDevsA(&kGuidDevinterfaceDisk, nullptr, 0, kPresentInterfaces);
  ASSERT_NE(before, after);

  SpDeviceInterfaceData data{};
  data.cbSize = sizeof data;
  EXPECT_FALSE(api_.SetupDiEnumDeviceInterfaces(before, nullptr, &kGuidDevinterfaceDisk, 2, &data));
  EXPECT_TRUE(api_.SetupDiEnumDeviceInterfaces(after, nullptr, &kGuidDevinterfaceDisk, 2, &data));

  EXPECT_TRUE(api_.SetupDiDestroyDeviceInfoList(before));
  // A second destroy of the same handle fails, and a destroyed handle can no longer be enumerated.
  EXPECT_FALSE(api_.SetupDiDestroyDeviceInfoList(before));
  EXPECT_FALSE(api_.SetupDiEnumDeviceInterfaces(before, nullptr, &kGuidDevinterfaceDisk, 0, &data));
  EXPECT_TRUE(api_.SetupDiDestroyDeviceInfoList(after));
}

TEST_F(SetupApiTest, OnlyTheDiskInterfaceClassHasMembers) {
  const Guid other = {0x4D36E967, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
  // No class GUID gives no set at all, while another class, or the disk class without the
  // interface flag, gives a valid but empty set.
  EXPECT_EQ(api_.SetupDiGetClassDevsA(nullptr, nullptr, 0, kPresentInterfaces), kInvalidHandle);

  struct Case {
    const Guid* guid;
    std::uint32_t flags;
  } empty_sets[] = {{&other, kPresentInterfaces}, {&kGuidDevinterfaceDisk, kDigcfPresent}};
  for (const Case& c : empty_sets) {
    DevInfoSet set = api_.SetupDiGetClassDevsA(c.guid, nullptr, 0, c.flags);
    ASSERT_NE(set, kInvalidHandle);
    SpDeviceInterfaceData data{};
    data.cbSize = sizeof data;
    EXPECT_FALSE(api_.SetupDiEnumDeviceInterfaces(set, nullptr, &kGuidDevinterfaceDisk, 0, &data));
    EXPECT_TRUE(api_.SetupDiDestroyDeviceInfoList(set));
  }
}

}  // namespace
}  // namespace platform
