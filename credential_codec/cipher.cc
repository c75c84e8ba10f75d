#include "credential_codec/cipher.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "platform/wipe.h"

namespace credential_codec {
namespace {

constexpr int kAlphabetStart = 59;  // ';': the stretched text uses codes 59 to 122
constexpr std::size_t kLongestKey = 32767;

std::uint8_t Byte(char c) { return static_cast<std::uint8_t>(c); }
char Char(int code) { return static_cast<char>(static_cast<std::uint8_t>(code)); }

// Restarts the generator at a state that the key alone fixes.
void Seed(std::string_view key, platform::BasicRandom& random) {
  if (key.size() > kLongestKey) throw std::length_error("cipher key longer than 32,767 bytes");
  random.Reseed(random.Restart(-1.0f));
  for (char c : key) {
    std::uint8_t a = Byte(c);
    float r = random.Next();
    // Exact in a double (24 by 8 bits), then rounded once to a single; the
    // sign goes on first so that r = 0 or a = 0 gives negative zero.
    float x = platform::RoundToSingle(static_cast<double>(-r) * a);
    random.Reseed(random.Restart(x));
  }
}

std::string Xor(std::string_view text, platform::BasicRandom& random) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    float r = random.Next();
    int k = static_cast<int>(std::floor(r * 128.0f));
    result.push_back(Char(Byte(c) ^ k));
  }
  return result;
}

// Three bytes into four characters: their low six bits in order, then their
// top two bits together; a short final group writes one less.
std::string Stretch(std::string_view in) {
  std::string result;
  result.reserve(in.size() + (in.size() + 2) / 3);
  auto put = [&](int six_bits) { result.push_back(Char(six_bits + kAlphabetStart)); };
  for (std::size_t at = 0; at < in.size(); at += 3) {
    std::size_t group = std::min<std::size_t>(3, in.size() - at);
    int high = 0;
    for (std::size_t j = 0; j < group; ++j) {
      int b = Byte(in[at + j]);
      put(b & 63);
      high += (b / 64) << (4 - 2 * j);
    }
    put(high);
  }
  return result;
}

std::string Shrink(std::string_view in) {
  std::size_t length = in.size();
  if (length == 0) throw std::invalid_argument("nothing to decipher");
  std::size_t count = (length - 1) - (length - 1) / 4;
  auto code = [&](std::size_t position) { return Byte(in[position - 1]) - kAlphabetStart; };
  std::string result;
  result.reserve(count);
  std::size_t p = 0, h = 0;
  int d = 0;
  for (std::size_t i = 1; i <= count; ++i) {
    ++p;
    int s = code(p);
    int hi;
    switch (i % 3) {
      case 1:
        // A final group of one or two bytes has its high character last.
        h = std::min(h + 4, length);
        d = code(h);
        hi = (d / 16) & 3;
        break;
      case 2:
        hi = (d / 4) & 3;
        break;
      default:
        hi = d & 3;
        ++p;  // over the group's high character
        break;
    }
    result.push_back(Char(s | (hi * 64)));
  }
  return result;
}

}  // namespace

std::string Encipher(std::string_view key, std::string_view text, platform::BasicRandom& random) {
  Seed(key, random);
  std::string xored = Xor(text, random);
  std::string result = Stretch(xored);
  platform::Wipe(xored);
  return result;
}

std::string Decipher(std::string_view key, std::string_view text, platform::BasicRandom& random) {
  Seed(key, random);
  std::string shrunk = Shrink(text);
  std::string result = Xor(shrunk, random);
  platform::Wipe(shrunk);
  return result;
}

std::string EncipherPassword(std::string_view password) {
  std::string text;
  text.reserve(password.size() + sizeof kPasswordSuffix);
  text.append(password).append(kPasswordSuffix);
  platform::BasicRandom random;
  std::string result = Encipher(kCipherKey, text, random);
  platform::Wipe(text);
  return result;
}

}  // namespace credential_codec
