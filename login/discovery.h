// Routines of the modules Module1 (FindDisk, ScanDiskInterfaces) and
// dskcmd98 (FindAspiDisk, ReadDevicePathFile): finding the flash disk at
// start-up, on either path, and leaving the discovery state that every later
// command uses.
#pragma once

#include <cstdint>

namespace lockpad {

void FindDisk();
// The matching interface index (0 to 25) or 26; sets glDiskHandle,
// giDiskIndex and gbDiskFound.
std::int16_t ScanDiskInterfaces();
void ReadDevicePathFile(std::int16_t mode);
// 1 when the disk was found on the ASPI path; sets giHaId and giTargetId.
std::int32_t FindAspiDisk();

}  // namespace lockpad
