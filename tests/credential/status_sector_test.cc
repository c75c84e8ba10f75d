// The credential status sector (0x75) as ReadCredentialRecord reads it, on
// both paths: the real simulated controller, and replies framed by hand.
#include <gtest/gtest.h>

#include "credential.h"
#include "credential_fixture.h"

namespace {

using credential_testing::CredentialTest;
using credential_testing::kAspiPath;
using credential_testing::kLibraryPath;
using credential_testing::kUser;
using credential_testing::PathName;
using credential_testing::Sector;

// A reply with a pattern that holds no 0xAA, 0x55 pair, the status byte,
// and the name framed from offset `marker` (0xAA, 0x55, U, the name coded
// with key K, two skipped bytes, K). Offsets past the sector are dropped.
Sector Reply(std::uint8_t status, std::size_t marker = 0, const std::string& coded_name = "",
             std::uint8_t key = 0) {
  Sector reply;
  for (std::size_t i = 0; i < reply.size(); ++i) {
    reply[i] = static_cast<std::uint8_t>((i * 13 + 7) & 0x7F);
  }
  reply[128] = status;
  auto put = [&](std::size_t at, std::uint8_t value) {
    if (at < reply.size()) reply[at] = value;
  };
  if (marker != 0) {
    std::size_t u = coded_name.size();
    put(marker, 0xAA);
    put(marker + 1, 0x55);
    put(marker + 2, static_cast<std::uint8_t>(u));
    for (std::size_t j = 0; j < u; ++j)
      put(marker + 3 + j, static_cast<std::uint8_t>(coded_name[j]));
    put(marker + u + 3, 0x11);  // where a well-formed sector has its second marker
    put(marker + u + 4, 0x22);
    put(marker + u + 5, key);
  }
  return reply;
}

class StatusSectorTest : public CredentialTest {
 protected:
  // What a read must not change unless the table says so.
  void Preset(lockpad::Bool16 has_password, const std::string& name) {
    program().gbHasPassword = has_password;
    program().gsUserName = name;
  }
};

TEST_P(StatusSectorTest, DecodesTheNameThatTheControllerStores) {
  Preset(lockpad::kFalse, "");
  // The controller codes every reply under a fresh key byte.
  for (int read = 0; read < 3; ++read) {
    program().gsUserName = "stale";
    ASSERT_EQ(lockpad::ReadCredentialRecord(), 1);
    EXPECT_EQ(program().gbHasPassword, lockpad::kTrue);
    EXPECT_EQ(program().gsUserName, kUser);
  }
  auto reads = Commands(0x75);
  ASSERT_EQ(reads.size(), 3u);
  for (const auto& read : reads) {
    EXPECT_EQ(read["cdb"].get<std::string>().substr(0, 20), "75000000000000000000");
    EXPECT_EQ(read["direction"], "in");
    EXPECT_EQ(read["length"], 512);
  }
  if (library_path()) {
    EXPECT_FALSE(world_.DriveCFile("xferlink.bin"));  // loaded and deleted
  }
}

TEST_P(StatusSectorTest, NoPasswordWhateverElseTheSectorHolds) {
  Preset(lockpad::kTrue, "kept");
  AnswerStatus(Reply(0xC0, 130, "name"));
  EXPECT_EQ(lockpad::ReadCredentialRecord(), 1);
  EXPECT_EQ(program().gbHasPassword, lockpad::kFalse);
  EXPECT_EQ(program().gsUserName, "kept");
}

TEST_P(StatusSectorTest, StatusZeroIsNoReplyAndChangesNothing) {
  for (auto has_password : {lockpad::kTrue, lockpad::kFalse}) {
    Preset(has_password, "kept");
    AnswerStatus(Reply(0x00, 130, "name"));
    EXPECT_EQ(lockpad::ReadCredentialRecord(), 0);
    EXPECT_EQ(program().gbHasPassword, has_password);
    EXPECT_EQ(program().gsUserName, "kept");
  }
}

TEST_P(StatusSectorTest, AFailedReadChangesNothing) {
  Preset(lockpad::kFalse, "kept");
  FailCommands(1);
  EXPECT_EQ(lockpad::ReadCredentialRecord(), 0);
  EXPECT_EQ(program().gbHasPassword, lockpad::kFalse);
  EXPECT_EQ(program().gsUserName, "kept");
  EXPECT_EQ(lockpad::ReadCredentialRecord(), 1);  // the next read goes through
  EXPECT_EQ(program().gsUserName, kUser);
}

struct MarkerCase {
  std::uint8_t status;
  std::size_t marker;  // 0: none in the sector
  std::string name;
  std::int32_t result;
  std::string user_name;  // gsUserName afterwards ("kept": unchanged)
};

TEST_P(StatusSectorTest, SearchesTheFirstMarkerPair) {
  const MarkerCase cases[] = {
      {0xA0, 130, "ab", 1, "ab"},  // the first pair tested
      {0xA0, 200, "owner", 1, "owner"},
      {0xA0, 499, "ab", 1, "ab"},    // the last pair within the sector
      {0x90, 499, "ab", 1, "ab"},    // any status but 0x00 and 0xC0 means a password
      {0xA0, 129, "ab", 0, "kept"},  // right after the status byte: before the search
      {0xA0, 500, "a", 0, "kept"},   // just past the search
      {0xB0, 500, "a", 1, "a"},
      {0xA0, 505, "a", 0, "kept"},  // past the search
      {0xB0, 505, "a", 1, "a"},     // a rejection searches on
      {0xA0, 0, "", 0, "kept"},
      {0xB0, 0, "", 0, "kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << int{c.status} << ", marker " << c.marker);
    Preset(lockpad::kFalse, "kept");
    AnswerStatus(Reply(c.status, c.marker, c.name));
    EXPECT_EQ(lockpad::ReadCredentialRecord(), c.result);
    EXPECT_EQ(program().gbHasPassword, lockpad::kTrue);
    EXPECT_EQ(program().gsUserName, c.user_name);
  }
}

TEST_P(StatusSectorTest, ARejectionSearchesOnThroughTheReceiveBuffer) {
  // The buffer past the sector holds what earlier reads left there.
  struct {
    std::size_t pair;
    std::int32_t result;
  } cases[] = {{1000, 1}, {32765, 1}, {32766, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pair);
    program().gabSector.fill(0);
    program().gabSector[c.pair] = 0xAA;
    program().gabSector[c.pair + 1] = 0x55;
    program().gsUserName = "kept";
    AnswerStatus(Reply(0xB0));
    EXPECT_EQ(lockpad::ReadCredentialRecord(), c.result);
    EXPECT_EQ(program().gsUserName, c.result == 1 ? "" : "kept");
  }
}

TEST_P(StatusSectorTest, DecodesFieldBWithBitsZeroToSixOfTheKey) {
  struct {
    std::uint8_t key;
    std::vector<std::uint8_t> masks;  // of name bytes 1, 2, ...
  } cases[] = {
      {0x00, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0x80, {0, 0, 0, 0, 0, 0, 0, 0, 0}},  // bit 7 is never used
      {59, {1, 1, 0, 1, 1, 1, 0, 1, 1}},    // 0111011: bits 0 to 6, then bit 0 again
      {0xFF, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  const std::string name = "Lockpad99";
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.key});
    std::string coded = name;
    for (std::size_t j = 0; j < coded.size(); ++j)
      coded[j] = static_cast<char>(coded[j] ^ c.masks[j]);
    AnswerStatus(Reply(0xA0, 140, coded, c.key));
    EXPECT_EQ(lockpad::ReadCredentialRecord(), 1);
    EXPECT_EQ(program().gsUserName, name);
  }
}

TEST_P(StatusSectorTest, DecodesAtMost129Bytes) {
  struct {
    std::size_t length;
    std::int32_t result;
  } cases[] = {{0, 1}, {1, 1}, {129, 1}, {130, 0}, {255, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::string name(c.length, 'n');
    program().gsUserName = "kept";
    AnswerStatus(Reply(0xA0, 130, name));
    EXPECT_EQ(lockpad::ReadCredentialRecord(), c.result);
    // A name too long is dropped: nothing of the old one remains.
    EXPECT_EQ(program().gsUserName, c.result == 1 ? name : "");
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, StatusSectorTest, testing::Values(kLibraryPath, kAspiPath),
                         PathName);

}  // namespace
