/*
 * Tests NerovCipher, whose objects all read and write one text that the caller owns, here
 * working_text_. Enciphering XORs the text with a keystream that KeyString starts from the process
 * generator, then Stretch turns each group of up to three bytes into that many characters plus
 * one, all in 59 to 122; deciphering runs Shrink and then the XOR. The tests cover the expansion
 * alone, the keystream alone, whole round trips, error numbers and the generator's state.
 */
#include "nerov_cipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime_error.h"

namespace {

using lockpad::NerovCipher;

// Builds a string from byte codes, so zero and bytes above 127 can be written directly.
std::string Bytes(std::initializer_list<int> codes) {
  std::string text;
  for (int code : codes) text.push_back(static_cast<char>(code));
  return text;
}

// Reads bytes back through unsigned char, so codes are 0 to 255 and high bytes do not compare as
// negative.
std::vector<int> Codes(const std::string& text) {
  std::vector<int> codes;
  for (char c : text) codes.push_back(static_cast<unsigned char>(c));
  return codes;
}

// Each helper builds a fresh NerovCipher over working_text_ and returns that string after the
// calls, because the result is left there.
class NerovCipherTest : public ::testing::Test {
 protected:
  // XOR comes before Stretch here; Decipher runs the same two steps in reverse order.
  std::string Encipher(const std::string& key, const std::string& text) {
    NerovCipher cipher(working_text_);
    cipher.KeyString(key);
    cipher.Text(text);
    cipher.Nerov_DoXor();
    cipher.Nerov_Stretch();
    return working_text_;
  }
  std::string Decipher(const std::string& key, const std::string& text) {
    NerovCipher cipher(working_text_);
    cipher.KeyString(key);
    cipher.Text(text);
    cipher.Nerov_Shrink();
    cipher.Nerov_DoXor();
    return working_text_;
  }
  // Without KeyString these two helpers exercise only the expansion, and they draw nothing from
  // the generator.
  std::string Stretched(const std::string& text) {
    NerovCipher cipher(working_text_);
    cipher.Text(text);
    cipher.Nerov_Stretch();
    return working_text_;
  }
  std::string Shrunk(const std::string& text) {
    NerovCipher cipher(working_text_);
    cipher.Text(text);
    cipher.Nerov_Shrink();
    return working_text_;
  }
  // The first keystream values (times 128, rounded down) after `key`.
  std::vector<int> Keystream(const std::string& key, std::size_t count) {
    NerovCipher cipher(working_text_);
    cipher.KeyString(key);
    // XOR of zero bytes leaves the keystream values themselves in the working text.
    cipher.Text(std::string(count, '\0'));
    cipher.Nerov_DoXor();
    return Codes(working_text_);
  }

