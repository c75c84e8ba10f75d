// The login request (0x74) as the simulated disk receives it, and the
// exchange of VerifyPassword with the simulated controller, on both paths.
#include <gtest/gtest.h>

#include "credential.h"
#include "credential_fixture.h"

namespace {

using credential_testing::CredentialTest;
using credential_testing::Enciphered;
using credential_testing::kAspiPath;
using credential_testing::kLibraryPath;
using credential_testing::kPassword;
using credential_testing::kUser;
using credential_testing::Path;
using credential_testing::PathName;
using credential_testing::Sector;

class LoginRequestTest : public CredentialTest {
 protected:
  // Sends a request for the password as typed; returns what the disk got.
  Sector Send(const std::string& password, const std::string& user) {
    lockpad::WriteLoginRecord(password + "Kest", user, 0x74);
    return SentRequest();
  }

  // The framing that every request has, whatever its key: the template
  // outside the record, the lengths, the two marker pairs and the key byte
  // twice. Returns the offset where field B starts.
  void ExpectFraming(const Sector& r, const Sector& block0, std::uint8_t s, std::size_t l,
                     std::size_t u) {
    for (std::size_t x = 0; x < 128; ++x) ASSERT_EQ(r[x], block0[x]) << "offset " << x;
    EXPECT_EQ(r[128], s);
    EXPECT_EQ(r[129], l);
    EXPECT_EQ(r[130 + l], 0xAA);
    EXPECT_EQ(r[131 + l], 0x55);
    EXPECT_EQ(r[132 + l], u);
    EXPECT_EQ(r[133 + l + u], 0xAA);
    EXPECT_EQ(r[134 + l + u], 0x55);
    EXPECT_EQ(r[135 + l + u], s);
    for (std::size_t x = 136 + l + u; x < 512; ++x) ASSERT_EQ(r[x], block0[x]) << "offset " << x;
  }

