// The real Windows machine: every operation is the Win32 call of the same
// name, with the project's records handed through as they are. The static
// checks below are what allow that: the layer's records must have the
// platform's own layout, or the driver would read them wrong.
#include <windows.h>
// Order matters: the SetupAPI and storage headers need the base types above.
#include <ntddscsi.h>
#include <setupapi.h>
#include <winioctl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "common/host_drive_c.h"
#include "platform/machine.h"
#include "platform/os_error.h"
#include "platform/scsi.h"
#include "platform/setupapi.h"
#include "win32/win32_desktop.h"
#include "win32/win32_events.h"
#include "win32/win32_system.h"
#include "win32/win32_volumes.h"

namespace platform {
namespace {

// --- Values -----------------------------------------------------------------

// INVALID_HANDLE_VALUE is a cast pointer, not a constant expression; the
// backend tests check that it arrives as kInvalidHandle.
static_assert(sizeof(Handle) == sizeof(HANDLE));
// Handles and modules are cast to and from HANDLE and HMODULE, so the sizes must match or the
// casts would lose bits.
static_assert(sizeof(Module) == sizeof(HMODULE));

// These go straight into CreateFileA, so each project constant must equal its Windows value; a
// mismatch stops the build rather than opening a file with the wrong access.
static_assert(kGenericRead == GENERIC_READ);
static_assert(kGenericWrite == GENERIC_WRITE);
static_assert(kFileShareRead == FILE_SHARE_READ);
static_assert(kFileShareWrite == FILE_SHARE_WRITE);
static_assert(kOpenExisting == OPEN_EXISTING);
static_assert(kFileAttributeNormal == FILE_ATTRIBUTE_NORMAL);

// Control codes and data directions go into DeviceIoControl and the pass-through records
// unchanged.
static_assert(kIoctlScsiPassThrough == IOCTL_SCSI_PASS_THROUGH);
static_assert(kIoctlScsiPassThroughDirect == IOCTL_SCSI_PASS_THROUGH_DIRECT);
static_assert(kIoctlScsiRescanBus == IOCTL_SCSI_RESCAN_BUS);
static_assert(kIoctlDiskGetDriveLayout == IOCTL_DISK_GET_DRIVE_LAYOUT);
static_assert(kScsiIoctlDataOut == SCSI_IOCTL_DATA_OUT);
static_assert(kScsiIoctlDataIn == SCSI_IOCTL_DATA_IN);
static_assert(kScsiIoctlDataUnspecified == SCSI_IOCTL_DATA_UNSPECIFIED);

// Flags passed unchanged to SetupDiGetClassDevsA.
static_assert(kDigcfPresent == DIGCF_PRESENT);
static_assert(kDigcfDeviceInterface == DIGCF_DEVICEINTERFACE);

// --- Records ----------------------------------------------------------------

// GUID's members are spelled differently from ours; compare them one by one.
static_assert(sizeof(Guid) == sizeof(GUID));
// Each member must sit at the same offset with the same size, or the system would read the GUID
// from the wrong bytes.
static_assert(offsetof(Guid, data1) == offsetof(GUID, Data1) &&
              sizeof(Guid::data1) == sizeof(GUID::Data1));
static_assert(offsetof(Guid, data2) == offsetof(GUID, Data2) &&
              sizeof(Guid::data2) == sizeof(GUID::Data2));
static_assert(offsetof(Guid, data3) == offsetof(GUID, Data3) &&
              sizeof(Guid::data3) == sizeof(GUID::Data3));
static_assert(offsetof(Guid, data4) == offsetof(GUID, Data4) &&
              sizeof(Guid::data4) == sizeof(GUID::Data4));

// Checks that a field has the same offset and size in both records. The message names the record
// and field that differ.
#define LOCKPAD_SAME_FIELD(ours, theirs, field)                     \
  static_assert(offsetof(ours, field) == offsetof(theirs, field) && \
                    sizeof(ours::field) == sizeof(theirs::field),   \
                #ours "::" #field " is not where the platform keeps it")

using SpdiData = SP_DEVICE_INTERFACE_DATA;
// SetupAPI writes this record through a pointer, so its full size must match.
static_assert(sizeof(SpDeviceInterfaceData) == sizeof(SpdiData));
// The record is handed over by pointer, so ours must be aligned at least as strictly as the
// platform's.
static_assert(alignof(SpDeviceInterfaceData) >= alignof(SpdiData));
LOCKPAD_SAME_FIELD(SpDeviceInterfaceData, SpdiData, cbSize);
LOCKPAD_SAME_FIELD(SpDeviceInterfaceData, SpdiData, InterfaceClassGuid);
LOCKPAD_SAME_FIELD(SpDeviceInterfaceData, SpdiData, Flags);
LOCKPAD_SAME_FIELD(SpDeviceInterfaceData, SpdiData, Reserved);

// The detail record ends in a variable-length path, so only the fixed part
// must agree; its cbSize is the platform's size of that fixed part.
using SpdiDetail = SP_DEVICE_INTERFACE_DETAIL_DATA_A;
// SetupAPI checks cbSize against its own fixed-part size, which kDetailDataCbSize must equal
// (checked below).
LOCKPAD_SAME_FIELD(SpDeviceInterfaceDetailDataA, SpdiDetail, cbSize);
// The path starts at the same offset, so a buffer sized for the fixed part plus the path fits the
// platform's view.
static_assert(offsetof(SpDeviceInterfaceDetailDataA, DevicePath) ==
              offsetof(SpdiDetail, DevicePath));
static_assert(kDetailDataCbSize == sizeof(SpdiDetail));

using Sptd = SCSI_PASS_THROUGH_DIRECT;
// The direct form points at the caller's data buffer through DataBuffer, so the pointer field must
// line up as well.
static_assert(sizeof(ScsiPassThroughDirect) == sizeof(Sptd));
LOCKPAD_SAME_FIELD(ScsiPassThroughDirect, Sptd, Length);
LOCKPAD_SAME_FIELD(ScsiPassThroughDirect, Sptd, ScsiStatus);
LOCKPAD_SAME_FIELD(ScsiPassThroughDirect, Sptd, PathId);
LOCKPAD_SAME_FIELD(ScsiPassThroughDirect, Sptd, TargetId);
LOCKPAD_SAME_FIELD(ScsiPassThroughDirect, Sptd, Lun);
LOCKPAD_SAME_FIELD(ScsiPassThroughDirect, Sptd, CdbLength);
LOCKPAD_SAME_FIELD(ScsiPassThroughDirect, Sptd, SenseInfoLength);
LOCKPAD_SAME_FIELD(ScsiPassThroughDirect, Sptd, DataIn);
LOCKPAD_SAME_FIELD(ScsiPassThroughDirect, Sptd, DataTransferLength);
LOCKPAD_SAME_FIELD(ScsiPassThroughDirect, Sptd, TimeOutValue);
LOCKPAD_SAME_FIELD(ScsiPassThroughDirect, Sptd, DataBuffer);
LOCKPAD_SAME_FIELD(ScsiPassThroughDirect, Sptd, SenseInfoOffset);
LOCKPAD_SAME_FIELD(ScsiPassThroughDirect, Sptd, Cdb);

using Spt = SCSI_PASS_THROUGH;
// The buffered form locates its data by DataBufferOffset from the record's start, within the same
// buffer.
static_assert(sizeof(ScsiPassThrough) == sizeof(Spt));
LOCKPAD_SAME_FIELD(ScsiPassThrough, Spt, Length);
LOCKPAD_SAME_FIELD(ScsiPassThrough, Spt, ScsiStatus);
LOCKPAD_SAME_FIELD(ScsiPassThrough, Spt, CdbLength);
LOCKPAD_SAME_FIELD(ScsiPassThrough, Spt, SenseInfoLength);
LOCKPAD_SAME_FIELD(ScsiPassThrough, Spt, DataIn);
LOCKPAD_SAME_FIELD(ScsiPassThrough, Spt, DataTransferLength);
LOCKPAD_SAME_FIELD(ScsiPassThrough, Spt, TimeOutValue);
LOCKPAD_SAME_FIELD(ScsiPassThrough, Spt, DataBufferOffset);
LOCKPAD_SAME_FIELD(ScsiPassThrough, Spt, SenseInfoOffset);
LOCKPAD_SAME_FIELD(ScsiPassThrough, Spt, Cdb);

using PartInfo = PARTITION_INFORMATION;
// Each entry of a drive layout has this form, so entry size and fields must match for the array to
// be read right.
static_assert(sizeof(PartitionInformation) == sizeof(PartInfo));
LOCKPAD_SAME_FIELD(PartitionInformation, PartInfo, StartingOffset);
LOCKPAD_SAME_FIELD(PartitionInformation, PartInfo, PartitionLength);
LOCKPAD_SAME_FIELD(PartitionInformation, PartInfo, HiddenSectors);
LOCKPAD_SAME_FIELD(PartitionInformation, PartInfo, PartitionNumber);
LOCKPAD_SAME_FIELD(PartitionInformation, PartInfo, PartitionType);
LOCKPAD_SAME_FIELD(PartitionInformation, PartInfo, BootIndicator);
LOCKPAD_SAME_FIELD(PartitionInformation, PartInfo, RecognizedPartition);
LOCKPAD_SAME_FIELD(PartitionInformation, PartInfo, RewritePartition);

using LayoutInfo = DRIVE_LAYOUT_INFORMATION;
// Only the header fields are checked here; the entries follow in an array.
LOCKPAD_SAME_FIELD(DriveLayoutInformationHeader, LayoutInfo, PartitionCount);
LOCKPAD_SAME_FIELD(DriveLayoutInformationHeader, LayoutInfo, Signature);
// Entries begin where the project's header size says.
static_assert(offsetof(LayoutInfo, PartitionEntry) == kDriveLayoutHeaderSize);
// The platform record declares exactly one entry, so DriveLayoutSize for one entry must equal its
// size.
static_assert(DriveLayoutSize(1) == sizeof(LayoutInfo));

#undef LOCKPAD_SAME_FIELD

// --- Conversions ------------------------------------------------------------

HANDLE ToWin(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
// INVALID_HANDLE_VALUE passes through unchanged as a Handle.
Handle FromWin(HANDLE handle) { return reinterpret_cast<Handle>(handle); }
// Valid only because of the Guid layout checks above.
const GUID* ToWin(const Guid* guid) { return reinterpret_cast<const GUID*>(guid); }

// --- Operations -------------------------------------------------------------

// The reason the system gave, for a program to explain the failure with.
void KeepLastError(std::string subject) {
  // Must run straight after the failing call, before anything else can overwrite GetLastError. The
  // subject names what failed, such as a path.
  SetLastOsError(
      OsError{OsError::Kind::kWindows, static_cast<int>(::GetLastError()), std::move(subject)});
}

// Each method is the kernel call of the same name. CreateFileA and DeviceIoControl also record
// their failure reason through KeepLastError.
class Win32Kernel : public Kernel {
 public:
  Handle CreateFileA(const char* path, std::uint32_t desired_access, std::uint32_t share_mode,
                     void* security_attributes, std::uint32_t creation_disposition,
                     std::uint32_t flags_and_attributes, Handle template_file) override {
    // The project's values pass through unchanged, which the constant checks above allow.
    HANDLE handle = ::CreateFileA(path, desired_access, share_mode,
                                  static_cast<LPSECURITY_ATTRIBUTES>(security_attributes),
                                  creation_disposition, flags_and_attributes, ToWin(template_file));
    // A null path is recorded as an empty subject, since a std::string cannot be built from null.
    if (handle == INVALID_HANDLE_VALUE) KeepLastError(path != nullptr ? path : "");
    return FromWin(handle);
  }

  // No failure reason is recorded for a close.
  bool CloseHandle(Handle handle) override { return ::CloseHandle(ToWin(handle)) != FALSE; }

  // overlapped is passed through as given.
  bool DeviceIoControl(Handle device, std::uint32_t control_code, void* in_buffer,
                       std::uint32_t in_size, void* out_buffer, std::uint32_t out_size,
                       std::uint32_t* bytes_returned, void* overlapped) override {
    // A synchronous request must be given a counter, whether or not the
    // caller wants the count.
    DWORD returned = 0;
    BOOL ok = ::DeviceIoControl(ToWin(device), control_code, in_buffer, in_size, out_buffer,
                                out_size, &returned, static_cast<LPOVERLAPPED>(overlapped));
    // Recorded without a subject; the caller knows which device it asked.
    if (ok == FALSE) KeepLastError("");
    // The count is written even when the call fails.
    if (bytes_returned != nullptr) *bytes_returned = returned;
    return ok != FALSE;
  }

  // Flags 0: a failure gives null rather than an exception, and the memory is not zeroed.
  void* HeapAlloc(std::size_t size) override { return ::HeapAlloc(::GetProcessHeap(), 0, size); }

  // A null block is ignored. Every other block must come from HeapAlloc above.
  void HeapFree(void* block) override {
    if (block != nullptr) ::HeapFree(::GetProcessHeap(), 0, block);
  }
};

// Records are cast to the SetupAPI types, relying on the layout checks above. No failure reason is
// recorded here.
class Win32SetupApi : public SetupApi {
 public:
  // On failure the result is INVALID_HANDLE_VALUE turned into a DevInfoSet. parent_window is cast
  // to HWND.
  DevInfoSet SetupDiGetClassDevsA(const Guid* class_guid, const char* enumerator,
                                  Handle parent_window, std::uint32_t flags) override {
    return FromWin(::SetupDiGetClassDevsA(ToWin(class_guid), enumerator,
                                          reinterpret_cast<HWND>(parent_window), flags));
  }

  // Callers step member_index from 0 until this returns false, which happens once the index passes
  // the last interface.
  bool SetupDiEnumDeviceInterfaces(DevInfoSet set, void* device_info_data,
                                   const Guid* interface_class_guid, std::uint32_t member_index,
                                   SpDeviceInterfaceData* interface_data) override {
    return ::SetupDiEnumDeviceInterfaces(
               ToWin(set), static_cast<PSP_DEVINFO_DATA>(device_info_data),
               ToWin(interface_class_guid), member_index,
               reinterpret_cast<PSP_DEVICE_INTERFACE_DATA>(interface_data)) != FALSE;
  }

  // The usual use takes two calls: first with no detail buffer and size 0, which fails but reports
  // the required size, then again with a buffer of that size.
  bool SetupDiGetDeviceInterfaceDetailA(DevInfoSet set, SpDeviceInterfaceData* interface_data,
                                        SpDeviceInterfaceDetailDataA* detail,
                                        std::uint32_t detail_size, std::uint32_t* required_size,
                                        void* device_info_data) override {
    // A local counter lets the caller pass null when it does not want the size.
    DWORD required = 0;
    BOOL ok = ::SetupDiGetDeviceInterfaceDetailA(
        ToWin(set), reinterpret_cast<PSP_DEVICE_INTERFACE_DATA>(interface_data),
        reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(detail), detail_size,
        required_size != nullptr ? &required : nullptr,
        static_cast<PSP_DEVINFO_DATA>(device_info_data));
    // Written even when the call fails, because the sizing call always fails.
    if (required_size != nullptr) *required_size = required;
    return ok != FALSE;
  }

  // Frees the set from SetupDiGetClassDevsA once enumeration is done.
  bool SetupDiDestroyDeviceInfoList(DevInfoSet set) override {
    return ::SetupDiDestroyDeviceInfoList(ToWin(set)) != FALSE;
  }
};

class Win32Loader : public Loader {
 public:
  // The HMODULE converts directly to Module; failure gives null.
  Module LoadLibraryA(const char* file_name) override { return ::LoadLibraryA(file_name); }

  // FARPROC goes through reinterpret_cast to void*, and the caller casts it back to the real
  // function type.
  void* GetProcAddress(Module module, const char* proc_name) override {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), proc_name));
  }

