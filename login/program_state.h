// Part of the module Module1: the login program's program-wide state, in
// one place, and its 16-bit booleans.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "aspi_requests.h"
#include "declared_library.h"
#include "message_box.h"
#include "platform/os_error.h"

namespace lockpad {

// Booleans that a caller can see are 16-bit, -1 for true.
using Bool16 = std::int16_t;
inline constexpr Bool16 kTrue = -1;
inline constexpr Bool16 kFalse = 0;

inline constexpr std::size_t kSectorBufferSize = 65536;
inline constexpr std::int16_t kNoDiskIndex = 26;

struct ProgramState {
  std::int16_t giOsVersion = 0;  // 95, 98, 4, 2000, 2002 or 0
  std::int32_t glDiskHandle = 0;
  Bool16 gbDiskFound = kFalse;
  std::int16_t giDiskIndex = 0;
  std::int16_t giHaId = 0;
  std::int16_t giTargetId = 0;
  std::string gsDevicePath;
  std::string gsUserName;
  Bool16 gbHasPassword = kFalse;
  // The receive buffer of device reads: sector byte k at index k.
  std::array<std::uint8_t, kSectorBufferSize> gabSector{};
  std::array<std::uint8_t, 512> gabUnlockReply{};
  std::array<std::int32_t, 32> glPow2{};
  std::string gsCipherText;

  // The program's ties to the outside.
  DeclaredLibrary xferlink{"xferlink.dll"};
  DeclaredLibrary xferlink98{"xferlink98"};  // the ASPI layer
  AspiRequestStore aspi_requests;            // those the ASPI layer still holds
  DeclaredLibrary hubcycle{"hubcycle.dll"};  // the reset library
  MessageBoxSink message_box;
  // Why discovery came away without the flash disk or its password when the
  // system refused a call (no access to the disk's node, a command the
  // kernel would not pass on), for the line the form adds under its message.
  platform::OsError refusal;
};

ProgramState& Program();
// Back to the state at program start (tests start every case there).
void ResetProgramState();

}  // namespace lockpad
