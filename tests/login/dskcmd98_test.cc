#include "dskcmd98.h"

#include <gtest/gtest.h>

#include "login_fixture.h"
#include "xferlink.h"

namespace {

using login_testing::LoginTest;
using testing_support::FlashPath;

// --- LoadTransferFile ------------------------------------------------------------------------

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 256) & 0xFF);
  return bytes;
}

TEST_F(LoginTest, LoadTransferFileLoadsTheReplyAndDeletesTheFile) {
  program().gabSector.fill(0xEE);
  std::string reply = Pattern(512);
  world_.WriteDriveCFile("xferlink.bin", reply);
  lockpad::LoadTransferFile();
  EXPECT_FALSE(world_.DriveCFile("xferlink.bin"));
  EXPECT_EQ(std::string(program().gabSector.begin(), program().gabSector.begin() + 512), reply);
  EXPECT_EQ(program().gabSector[512], 0xEE);  // beyond the reply: as it was
}

TEST_F(LoginTest, LoadTransferFileStopsAtTheEndOfTheBuffer) {
  std::string oversized = Pattern(65536 + 4096);
  world_.WriteDriveCFile("xferlink.bin", oversized);
  lockpad::LoadTransferFile();
  EXPECT_EQ(std::string(program().gabSector.begin(), program().gabSector.end()),
            oversized.substr(0, 65536));
  for (auto b : program().gabUnlockReply) ASSERT_EQ(b, 0);
  EXPECT_FALSE(world_.DriveCFile("xferlink.bin"));
}

TEST_F(LoginTest, LoadTransferFileWithoutAFileRaisesAndKeepsTheOldReply) {
  // An older reply in the buffer must not pass for the one that never came.
  program().gabSector[128] = 0xA0;
  EXPECT_THROW(lockpad::LoadTransferFile(), platform::RuntimeError);
  EXPECT_EQ(program().gabSector[128], 0xA0);

  world_.WriteDriveCFile("xferlink.bin", Pattern(512));
  world_.AddFault({{"op", "FOpen"}, {"target", "c:\\xferlink.bin"}, {"when", "once"}});
  EXPECT_THROW(lockpad::LoadTransferFile(), platform::RuntimeError);
  EXPECT_FALSE(world_.DriveCFile("xferlink.bin"));  // deleted all the same
}

TEST_F(LoginTest, AShortTransferFileRaisesAndLeavesNothingOfTheOldReply) {
  // A reply cut short must not be completed by an older one still in the
  // buffer: the older sector's 0xA0 at 128 would read as an accepted password.
  for (std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{128}, std::size_t{511}}) {
    SCOPED_TRACE(size);
    program().gabSector.fill(0xA0);
    std::string reply = Pattern(size);
    world_.WriteDriveCFile("xferlink.bin", reply);
    EXPECT_THROW(lockpad::LoadTransferFile(), platform::RuntimeError);
    EXPECT_FALSE(world_.DriveCFile("xferlink.bin"));
    EXPECT_EQ(std::string(program().gabSector.begin(), program().gabSector.begin() + size), reply);
    for (std::size_t k = size; k < 512; ++k) ASSERT_EQ(program().gabSector[k], 0) << k;
    EXPECT_EQ(program().gabSector[512], 0xA0);  // beyond the sector: as it was
  }
}

// --- opening and closing the disk ------------------------------------------------------------

TEST_F(LoginTest, ReopenOpensTheFoundDiskByIndex) {
  program().giOsVersion = lockpad::kWindowsXp;
  program().giDiskIndex = 2;
  lockpad::ReopenDiskHandle();
  ASSERT_NE(program().glDiskHandle, 0);
  EXPECT_EQ(world_.DriveCFile("xferlink.txt"), FlashPath() + "\r\n");
  EXPECT_EQ(lockpad::xferlink_dll::fnDskcmd_TestUnitReady(program().glDiskHandle), 1);
  EXPECT_EQ(world_.Trace().back()["disk"], "flash");

  std::int32_t handle = program().glDiskHandle;
  lockpad::CloseDiskHandle();
  EXPECT_EQ(world_->open_handles(), 0u);
  EXPECT_EQ(program().glDiskHandle, handle);  // still the mark that a disk was found
}

TEST_F(LoginTest, ReopenWithIndex26ClearsTheHandleAndCallsNothing) {
  program().giOsVersion = lockpad::kWindows2000;
  program().giDiskIndex = 26;
  program().glDiskHandle = 0x1234;
  lockpad::ReopenDiskHandle();
  EXPECT_EQ(program().glDiskHandle, 0);
  EXPECT_FALSE(world_.DriveCFile("xferlink.txt"));
  EXPECT_EQ(world_->open_handles(), 0u);
}

