// xferlink.dll's driver exports on the real machine the Windows builds run on
// (Wine in CI): no maker's filter driver there, and no maker's volumes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "support/xferlink_library.h"

namespace {

class RealMachineTest : public ::testing::Test {
 protected:
  RealMachineTest() : previous_(platform::Install(platform::MakeNativeMachine())) {}
  ~RealMachineTest() override { platform::Install(previous_); }

  std::shared_ptr<platform::Machine> previous_;
};

TEST_F(RealMachineTest, SetConfigurationFindsNoFilterDriver) {
  testing_support::XferlinkLibrary lib;
  EXPECT_EQ(lib.SetConfiguration(), 0);
}

TEST_F(RealMachineTest, GetDriverNameFindsNoMakersVolume) {
  // What the machine itself says of its letters, c to y.
  std::string makers;
  for (char letter = 'c'; letter <= 'y'; ++letter) {
    char mount_point[] = {letter, ':', '\\', '\0'};
    char name[1024] = {};
    if (platform::GetVolumeNameForVolumeMountPointA(mount_point, name, sizeof name)) {
      std::printf("%s %s\n", mount_point, name);
      if (std::strncmp(name, "\\\\?\\Volume{4ea", 14) == 0) makers += letter;
    }
  }
  ASSERT_EQ(makers, "") << "this machine has a volume of the maker's family";

  const char kDump[] = "C:\\xferlink.bin";
  platform::CFile* file = platform::FOpen(kDump, "wb");
  ASSERT_NE(file, nullptr);
  platform::FWrite("previous", 8, file);
  platform::FClose(file);

  testing_support::XferlinkLibrary lib;
  EXPECT_EQ(lib.GetDriverName(), 0);

  char back[16] = {};
  file = platform::FOpen(kDump, "rb");
  ASSERT_NE(file, nullptr);
  std::size_t n = platform::FRead(back, sizeof back, file);
  platform::FClose(file);
  EXPECT_EQ(std::string(back, n), "previous");  // left as it was
  platform::RemoveFile(kDump);
}

}  // namespace