  // The masks of the fields: what lies between the bytes sent and the plain
  // bytes (cipher text for field A, the user name for field B).
  static std::vector<int> Masks(const Sector& r, std::size_t from, const std::string& plain) {
    std::vector<int> masks;
    for (std::size_t i = 0; i < plain.size() && from + i < r.size(); ++i) {
      masks.push_back(r[from + i] ^ static_cast<std::uint8_t>(plain[i]));
    }
    return masks;
  }
};

TEST_P(LoginRequestTest, KeyZeroMasksNothing) {
  Sector block0 = WriteBlockZero();
  KeyAfterWait(0);
  Sector r = Send(kPassword, kUser);
  std::string cipher = Enciphered(kPassword);
  std::size_t l = cipher.size();
  ASSERT_EQ(l, 14u);  // n = 6 + 4, with a third more
  ExpectFraming(r, block0, 0, l, sizeof kUser - 1);
  EXPECT_EQ(std::string(r.begin() + 130, r.begin() + 130 + l), cipher);
  EXPECT_EQ(std::string(r.begin() + 133 + l, r.begin() + 133 + l + 13), kUser);
}

TEST_P(LoginRequestTest, KeyFiftyNineMasksBothFieldsBitByBit) {
  Sector block0 = WriteBlockZero();
  KeyAfterWait(59);
  Sector r = Send(kPassword, kUser);
  std::string cipher = Enciphered(kPassword);
  std::size_t l = cipher.size();
  ExpectFraming(r, block0, 59, l, sizeof kUser - 1);
  // Field A: bit (i-1) mod 8 of 59 in its place; field B: bit (j-1) mod 7.
  EXPECT_EQ(Masks(r, 130, cipher),
            (std::vector<int>{1, 2, 0, 8, 16, 32, 0, 0, 1, 2, 0, 8, 16, 32}));
  EXPECT_EQ(Masks(r, 133 + l, kUser), (std::vector<int>{1, 1, 0, 1, 1, 1, 0, 1, 1, 0, 1, 1, 1}));
}

TEST_P(LoginRequestTest, FieldAIsTheEncipheredPasswordWithItsSuffix) {
  struct {
    std::string password;
    std::size_t l;
  } cases[] = {{"", 6}, {"x", 7}, {"abcdefgh", 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    Sector block0 = WriteBlockZero();
    KeyAfterWait(0);
    world_.ClearTrace();
    Sector r = Send(c.password, "u");
    ExpectFraming(r, block0, 0, c.l, 1);
    EXPECT_EQ(std::string(r.begin() + 130, r.begin() + 130 + c.l), Enciphered(c.password));
  }
}

TEST_P(LoginRequestTest, AnEmptyUserNameLeavesOnlyItsLengthBetweenTheMarkers) {
  Sector block0 = WriteBlockZero();
  KeyAfterWait(17);
  Sector r = Send("x", "");
  ExpectFraming(r, block0, 17, 7, 0);
  EXPECT_EQ(std::vector<int>(r.begin() + 137, r.begin() + 143),
            (std::vector<int>{0xAA, 0x55, 0, 0xAA, 0x55, 17}));
}

TEST_P(LoginRequestTest, ARequestTooLongForTheSectorIsCutAtItsEnd) {
  Sector block0 = WriteBlockZero();
  KeyAfterWait(0);
  // 200 characters and the suffix give L = 272, past what its byte holds.
  std::string password(200, 'p');
  std::string user(150, 'u');
  Sector r = Send(password, user);
  std::string cipher = Enciphered(password);
  ASSERT_EQ(cipher.size(), 272u);
  EXPECT_EQ(r[128], 0);
  EXPECT_EQ(r[129], block0[129]);  // the length does not fit: as LBA 0 had it
  EXPECT_EQ(std::string(r.begin() + 130, r.begin() + 402), cipher);
  EXPECT_EQ(r[402], 0xAA);
  EXPECT_EQ(r[403], 0x55);
  EXPECT_EQ(r[404], 150);
  // Field B runs to the end of the sector; the rest is left out.
  EXPECT_EQ(std::string(r.begin() + 405, r.end()), user.substr(0, 107));
}

TEST_P(LoginRequestTest, AUserNameLongerThan255KeepsTheLengthByteOfBlockZero) {
  Sector block0 = WriteBlockZero();
  KeyAfterWait(0);
  std::string user(300, 'u');
  Sector r = Send("", user);  // L = 6
  EXPECT_EQ(r[129], 6);
  EXPECT_EQ(r[136], 0xAA);
  EXPECT_EQ(r[137], 0x55);
  EXPECT_EQ(r[138], block0[138]);
  EXPECT_EQ(std::string(r.begin() + 139, r.begin() + 439), user);
  EXPECT_EQ(std::vector<int>(r.begin() + 439, r.begin() + 442), (std::vector<int>{0xAA, 0x55, 0}));
  for (std::size_t x = 442; x < 512; ++x) ASSERT_EQ(r[x], block0[x]) << "offset " << x;
}

TEST_P(LoginRequestTest, AFailedReadOfBlockZeroLeavesWhatTheBufferHeld) {
  WriteBlockZero();
  for (std::size_t i = 0; i < 512; ++i)
    program().gabSector[i] = static_cast<std::uint8_t>(0xC3 ^ i);
  Sector held;
  std::copy_n(program().gabSector.begin(), 512, held.begin());
  // The read of block 0 is the first command of the request.
  FailCommands(1);
  KeyAfterWait(0);
  Sector r = Send("x", "u");
  ExpectFraming(r, held, 0, 7, 1);
  EXPECT_EQ(Opcodes(), (std::vector<int>{0x28, 0x74}));
}

TEST_P(LoginRequestTest, BlockZeroIsReadThenTheRequestSentAndNothingOfItLingers) {
  KeyAfterWait(0);
  Send(kPassword, kUser);
  auto reads = Commands(0x28);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0]["cdb"].get<std::string>().substr(0, 20), "28000000000000000100");
  auto requests = Commands(0x74);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["cdb"].get<std::string>().substr(0, 20), "74000000000000000000");
  EXPECT_EQ(requests[0]["direction"], "out");
  EXPECT_EQ(requests[0]["length"], 512);
  EXPECT_EQ(Opcodes(), (std::vector<int>{0x28, 0x74}));
  // The cipher's working text is not left holding the enciphered password.
  EXPECT_EQ(program().gsCipherText.find(Enciphered(kPassword)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Paths, LoginRequestTest, testing::Values(kLibraryPath, kAspiPath),
                         PathName);

// --- the exchange -------------------------------------------------------------------------------

using VerifyPasswordTest = CredentialTest;

TEST_P(VerifyPasswordTest, TheControllerAcceptsTheStoredCredential) {
  EXPECT_EQ(lockpad::VerifyPassword(kPassword, kUser), 0xA0);
  EXPECT_EQ(Opcodes(), (std::vector<int>{0x28, 0x74, 0x75}));
  if (library_path()) {
    // The disk was opened again by its index for the exchange.
    EXPECT_EQ(world_.DriveCFile("xferlink.txt"), testing_support::FlashPath() + "\r\n");
    EXPECT_FALSE(world_.DriveCFile("xferlink.bin"));
  }
}

TEST_P(VerifyPasswordTest, RejectsAWrongPasswordOrUserName) {
  struct {
    std::string password, user;
  } cases[] = {{"s3creT", kUser}, {"", kUser}, {kPassword, "owner"}, {kPassword, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password + "/" + c.user);
    EXPECT_EQ(lockpad::VerifyPassword(c.password, c.user), 0xB0);
    flash().state()["failed"] = 0;  // no lockout here
  }
}

TEST_P(VerifyPasswordTest, AfterTheLockoutNoPasswordGetsAVerdict) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lockpad::VerifyPassword("wrong", kUser), 0xB0);
  std::uint8_t verdict = lockpad::VerifyPassword(kPassword, kUser);
  EXPECT_NE(verdict, 0xA0);
  EXPECT_NE(verdict, 0xB0);
}

