/*
 * Every volume call reports that nothing lies behind the given root, and standard input is read
 * one line at a time through fgets.
 */
#include "linux/linux_volumes.h"

#include <cstdio>

namespace platform {

bool LinuxVolumes::GetVolumeNameForVolumeMountPointA(const char*, char*, std::uint32_t) {
  return false;
}

// Any root, including null, gets kDriveNoRootDir.
std::uint32_t LinuxVolumes::GetDriveTypeW(const char16_t*) { return kDriveNoRootDir; }

bool LinuxVolumes::GetVolumeInformationW(const char16_t*, char16_t*, std::uint32_t, std::uint32_t*,
                                         std::uint32_t*, std::uint32_t*, char16_t*, std::uint32_t) {
  return false;
}

bool LinuxVolumes::GetDiskFreeSpaceExW(const char16_t*, std::uint64_t*, std::uint64_t*,
                                       std::uint64_t*) {
  return false;
}

bool LinuxVolumes::SetVolumeLabelW(const char16_t*, const char16_t*) { return false; }

bool LinuxStandardInput::ReadLine(char* buffer, int size) {
  // fgets stops after a newline or after size-1 characters and terminates the string; it returns
  // null at end of input or on error.
  if (buffer == nullptr || size <= 0) return false;
  // A process started without standard input (closed, or /dev/null) reads
  // its end at once.
  return std::fgets(buffer, size, stdin) != nullptr;
}

}  // namespace platform
