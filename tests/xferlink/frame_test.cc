/*
 * Tests how the library finds disks and sends SCSI requests, using a simulated machine described
 * by a JSON world document. GetDiskHandle is checked for how it enumerates interfaces and writes
 * the path trace, and TEST UNIT READY for the request it builds and the result it returns. Inquiry
 * is checked for the layout size it returns, and direct requests for the dump file they write.
 * DumpTest calls SendDirectRequest directly, turning an export handle back with FromExport. Every
 * other test goes through XferlinkLibrary as a host would. Faults are injected with AddFault rules
 * keyed by the operation they fail.
 */
#include "frame.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "support/sim_fixture.h"
#include "support/xferlink_library.h"

namespace {

using testing_support::DiskPath;
using testing_support::FlashPath;
using testing_support::SimWorld;
using testing_support::ThreeDiskWorld;
using testing_support::XferlinkLibrary;

// In ThreeDiskWorld, interface 2 is the flash disk and index 3 finds none.
class FrameTest : public ::testing::Test {
 protected:
  explicit FrameTest(nlohmann::json document = ThreeDiskWorld()) : world_(document) {}
  SimWorld world_;
  XferlinkLibrary lib_;
};

// --- finding a disk -------------------------------------------------------------

TEST_F(FrameTest, OpensTheNthPresentInterfaceAndTracesItsPath) {
  int32_t handle = lib_.GetDiskHandle(2);
  ASSERT_NE(handle, 0);
  // The trace file holds the opened interface's path followed by CRLF.
  EXPECT_EQ(world_.DriveCFile("xferlink.txt"), FlashPath() + "\r\n");
  EXPECT_EQ(lib_.TestUnitReady(handle), 1);
  EXPECT_EQ(world_.Trace().back()["disk"], "flash");
  EXPECT_TRUE(platform::CloseHandle(handle));
  EXPECT_EQ(world_->open_handles(), 0u);  // only the host's handle was left open
}

TEST_F(FrameTest, IndexBeyondTheLastDiskGivesNothing) {
  // Out-of-range and negative indexes give 0 and an empty trace file. No request is sent and no
  // handle is left open.
  for (int32_t index : {3, 25, 1000, -1, INT_MIN}) {
    EXPECT_EQ(lib_.GetDiskHandle(index), 0) << index;
    EXPECT_EQ(world_.DriveCFile("xferlink.txt"), "") << index;
  }
  EXPECT_TRUE(world_.Trace().empty());
  EXPECT_EQ(world_->open_handles(), 0u);
}

TEST_F(FrameTest, EachCallEmptiesTheTraceFirst) {
  ASSERT_NE(lib_.GetDiskHandle(0), 0);
  EXPECT_EQ(world_.DriveCFile("xferlink.txt"), DiskPath(0) + "\r\n");
  // Index 7 fails, and the path line from the call before does not survive it.
  EXPECT_EQ(lib_.GetDiskHandle(7), 0);
  EXPECT_EQ(world_.DriveCFile("xferlink.txt"), "");
}

// path_line says whether the path reaches the trace file before the failure. Only the open, the
// last step, fails after the path is written.
struct DiscoveryFault {
  const char* name;
  const char* rule;
  bool path_line;
};

class DiscoveryFaultTest : public FrameTest,
                           public ::testing::WithParamInterface<DiscoveryFault> {};

// Each rule fails one call, so the second GetDiskHandle finds the flash disk again.
TEST_P(DiscoveryFaultTest, FailsCleanly) {
  world_.AddFault(nlohmann::json::parse(GetParam().rule));
  EXPECT_EQ(lib_.GetDiskHandle(2), 0);
  EXPECT_EQ(world_.DriveCFile("xferlink.txt"), GetParam().path_line ? FlashPath() + "\r\n" : "");
  EXPECT_EQ(world_->open_handles(), 0u);  // the set is destroyed on every path
  EXPECT_NE(lib_.GetDiskHandle(2), 0);    // and the next call is unaffected
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DiscoveryFaultTest,
    ::testing::Values(
        DiscoveryFault{"ClassDevs", R"({"op": "SetupDiGetClassDevsA", "when": "once"})", false},
        DiscoveryFault{"Enumerate", R"({"op": "SetupDiEnumDeviceInterfaces", "when": "once"})",
                       false},
        // The first detail call only asks for the size; the second reads it.
        DiscoveryFault{"DetailRead",
                       R"({"op": "SetupDiGetDeviceInterfaceDetailA", "from": 2, "count": 1})",
                       false},
        DiscoveryFault{"DetailSizeQuery",
                       R"({"op": "SetupDiGetDeviceInterfaceDetailA", "when": "once"})", false},
        DiscoveryFault{"DetailBlock", R"({"op": "HeapAlloc", "when": "once"})", false},
        DiscoveryFault{"Open", R"({"op": "CreateFileA", "when": "once"})", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameTest, DiskHeldByAnotherProgramLeavesOnlyThePath) {
  // A held disk fails only at the open, after its path has been traced.
  world_->disk("flash")->set_held(true);
  EXPECT_EQ(lib_.GetDiskHandle(2), 0);
  EXPECT_EQ(world_.DriveCFile("xferlink.txt"), FlashPath() + "\r\n");
}

TEST_F(FrameTest, UnwritableTraceFileLosesTheLineNotTheHandle) {
  // With the trace file unopenable, a handle is still returned and no trace file appears.
  world_.AddFault({{"op", "FOpen"}, {"target", "C:\\xferlink.txt"}});
  EXPECT_NE(lib_.GetDiskHandle(2), 0);
  EXPECT_FALSE(world_.DriveCFile("xferlink.txt"));
}

// --- TEST UNIT READY ---------------------------------------------------------------

TEST_F(FrameTest, TestUnitReadySendsAZeroCdbOfTenBytesWithoutDataAndASenseAreaAfterTheRecord) {
  // The recorded request has all 32 characters of its CDB field '0', with 10 bytes used. data_in
  // is 1, length 0 and timeout 150. It is addressed to path 0, target 1, lun 0, with 8 sense
  // bytes.
  int32_t handle = lib_.GetDiskHandle(2);
  ASSERT_EQ(lib_.TestUnitReady(handle), 1);
  auto trace = world_.Trace();
  ASSERT_EQ(trace.size(), 1u);
  const auto& r = trace[0];
  EXPECT_EQ(r["cdb"], std::string(32, '0'));
  EXPECT_EQ(r["cdb_length"], 10);
  EXPECT_EQ(r["data_in"], 1);
  EXPECT_EQ(r["length"], 0);
  EXPECT_EQ(r["timeout"], 150);
  EXPECT_EQ(r["path_id"], 0);
  EXPECT_EQ(r["target_id"], 1);
  EXPECT_EQ(r["lun"], 0);
  EXPECT_EQ(r["sense_length"], 8);
  // The sense area follows the structure and its filler: 44 + 4 on 32-bit
  // builds, where the structure has its classic size.
  EXPECT_EQ(r["sense_offset"], sizeof(void*) == 4 ? 48 : 60);
}

TEST_F(FrameTest, TestUnitReadyIsZeroWhenNotGoodOrNotSent) {
  // Handles 0 and -1 give 0. The test then injects a status of 2 with no medium, a status of 8 and
  // a timeout, each once, and every one gives 0. The final call shows the drive answers 1 again.
  EXPECT_EQ(lib_.TestUnitReady(0), 0);
  EXPECT_EQ(lib_.TestUnitReady(-1), 0);
  int32_t handle = lib_.GetDiskHandle(2);
  world_->disk("flash")->set_medium(false);
  EXPECT_EQ(lib_.TestUnitReady(handle), 0);  // CHECK CONDITION, yet the request succeeded
  EXPECT_EQ(world_.Trace().back()["status"], 2);
  world_->disk("flash")->set_medium(true);
  world_.AddFault({{"op", "DeviceIoControl"}, {"status", 8}, {"when", "once"}});  // BUSY
  EXPECT_EQ(lib_.TestUnitReady(handle), 0);
  world_.AddFault({{"op", "DeviceIoControl"}, {"timeout", true}, {"when", "once"}});
  EXPECT_EQ(lib_.TestUnitReady(handle), 0);
  EXPECT_EQ(lib_.TestUnitReady(handle), 1);
}

TEST_F(FrameTest, RefusedWorkingBufferFailsTheCallNotTheHost) {
  int32_t handle = lib_.GetDiskHandle(2);
  // The refused allocation comes before any request, so only that call fails.
  world_.AddFault({{"op", "HeapAlloc"}, {"when", "once"}});
  EXPECT_EQ(lib_.TestUnitReady(handle), 0);
  EXPECT_TRUE(world_.Trace().empty());  // nothing was sent
  EXPECT_EQ(lib_.TestUnitReady(handle), 1);
}

// --- drive layout -------------------------------------------------------------------

class InquiryTest : public FrameTest {
 protected:
  // hdd1 gets four partitions, a layout the test expects Inquiry to reject.
  static nlohmann::json World() {
    auto document = ThreeDiskWorld();
    document["disks"]["hdd1"]["partitions"] = 4;
    return document;
  }
  InquiryTest() : FrameTest(World()) {}
};

TEST_F(InquiryTest, ReturnsTheLayoutSizeOnlyWhenItFits) {
  // 40 is the layout size returned for disk 0. A layout that does not fit and handle 0 both give
  // 0.
  EXPECT_EQ(lib_.Inquiry(lib_.GetDiskHandle(0)), 40);
  EXPECT_EQ(lib_.Inquiry(lib_.GetDiskHandle(1)), 0);
  EXPECT_EQ(lib_.Inquiry(0), 0);
  EXPECT_FALSE(world_.DriveCFile("xferlink.bin"));  // nothing is dumped
}

// --- the dump file ---------------------------------------------------------------------

class DumpTest : public FrameTest {
 protected:
  // READ(10) of one block into a buffer of the host's, dumped on success.
  int ReadBlock(int32_t handle, std::uint32_t lba) {
    // The block is zeroed so a stale value cannot pass for data read.
    block_.assign(512, 0);
    xferlink::DirectRequest request;
    // READ(10): the LBA goes big-endian into bytes 2 to 5, so lba 1 gives 00 00 00 01. A transfer
    // of one block goes in byte 8.
    std::uint8_t cdb[10] = {0x28,
                            0,
                            std::uint8_t(lba >> 24),
                            std::uint8_t(lba >> 16),
                            std::uint8_t(lba >> 8),
                            std::uint8_t(lba),
                            0,
                            0,
                            1,
                            0};
    std::memcpy(request.cdb, cdb, sizeof cdb);
    request.length = 512;
    request.buffer = block_.data();
    request.dump = true;
    // FromExport turns the handle the export returned back into the one SendDirectRequest takes.
    // The result is 1 on success and 0 on failure.
    return xferlink::SendDirectRequest(xferlink::FromExport(handle), request);
  }
  void FillBlock(std::uint32_t lba, std::uint8_t value) {
    std::vector<std::uint8_t> data(512, value);
    // Writes the block straight into the flash disk, not through the library.
    ASSERT_TRUE(world_->disk("flash")->WriteBlocks(lba, 1, data.data()));
  }
  std::vector<std::uint8_t> block_;
};

TEST_F(DumpTest, SuccessReplacesTheDumpAndFailureLeavesIt) {
  int32_t handle = lib_.GetDiskHandle(2);
  FillBlock(1, 0x11);
  world_.WriteDriveCFile("xferlink.bin", std::string(2000, 'x'));  // longer than a block
  // The 2000-byte dump becomes exactly 512 bytes, so the file is replaced rather than overwritten
  // in place.
  ASSERT_EQ(ReadBlock(handle, 1), 1);
  EXPECT_EQ(world_.DriveCFile("xferlink.bin"), std::string(512, '\x11'));

  world_.AddFault({{"op", "DeviceIoControl"}, {"status", 2}, {"when", "once"}});
  // A status of 2, a failed request and an LBA past the disk each give 0 and keep the earlier
  // dump.
  EXPECT_EQ(ReadBlock(handle, 1), 0);
  world_.AddFault({{"op", "DeviceIoControl"}, {"when", "once"}});
  EXPECT_EQ(ReadBlock(handle, 1), 0);
  EXPECT_EQ(ReadBlock(handle, 200000), 0);  // beyond the disk
  EXPECT_EQ(world_.DriveCFile("xferlink.bin"), std::string(512, '\x11'));
}

TEST_F(DumpTest, DumpsTheBytesTheDriverReportsMoved) {
  int32_t handle = lib_.GetDiskHandle(2);
  FillBlock(0, 0x5A);
  world_.AddFault({{"op", "DeviceIoControl"}, {"moved", 100}, {"when", "once"}});
  // The dump's length follows the byte count the driver reports, 100 here, not the 512 requested.
  ASSERT_EQ(ReadBlock(handle, 0), 1);
  EXPECT_EQ(world_.DriveCFile("xferlink.bin"), std::string(100, '\x5A'));
}

TEST_F(DumpTest, ADumpThatCannotBeWrittenFailsTheCommandAndLeavesNoPartialFile) {
  // The host reads its reply from the dump, so a dump that is missing, cut
  // short or stale must not come with a success.
  int32_t handle = lib_.GetDiskHandle(2);
  FillBlock(0, 0x5A);
  struct Case {
    const char* op;
    const char* target;
  };
  // Each case fails one step of writing the dump, once, and the command must then return 0.
  for (Case c : {Case{"FOpen", "C:\\xferlink.bin"}, Case{"FWrite", ""}, Case{"FClose", ""}}) {
    SCOPED_TRACE(c.op);
    world_.WriteDriveCFile("xferlink.bin", std::string(512, 'o'));  // an older reply
    nlohmann::json rule = {{"op", c.op}, {"when", "once"}};
    if (*c.target != '\0') rule["target"] = c.target;
    world_.AddFault(rule);
    EXPECT_EQ(ReadBlock(handle, 0), 0);
    auto left = world_.DriveCFile("xferlink.bin");
    // A file that could not be opened is untouched; one that was opened and
    // could not be written is gone, not left half written.
    if (std::string(c.op) == "FOpen") {
      EXPECT_EQ(left, std::string(512, 'o'));
    } else {
      EXPECT_FALSE(left);
    }
    ASSERT_EQ(ReadBlock(handle, 0), 1);  // the drive takes writes again
    EXPECT_EQ(world_.DriveCFile("xferlink.bin"), std::string(512, '\x5A'));
  }
}

// --- Address and the library's names -----------------------------------------------------

TEST_F(FrameTest, AddressReturnsItsArgument) {
  // Address returns its argument unchanged across the full 32-bit range, extremes included.
  for (int32_t value : {-1, 0, 1, INT_MIN, INT_MAX, 0x1234ABCD}) {
    EXPECT_EQ(lib_.Address(value), value);
  }
}

TEST(LibraryLoadingTest, AbsentLibraryCannotBeLoaded) {
  auto document = ThreeDiskWorld();
  // The absent name differs in case from the one loaded, yet loading fails, so the lookup here
  // ignores case. XferlinkLibrary's constructor then throws.
  document["absent_libraries"] = {"XferLink.dll"};
  SimWorld world(document);
  EXPECT_EQ(platform::LoadLibraryA("xferlink.dll"), nullptr);
  EXPECT_THROW(XferlinkLibrary(), std::runtime_error);
}

TEST(LibraryLoadingTest, LoadedLibrarySharesTheHostsMachine) {
  SimWorld world(ThreeDiskWorld());
  XferlinkLibrary lib;
  int32_t handle = lib.GetDiskHandle(2);
  ASSERT_NE(handle, 0);
  // A handle the library opened is one of the host's: the host closes it.
  EXPECT_EQ(world->open_handles(), 1u);
  EXPECT_TRUE(platform::CloseHandle(handle));
  // Once the host has closed the handle, TestUnitReady on it gives 0. An export name that does not
  // exist gives null.
  EXPECT_EQ(lib.TestUnitReady(handle), 0);
  EXPECT_EQ(platform::GetProcAddress(platform::LoadLibraryA("xferlink.dll"), "fnDskcmd_Nothing"),
            nullptr);
}

}  // namespace
