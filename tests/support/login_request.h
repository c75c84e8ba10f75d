// The sectors of the flash controller's credential protocol, for tests that
// frame them by hand: the shared codec's framing, as byte vectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "credential_codec/sectors.h"

namespace testing_support {

// A login request on `base` (the sector of block 0, 512 bytes).
inline std::vector<std::uint8_t> LoginRequest(const std::vector<std::uint8_t>& base,
                                              std::uint8_t key,
                                              const std::vector<std::uint8_t>& password,
                                              const std::string& user) {
  auto sector = credential_codec::BuildLoginRequest(base, key, password, user);
  return {sector.begin(), sector.end()};
}

// A status sector read back: byte 128, and the user name behind the first
// 0xAA 0x55 from offset 130 on, decoded with the key byte that follows it.
using StatusSector = credential_codec::StatusSector;

inline StatusSector DecodeStatus(const std::vector<std::uint8_t>& sector) {
  return credential_codec::ReadStatusSector(sector);
}

}  // namespace testing_support
