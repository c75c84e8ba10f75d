// The sectors of the flash controller's credential protocol, framed as the
// login program frames them: from offset 128 the key byte, the password
// field (length, bytes masked with the key's bits kept in place), 0xAA 0x55,
// the user-name field (length, bytes each carrying one key bit), 0xAA 0x55
// and the key byte again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A login request on `base` (the sector of block 0, 512 bytes).
inline std::vector<std::uint8_t> LoginRequest(std::vector<std::uint8_t> base, std::uint8_t key,
                                              const std::vector<std::uint8_t>& password,
                                              const std::string& user) {
  base.resize(512, 0);
  std::size_t at = 128;
  base.at(at++) = key;
  base.at(at++) = static_cast<std::uint8_t>(password.size());
  for (std::size_t i = 0; i < password.size(); ++i) {
    base.at(at++) = password[i] ^ static_cast<std::uint8_t>(key & (1u << (i % 8)));
  }
  base.at(at++) = 0xAA;
  base.at(at++) = 0x55;
  base.at(at++) = static_cast<std::uint8_t>(user.size());
  for (std::size_t j = 0; j < user.size(); ++j) {
    base.at(at++) = static_cast<std::uint8_t>(user[j]) ^ ((key >> (j % 7)) & 1);
  }
  base.at(at++) = 0xAA;
  base.at(at++) = 0x55;
  base.at(at) = key;
  return base;
}

// A status sector read back: byte 128, and the user name behind the first
// 0xAA 0x55 from offset 130 on, decoded with the key byte that follows it.
struct StatusSector {
  std::uint8_t status = 0;
  bool framed = false;
  std::string user;
  std::uint8_t key = 0;
};

inline StatusSector DecodeStatus(const std::vector<std::uint8_t>& sector) {
  StatusSector s;
  if (sector.size() < 512) return s;
  s.status = sector[128];
  for (std::size_t m = 130; m + 1 < 512; ++m) {
    if (sector[m] != 0xAA || sector[m + 1] != 0x55) continue;
    std::size_t length = sector[m + 2];
    if (m + length + 5 >= 512) return s;
    s.key = sector[m + length + 5];
    for (std::size_t j = 1; j <= length; ++j) {
      s.user += static_cast<char>(sector[m + 2 + j] ^ ((s.key >> ((j - 1) % 7)) & 1));
    }
    s.framed = true;
    return s;
  }
  return s;
}

}  // namespace testing_support
