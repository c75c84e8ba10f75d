// The login program's state set up on one of its two paths against a
// simulated world.
#pragma once

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "library_path.h"
#include "powers_of_two.h"
#include "program_state.h"
#include "scripted_reply.h"
#include "sim/world.h"
#include "windows_version.h"

namespace fuzz {

// Program state as at start-up, with the disk found where discovery leaves
// it: interface `interface_index` on the library path, adapter 0 target 1 on
// the ASPI path (none for a negative index). Message boxes are dropped.
inline void StartProgram(bool library_path, std::int16_t interface_index = 0) {
  lockpad::ResetProgramState();
  auto& program = lockpad::Program();
  program.message_box = [](const std::string&, std::uint32_t, const std::string&) {};
  program.giOsVersion = library_path ? lockpad::kWindowsXp : lockpad::kWindows98;
  lockpad::InitPowersOfTwo();
  if (library_path) {
    if (interface_index < 0) return;
    program.giDiskIndex = interface_index;
    lockpad::ReopenDiskHandle();
  } else {
    program.glDiskHandle = 1;
    program.giHaId = 0;
    program.giTargetId = 1;
  }
}

}  // namespace fuzz
