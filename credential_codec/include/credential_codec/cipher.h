// The cipher of the password on its way into a login request, as one
// function each way.
//
// Enciphering XORs the text with a keystream that the key seeds, then
// stretches every three bytes into four printable characters (codes 59 to
// 122); deciphering shrinks and XORs again. Texts are bytes, 0 included.
#pragma once

#include <string>
#include <string_view>

#include "platform/basic_random.h"

namespace credential_codec {

// The key and the suffix under which a typed password travels.
inline constexpr char kCipherKey[] = "Tavon";
inline constexpr char kPasswordSuffix[] = "Kest";

// `text` XORed with the keystream of `key` and stretched. The keystream is
// drawn from `random`, which is restarted from the key first. A key longer
// than 32,767 bytes throws std::length_error.
std::string Encipher(std::string_view key, std::string_view text, platform::BasicRandom& random);

// The way back: shrunk, then XORed with the keystream of `key`. An empty
// text throws std::invalid_argument.
std::string Decipher(std::string_view key, std::string_view text, platform::BasicRandom& random);

// Field A of a login request for a typed password: the password and its
// suffix under the cipher key. A generator of its own leaves the process's
// sequence where it was.
std::string EncipherPassword(std::string_view password);

}  // namespace credential_codec
