/*
 * Tests how a version record maps to a name and to the code kept in giOsVersion, that
 * UsesLibraryPath depends only on that code, how DetectWindowsVersion takes the record from the
 * simulated machine or falls back when the call fails, and how GetVersionExA checks the size
 * field.
 */
#include "windows_version.h"

#include <gtest/gtest.h>

#include <cstring>

#include "library_path.h"
#include "login_fixture.h"
#include "program_state.h"

namespace {

using login_testing::LoginTest;

// The size field is set to the record's own size, as GetVersionExA requires; every field not
// passed in stays zero.
platform::OsVersionInfoA Record(std::uint32_t platform_id, std::uint32_t major,
                                std::uint32_t minor) {
  platform::OsVersionInfoA info{};
  info.dwOSVersionInfoSize = sizeof info;
  info.dwPlatformId = platform_id;
  info.dwMajorVersion = major;
  info.dwMinorVersion = minor;
  return info;
}

// Tests that change the program's state directly; it is reset afterwards
// however the test ends.
class ProgramStateTest : public ::testing::Test {
 protected:
  // Reset in the destructor, so even a failed assertion leaves Program() clean for the next test.
  ~ProgramStateTest() override { lockpad::ResetProgramState(); }
};

using WindowsVersionNameTest = ProgramStateTest;
using UsesLibraryPathTest = ProgramStateTest;

TEST_F(WindowsVersionNameTest, FirstMatchingRowWins) {
  struct Case {
    std::uint32_t platform_id, major, minor;
    const char* name;
    std::int16_t code;
  };
  // Platform 1 gives 95 except for 4.10, which is 98; platform 2 gives NT 4.0 for major 4, 2000
  // for 5.0 and XP otherwise, 3.51 and 6.1 included; any other platform gives Win32s with code 0.
  for (const Case& c : {
           Case{1, 4, 0, "Windows 95", 95},
           Case{1, 4, 10, "Windows 98", 98},
           Case{1, 4, 90, "Windows 95", 95},  // Windows ME
           Case{1, 5, 10, "Windows 95", 95},
           Case{2, 4, 0, "Windows NT 4.0", 4},
           Case{2, 4, 10, "Windows NT 4.0", 4},
           Case{2, 5, 0, "Windows NT 2000", 2000},
           Case{2, 5, 1, "Windows XP", 2002},
           Case{2, 5, 2, "Windows XP", 2002},
           Case{2, 6, 1, "Windows XP", 2002},
           Case{2, 3, 51, "Windows XP", 2002},
           Case{0, 3, 11, "Win32s", 0},
           Case{3, 5, 1, "Win32s", 0},
       }) {
    // Preset to a value no row gives, so each case shows the call wrote the code.
    lockpad::Program().giOsVersion = 1234;
    EXPECT_EQ(lockpad::WindowsVersionName(Record(c.platform_id, c.major, c.minor)), c.name)
        << c.platform_id << " " << c.major << "." << c.minor;
    EXPECT_EQ(lockpad::Program().giOsVersion, c.code)
        << c.platform_id << " " << c.major << "." << c.minor;
  }
}

TEST_F(UsesLibraryPathTest, OnlyWindows2000AndXp) {
  for (std::int16_t code : {2000, 2002}) {
    lockpad::Program().giOsVersion = code;
    EXPECT_TRUE(lockpad::UsesLibraryPath()) << code;
  }
  // Only the exact codes 2000 and 2002 count; neighbouring and negative codes do not.
  for (std::int16_t code : {0, 4, 95, 98, 1998, 2001, 2003, -2000}) {
    lockpad::Program().giOsVersion = code;
    EXPECT_FALSE(lockpad::UsesLibraryPath()) << code;
  }
}

class DetectWindowsVersionTest : public LoginTest {
 protected:
  DetectWindowsVersionTest() : LoginTest(World()) {}
  static nlohmann::json World() {
    auto world = testing_support::ThreeDiskWorld();
    // Platform 1 with version 4.10, which the table maps to code 98.
    world["version"] = {{"platform", 1}, {"major", 4}, {"minor", 10}, {"build", 2222}};
    return world;
  }
};

TEST_F(DetectWindowsVersionTest, TakesTheMachinesRecord) {
  lockpad::DetectWindowsVersion();
  EXPECT_EQ(program().giOsVersion, 98);
  EXPECT_FALSE(lockpad::UsesLibraryPath());
}

TEST_F(DetectWindowsVersionTest, AFailedCallLeavesZerosAndTheAspiPath) {
  program().giOsVersion = 2002;
  // The next GetVersionExA fails once; the code goes to 0 over the preset 2002, so the library
  // path is not used.
  world_.AddFault({{"op", "GetVersionExA"}, {"when", "once"}});
  lockpad::DetectWindowsVersion();
  EXPECT_EQ(program().giOsVersion, 0);
  EXPECT_FALSE(lockpad::UsesLibraryPath());
}

TEST_F(LoginTest, AWorldWithoutARecordIsWindowsXp) {
  lockpad::DetectWindowsVersion();
  EXPECT_EQ(program().giOsVersion, 2002);
}

TEST_F(LoginTest, ARecordOfAnotherSizeIsRefused) {
  platform::OsVersionInfoA info{};
  // A size that does not match the record is refused and nothing is written; with the right size
  // the call succeeds and reports build 2600.
  info.dwOSVersionInfoSize = 156;  // OSVERSIONINFOEXA's size, for a record this short
  EXPECT_FALSE(platform::GetVersionExA(&info));
  EXPECT_EQ(info.dwPlatformId, 0u);
  info.dwOSVersionInfoSize = sizeof info;
  EXPECT_TRUE(platform::GetVersionExA(&info));
  EXPECT_EQ(info.dwBuildNumber, 2600u);
}

}  // namespace
