// Basic types shared by every operation of the platform layer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

// A Windows handle value. Handles cross the library's exports as 32 bits, so
// every backend hands out values that survive that round trip.
using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;  // INVALID_HANDLE_VALUE

struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
  friend bool operator==(const Guid&, const Guid&) = default;
};

// {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}
inline constexpr Guid kGuidDevinterfaceDisk = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// A run-time error of the programs: what an operation throws when a library
// or entry point cannot be bound, a file cannot be read, and so on. The
// login program catches it where its routines skip or report a failed step.
class RuntimeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace platform
