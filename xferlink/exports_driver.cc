// The exports that act on drivers and volumes rather than on a disk's
// commands: the port driver's bus rescan, the filter driver's control
// request, the scan of drive letters for the maker's volumes, and the format
// of a volume through the system's format library.
#include <cstdint>
#include <cstring>

#include "frame.h"
#include "platform/fmifs.h"
#include "platform/platform.h"
#include "xferlink.h"

namespace xferlink {
namespace {

constexpr char kFilterDevice[] = "\\\\.\\NerovFilterS";
constexpr std::uint32_t kFilterControlCode = 0x222004;  // type 0x22, function 0x801

// The maker's volumes carry names from one GUID family; the first 14
// characters tell them apart.
constexpr char kVolumeNameReference[] = "\\\\?\\Volume{4ea42315-6c80-11d6-be61-0050ba1d075f}\\";
constexpr std::size_t kVolumeNamePrefixLength = 14;  // "\\?\Volume{4ea"

constexpr std::int32_t kFormatSelectorG = 7;
constexpr char16_t kLabel[] = u"NerovDisk";

// Codes of fnDskcmd_FormatEx, one per step that can fail.
constexpr std::int32_t kFormatDone = 0;
constexpr std::int32_t kNoFormatEntry = -1;
constexpr std::int32_t kFormatReportedFailure = -3;
constexpr std::int32_t kLabelFailed = -4;
constexpr std::int32_t kVolumeInformationFailed = -5;
constexpr std::int32_t kFreeSpaceFailed = -6;
constexpr std::int32_t kSecondVolumeInformationFailed = -7;
// A selector that names no volume: nothing is done. Outside the codes above
// (and never -2, which the library has never returned), so that a caller can
// tell it from any step that failed.
constexpr std::int32_t kUnknownSelector = -8;

// Library-wide format state: set by the done notification, read right after
// each format.
std::int32_t FormatFailed = 0;

// Notifications of the format library, on the thread that called FormatEx.
// Only the done notification matters; the format is never asked to stop.
std::uint8_t LOCKPAD_FMIFS_CALL FormatDoneCallback(std::uint32_t command, std::uint32_t,
                                                   void* info) {
  if (command == platform::kFmifsDone) {
    // A done notification without its success byte cannot count as success.
    if (info == nullptr || *static_cast<const std::uint8_t*>(info) == 0) FormatFailed = 1;
  }
  return 1;
}

// The FormatEx entry, looked up again at every call. The library stays loaded
// for the rest of the process.
platform::FormatExEntry LoadFormatEntry() {
  platform::LoadLibraryA(platform::kFmifsLibrary);
  platform::Module module = platform::GetModuleHandleA(platform::kFmifsLibrary);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<platform::FormatExEntry>(
      platform::GetProcAddress(module, platform::kFormatExEntry));
}

std::int32_t FormatVolume(std::int32_t selector, std::int32_t& failure) {
  if (selector != kFormatSelectorG) {
    failure = kUnknownSelector;
    return kUnknownSelector;
  }
  failure = kNoFormatEntry;
  platform::FormatExEntry format = LoadFormatEntry();
  if (format == nullptr) return kNoFormatEntry;

  char16_t root[] = u"g:\\";
  std::uint32_t media = platform::kFmifsMediaHardDisk;
  if (platform::GetDriveTypeW(root) != platform::kDriveFixed) {
    // Media that can be changed: wait for whoever drives this host to confirm
    // (a host without standard input goes on at once).
    char line[1024];
    platform::ReadStandardInputLine(line, sizeof line);
    media = platform::kFmifsMediaFloppy;
  }

  failure = kFormatReportedFailure;
  char16_t file_system[] = u"FAT";
  char16_t no_label[] = u"";
  // Each format is judged on its own notification, not on an earlier one.
  FormatFailed = 0;
  format(root, media, file_system, no_label, /*quick=*/0, /*cluster_size=*/0, FormatDoneCallback);
  if (FormatFailed != 0) return kFormatReportedFailure;

  failure = kLabelFailed;
  if (!platform::SetVolumeLabelW(root, kLabel)) return kLabelFailed;

  char16_t volume_name[1024];
  char16_t file_system_name[1024];
  std::uint32_t serial = 0, maximum_component = 0, flags = 0;
  failure = kVolumeInformationFailed;
  if (!platform::GetVolumeInformationW(root, volume_name, 1024, &serial, &maximum_component, &flags,
                                       file_system_name, 1024)) {
    return kVolumeInformationFailed;
  }
  std::uint64_t free_to_caller = 0, total = 0, total_free = 0;
  failure = kFreeSpaceFailed;
  if (!platform::GetDiskFreeSpaceExW(root, &free_to_caller, &total, &total_free)) {
    return kFreeSpaceFailed;
  }
  failure = kSecondVolumeInformationFailed;
  if (!platform::GetVolumeInformationW(root, volume_name, 1024, &serial, &maximum_component, &flags,
                                       file_system_name, 1024)) {
    return kSecondVolumeInformationFailed;
  }
  return kFormatDone;
}

}  // namespace
}  // namespace xferlink

