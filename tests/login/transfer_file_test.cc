// LoadTransferFile: the reply of a library read, taken from the file the
// library leaves on drive C:.
#include "transfer_file.h"

#include <gtest/gtest.h>

#include "login_fixture.h"
#include "program_state.h"

namespace {

using login_testing::LoginTest;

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

}  // namespace
