/*
 * Frames and parses the controller's 512-byte credential sectors. BuildLoginRequest writes every
 * byte through Put, which drops anything out of range. ReadLoginRequest instead rejects any frame
 * that does not fit or whose markers or repeated key are misplaced. A status sector is a login
 * request with an empty field A whose byte 128 is then overwritten by the status. ReadStatusSector
 * finds the frame by scanning for the first marker pair.
 */
#include "credential_codec/sectors.h"

#include <algorithm>

namespace credential_codec {
namespace {

// A byte past the sector, or a value that does not fit one, is left out.
void Put(Sector& sector, std::size_t offset, std::size_t value) {
  // For example, a 400-byte user name leaves its length byte at 0, because 400 is over 0xFF, and
  // its bytes past offset 511 are dropped.
  if (offset >= sector.size() || value > 0xFF) return;
  sector[offset] = static_cast<std::uint8_t>(value);
}

}  // namespace

Sector BuildLoginRequest(std::span<const std::uint8_t> block_zero, std::uint8_t key,
                         std::span<const std::uint8_t> field_a, std::string_view user) {
  Sector request{};
  // A shorter template leaves the rest zero, since request is value-initialised.
  std::copy_n(block_zero.begin(), std::min(block_zero.size(), request.size()), request.begin());
  const std::size_t l = field_a.size();
  const std::size_t u = user.size();
  Put(request, kStatusOffset, key);
  Put(request, kFieldALengthOffset, l);
  for (std::size_t i = 1; i <= l; ++i) {
    Put(request, kFieldAOffset - 1 + i, field_a[i - 1] ^ PasswordMask(key, i));
  }
  Put(request, 130 + l, kMarker1);
  Put(request, 131 + l, kMarker2);
  Put(request, 132 + l, u);
  for (std::size_t j = 1; j <= u; ++j) {
    Put(request, 132 + l + j, static_cast<std::uint8_t>(user[j - 1]) ^ UserNameBit(key, j));
  }
  Put(request, 133 + l + u, kMarker1);
  Put(request, 134 + l + u, kMarker2);
  Put(request, 135 + l + u, key);
  return request;
}

std::optional<LoginRequest> ReadLoginRequest(std::span<const std::uint8_t> r) {
  if (r.size() != kSectorSize) return std::nullopt;
  const std::uint8_t key = r[kStatusOffset];
  const std::size_t l = r[kFieldALengthOffset];
  // U sits at 132 + l and must be inside the sector.
  if (132 + l >= kSectorSize) return std::nullopt;
  const std::size_t u = r[132 + l];
  // The trailing key is at 135 + l + u, so it must be at most 511. For example, l = 0 allows u up
  // to 376.
  if (136 + l + u > kSectorSize) return std::nullopt;
  if (r[130 + l] != kMarker1 || r[131 + l] != kMarker2 || r[133 + l + u] != kMarker1 ||
      r[134 + l + u] != kMarker2 || r[135 + l + u] != key) {
    return std::nullopt;
  }
  LoginRequest request;
  request.key = key;
  request.field_a.resize(l);
  for (std::size_t i = 1; i <= l; ++i) {
    request.field_a[i - 1] = r[kFieldAOffset - 1 + i] ^ PasswordMask(key, i);
  }
  request.user.resize(u);
  for (std::size_t j = 1; j <= u; ++j) {
    request.user[j - 1] = static_cast<char>(r[132 + l + j] ^ UserNameBit(key, j));
  }
  return request;
}

Sector BuildStatusSector(std::uint8_t status, std::uint8_t key, std::string_view user) {
  // With l = 0 the markers fall at 130 and 131, U at 132 and the key at 135 + u. Overwriting 128
  // leaves the key only in that trailing byte.
  Sector sector = BuildLoginRequest({}, key, {}, user);
  sector[kStatusOffset] = status;
  return sector;
}

StatusSector ReadStatusSector(std::span<const std::uint8_t> sector) {
  StatusSector s;
  if (sector.size() < kSectorSize) return s;
  s.status = sector[kStatusOffset];
  // The scan starts at 130, where an empty field A puts the first marker. The first 0xAA 0x55
  // wins, even one inside the template's bytes.
  for (std::size_t m = kFieldAOffset; m + 1 < kSectorSize; ++m) {
    if (sector[m] != kMarker1 || sector[m + 1] != kMarker2) continue;
    std::size_t length = sector[m + 2];
    // The trailing key sits three bytes past the name. If it falls outside the sector, framed
    // stays false and user stays empty.
    if (m + length + 5 >= kSectorSize) return s;
    s.key = sector[m + length + 5];
    for (std::size_t j = 1; j <= length; ++j) {
      s.user += static_cast<char>(sector[m + 2 + j] ^ UserNameBit(s.key, j));
    }
    s.framed = true;
    return s;
  }
  return s;
}

Sector BuildVerdictSector(std::uint8_t status) {
  Sector sector{};
  sector[kStatusOffset] = status;
  return sector;
}

std::uint8_t ReadVerdict(std::span<const std::uint8_t> sector) {
  // Only a short sector is refused; a longer one still reads byte 128.
  return sector.size() < kSectorSize ? kStatusNoVerdict : sector[kStatusOffset];
}

}  // namespace credential_codec
