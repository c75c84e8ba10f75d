// The maker's reset library, "hubcycle.dll": the calls that the login program
// makes after an accepted password. The library is loaded by name at run time
// (platform/loader.h); this header only gives its shape.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define LOCKPAD_HUBCYCLE_CALL __stdcall
#else
#define LOCKPAD_HUBCYCLE_CALL
#endif

namespace platform {

inline constexpr char kHubcycleLibrary[] = "hubcycle.dll";
// The Windows 2000 entry, and the one for Windows Me (never called: no
// version code selects it).
inline constexpr char kKillExe2000Entry[] = "fnDskcmd2K_KillEXE";
inline constexpr char kKillExeMeEntry[] = "fnDskcmdME_KillEXE";

// No argument; a 16-bit result. The caller repeats a call until it answers
// the value that the step waits for.
using KillExeEntry = std::int16_t(LOCKPAD_HUBCYCLE_CALL*)();

}  // namespace platform
