// The login program's own routines against the shared codec of the
// credential sectors and the cipher: for the same inputs, the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "credential.h"
#include "credential_codec/cipher.h"
#include "credential_codec/sectors.h"
#include "credential_fixture.h"
#include "nerov_cipher.h"

namespace {

namespace codec = credential_codec;
using credential_testing::CredentialTest;
using credential_testing::kAspiPath;
using credential_testing::kLibraryPath;
using credential_testing::PathName;
using credential_testing::Sector;

// Every byte value 0 to 255, in order.
std::string AllBytes() {
  // Builds the 256 byte values 0 to 255 in order, so the EveryByte case runs the cipher over each
  // byte value once.
  std::string text;
  for (int b = 0; b < 256; ++b) text.push_back(static_cast<char>(b));
  return text;
}

struct CipherCase {
  const char* name;
  std::string key;
  std::string text;
};

class CipherAgreementTest : public ::testing::TestWithParam<CipherCase> {};

// Enciphers through the program's NerovCipher, which writes into `working` and draws from
// `program_random`: set the key, then the text, then XOR, then stretch.
TEST_P(CipherAgreementTest, BothWaysGiveTheSameBytes) {
  const CipherCase& c = GetParam();
  std::string working;
  platform::BasicRandom program_random;
  lockpad::NerovCipher cipher(working, program_random);
  cipher.KeyString(c.key);
  cipher.Text(c.text);
  cipher.Nerov_DoXor();
  cipher.Nerov_Stretch();
  // Copied out because `working` is reused as the output of the deciphering object below.
  const std::string program_cipher = working;

  // Both generators are default-constructed, so they start alike; after enciphering, equal states
  // show that both sides drew the same number of values.
  platform::BasicRandom codec_random;
  EXPECT_EQ(codec::Encipher(c.key, c.text, codec_random), program_cipher);
  EXPECT_EQ(codec_random.state(), program_random.state());  // the keystream used up alike

  // Deciphers from the generators' advanced states, which are still equal, so the program and the
  // codec are compared again from a common state.
  lockpad::NerovCipher back(working, program_random);
  back.KeyString(c.key);
  back.Text(program_cipher);
  // An empty ciphertext cannot be shrunk: both sides must throw, and there is no text to compare.
  if (program_cipher.empty()) {
    EXPECT_ANY_THROW(back.Nerov_Shrink());
    EXPECT_THROW(codec::Decipher(c.key, program_cipher, codec_random), std::invalid_argument);
    return;
  }
  // The steps of enciphering, run in reverse order: shrink first, then XOR.
  back.Nerov_Shrink();
  back.Nerov_DoXor();
  EXPECT_EQ(working, c.text);
  EXPECT_EQ(codec::Decipher(c.key, program_cipher, codec_random), c.text);
}

// Texts with NUL bytes are built with an explicit length so they are not cut at the first NUL;
// each case's name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(Texts, CipherAgreementTest,
                         ::testing::Values(CipherCase{"Empty", "Tavon", ""},
                                           CipherCase{"OneByte", "Tavon", "a"},
                                           CipherCase{"TwoBytes", "Tavon", "ab"},
                                           CipherCase{"PasswordAndSuffix", "Tavon", "s3cretKest"},
                                           CipherCase{"HighBytes", "Tavon", "\x80\xFF\xFE\x81\xE9"},
                                           CipherCase{"NulBytes", "Tavon", std::string("\0a\0", 3)},
                                           CipherCase{"EveryByte", "Tavon", AllBytes()},
                                           CipherCase{"EmptyKey", "", "secret"},
                                           CipherCase{"HighKey", "\xFF\x80k", "secret"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the login request --------------------------------------------------------------

struct RequestCase {
  const char* name;
  std::string password;  // as typed
  std::string user;
  // The second of the minute that KeyAfterWait makes the request carry as its key.
  int key;
};

class RequestAgreementTest : public CredentialTest {
 protected:
  static const RequestCase kCases[];
};

// Edge cases: empty fields, NUL bytes, a user name of 255 (the largest one byte counts), one of
// 256, and fields that run past the 512-byte sector.
const RequestCase RequestAgreementTest::kCases[] = {
    {"Empty", "", "", 0},
    {"Ordinary", "s3cret", "owner", 59},
    {"HighBytes", "\x80\xFF\xFE\x81", "\xE9t\xE9", 37},
    {"NulBytes", std::string("a\0b", 3), std::string("\0", 1), 1},
    {"LongestUserName", "", std::string(255, 'u'), 42},
    // n = 150 gives L = 200; 136 + 200 + 176 ends on the sector's last byte.
    {"LongestThatFits", std::string(146, 'p'), std::string(176, '\xC3'), 58},
    {"UserNameTooLongForItsByte", "a", std::string(256, 'v'), 7},
    {"PastTheSector", std::string(300, '\xF0'), std::string(300, 'w'), 13},
};

TEST_P(RequestAgreementTest, WriteLoginRecordSendsWhatTheCodecBuilds) {
  // Block 0 is written once; the codec builds each expected request on top of it.
  Sector block0 = WriteBlockZero();
  for (const RequestCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clearing the trace leaves only this case's login request for SentRequest to find.
    world_.ClearTrace();
    KeyAfterWait(c.key);
    // The program is given the password with its suffix already added; EncipherPassword takes the
    // bare password.
    lockpad::WriteLoginRecord(c.password + codec::kPasswordSuffix, c.user,
                              platform::scsi::kVendorLoginRequest);
    Sector sent = SentRequest();
    std::string field_a = codec::EncipherPassword(c.password);
    EXPECT_EQ(sent, codec::BuildLoginRequest(block0, static_cast<std::uint8_t>(c.key),
                                             codec::AsBytes(field_a), c.user));
  }
}

// --- the status sector and the verdict ------------------------------------------------

struct StatusCase {
  const char* name;
  std::uint8_t status;
  std::uint8_t key;
  std::string user;
};

const StatusCase kStatusCases[] = {
    {"EmptyName", 0xA0, 5, ""},
    {"Ordinary", 0xA0, 59, "owner.of-disk"},
    {"Rejected", 0xB0, 22, "owner"},
    {"HighBytes", 0x7F, 0xFF, "\xE9\x80\xFF"},
    {"LongestNameTheProgramReads", 0xA0, 0x80, std::string(129, 'n')},
};

TEST_P(RequestAgreementTest, ReadCredentialRecordReadsWhatTheCodecFrames) {
  for (const StatusCase& c : kStatusCases) {
    SCOPED_TRACE(c.name);
    codec::Sector sector = codec::BuildStatusSector(c.status, c.key, c.user);
    AnswerStatus(sector);
    // A value that differs from every case's name, so a read that leaves the name untouched fails,
    // even for EmptyName.
    program().gsUserName = "before";
    ASSERT_EQ(lockpad::ReadCredentialRecord(), 1);
    EXPECT_EQ(program().gsUserName, c.user);
    // Also checks that the codec frames and parses its own sector back to the same fields.
    codec::StatusSector read = codec::ReadStatusSector(sector);
    EXPECT_TRUE(read.framed);
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.user, c.user);
    EXPECT_EQ(read.key, c.key);
  }
}

TEST_P(RequestAgreementTest, VerifyPasswordReturnsTheVerdictTheCodecReads) {
  // 0x00 and 0x7F sit next to 0xA0, 0xB0 and 0xC0: the verdict is passed through unchanged,
  // whatever its value.
  for (std::uint8_t status : {0x00, 0xA0, 0xB0, 0xC0, 0x7F}) {
    SCOPED_TRACE(static_cast<int>(status));
    codec::Sector sector = codec::BuildVerdictSector(status);
    AnswerStatus(sector);
    EXPECT_EQ(codec::ReadVerdict(sector), status);
    EXPECT_EQ(lockpad::VerifyPassword("pw", "owner"), status);
  }
}

// Each test runs twice: on the library path (Windows XP) and on the ASPI path (Windows 98).
INSTANTIATE_TEST_SUITE_P(Paths, RequestAgreementTest, ::testing::Values(kLibraryPath, kAspiPath),
                         PathName);

}  // namespace
