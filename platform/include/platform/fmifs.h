// The system's format library, "fmifs.dll": the FormatEx entry, the callback
// it reports through, and the codes they exchange. The library is loaded by
// name at run time (platform/loader.h); this header only gives its shape.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define LOCKPAD_FMIFS_CALL __stdcall
#else
#define LOCKPAD_FMIFS_CALL
#endif

namespace platform {

inline constexpr char kFmifsLibrary[] = "fmifs.dll";
inline constexpr char kFormatExEntry[] = "FormatEx";

// Media codes: how the volume to format is kept.
inline constexpr std::uint32_t kFmifsMediaFloppy = 8;  // anything but a fixed disk
inline constexpr std::uint32_t kFmifsMediaHardDisk = 12;

// Callback command codes and what the information pointer addresses.
inline constexpr std::uint32_t kFmifsProgress = 0;            // 32-bit percentage
inline constexpr std::uint32_t kFmifsDone = 11;               // success byte, 0 = failed
inline constexpr std::uint32_t kFmifsStructureProgress = 14;  // nothing the caller reads

// Returns nonzero to let the format go on.
using FmifsCallback = std::uint8_t(LOCKPAD_FMIFS_CALL*)(std::uint32_t command,
                                                        std::uint32_t sub_action, void* info);

// FormatEx(root, media, file system, label, quick, cluster size, callback):
// returns when the format has ended; the outcome arrives through the done
// notification. A cluster size of 0 is the file system's default.
using FormatExEntry = void(LOCKPAD_FMIFS_CALL*)(char16_t* root, std::uint32_t media,
                                                char16_t* file_system, char16_t* label,
                                                std::int32_t quick, std::uint32_t cluster_size,
                                                FmifsCallback callback);

}  // namespace platform
