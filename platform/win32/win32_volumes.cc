// Every operation is the Win32 call of the same name. Wide strings are UTF-16
// on both sides, so they pass as they are.
//
// The volume calls are looked up in the kernel when they are made rather
// than imported: Windows 98 SE lacks GetVolumeNameForVolumeMountPointA and
// has the wide calls only as stubs, and an import of them would keep the
// programs from loading there at all. A call the kernel does not have fails
// as on a computer whose component is missing.
#include "win32/win32_volumes.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "platform/os_error.h"

namespace platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));
static_assert(sizeof(ULARGE_INTEGER) == sizeof(std::uint64_t));
static_assert(sizeof(DWORD) == sizeof(std::uint32_t));
static_assert(kDriveUnknown == DRIVE_UNKNOWN && kDriveNoRootDir == DRIVE_NO_ROOT_DIR &&
              kDriveRemovable == DRIVE_REMOVABLE && kDriveFixed == DRIVE_FIXED &&
              kDriveRemote == DRIVE_REMOTE && kDriveCdrom == DRIVE_CDROM &&
              kDriveRamdisk == DRIVE_RAMDISK);

const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* Wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
PULARGE_INTEGER Large(std::uint64_t* value) { return reinterpret_cast<PULARGE_INTEGER>(value); }
LPDWORD Dword(std::uint32_t* value) { return reinterpret_cast<LPDWORD>(value); }

// The kernel's entry `name`, of the type of the declaration `Function` is
// taken from; null, with the reason kept, when this Windows has none.
template <typename Function>
Function KernelEntry(const char* name) {
  FARPROC entry = nullptr;
  if (HMODULE kernel = ::GetModuleHandleA("kernel32.dll"); kernel != nullptr) {
    entry = ::GetProcAddress(kernel, name);
  }
  if (entry == nullptr) {
    SetLastErrno(ENOSYS, name);
    return nullptr;
  }
  return reinterpret_cast<Function>(reinterpret_cast<void*>(entry));
}

}  // namespace

bool Win32Volumes::GetVolumeNameForVolumeMountPointA(const char* mount_point, char* volume_name,
                                                     std::uint32_t size) {
  auto call = KernelEntry<decltype(&::GetVolumeNameForVolumeMountPointA)>(
      "GetVolumeNameForVolumeMountPointA");
  if (call == nullptr) {
    if (volume_name != nullptr && size > 0) volume_name[0] = '\0';
    return false;
  }
  return call(mount_point, volume_name, size) != FALSE;
}

std::uint32_t Win32Volumes::GetDriveTypeW(const char16_t* root) {
  auto call = KernelEntry<decltype(&::GetDriveTypeW)>("GetDriveTypeW");
  if (call == nullptr) return DRIVE_NO_ROOT_DIR;
  return call(Wide(root));
}

bool Win32Volumes::GetVolumeInformationW(const char16_t* root, char16_t* volume_name,
                                         std::uint32_t volume_name_size,
                                         std::uint32_t* serial_number,
                                         std::uint32_t* maximum_component_length,
                                         std::uint32_t* file_system_flags,
                                         char16_t* file_system_name,
                                         std::uint32_t file_system_name_size) {
  auto call = KernelEntry<decltype(&::GetVolumeInformationW)>("GetVolumeInformationW");
  if (call == nullptr) return false;
  return call(Wide(root), Wide(volume_name), volume_name_size, Dword(serial_number),
              Dword(maximum_component_length), Dword(file_system_flags), Wide(file_system_name),
              file_system_name_size) != FALSE;
}

bool Win32Volumes::GetDiskFreeSpaceExW(const char16_t* root, std::uint64_t* free_bytes_to_caller,
                                       std::uint64_t* total_bytes,
                                       std::uint64_t* total_free_bytes) {
  auto call = KernelEntry<decltype(&::GetDiskFreeSpaceExW)>("GetDiskFreeSpaceExW");
  if (call == nullptr) return false;
  return call(Wide(root), Large(free_bytes_to_caller), Large(total_bytes),
              Large(total_free_bytes)) != FALSE;
}

bool Win32Volumes::SetVolumeLabelW(const char16_t* root, const char16_t* label) {
  auto call = KernelEntry<decltype(&::SetVolumeLabelW)>("SetVolumeLabelW");
  if (call == nullptr) return false;
  return call(Wide(root), Wide(label)) != FALSE;
}

bool Win32StandardInput::ReadLine(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return false;
  return std::fgets(buffer, size, stdin) != nullptr;
}

}  // namespace platform
