// A WM_COPYDATA to the companion "Drive Panel" as one datagram, where the
// companion is a socket (real Linux, and the simulated machine's forward):
//
//   offset  size  field
//        0     4  "WMCD"
//        4     4  cbData, little-endian
//        8     8  sender window (wParam), little-endian
//       16     8  dwData, little-endian
//       24     n  the cbData bytes
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::panel_wire {

inline constexpr std::size_t kHeadSize = 24;
inline constexpr std::string_view kMagic = "WMCD";

struct Notice {
  std::uint64_t sender = 0;
  std::uint64_t tag = 0;  // dwData
  std::string data;
};

namespace detail {

inline void PutLe(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline std::uint64_t GetLe(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value |= std::uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  }
  return value;
}

}  // namespace detail

inline std::string Encode(const Notice& notice) {
  std::string out(kMagic);
  detail::PutLe(out, notice.data.size(), 4);
  detail::PutLe(out, notice.sender, 8);
  detail::PutLe(out, notice.tag, 8);
  out += notice.data;
  return out;
}

// Nothing for a datagram that is not one notice: wrong magic, or a length
// that disagrees with its size.
inline std::optional<Notice> Decode(std::string_view datagram) {
  if (datagram.size() < kHeadSize || datagram.substr(0, kMagic.size()) != kMagic) {
    return std::nullopt;
  }
  const std::uint64_t size = detail::GetLe(datagram, 4, 4);
  if (size != datagram.size() - kHeadSize) return std::nullopt;
  Notice notice;
  notice.sender = detail::GetLe(datagram, 8, 8);
  notice.tag = detail::GetLe(datagram, 16, 8);
  notice.data = std::string(datagram.substr(kHeadSize));
  return notice;
}

}  // namespace platform::panel_wire