TEST_P(VerifyPasswordTest, AFailedVerdictReadIsNoVerdict) {
  // Block 0 holds 0xA0 at offset 128, where the verdict would be: it must
  // not pass for one.
  Sector block0 = WriteBlockZero();
  block0[128] = 0xA0;
  flash().WriteBlocks(0, 1, block0.data());
  FailCommands(3);
  EXPECT_EQ(lockpad::VerifyPassword(kPassword, kUser), 0x00);
  EXPECT_EQ(Opcodes(), (std::vector<int>{0x28, 0x74, 0x75}));
}

INSTANTIATE_TEST_SUITE_P(Paths, VerifyPasswordTest, testing::Values(kLibraryPath, kAspiPath),
                         PathName);

// The library path only: the verdict comes through the transfer file.
class LibraryVerdictTest : public CredentialTest {};

TEST_P(LibraryVerdictTest, AVerdictThatNeverReachesTheBufferIsNoVerdict) {
  Sector block0 = WriteBlockZero();
  block0[128] = 0xA0;
  flash().WriteBlocks(0, 1, block0.data());
  // The library writes the reply, but it cannot be opened to load it.
  world_.AddFault({{"op", "FOpen"}, {"target", "c:\\xferlink.bin"}, {"from", 4}, {"count", 1}});
  EXPECT_EQ(lockpad::VerifyPassword(kPassword, kUser), 0x00);
}

TEST_P(LibraryVerdictTest, WithoutTheLibraryTheExchangeRaises) {
  lockpad::ResetProgramState();
  program().giOsVersion = lockpad::kWindowsXp;
  program().giDiskIndex = 2;
  world_.AddFault({{"op", "LoadLibraryA"}, {"target", "xferlink.dll"}, {"when", "always"}});
  EXPECT_THROW(lockpad::VerifyPassword(kPassword, kUser), platform::RuntimeError);
  EXPECT_TRUE(world_.Trace().empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, LibraryVerdictTest, testing::Values(kLibraryPath), PathName);

}  // namespace
