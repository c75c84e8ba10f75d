#include "nerov_cipher.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "platform/wipe.h"
#include "runtime_error.h"

namespace lockpad {
namespace {

constexpr int kAlphabetStart = 59;  // ';': the stretched text uses codes 59 to 122
constexpr std::size_t kLongestKey = 32767;

std::uint8_t Byte(char c) { return static_cast<std::uint8_t>(c); }
char Char(int code) { return static_cast<char>(static_cast<std::uint8_t>(code)); }

// A transform's input is the password or a step on its way to cipher text:
// it is wiped before its memory goes back to the heap.
void Replace(std::string& text, std::string result) {
  platform::Wipe(text);
  text = std::move(result);
}

}  // namespace

void NerovCipher::KeyString(std::string_view sKeyString) {
  msKeyString.assign(sKeyString);
  SeedFromKey();
}

void NerovCipher::SeedFromKey() {
  float w = random_->Restart(-1.0f);
  random_->Reseed(w);
  if (msKeyString.size() > kLongestKey) throw NumberedError(kErrOverflow, "Overflow");
  for (char c : msKeyString) {
    std::uint8_t a = Byte(c);
    float r = random_->Next();
    // Exact in a double (24 by 8 bits), then rounded once to a single; the
    // sign goes on first so that r = 0 or a = 0 gives negative zero.
    float x = platform::RoundToSingle(static_cast<double>(-r) * a);
    float v = random_->Restart(x);
    random_->Reseed(v);
  }
}

void NerovCipher::Nerov_DoXor() {
  std::string result;
  result.reserve(text_->size());
  for (char c : *text_) {
    float r = random_->Next();
    int k = static_cast<int>(std::floor(r * 128.0f));
    result.push_back(Char(Byte(c) ^ k));
  }
  Replace(*text_, std::move(result));
}

void NerovCipher::Nerov_Stretch() {
  const std::string& in = *text_;
  std::size_t length = in.size();
  std::string result;
  result.reserve(length + (length + 2) / 3);
  auto put = [&](int six_bits) { result.push_back(Char(six_bits + kAlphabetStart)); };
  for (std::size_t at = 0; at < length; at += 3) {
    std::size_t group = std::min<std::size_t>(3, length - at);
    int high = 0;
    for (std::size_t j = 0; j < group; ++j) {
      int b = Byte(in[at + j]);
      put(b & 63);
      high += (b / 64) << (4 - 2 * j);
    }
    put(high);
  }
  Replace(*text_, std::move(result));
}

void NerovCipher::Nerov_Shrink() {
  const std::string& in = *text_;
  std::size_t length = in.size();
  if (length == 0) throw NumberedError(kErrInvalidCall, "Invalid procedure call or argument");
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
  Replace(*text_, std::move(result));
}

std::optional<std::string> NerovCipher::Hex2Format(std::string_view s) const {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  value = std::nearbyint(value);  // halves to even, as a whole number is formed
  if (!(value >= 0 && value <= 255)) return std::nullopt;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  int n = static_cast<int>(value);
  return std::string{kDigits[n >> 4], kDigits[n & 15]};
}

}  // namespace lockpad