  bool FreeLibrary(Module module) override {
    return ::FreeLibrary(static_cast<HMODULE>(module)) != FALSE;
  }

  // Takes no reference on the module, so the result must not be given to FreeLibrary.
  Module GetModuleHandleA(const char* file_name) override { return ::GetModuleHandleA(file_name); }
};

// Owns one of each part, and every accessor returns a reference that lives as long as the machine.
// The message pump, windowing and registry come from desktop_, whose kind depends on which
// MakeWin32Desktop the binary linked.
class Win32Machine : public Machine {
 public:
  Kernel& kernel() override { return kernel_; }
  SetupApi& setupapi() override { return setupapi_; }
  DriveC& drive_c() override { return drive_c_; }
  Loader& loader() override { return loader_; }
  Volumes& volumes() override { return volumes_; }
  StandardInput& standard_input() override { return standard_input_; }
  SystemVersion& version() override { return version_; }
  Clock& clock() override { return clock_; }
  MessagePump& message_pump() override { return desktop_->message_pump(); }
  Windowing& windowing() override { return desktop_->windowing(); }
  Mutexes& mutexes() override { return mutexes_; }
  Registry& registry() override { return desktop_->registry(); }
  Events& events() override { return events_; }

 private:
  Win32Kernel kernel_;
  Win32SetupApi setupapi_;
  // Drive C is served from the host's own "C:\\" root.
  HostDriveC drive_c_{"C:\\"};
  Win32Loader loader_;
  Win32Volumes volumes_;
  Win32StandardInput standard_input_;
  Win32Version version_;
  Win32Clock clock_;
  Win32Mutexes mutexes_;
  Win32Events events_;
  // Bound at link time: the system's, or none in a binary without windows.
  std::unique_ptr<Win32Desktop> desktop_ = MakeWin32Desktop();
};

}  // namespace

// Each call builds a new machine with its own parts.
std::shared_ptr<Machine> MakeNativeMachine() { return std::make_shared<Win32Machine>(); }

}  // namespace platform