TEST_F(LoginTest, TheAspiPathNeitherOpensNorCloses) {
  // A disk really open under the value, to see that nothing closes it.
  program().giOsVersion = lockpad::kWindowsXp;
  std::int32_t handle = lockpad::xferlink_dll::fnDskcmd_GetDiskHandle(2);
  ASSERT_NE(handle, 0);
  std::remove((world_->drive_c_folder() / "xferlink.txt").string().c_str());

  for (std::int16_t code : {lockpad::kWindows98, lockpad::kWindowsNt4, lockpad::kWin32s}) {
    program().giOsVersion = code;
    program().giDiskIndex = 2;
    program().glDiskHandle = handle;
    lockpad::CloseDiskHandle();
    lockpad::ReopenDiskHandle();
    EXPECT_EQ(program().glDiskHandle, handle) << code;
    EXPECT_EQ(world_->open_handles(), 1u) << code;
    EXPECT_FALSE(world_.DriveCFile("xferlink.txt")) << code;
  }
  platform::CloseHandle(handle);
}

// --- binding xferlink by name ----------------------------------------------------------------

class AbsentLibraryTest : public LoginTest {
 protected:
  AbsentLibraryTest() : LoginTest(World()) {}
  static nlohmann::json World() {
    auto world = testing_support::ThreeDiskWorld();
    world["absent_libraries"] = {"xferlink.dll"};
    return world;
  }
};

TEST_F(AbsentLibraryTest, EveryCallRaisesTheRunTimeError) {
  program().giOsVersion = lockpad::kWindowsXp;
  program().giDiskIndex = 2;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      lockpad::ReopenDiskHandle();
      FAIL() << "no error";
    } catch (const lockpad::NumberedError& error) {
      EXPECT_EQ(error.number(), lockpad::kErrFileNotFound);
      EXPECT_NE(std::string(error.what()).find("xferlink.dll"), std::string::npos);
    }
  }
  EXPECT_THROW(lockpad::xferlink_dll::fnDskcmd_VendorR(1, 0x75, 0, 512), platform::RuntimeError);
  EXPECT_EQ(world_->open_handles(), 0u);
}

TEST_F(LoginTest, AMissingExportRaisesAtItsCallAndBindsLater) {
  world_.AddFault(
      {{"op", "GetProcAddress"}, {"target", "fnDskcmd_GetDiskHandle"}, {"when", "once"}});
  try {
    lockpad::xferlink_dll::fnDskcmd_GetDiskHandle(2);
    FAIL() << "no error";
  } catch (const lockpad::NumberedError& error) {
    EXPECT_EQ(error.number(), lockpad::kErrEntryPoint);
  }
  std::int32_t handle = lockpad::xferlink_dll::fnDskcmd_GetDiskHandle(2);
  EXPECT_NE(handle, 0);
  platform::CloseHandle(handle);
}

TEST_F(LoginTest, ALibraryThatFailsToLoadOnceLoadsAtTheNextCall) {
  world_.AddFault({{"op", "LoadLibraryA"}, {"target", "xferlink.dll"}, {"when", "once"}});
  EXPECT_THROW(lockpad::xferlink_dll::fnDskcmd_GetDiskHandle(2), platform::RuntimeError);
  std::int32_t handle = lockpad::xferlink_dll::fnDskcmd_GetDiskHandle(2);
  EXPECT_NE(handle, 0);
  platform::CloseHandle(handle);
}

// The binding goes through the machine's loader by file name: a stand-in
// library of that name is what gets called.
std::int32_t seen_index = -1;
std::int32_t XFERLINK_CALL StandInGetDiskHandle(std::int32_t index) {
  seen_index = index;
  return 0x5A5A;
}

TEST_F(LoginTest, XferlinkIsBoundByItsFileName) {
  world_->AddLibrary("XferLink.dll",
                     {{"fnDskcmd_GetDiskHandle", reinterpret_cast<void*>(&StandInGetDiskHandle)}});
  program().giOsVersion = lockpad::kWindowsXp;
  program().giDiskIndex = 7;
  lockpad::ReopenDiskHandle();
  EXPECT_EQ(seen_index, 7);
  EXPECT_EQ(program().glDiskHandle, 0x5A5A);
  // Only the entry points called are looked up: this one is absent.
  EXPECT_THROW(lockpad::xferlink_dll::fnDskcmd_TestUnitReady(1), platform::RuntimeError);
}

}  // namespace
