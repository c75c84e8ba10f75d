// The 512-byte credential sectors of the flash disk's controller, framed and
// read in one place:
//
//   login request (written with 0x74): bytes 0-127 and the rest as block 0
//     holds them; from offset 128 the key byte s, L, field A (the enciphered
//     password, byte i masked with bit (i-1) mod 8 of s kept in place),
//     0xAA 0x55, U, field B (the user name, byte j XOR bit (j-1) mod 7 of s),
//     0xAA 0x55, s again.
//   status sector (read with 0x75): byte 128 the status; the controller
//     frames the stored user name as in a login request with an empty
//     field A, coded with the key byte that follows its second marker.
//   verdict (the 0x75 after a request, and the reply of 0x97): byte 128.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace credential_codec {

inline constexpr std::size_t kSectorSize = 512;
// The key byte of a request; the status byte of a reply.
inline constexpr std::size_t kStatusOffset = 128;
inline constexpr std::size_t kFieldALengthOffset = 129;
inline constexpr std::size_t kFieldAOffset = 130;
inline constexpr std::uint8_t kMarker1 = 0xAA;
inline constexpr std::uint8_t kMarker2 = 0x55;

// Status byte of a 0x75 reply.
inline constexpr std::uint8_t kStatusNoVerdict = 0x00;  // also: no usable reply
inline constexpr std::uint8_t kStatusAccepted = 0xA0;   // also: a password is set
inline constexpr std::uint8_t kStatusRejected = 0xB0;
inline constexpr std::uint8_t kStatusNoPassword = 0xC0;

using Sector = std::array<std::uint8_t, kSectorSize>;

inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The mask of field A's byte i and the bit of field B's byte j, both
// counted from 1.
constexpr std::uint8_t PasswordMask(std::uint8_t key, std::size_t i) {
  return static_cast<std::uint8_t>(key & (1u << ((i - 1) % 8)));
}
constexpr std::uint8_t UserNameBit(std::uint8_t key, std::size_t j) {
  return static_cast<std::uint8_t>((key >> ((j - 1) % 7)) & 1);
}

// A login request on `block_zero` (its first 512 bytes; zeros where it is
// shorter). A byte that would fall past the sector, and a length that does
// not fit its byte, are left out, as the login program leaves them out.
Sector BuildLoginRequest(std::span<const std::uint8_t> block_zero, std::uint8_t key,
                         std::span<const std::uint8_t> field_a, std::string_view user);

// A login request as the controller reads it: both lengths, both markers and
// the repeated key byte in their places within one sector; field A unmasked
// (still enciphered) and the user name decoded.
struct LoginRequest {
  std::uint8_t key = 0;
  std::vector<std::uint8_t> field_a;
  std::string user;
};
std::optional<LoginRequest> ReadLoginRequest(std::span<const std::uint8_t> sector);

// The controller's status sector: `status` at 128, then `user` framed as in
// a login request with an empty field A, coded with `key`.
Sector BuildStatusSector(std::uint8_t status, std::uint8_t key, std::string_view user);

// A status sector read back: byte 128, and the user name behind the first
// 0xAA 0x55 from offset 130 on, decoded with the key byte that follows it;
// `framed` is false when there is no such pair or its name and key byte do
// not fit in the sector. A sector shorter than 512 bytes reads as status 0.
struct StatusSector {
  std::uint8_t status = 0;
  bool framed = false;
  std::string user;
  std::uint8_t key = 0;
};
StatusSector ReadStatusSector(std::span<const std::uint8_t> sector);

// A sector that carries nothing but its status byte: the verdict, the
// unlock's reply, the status of a disk without a password.
Sector BuildVerdictSector(std::uint8_t status);
// Byte 128; no verdict for a sector shorter than 512 bytes.
std::uint8_t ReadVerdict(std::span<const std::uint8_t> sector);

}  // namespace credential_codec
