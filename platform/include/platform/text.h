// Small text helpers that every layer uses: hexadecimal digits and case
// folding of single-byte text.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Lower-case hex, two digits a byte, nothing between.
inline std::string HexText(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}
inline std::string HexText(const std::uint8_t* data, std::size_t size) {
  return HexText(std::span<const std::uint8_t>(data, size));
}

// The value of one hex digit of either case; -1 for anything else.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of hex digits and nothing else; nothing for any other text.
inline std::optional<std::vector<std::uint8_t>> FromHexText(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = HexDigitValue(text[i]);
    int low = HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

// Case folding as the C library does it for single bytes.
inline char FoldLower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
inline char FoldUpper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
inline std::string FoldLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return FoldLower(c); });
  return text;
}
inline std::string FoldUpper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return FoldUpper(c); });
  return text;
}
inline bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return FoldLower(x) == FoldLower(y); });
}

}  // namespace platform
