// The operations that the system calls, as free functions on the process's
// machine. System code includes this header and nothing of the OS.
#pragma once

#include "platform/machine.h"
#include "platform/scsi.h"

namespace platform {

// Looks up Current() on each call and forwards to the kernel of the machine installed at that
// moment, so a machine put in place later by Install serves every call after it. The result comes
// back unchanged; why a call failed is read from LastOsError right after it.
inline Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t share,
                          void* security, std::uint32_t disposition, std::uint32_t attributes,
                          Handle template_file) {
  return Current().kernel().CreateFileA(path, access, share, security, disposition, attributes,
                                        template_file);
}
// Also closes the handles that OpenMutexA and CreateMutexA give.
inline bool CloseHandle(Handle handle) { return Current().kernel().CloseHandle(handle); }
// With kIoctlScsiPassThrough or kIoctlScsiPassThroughDirect, `in` and `out` carry the pass-through
// record, and *returned gets the count that Encode reports: the output up to the end of what was
// filled in.
inline bool DeviceIoControl(Handle device, std::uint32_t code, void* in, std::uint32_t in_size,
                            void* out, std::uint32_t out_size, std::uint32_t* returned,
                            void* overlapped) {
  return Current().kernel().DeviceIoControl(device, code, in, in_size, out, out_size, returned,
                                            overlapped);
}
// HeapFree also goes to whichever kernel is current when it runs, so a block should be allocated
// and released under the same installed machine.
inline void* HeapAlloc(std::size_t size) { return Current().kernel().HeapAlloc(size); }
inline void HeapFree(void* block) { Current().kernel().HeapFree(block); }

// Gives kInvalidHandle on failure. A set that was obtained is released with
// SetupDiDestroyDeviceInfoList.
inline DevInfoSet SetupDiGetClassDevsA(const Guid* guid, const char* enumerator, Handle parent,
                                       std::uint32_t flags) {
  return Current().setupapi().SetupDiGetClassDevsA(guid, enumerator, parent, flags);
}
// Member indexes count from 0. A caller walks them upward until the call answers false.
inline bool SetupDiEnumDeviceInterfaces(DevInfoSet set, void* info, const Guid* guid,
                                        std::uint32_t index, SpDeviceInterfaceData* data) {
  return Current().setupapi().SetupDiEnumDeviceInterfaces(set, info, guid, index, data);
}
// This call is made twice: first with a null detail and size 0, which fails and only fills
// *required; then with a buffer of that size whose cbSize is kDetailDataCbSize.
inline bool SetupDiGetDeviceInterfaceDetailA(DevInfoSet set, SpDeviceInterfaceData* data,
                                             SpDeviceInterfaceDetailDataA* detail,
                                             std::uint32_t size, std::uint32_t* required,
                                             void* info) {
  return Current().setupapi().SetupDiGetDeviceInterfaceDetailA(set, data, detail, size, required,
                                                               info);
}
inline bool SetupDiDestroyDeviceInfoList(DevInfoSet set) {
  return Current().setupapi().SetupDiDestroyDeviceInfoList(set);
}

// File calls reach the drive C of the current machine, which the program shares with every library
// it loads.
inline CFile* FOpen(const char* path, const char* mode) {
  return Current().drive_c().FOpen(path, mode);
}
inline std::size_t FWrite(const void* data, std::size_t size, CFile* file) {
  return Current().drive_c().FWrite(data, size, file);
}
inline std::size_t FRead(void* data, std::size_t size, CFile* file) {
  return Current().drive_c().FRead(data, size, file);
}
inline int FClose(CFile* file) { return Current().drive_c().FClose(file); }
inline bool RemoveFile(const char* path) { return Current().drive_c().Remove(path); }

// Module null means the library could not be loaded; LoadedLibrary turns that into a throw.
inline Module LoadLibraryA(const char* name) { return Current().loader().LoadLibraryA(name); }
inline void* GetProcAddress(Module module, const char* name) {
  return Current().loader().GetProcAddress(module, name);
}
inline bool FreeLibrary(Module module) { return Current().loader().FreeLibrary(module); }
// No reference is counted here, so the module it gives must not be passed to FreeLibrary.
inline Module GetModuleHandleA(const char* name) {
  return Current().loader().GetModuleHandleA(name);
}

inline bool GetVolumeNameForVolumeMountPointA(const char* mount_point, char* volume_name,
                                              std::uint32_t size) {
  return Current().volumes().GetVolumeNameForVolumeMountPointA(mount_point, volume_name, size);
}
inline std::uint32_t GetDriveTypeW(const char16_t* root) {
  return Current().volumes().GetDriveTypeW(root);
}
inline bool GetVolumeInformationW(const char16_t* root, char16_t* volume_name,
                                  std::uint32_t volume_name_size, std::uint32_t* serial_number,
                                  std::uint32_t* maximum_component_length,
                                  std::uint32_t* file_system_flags, char16_t* file_system_name,
                                  std::uint32_t file_system_name_size) {
  return Current().volumes().GetVolumeInformationW(
      root, volume_name, volume_name_size, serial_number, maximum_component_length,
      file_system_flags, file_system_name, file_system_name_size);
}
inline bool GetDiskFreeSpaceExW(const char16_t* root, std::uint64_t* free_bytes_to_caller,
                                std::uint64_t* total_bytes, std::uint64_t* total_free_bytes) {
  return Current().volumes().GetDiskFreeSpaceExW(root, free_bytes_to_caller, total_bytes,
                                                 total_free_bytes);
}
inline bool SetVolumeLabelW(const char16_t* root, const char16_t* label) {
  return Current().volumes().SetVolumeLabelW(root, label);
}

// A line of standard input, as fgets(buffer, size, stdin) would read it.
inline bool ReadStandardInputLine(char* buffer, int size) {
  // Answers false at the end of the input, and at once for a process without standard input.
  return Current().standard_input().ReadLine(buffer, size);
}

inline bool GetVersionExA(OsVersionInfoA* info) { return Current().version().GetVersionExA(info); }

inline void GetLocalTime(SystemTime* time) { Current().clock().GetLocalTime(time); }

// Pending window messages run first, then the hook's events; an exception a handler throws
// propagates out of this call.
inline void DoEvents() { Current().message_pump().DoEvents(); }
// Answers kWaitObject0 when input is waiting and kWaitTimeout when `milliseconds` pass first.
inline std::uint32_t MsgWaitForMultipleObjects(std::uint32_t milliseconds) {
  return Current().message_pump().MsgWaitForMultipleObjects(milliseconds);
}
// The previous hook comes back so the caller can reinstall it when its view goes away; the
// installed hook must outlive its installation.
inline UiHook* SetUiHook(UiHook* hook) { return Current().message_pump().SetUiHook(hook); }

}  // namespace platform
