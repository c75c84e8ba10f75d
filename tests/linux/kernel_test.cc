/*
 * Tests LinuxKernel, which answers Windows-style calls over a sysfs tree and a device folder given
 * at construction. CreateFileA takes a USB storage interface path, finds the named disk in sysfs
 * and opens its node. It prefers the disk's generic node and falls back to the block node, each
 * only when the node is the device sysfs lists. A failed open leaves an errno and the path
 * concerned in LastOsError. DeviceIoControl serves drive layouts from sysfs and pass-through
 * requests; CloseHandle and the heap calls are checked too. Fixtures that need real device nodes
 * create them with mknod and skip where that is not allowed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "linux/linux_kernel.h"
#include "platform/machine.h"
#include "platform/os_error.h"
#include "platform/scsi.h"
#include "sysfs_tree.h"

namespace platform {
namespace {

using lockpad_test::SysfsTree;
using lockpad_test::TempFolder;
using lockpad_test::WriteFile;

// Only the disk name and the revision vary; the 7.78 case below shows the revision has to match as
// well.
std::string PathOf(const char* name, const char* rev = "7.79") {
  return std::string("\\\\?\\usbstor#disk&ven_generic&prod_flash_disk&rev_") + rev + "#" + name +
         "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

// Every open in these tests asks for an existing file, readable and writable, shared for both, so
// only the path differs between calls.
Handle Open(Kernel& kernel, const char* path) {
  return kernel.CreateFileA(path, kGenericRead | kGenericWrite, kFileShareRead | kFileShareWrite,
                            nullptr, kOpenExisting, kFileAttributeNormal, 0);
}

// Only a path of the interface form, with the right revision, naming a disk sysfs lists that also
// has a node, can open. Bare names, /dev paths, named devices, an empty path and a null pointer
// are all refused.
TEST(CreateFileTest, OnlyPresentDiskInterfacesOpen) {
  SysfsTree tree;
  tree.AddScsiDisk({.name = "sdb"});
  TempFolder dev;
  // The node exists but sysfs lists no sdc, so the sysfs listing, not the node, decides.
  WriteFile(dev.path() / "sdc", "");  // a node whose disk sysfs does not list
  LinuxKernel kernel(tree.root(), dev.path());

  const std::string not_present = PathOf("sdc");
  const std::string other_revision = PathOf("sdb", "7.78");
  const std::string no_node = PathOf("sdb");
  for (const char* path : {"\\\\.\\NerovFilterS", "", "C:\\xferlink.bin", "sdc", "/dev/sdc",
                           not_present.c_str(), other_revision.c_str(), no_node.c_str()}) {
    EXPECT_EQ(Open(kernel, path), kInvalidHandle) << path;
  }
  EXPECT_EQ(Open(kernel, nullptr), kInvalidHandle);
}

// On the native machine, named devices and ordinary nodes such as /dev/null are refused as well.
TEST(CreateFileTest, NativeMachineOpensNoOtherDevices) {
  auto machine = MakeNativeMachine();
  for (const char* path : {"\\\\.\\NerovFilterS", "\\\\.\\PhysicalDrive0", "/dev/null"}) {
    EXPECT_EQ(Open(machine->kernel(), path), kInvalidHandle) << path;
  }
}

// A regular file of disk-like size under the node's name is refused: the node has to be a block
// device.
TEST(CreateFileTest, NodeMustBeABlockDevice) {
  SysfsTree tree;
  tree.AddScsiDisk({.name = "sdb"});
  TempFolder dev;
  WriteFile(dev.path() / "sdb", std::string(4096, '\0'));
  LinuxKernel kernel(tree.root(), dev.path());
  EXPECT_EQ(Open(kernel, PathOf("sdb").c_str()), kInvalidHandle);
}

// A failed open keeps the system's reason and the node it concerns, so that a
// program can tell "no such disk" from "not allowed" or "not a disk".
TEST(CreateFileTest, AFailedOpenKeepsTheReason) {
  SysfsTree tree;
  tree.AddScsiDisk({.name = "sdb"});
  tree.AddScsiDisk({.name = "sdc"});
  TempFolder dev;
  WriteFile(dev.path() / "sdc", std::string(512, '\0'));  // not a block device
  LinuxKernel kernel(tree.root(), dev.path());
  struct Case {
    std::string path;
    int code;
    std::string subject;
  };
  // A listed disk with no node gives ENOENT naming the node path. A regular file gives ENOTBLK
  // naming the node. A disk sysfs does not list gives ENOENT naming the whole interface path.
  // Describe joins the subject and the strerror text with ": ".
  const Case cases[] = {
      {PathOf("sdb"), ENOENT, (dev.path() / "sdb").string()},  // no node
      {PathOf("sdc"), ENOTBLK, (dev.path() / "sdc").string()},
      {PathOf("sdd"), ENOENT, PathOf("sdd")},  // no such interface
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Clearing first means the reason read afterwards is the one this open left.
    ClearLastOsError();
    EXPECT_EQ(Open(kernel, c.path.c_str()), kInvalidHandle);
    EXPECT_EQ(LastOsError().kind, OsError::Kind::kErrno);
    EXPECT_EQ(LastOsError().code, c.code);
    EXPECT_EQ(LastOsError().subject, c.subject);
    EXPECT_EQ(Describe(LastOsError()), c.subject + ": " + std::strerror(c.code));
  }
}

// The generic node goes first (the kernel filters no command sent through it
// read-write); the block node is the fallback. A character device of the
// system stands in for the sg node: it opens like one.
class GenericNodeTest : public ::testing::Test {
 protected:
  // Creating a character device node usually needs privilege, so the fixture skips when mknod
  // fails; the number 1:3 is what AddGenericNode is given to match.
  void SetUp() override {
    if (::mknod((dev_.path() / "sg1").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
      GTEST_SKIP() << "cannot make a character device node: " << std::strerror(errno);
    }
  }

  // A pass-through request that fails on any node but a SCSI device's, so
  // that its reason names the node the handle is open on.
  std::string NodeThePassThroughNames(LinuxKernel& kernel, Handle handle) {
    // A zeroed pass-through header is followed by a 32-byte sense area whose offset and length the
    // header records. The request carries a 6-byte command and no data, and must fail; the
    // failure's subject is the node path behind the handle.
    struct Record {
      ScsiPassThroughDirect spt;
      std::uint8_t sense[32];
    } record{};
    record.spt.Length = sizeof record.spt;
    record.spt.CdbLength = 6;
    record.spt.SenseInfoLength = sizeof record.sense;
    record.spt.SenseInfoOffset = offsetof(Record, sense);
    record.spt.TimeOutValue = 2;
    ClearLastOsError();
    EXPECT_FALSE(kernel.DeviceIoControl(handle, kIoctlScsiPassThroughDirect, &record, sizeof record,
                                        &record, sizeof record, nullptr, nullptr));
    return LastOsError().subject;
  }

  SysfsTree tree_;
  TempFolder dev_;
};

// Sysfs gives sg1 the device number the node has, and no block node exists, so a successful open
// can only be on sg1. The pass-through failure naming sg1 confirms it.
TEST_F(GenericNodeTest, OpensTheDisksGenericNodeRatherThanItsBlockNode) {
  tree_.AddScsiDisk({.name = "sdb", .dev = "8:16"});
  tree_.AddGenericNode("sdb", "sg1", "1:3");
  // No block node at all: only the generic one can have opened.
  LinuxKernel kernel(tree_.root(), dev_.path());
  Handle handle = Open(kernel, PathOf("sdb").c_str());
  ASSERT_NE(handle, kInvalidHandle) << Describe(LastOsError());
  EXPECT_EQ(NodeThePassThroughNames(kernel, handle), (dev_.path() / "sg1").string());
  EXPECT_TRUE(kernel.CloseHandle(handle));
}

// sdb's sg1 is listed as 21:1 while the node the fixture made is 1:3, so its ENODEV naming sg1 is
// the reason reported. sdc's sg2 is missing and so is its block node, and the block node's ENOENT
// is reported.
TEST_F(GenericNodeTest, AFailedOpenNamesTheGenericNode) {
  tree_.AddScsiDisk({.name = "sdb", .dev = "8:16"});
  tree_.AddScsiDisk({.name = "sdc", .dev = "8:32"});
  // sdb's generic node is not the device sysfs gives; sdc's is missing.
  tree_.AddGenericNode("sdb", "sg1", "21:1");
  tree_.AddGenericNode("sdc", "sg2", "21:2");
  LinuxKernel kernel(tree_.root(), dev_.path());
  ClearLastOsError();
  EXPECT_EQ(Open(kernel, PathOf("sdb").c_str()), kInvalidHandle);
  EXPECT_EQ(LastOsError().code, ENODEV);
  EXPECT_EQ(LastOsError().subject, (dev_.path() / "sg1").string());
  // Neither node exists: the block node is the one named.
  ClearLastOsError();
  EXPECT_EQ(Open(kernel, PathOf("sdc").c_str()), kInvalidHandle);
  EXPECT_EQ(LastOsError().code, ENOENT);
  EXPECT_EQ(LastOsError().subject, (dev_.path() / "sdc").string());
}

// Handles never opened, whether zero, the invalid value, a small multiple of four or a large
// number, fail every request. The byte count is set to 0, not left at 99.
TEST(KernelTest, RequestsOnHandlesThatAreNotOpenFail) {
  SysfsTree tree;
  LinuxKernel kernel(tree.root(), "/dev");
  std::uint8_t out[64];
  for (Handle handle : {Handle{0}, kInvalidHandle, Handle{4}, Handle{0x40000000}}) {
    std::uint32_t returned = 99;
    EXPECT_FALSE(kernel.DeviceIoControl(handle, kIoctlDiskGetDriveLayout, nullptr, 0, out,
                                        sizeof out, &returned, nullptr))
        << handle;
    EXPECT_EQ(returned, 0u);
    EXPECT_FALSE(kernel.CloseHandle(handle)) << handle;
  }
}

// Each zero-byte request gives its own non-null block. A 64 KiB block is writable to its last
// byte, and freeing null is accepted.
TEST(KernelTest, HeapGivesBlocksEvenForZeroBytes) {
  SysfsTree tree;
  LinuxKernel kernel(tree.root(), "/dev");
  void* empty = kernel.HeapAlloc(0);
  void* other = kernel.HeapAlloc(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_NE(empty, other);
  auto* block = static_cast<std::uint8_t*>(kernel.HeapAlloc(65536));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5A, 65536);
  EXPECT_EQ(block[65535], 0x5A);
  kernel.HeapFree(block);
  kernel.HeapFree(other);
  kernel.HeapFree(empty);
  kernel.HeapFree(nullptr);
}

// A real block device under a disk's name: a node for loop device 0, which
// takes no SCSI commands but opens like a disk. Making the node needs root.
class DeviceNodeTest : public ::testing::Test {
 protected:
  static constexpr unsigned kMajor = 7, kMinor = 0;

  // Either making the node or opening it may fail, for lack of privilege or of the loop device,
  // and either failure skips the test. O_NONBLOCK keeps this probe from waiting on the device.
  void SetUp() override {
    const auto node = dev_.path() / "sdb";
    if (::mknod(node.c_str(), S_IFBLK | 0600, makedev(kMajor, kMinor)) != 0) {
      GTEST_SKIP() << "cannot make a block device node: " << std::strerror(errno);
    }
    int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "loop device 0 does not open: " << std::strerror(errno);
    ::close(fd);
  }

  SysfsTree tree_;
  TempFolder dev_;
};

// Handles are positive multiples of four that survive a round trip through a 32-bit integer. Two
// opens of one disk get distinct handles, and a second close of the same handle fails. The next
// open reuses the freed value, so third equals first.
TEST_F(DeviceNodeTest, HandlesAreSmallMultiplesOfFourAndComeBackAfterClose) {
  tree_.AddScsiDisk({.name = "sdb", .dev = "7:0"});
  LinuxKernel kernel(tree_.root(), dev_.path());
  const std::string path = PathOf("sdb");

  Handle first = Open(kernel, path.c_str());
  Handle second = Open(kernel, path.c_str());
  for (Handle h : {first, second}) {
    ASSERT_NE(h, kInvalidHandle);
    EXPECT_GT(h, 0);
    EXPECT_EQ(h % 4, 0);
    // The library's exports carry handles as 32-bit integers.
    EXPECT_EQ(static_cast<Handle>(static_cast<std::int32_t>(h)), h);
  }
  EXPECT_NE(first, second);

  EXPECT_TRUE(kernel.CloseHandle(first));
  EXPECT_FALSE(kernel.CloseHandle(first));
  Handle third = Open(kernel, path.c_str());
  EXPECT_EQ(third, first);
  EXPECT_TRUE(kernel.CloseHandle(second));
  EXPECT_TRUE(kernel.CloseHandle(third));
}

// Sysfs lists 8:16 but the node is 7:0; that mismatch alone refuses the open.
TEST_F(DeviceNodeTest, NodeMustBeTheDeviceSysfsDescribes) {
  tree_.AddScsiDisk({.name = "sdb", .dev = "8:16"});
  LinuxKernel kernel(tree_.root(), dev_.path());
  EXPECT_EQ(Open(kernel, PathOf("sdb").c_str()), kInvalidHandle);
}

// Sysfs counts in 512-byte sectors: partition 1 starts at sector 63, so StartingOffset is 63 × 512
// = 32256, and 63 + 7864257 fills the 7864320-sector disk. One entry fits exactly in 40 bytes and
// two need 72, so each added entry takes 32 bytes.
TEST_F(DeviceNodeTest, DriveLayoutComesFromTheKernelsPartitions) {
  tree_.AddScsiDisk({.name = "sdb", .dev = "7:0", .size = "7864320"});
  tree_.AddPartition("sdb", 1, 63, 7864257);
  LinuxKernel kernel(tree_.root(), dev_.path());
  Handle handle = Open(kernel, PathOf("sdb").c_str());
  ASSERT_NE(handle, kInvalidHandle);

  std::uint8_t out[80] = {};
  std::uint32_t returned = 0;
  ASSERT_TRUE(kernel.DeviceIoControl(handle, kIoctlDiskGetDriveLayout, nullptr, 0, out, 40,
                                     &returned, nullptr));
  EXPECT_EQ(returned, 40u);
  DriveLayoutInformationHeader header;
  std::memcpy(&header, out, sizeof header);
  EXPECT_EQ(header.PartitionCount, 1u);
  PartitionInformation entry;
  std::memcpy(&entry, out + kDriveLayoutHeaderSize, sizeof entry);
  EXPECT_EQ(entry.StartingOffset, 63 * 512);

  // A second partition no longer fits the 40 bytes.
  tree_.AddPartition("sdb", 2, 7864320 - 100, 100);
  returned = 99;
  EXPECT_FALSE(kernel.DeviceIoControl(handle, kIoctlDiskGetDriveLayout, nullptr, 0, out, 40,
                                      &returned, nullptr));
  EXPECT_EQ(returned, 0u);
  EXPECT_TRUE(kernel.DeviceIoControl(handle, kIoctlDiskGetDriveLayout, nullptr, 0, out, 72,
                                     &returned, nullptr));
  EXPECT_EQ(returned, 72u);
  kernel.CloseHandle(handle);
}

// The open succeeded on 7:0. Once sysfs lists 8:16 for sdb, the name no longer describes the
// opened device, and the layout request must fail.
TEST_F(DeviceNodeTest, LayoutOfANameThatPassedToAnotherDiskFails) {
  const auto block = tree_.AddScsiDisk({.name = "sdb", .dev = "7:0", .size = "100"});
  LinuxKernel kernel(tree_.root(), dev_.path());
  Handle handle = Open(kernel, PathOf("sdb").c_str());
  ASSERT_NE(handle, kInvalidHandle);
  WriteFile(block / "dev", "8:16\n");  // unplugged; another disk took the name

  std::uint8_t out[40];
  std::uint32_t returned = 0;
  EXPECT_FALSE(kernel.DeviceIoControl(handle, kIoctlDiskGetDriveLayout, nullptr, 0, out, sizeof out,
                                      &returned, nullptr));
  kernel.CloseHandle(handle);
}

// The generic node is a plain file rather than the listed 21:1, so the open falls back to the
// block node, which matches 7:0 and opens.
TEST_F(DeviceNodeTest, TheBlockNodeServesWhenTheGenericNodeIsNotTheDevice) {
  tree_.AddScsiDisk({.name = "sdb", .dev = "7:0"});
  tree_.AddGenericNode("sdb", "sg1", "21:1");
  WriteFile(dev_.path() / "sg1", "");  // a plain file under the node's name
  LinuxKernel kernel(tree_.root(), dev_.path());
  Handle handle = Open(kernel, PathOf("sdb").c_str());
  ASSERT_NE(handle, kInvalidHandle) << Describe(LastOsError());
  EXPECT_TRUE(kernel.CloseHandle(handle));
}

TEST_F(DeviceNodeTest, MalformedOrUnservedRequestsFail) {
  tree_.AddScsiDisk({.name = "sdb", .dev = "7:0", .size = "100"});
  LinuxKernel kernel(tree_.root(), dev_.path());
  Handle handle = Open(kernel, PathOf("sdb").c_str());
  ASSERT_NE(handle, kInvalidHandle);

  // Every case must fail and report 0 bytes. The cases are a pass-through to a loop device, an
  // unknown code, a rescan, an overlapped request, a null output or input buffer with a nonzero
  // size, and a record of 8 bytes.
  struct Record {
    ScsiPassThroughDirect spt;
    std::uint8_t sense[32];
  } record{};
  record.spt.Length = sizeof record.spt;
  record.spt.CdbLength = 6;  // TEST UNIT READY
  record.spt.SenseInfoLength = sizeof record.sense;
  record.spt.SenseInfoOffset = offsetof(Record, sense);
  record.spt.DataIn = kScsiIoctlDataIn;
  record.spt.TimeOutValue = 2;
  // Preset so the last check can tell whether a failed request wrote any status back.
  record.spt.ScsiStatus = 0xEE;
  std::uint8_t layout[40];
  // Only the address is used: a non-null overlapped pointer is what that case passes.
  int overlapped = 0;

  struct Case {
    const char* name;
    std::uint32_t code;
    void* in;
    std::uint32_t in_size;
    void* out;
    std::uint32_t out_size;
    void* overlapped;
  } cases[] = {
      // A well-formed request to a device that takes no SCSI commands.
      {"loop device", kIoctlScsiPassThroughDirect, &record, sizeof record, &record, sizeof record,
       nullptr},
      {"unknown code", 0x2D1400, nullptr, 0, layout, sizeof layout, nullptr},
      {"rescan", kIoctlScsiRescanBus, nullptr, 0, nullptr, 0, nullptr},
      {"overlapped", kIoctlDiskGetDriveLayout, nullptr, 0, layout, sizeof layout, &overlapped},
      {"no output buffer", kIoctlDiskGetDriveLayout, nullptr, 0, nullptr, sizeof layout, nullptr},
      {"no input buffer", kIoctlScsiPassThroughDirect, nullptr, sizeof record, &record,
       sizeof record, nullptr},
      {"record too short", kIoctlScsiPassThrough, &record, 8, &record, 8, nullptr},
  };
  for (const Case& c : cases) {
    // Preset to 99 so a call that leaves the count untouched is caught.
    std::uint32_t returned = 99;
    ClearLastOsError();
    EXPECT_FALSE(kernel.DeviceIoControl(handle, c.code, c.in, c.in_size, c.out, c.out_size,
                                        &returned, c.overlapped))
        << c.name;
    EXPECT_EQ(returned, 0u) << c.name;
    // A rescan returns no bytes whether it ran or not: only the reason tells.
    if (c.code == kIoctlScsiRescanBus) {
      EXPECT_TRUE(LastOsError()) << c.name;
    }
  }
  EXPECT_EQ(record.spt.ScsiStatus, 0xEE);  // no status made up for a failed request
  kernel.CloseHandle(handle);
}

}  // namespace
}  // namespace platform
