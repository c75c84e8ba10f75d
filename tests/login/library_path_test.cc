// The library path: the found disk opened again by its index and closed,
// and xferlink bound by its file name at the first call of each export.
#include "library_path.h"

#include <gtest/gtest.h>

#include "login_fixture.h"
#include "program_state.h"
#include "runtime_error.h"
#include "windows_version.h"
#include "xferlink.h"

namespace {

using login_testing::LoginTest;
using testing_support::FlashPath;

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
