// xfercmd driving the driver and volume exports on the demo world, in-process
// on a copy of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/fat_check.h"
#include "support/sim_fixture.h"
#include "xfercmd.h"

namespace {

using ::testing::HasSubstr;
using testing_support::SimWorld;

// Reads worlds/demo.json under the directory in LOCKPAD_SOURCE_DIR, or under the working directory
// when that variable is unset; a file that cannot be opened leaves the stream empty, and the parse
// then throws.
nlohmann::json DemoWorld() {
  const char* source = std::getenv("LOCKPAD_SOURCE_DIR");
  std::ifstream in(std::string(source != nullptr ? source : ".") + "/worlds/demo.json");
  return nlohmann::json::parse(in);
}

struct Result {
  int status;
  std::string out;
};

// Joins standard output and error output into one string, so each check can match a message
// whichever stream it went to; the status is what xfercmd::Run returned.
Result Xfercmd(std::vector<std::string> args) {
  std::ostringstream out, err;
  int status = xfercmd::Run(args, out, err);
  return {status, out.str() + err.str()};
}

TEST(XfercmdDriverTest, FormatsTheDemoFlashDiskVolumeOnceItIsUnlocked) {
  SimWorld world(DemoWorld());

  auto config = Xfercmd({"setconfig"});
  EXPECT_EQ(config.status, 0) << config.out;
  EXPECT_THAT(config.out, HasSubstr("fnDskcmd_SetConfiguration: 1"));
  auto drivers = Xfercmd({"drivers"});
  EXPECT_EQ(drivers.status, 0) << drivers.out;
  EXPECT_THAT(drivers.out, HasSubstr("letters: g\n"));
  auto rescan = Xfercmd({"rescan"});
  EXPECT_EQ(rescan.status, 0) << rescan.out;
  EXPECT_THAT(rescan.out, HasSubstr("fnDskcmd_ScsiReScan: 0"));

  // The demo's flash disk is locked: its medium takes no writes.
  auto locked = Xfercmd({"format"});
  // Status 1 means the driver call ran and failed; a bad command line gives 2 instead, as the
  // checks at the end of the next test show.
  EXPECT_EQ(locked.status, 1);
  EXPECT_THAT(locked.out, HasSubstr("fnDskcmd_FormatEx: -3"));

  // Login and then unlock must both succeed before the second format; only then is the same
  // command expected to give 0.
  ASSERT_EQ(Xfercmd({"login", "owner", "49555a50755d654f3b523f"}).status, 0);
  ASSERT_EQ(Xfercmd({"unlock"}).status, 0);
  auto formatted = Xfercmd({"format"});
  EXPECT_EQ(formatted.status, 0) << formatted.out;
  EXPECT_THAT(formatted.out, HasSubstr("fnDskcmd_FormatEx: 0"));
  EXPECT_THAT(formatted.out, HasSubstr("g:\\ FAT, label \"NEROVDISK\""));

  // The image is checked only where dosfstools is present; elsewhere the test rests on xfercmd's
  // own output.
  if (testing_support::kHaveDosfstools) {
    // The volume starts where the disk's partition table puts it, at block 63.
    auto volume = testing_support::ExtractBlocks(world->disk("flash")->image_path(), 63, 32768 - 63,
                                                 512, world.folder() / "g.img");
    auto fsck = testing_support::FsckFat(volume);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(testing_support::FatLabel(volume), "NEROVDISK");
  }
}

TEST(XfercmdDriverTest, FormatSelectorOtherThanSevenIsRefused) {
  SimWorld world(DemoWorld());
  auto result = Xfercmd({"format", "3"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.out, HasSubstr("fnDskcmd_FormatEx: -8 (the selector names no volume"));
  // One argument too many, or an argument to a command that takes none, is a bad command line:
  // status 2.
  EXPECT_EQ(Xfercmd({"format", "7", "8"}).status, 2);
  EXPECT_EQ(Xfercmd({"drivers", "x"}).status, 2);
}

}  // namespace