  std::string working_text_;
};

// --- the expansion --------------------------------------------------------------------

TEST_F(NerovCipherTest, StretchWritesLowBitsThenTheGroupsTopBits) {
  struct Case {
    std::string in;
    std::vector<int> out;
  };
  // Worked example: 'a' is 0x61, its low six bits 33 give 59+33 = 92, and its top two bits 01 go
  // to bits 4 and 5 of the group's last character, 59+16 = 75. With 0xFF, 0x40, 0x80 the top bits
  // 11, 01, 10 make 0x36.
  for (const Case& c :
       {Case{"abc", {92, 93, 94, 80}}, Case{"ab", {92, 93, 79}}, Case{"a", {92, 75}},
        Case{Bytes({0xFF, 0x40, 0x80}), {122, 59, 59, 59 + 0x36}}, Case{"", {}}}) {
    EXPECT_EQ(Codes(Stretched(c.in)), c.out) << c.in;
  }
}

TEST_F(NerovCipherTest, ShrinkGivesBackEveryStretchedText) {
  for (std::size_t length = 1; length <= 400; ++length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
      text.push_back(static_cast<char>((i * 97 + length) & 0xFF));
    std::string stretched = Stretched(text);
    // Three bytes become four characters and a partial group of n bytes becomes n+1: four bytes
    // give 4 + 6/3 = 6, a whole group of four and two for the lone byte.
    ASSERT_EQ(stretched.size(), length + (length + 2) / 3) << length;
    // Every character lies in 59 to 122, the 64 codes that six bits need.
    for (int code : Codes(stretched)) ASSERT_TRUE(code >= 59 && code <= 122) << length;
    ASSERT_EQ(Shrunk(stretched), text) << length;
  }
  EXPECT_EQ(Stretched("a").size(), 2u);
  EXPECT_EQ(Stretched("ab").size(), 3u);
  EXPECT_EQ(Stretched("abc").size(), 4u);
  EXPECT_EQ(Stretched("abcd").size(), 6u);
}

TEST_F(NerovCipherTest, EveryByteValueSurvivesInEveryPosition) {
  // Zero to two leading bytes shift the 256 values so each one falls in each of the three places
  // of a group.
  for (int shift = 0; shift < 3; ++shift) {
    std::string text(shift, 'x');
    for (int b = 0; b < 256; ++b) text.push_back(static_cast<char>(b));
    EXPECT_EQ(Shrunk(Stretched(text)), text) << shift;
  }
}

TEST_F(NerovCipherTest, ShrinkOfAShortOrRaggedText) {
  EXPECT_EQ(Shrunk("a"), "");
  // Five characters: the first four are a whole group, the fifth is ignored.
  EXPECT_EQ(Shrunk(Stretched("abc") + "z"), "abc");
}

// An empty text raises kErrInvalidCall, and the working text is left empty.
TEST_F(NerovCipherTest, ShrinkOfNothingIsAnInvalidArgument) {
  NerovCipher cipher(working_text_);
  cipher.Text("");
  try {
    cipher.Nerov_Shrink();
    FAIL() << "no error";
  } catch (const lockpad::NumberedError& error) {
    EXPECT_EQ(error.number(), lockpad::kErrInvalidCall);
  }
  EXPECT_EQ(working_text_, "");
}

// --- the keystream ----------------------------------------------------------------------

TEST_F(NerovCipherTest, XorUndoesItselfUnderTheSameKeyOnly) {
  // The keystream continues from call to call on one object; only KeyString starts it over, as the
  // next steps show.
  const std::string plain = "correct horse battery staple";
  NerovCipher cipher(working_text_);
  cipher.KeyString("Tavon");
  cipher.Text(plain);
  cipher.Nerov_DoXor();
  const std::string once = cipher.Text();
  ASSERT_NE(once, plain);
  ASSERT_EQ(once.size(), plain.size());

  cipher.Text(once);
  cipher.Nerov_DoXor();  // the keystream goes on
  EXPECT_NE(cipher.Text(), plain);

  cipher.KeyString("Tavon");  // the same key restarts it
  cipher.Text(once);
  cipher.Nerov_DoXor();
  EXPECT_EQ(cipher.Text(), plain);
}

TEST_F(NerovCipherTest, XorKeepsLengthAndTopBit) {
  std::string text;
  for (int b = 0; b < 256; ++b) text.push_back(static_cast<char>(b));
  NerovCipher cipher(working_text_);
  cipher.KeyString("key");
  cipher.Text(text);
  cipher.Nerov_DoXor();
  auto out = Codes(working_text_);
  ASSERT_EQ(out.size(), 256u);
  // Keystream values are below 128, so XOR never changes a byte's top bit.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(out[b] & 0x80, b & 0x80) << b;
}

TEST_F(NerovCipherTest, EmptyKeyGivesOneFixedKeystream) {
  // Fixed expected values; drawing from and reseeding the generator before the second run shows
  // that KeyString restarts the stream whatever state the generator was in.
  const std::vector<int> expected = {75, 77, 13, 116, 94, 120, 124, 113};
  EXPECT_EQ(Keystream("", 8), expected);
  platform::ProcessRandom().Next();  // whatever the generator did before
  platform::ProcessRandom().Reseed(12345.678);
  EXPECT_EQ(Keystream("", 8), expected);
}

TEST_F(NerovCipherTest, KeysGiveTheirOwnKeystreams) {
  // The same key repeats its stream, and a key differing in one character gives another.
  EXPECT_EQ(Keystream("Tavon", 16), Keystream("Tavon", 16));
  EXPECT_NE(Keystream("Tavon", 16), Keystream("Tavom", 16));
  EXPECT_NE(Keystream("Tavon", 16), Keystream("", 16));
  // A key byte 0 still draws and counts.
  EXPECT_NE(Keystream(std::string(1, '\0'), 16), Keystream("", 16));
}

TEST_F(NerovCipherTest, ByteZeroIsAnOrdinaryCharacter) {
  // The keystream XORed with itself is all zeros.
  std::vector<int> stream = Keystream("Tavon", 12);
  std::string text;
  for (int k : stream) text.push_back(static_cast<char>(k));
  std::string enciphered = Encipher("Tavon", text);
  // Shrink alone gives back the twelve zero bytes, so zero is stretched like any other byte.
  EXPECT_EQ(Shrunk(enciphered), std::string(12, '\0'));
  EXPECT_EQ(Decipher("Tavon", enciphered), text);
}

// --- the whole sequence ------------------------------------------------------------------

// What the controller expects in field A: worked out by hand from the
// generator and the key schedule, independently of this code.
TEST_F(NerovCipherTest, EnciphersAsTheControllerExpects) {
  EXPECT_EQ(Codes(Encipher("Tavon", "Kest")), (std::vector<int>{92, 85, 60, 80, 92, 75}));
  // Ten bytes make three whole groups and one lone byte: 4*3 + 2 = 14 characters.
  EXPECT_EQ(Encipher("Tavon", "secretKest"), "TULPbGvOsA@@WK");
}

TEST_F(NerovCipherTest, DecipherUndoesEncipher) {
  for (const std::string& text :
       {std::string("a"), std::string("Kest"), std::string("pass word\xE9\xFF\x01Kest"),
        std::string(1000, 'z')}) {
    EXPECT_EQ(Decipher("Tavon", Encipher("Tavon", text)), text);
    EXPECT_NE(Decipher("Tavo", Encipher("Tavon", text)), text);
  }
}

TEST_F(NerovCipherTest, WorkingTextIsSharedByEveryObject) {
  // The constructor takes the working string, so a second object sees what the first left there.
  NerovCipher first(working_text_);
  first.Text("left behind");
  NerovCipher second(working_text_);
  EXPECT_EQ(second.Text(), "left behind");
}

TEST_F(NerovCipherTest, KeyLongerThanThe16BitCountOverflowsAfterTheRestart) {
  NerovCipher cipher(working_text_);
  // A key of 32767 characters is the most the 16-bit count holds; one more raises kErrOverflow.
  EXPECT_NO_THROW(cipher.KeyString(std::string(32767, 'k')));
  // The generator is moved first, so the check below shows the failing KeyString still restarted
  // it.
  platform::ProcessRandom().Next();
  try {
    cipher.KeyString(std::string(32768, 'k'));
    FAIL() << "no error";
  } catch (const lockpad::NumberedError& error) {
    EXPECT_EQ(error.number(), lockpad::kErrOverflow);
  }
  // The generator stands where an empty key leaves it.
  cipher.Text(std::string(8, '\0'));
  cipher.Nerov_DoXor();
  EXPECT_EQ(Codes(working_text_), (std::vector<int>{75, 77, 13, 116, 94, 120, 124, 113}));
}

TEST_F(NerovCipherTest, EmptyTextDrawsNothing) {
  NerovCipher cipher(working_text_);
  cipher.KeyString("Tavon");
  // State taken after KeyString; an empty text must draw nothing, and stretching it gives nothing.
  std::uint32_t state = platform::ProcessRandom().state();
  cipher.Text("");
  cipher.Nerov_DoXor();
  cipher.Nerov_Stretch();
  EXPECT_EQ(working_text_, "");
  EXPECT_EQ(platform::ProcessRandom().state(), state);
}

TEST_F(NerovCipherTest, Hex2FormatGivesTwoDigitsOrNothing) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  NerovCipher cipher(working_text_);
  // A decimal 0 to 255, surrounding spaces allowed, gives two uppercase hex digits; out of range,
  // negative, non-numeric or empty text gives no value.
  for (const Case& c :
       {Case{"10", "0A"}, Case{"255", "FF"}, Case{"256", std::nullopt}, Case{"0", "00"},
        Case{"15", "0F"}, Case{"16", "10"}, Case{" 7 ", "07"}, Case{"-1", std::nullopt},
        Case{"seven", std::nullopt}, Case{"", std::nullopt}}) {
    EXPECT_EQ(cipher.Hex2Format(c.in), c.out) << c.in;
  }
}

}  // namespace
