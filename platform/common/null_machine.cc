// A machine with nothing in it: every operation fails as it does on a
// computer where the component behind it is missing. Tests use it where
// "nothing there" is the case under test, so that no simulated world, and
// none of this computer, can answer by accident.
#include <cerrno>
#include <memory>

#include "platform/machine.h"
#include "platform/os_error.h"

namespace platform {
namespace {

// The fixed code Mutexes::GetLastError reports, whatever was last refused; the ENOSYS reasons
// Refuse records go to the shared per-thread record instead, so the two never agree and neither
// overwrites the other.
constexpr std::uint32_t kErrorCallNotImplemented = 120;

// Each refusal keeps a reason, as a failed call on a real machine does.
template <typename T>
T Refuse(T result, const char* what) {
  // Every refusal records ENOSYS, with the path or name the caller passed where there is one, else
  // the call's name, so a test can tell which request failed; the result is handed back untouched,
  // so each override writes its failure value in a single return.
  SetLastErrno(ENOSYS, what);
  return result;
}

// All kernel calls fail except HeapFree, which has nothing to release because HeapAlloc only ever
// returns null.
class NullKernel : public Kernel {
 public:
  Handle CreateFileA(const char* path, std::uint32_t, std::uint32_t, void*, std::uint32_t,
                     std::uint32_t, Handle) override {
    return Refuse(kInvalidHandle, path != nullptr ? path : "CreateFileA");
  }
  bool CloseHandle(Handle) override { return Refuse(false, "CloseHandle"); }
  bool DeviceIoControl(Handle, std::uint32_t, void*, std::uint32_t, void*, std::uint32_t,
                       std::uint32_t* bytes_returned, void*) override {
    // Zeroing the count before failing keeps a caller that reads it anyway from seeing a stale
    // number.
    if (bytes_returned != nullptr) *bytes_returned = 0;
    return Refuse(false, "DeviceIoControl");
  }
  void* HeapAlloc(std::size_t) override { return Refuse<void*>(nullptr, "HeapAlloc"); }
  void HeapFree(void*) override {}
};

// GetClassDevs hands back kInvalidHandle, so a caller normally stops there; the later calls refuse
// too for one that goes on regardless.
class NullSetupApi : public SetupApi {
 public:
  DevInfoSet SetupDiGetClassDevsA(const Guid*, const char*, Handle, std::uint32_t) override {
    return Refuse(kInvalidHandle, "SetupDiGetClassDevsA");
  }
  bool SetupDiEnumDeviceInterfaces(DevInfoSet, void*, const Guid*, std::uint32_t,
                                   SpDeviceInterfaceData*) override {
    return Refuse(false, "SetupDiEnumDeviceInterfaces");
  }
  bool SetupDiGetDeviceInterfaceDetailA(DevInfoSet, SpDeviceInterfaceData*,
                                        SpDeviceInterfaceDetailDataA*, std::uint32_t,
                                        std::uint32_t* required_size, void*) override {
    // A required size of zero gives a caller that sizes its buffer from this value nothing to
    // allocate.
    if (required_size != nullptr) *required_size = 0;
    return Refuse(false, "SetupDiGetDeviceInterfaceDetailA");
  }
  bool SetupDiDestroyDeviceInfoList(DevInfoSet) override {
    return Refuse(false, "SetupDiDestroyDeviceInfoList");
  }
};

// FOpen never yields a file, so the read, write and close calls can only meet files from
// elsewhere, and they refuse those as well.
class NullDriveC : public DriveC {
 public:
  CFile* FOpen(const char* path, const char*) override {
    return Refuse<CFile*>(nullptr, path != nullptr ? path : "fopen");
  }
  // The literal 0u makes Refuse return unsigned int, widened to std::size_t on return.
  std::size_t FWrite(const void*, std::size_t, CFile*) override { return Refuse(0u, "fwrite"); }
  std::size_t FRead(void*, std::size_t, CFile*) override { return Refuse(0u, "fread"); }
  int FClose(CFile*) override { return Refuse(-1, "fclose"); }
  bool Remove(const char* path) override {
    return Refuse(false, path != nullptr ? path : "remove");
  }
};

// No library is loaded or found loaded; the requested name, when given, becomes the recorded
// subject.
class NullLoader : public Loader {
 public:
  Module LoadLibraryA(const char* file_name) override {
    return Refuse<Module>(nullptr, file_name != nullptr ? file_name : "LoadLibraryA");
  }
  void* GetProcAddress(Module, const char* name) override {
    return Refuse<void*>(nullptr, name != nullptr ? name : "GetProcAddress");
  }
  bool FreeLibrary(Module) override { return Refuse(false, "FreeLibrary"); }
  Module GetModuleHandleA(const char* file_name) override {
    return Refuse<Module>(nullptr, file_name != nullptr ? file_name : "GetModuleHandleA");
  }
};

class NullVolumes : public Volumes {
 public:
  bool GetVolumeNameForVolumeMountPointA(const char*, char* volume_name,
                                         std::uint32_t size) override {
    // An empty string is written only when the buffer has room for its terminator, so a size of
    // zero leaves the memory untouched.
    if (volume_name != nullptr && size > 0) volume_name[0] = '\0';
    return Refuse(false, "GetVolumeNameForVolumeMountPointA");
  }
  std::uint32_t GetDriveTypeW(const char16_t*) override {
    return Refuse(kDriveNoRootDir, "GetDriveTypeW");
  }
  bool GetVolumeInformationW(const char16_t*, char16_t*, std::uint32_t, std::uint32_t*,
                             std::uint32_t*, std::uint32_t*, char16_t*, std::uint32_t) override {
    return Refuse(false, "GetVolumeInformationW");
  }
  bool GetDiskFreeSpaceExW(const char16_t*, std::uint64_t*, std::uint64_t*,
                           std::uint64_t*) override {
    return Refuse(false, "GetDiskFreeSpaceExW");
  }
  bool SetVolumeLabelW(const char16_t*, const char16_t*) override {
    return Refuse(false, "SetVolumeLabelW");
  }
};

class NullStandardInput : public StandardInput {
 public:
  // No input at all reads as its end.
  bool ReadLine(char* buffer, int size) override {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return Refuse(false, "standard input");
  }
};

class NullVersion : public SystemVersion {
 public:
  bool GetVersionExA(OsVersionInfoA*) override { return Refuse(false, "GetVersionExA"); }
};

// The only part here that never refuses: it sets no reason, and a null pointer is ignored.
class NullClock : public Clock {
 public:
  // A clock that was never set: the start of the Windows file-time epoch,
  // Monday 1 January 1601.
  void GetLocalTime(SystemTime* time) override {
    if (time != nullptr) *time = SystemTime{1601, 1, 1, 1, 0, 0, 0, 0};
  }
};

class NullMessagePump : public MessagePump {
 public:
  // Pumping with no messages does nothing and records nothing.
  void DoEvents() override {}
  std::uint32_t MsgWaitForMultipleObjects(std::uint32_t) override {
    return Refuse(kWaitFailed, "MsgWaitForMultipleObjects");
  }
  // The single piece of state in this file: the hook is stored and the previous one returned, null
  // on the first call, but nothing here ever calls it.
  UiHook* SetUiHook(UiHook* hook) override {
    UiHook* previous = hook_;
    hook_ = hook;
    return previous;
  }

