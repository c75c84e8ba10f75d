// NerovCipher: the cipher of the password on its way into the login request.
//
// Enciphering XORs the working text with a keystream that the key string
// seeds, then stretches every three bytes into four printable characters
// (codes 59 to 122); deciphering shrinks and XORs again. Texts are bytes:
// each char is one byte of the ANSI code page, 0 included.
//
//   encipher: KeyString(k); Text(t); Nerov_DoXor(); Nerov_Stretch();
//   decipher: KeyString(k); Text(t); Nerov_Shrink(); Nerov_DoXor();
//
// The working text is one store of the program's, shared by every object;
// the keystream comes from the process's generator. A caller makes a fresh
// object for each sequence.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/basic_random.h"

namespace lockpad {

class NerovCipher {
 public:
  explicit NerovCipher(std::string& working_text,
                       platform::BasicRandom& random = platform::ProcessRandom())
      : text_(&working_text), random_(&random) {}

  // Stores the key and restarts the keystream from it, also for the same
  // key. A key longer than 32,767 characters raises an overflow error, after
  // the key is stored and the generator restarted.
  void KeyString(std::string_view sKeyString);

  void Text(std::string_view stext) { text_->assign(stext); }
  std::string Text() const { return *text_; }

  // XORs each byte with the next keystream value times 128, rounded down.
  void Nerov_DoXor();
  // Three bytes into four characters: their low six bits in order, then
  // their top two bits together; a short final group writes one less.
  void Nerov_Stretch();
  // The way back; an empty text raises an invalid-argument error.
  void Nerov_Shrink();

  // Two upper-case hexadecimal digits of the whole number in `s`; nothing
  // for numbers outside 0 to 255 and for text that is not a number.
  std::optional<std::string> Hex2Format(std::string_view s) const;

 private:
  void SeedFromKey();

  std::string msKeyString;
  std::string* text_;
  platform::BasicRandom* random_;
};

}  // namespace lockpad