using xferlink::FromExport;
using xferlink::Guarded;

extern "C" {

XFERLINK_API int32_t XFERLINK_CALL fnDskcmd_ScsiReScan(int32_t handle) {
  return Guarded([&] {
    xferlink::WorkBuffer buffer(512);
    if (!buffer) return 0;
    std::uint32_t returned = 0;
    // The outcome is the count alone: a failed request returns no bytes.
    platform::DeviceIoControl(FromExport(handle), platform::kIoctlScsiRescanBus, nullptr, 0,
                              buffer.data(), 4, &returned, nullptr);
    return static_cast<int32_t>(returned);
  });
}

XFERLINK_API int32_t XFERLINK_CALL fnDskcmd_SetConfiguration() {
  return Guarded([] {
    platform::Handle filter = platform::CreateFileA(
        xferlink::kFilterDevice, platform::kGenericRead | platform::kGenericWrite,
        /*share=*/0, nullptr, platform::kOpenExisting, 0, 0);
    if (filter == platform::kInvalidHandle) return 0;
    std::uint32_t returned = 0;
    // What the driver makes of the request is its own affair.
    platform::DeviceIoControl(filter, xferlink::kFilterControlCode, nullptr, 0, nullptr, 0,
                              &returned, nullptr);
    platform::CloseHandle(filter);
    return 1;
  });
}

XFERLINK_API int32_t XFERLINK_CALL fnDskcmd_GetDriverName() {
  return Guarded([] {
    std::uint8_t letters[26];
    std::size_t matched = 0;
    char mount_point[] = "c:\\";
    for (char letter = 'c'; letter <= 'y'; ++letter) {
      mount_point[0] = letter;
      char volume_name[1024] = {};
      if (platform::GetVolumeNameForVolumeMountPointA(mount_point, volume_name,
                                                      sizeof volume_name) &&
          std::strncmp(volume_name, xferlink::kVolumeNameReference,
                       xferlink::kVolumeNamePrefixLength) == 0) {
        letters[matched++] = static_cast<std::uint8_t>(letter);
      }
    }
    if (matched == 0) return 0;
    return xferlink::DumpToFile(letters, matched) ? 1 : 0;
  });
}

XFERLINK_API int32_t XFERLINK_CALL fnDskcmd_FormatEx(int32_t selector) {
  // 0 means a formatted volume here, so a failure that escapes a step must
  // not come back as 0: it reports the step it happened in.
  std::int32_t failure = xferlink::kNoFormatEntry;
  try {
    return xferlink::FormatVolume(selector, failure);
  } catch (...) {
    return failure;
  }
}

}  // extern "C"