 private:
  UiHook* hook_ = nullptr;
};

class NullWindowing : public Windowing {
 public:
  // Instance 0 is returned without recording a reason, as are the default window procedure,
  // translation, dispatch and SendMessageA, which report zero or false silently.
  Instance ProgramInstance() override { return 0; }
  Atom RegisterClassA(const WndClassA*) override { return Refuse<Atom>(0, "RegisterClassA"); }
  Hwnd CreateWindowExA(std::uint32_t, const char*, const char*, std::uint32_t, int, int, int, int,
                       Hwnd, Menu, Instance, void*) override {
    return Refuse<Hwnd>(0, "CreateWindowExA");
  }
  bool DestroyWindow(Hwnd) override { return Refuse(false, "DestroyWindow"); }
  LResult DefWindowProcA(Hwnd, std::uint32_t, WParam, LParam) override { return 0; }
  // -1: the call itself failed, so a message loop ends instead of waiting.
  int GetMessageA(Msg*, Hwnd, std::uint32_t, std::uint32_t) override {
    return Refuse(-1, "GetMessageA");
  }
  bool TranslateMessage(const Msg*) override { return false; }
  LResult DispatchMessageA(const Msg*) override { return 0; }
  void PostQuitMessage(int) override {}
  bool PostMessageA(Hwnd, std::uint32_t, WParam, LParam) override {
    return Refuse(false, "PostMessageA");
  }
  LResult SendMessageA(Hwnd, std::uint32_t, WParam, LParam) override { return 0; }
  // Creation, lookup and resource loads all give a zero handle and record a refusal.
  Hwnd FindWindowA(const char*, const char*) override { return Refuse<Hwnd>(0, "FindWindowA"); }
  bool GetClientRect(Hwnd, Rect*) override { return Refuse(false, "GetClientRect"); }
  bool MoveWindow(Hwnd, int, int, int, int, bool) override { return Refuse(false, "MoveWindow"); }
  Icon LoadIconA(Instance, const char*) override { return Refuse<Icon>(0, "LoadIconA"); }
  Cursor LoadCursorA(Instance, const char*) override { return Refuse<Cursor>(0, "LoadCursorA"); }
  GdiObject GetStockObject(int) override { return Refuse<GdiObject>(0, "GetStockObject"); }
};

class NullMutexes : public Mutexes {
 public:
  Handle OpenMutexA(std::uint32_t, bool, const char* name) override {
    // Mutex calls fail with a zero handle, not kInvalidHandle as CreateFileA does.
    return Refuse<Handle>(0, name != nullptr ? name : "OpenMutexA");
  }
  Handle CreateMutexA(void*, bool, const char* name) override {
    return Refuse<Handle>(0, name != nullptr ? name : "CreateMutexA");
  }
  std::uint32_t GetLastError() override { return kErrorCallNotImplemented; }
};

class NullRegistry : public Registry {
 public:
  std::int32_t RegOpenKeyExA(HKey, const char* sub_key, std::uint32_t, std::uint32_t,
                             HKey* result) override {
    // The output key is zeroed so a caller that closes it anyway passes 0.
    if (result != nullptr) *result = 0;
    // Registry calls return their failure as a status code and also record ENOSYS; opening reports
    // the key as not found, and querying or closing reports an invalid handle, since no key can
    // ever have been opened.
    return Refuse(kRegErrorFileNotFound, sub_key != nullptr ? sub_key : "RegOpenKeyExA");
  }
  std::int32_t RegQueryValueExA(HKey, const char*, std::uint32_t*, std::uint32_t*, std::uint8_t*,
                                std::uint32_t*) override {
    return Refuse(kRegErrorInvalidHandle, "RegQueryValueExA");
  }
  std::int32_t RegCloseKey(HKey) override { return Refuse(kRegErrorInvalidHandle, "RegCloseKey"); }
};

class NullEvents : public Events {
 public:
  Handle CreateEventA(void*, bool, bool, const char*) override {
    return Refuse<Handle>(0, "CreateEventA");
  }
  bool SetEvent(Handle) override { return Refuse(false, "SetEvent"); }
  bool ResetEvent(Handle) override { return Refuse(false, "ResetEvent"); }
  std::uint32_t WaitForSingleObject(Handle, std::uint32_t) override {
    return Refuse(kWaitFailed, "WaitForSingleObject");
  }
};

// Each accessor returns a reference to a member, so the same object is handed out for as long as
// the machine lives, and every reference ends with it.
class NullMachine : public Machine {
 public:
  Kernel& kernel() override { return kernel_; }
  SetupApi& setupapi() override { return setupapi_; }
  DriveC& drive_c() override { return drive_c_; }
  Loader& loader() override { return loader_; }
  Volumes& volumes() override { return volumes_; }
  StandardInput& standard_input() override { return standard_input_; }
  SystemVersion& version() override { return version_; }
  Clock& clock() override { return clock_; }
  MessagePump& message_pump() override { return message_pump_; }
  Windowing& windowing() override { return windowing_; }
  Mutexes& mutexes() override { return mutexes_; }
  Registry& registry() override { return registry_; }
  Events& events() override { return events_; }

 private:
  NullKernel kernel_;
  NullSetupApi setupapi_;
  NullDriveC drive_c_;
  NullLoader loader_;
  NullVolumes volumes_;
  NullStandardInput standard_input_;
  NullVersion version_;
  NullClock clock_;
  NullMessagePump message_pump_;
  NullWindowing windowing_;
  NullMutexes mutexes_;
  NullRegistry registry_;
  NullEvents events_;
};

}  // namespace

// Each call makes a fresh machine; passing it to Install makes Current return it until another is
// installed.
std::shared_ptr<Machine> MakeNullMachine() { return std::make_shared<NullMachine>(); }

}  // namespace platform
