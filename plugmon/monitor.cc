#include "plugmon/monitor.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/window_calls.h"

namespace plugmon {
namespace {

using platform::Hwnd;
using platform::LParam;
using platform::LResult;
using platform::WParam;

// The monitor's process-wide state, owned by its one thread.
struct MonitorState {
  platform::Instance instance = 0;
  Hwnd main_window = 0;  // the sender of every notification
  Hwnd list_child = 0;
  platform::Handle mutex = 0;  // the single-instance mutex, held to the end
  int present = 0;             // the last scan that changed it found the flash disk
  int busy = 0;                // RescanAndNotify is running
};

MonitorState state;

bool Contains(std::string_view text, std::string_view mark) {
  return text.find(mark) != std::string_view::npos;
}

// A Windows 9x device node came or goes: its hardware key in the dynamic
// registry says whether it is the flash disk. Nothing is remembered here.
void CheckDeviceNode(const DeviceEventRow& row, std::uint32_t devnode) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "Config Manager\\Enum\\%8.8lX",
                static_cast<unsigned long>(devnode));
  platform::HKey key = 0;
  if (platform::RegOpenKeyExA(platform::kHkeyDynData, buffer, 0, platform::kKeyRead, &key) !=
      platform::kRegErrorSuccess) {
    return;
  }
  std::uint32_t size = sizeof buffer;
  std::uint32_t type = 0;
  if (platform::RegQueryValueExA(key, "HardwareKey", nullptr, &type,
                                 reinterpret_cast<std::uint8_t*>(buffer),
                                 &size) == platform::kRegErrorSuccess) {
    // Only the bytes the registry gave, up to the first zero: a value that
    // fills the buffer need not end in one.
    std::string_view hardware_key(buffer, size <= sizeof buffer ? size : sizeof buffer);
    hardware_key = hardware_key.substr(0, hardware_key.find('\0'));
    const bool arrival = Contains(row.name, "DBT_DEVICEARRIVAL");
    if (IsFlashHardwareKey(hardware_key)) NotifyPanel(arrival ? 1 : 0, 1);
  }
  platform::RegCloseKey(key);
}

LResult OnCreate(Hwnd window) {
  state.main_window = window;
  platform::Handle running = platform::OpenMutexA(platform::kMutexAllAccess, false, kMutexName);
  if (running != 0) {
    platform::CloseHandle(running);
    return -1;  // another monitor runs: no window, so the program ends
  }
  // Created at once rather than after the start-up scan, and asked whether
  // it existed: two monitors that start together cannot both pass here.
  platform::Handle mutex = platform::CreateMutexA(nullptr, false, kMutexName);
  if (mutex != 0 && platform::GetLastMutexError() == platform::kErrorAlreadyExists) {
    platform::CloseHandle(mutex);
    return -1;
  }
  state.mutex = mutex;

  state.list_child = platform::CreateWindowExA(
      0, "LISTBOX", "",
      platform::kWsChild | platform::kWsVisible | platform::kWsVscroll | platform::kWsHscroll, 0, 0,
      0, 0, window, 0, state.instance, nullptr);
  if (state.list_child == 0) {
    if (state.mutex != 0) platform::CloseHandle(state.mutex);
    state.mutex = 0;
    return -1;
  }

  // Windows 9x reports its flash disks by device node as they come; the NT
  // family is scanned, and so the disk may be there already.
  platform::OsVersionInfoA version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (platform::GetVersionExA(&version) && version.dwPlatformId == platform::kVerPlatformWin32Nt) {
    if (ScanInterfaces() == 1) {
      NotifyPanel(1, 1);
      state.present = 1;
    }
  }
  return 0;
}

LResult OnDeviceChange(WParam code, LParam lparam) {
  const DeviceEventRow* row = FindDeviceEvent(code);
  if (row == nullptr) return 0;
  if (row->handling == Handling::kRescan) {
    // A broadcast that arrives while this thread waits in a send of the
    // running rescan must not start a second one inside it.
    if (state.busy) return 0;
    return RescanAndNotify();
  }
  if (lparam == 0) return 0;
  const auto* header = reinterpret_cast<const platform::DevBroadcastHdr*>(lparam);
  if (header->dbch_devicetype == platform::kDbtDevtypDevnode &&
      header->dbch_size >= sizeof(platform::DevBroadcastDevnode)) {
    CheckDeviceNode(*row,
                    reinterpret_cast<const platform::DevBroadcastDevnode*>(lparam)->dbcd_devnode);
  }
  return 0;  // volumes, ports and the rest are not the monitor's business
}

}  // namespace

const DeviceEventRow* FindDeviceEvent(WParam code) {
  for (const DeviceEventRow& row : kDeviceEventTable) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

const char* NotificationCode(int flag, int kind) {
  switch (kind) {
    case 1:
      return flag ? "EN" : "EX";
    case 2:
      return flag ? "WP" : "WN";
    case 3:
      return flag ? "IO" : "OO";
    case 4:
      return flag ? "PU" : "SD";
    default:
      return "xx";
  }
}

bool IsFlashInterfacePath(std::string_view path) {
  return Contains(path, "7.78") || Contains(path, "7.79");
}

bool IsFlashHardwareKey(std::string_view hardware_key) {
  bool marked = Contains(hardware_key, "7.78") || Contains(hardware_key, "7.79") ||
                Contains(hardware_key, "7150") || Contains(hardware_key, "7151");
  return marked && Contains(hardware_key, "SCSI");
}

int RescanAndNotify() {
  state.busy = 1;
  int found = ScanInterfaces();
  if (found == 1 && state.present == 0) {
    NotifyPanel(1, 1);
    state.present = 1;
  }
  if (found != 1 && state.present == 1) {
    NotifyPanel(0, 1);
    state.present = 0;
  }
  state.busy = 0;
  return 1;
}

int ScanInterfaces() {
  for (std::uint32_t index = 0; index < kScannedInterfaces; ++index) {
    if (ProbeInterface(&platform::kGuidDevinterfaceDisk, index) == 1) return 1;
  }
  return 0;
}

int ProbeInterface(const platform::Guid* class_guid, std::uint32_t index) {
  platform::DevInfoSet set = platform::SetupDiGetClassDevsA(
      class_guid, nullptr, 0, platform::kDigcfPresent | platform::kDigcfDeviceInterface);
  if (set == platform::kInvalidHandle) return 0;
  platform::SpDeviceInterfaceData interface_data{};
  interface_data.cbSize = sizeof interface_data;
  if (!platform::SetupDiEnumDeviceInterfaces(set, nullptr, class_guid, index, &interface_data)) {
    platform::SetupDiDestroyDeviceInfoList(set);
    return 0;
  }
  std::uint32_t required = 0;
  platform::SetupDiGetDeviceInterfaceDetailA(set, &interface_data, nullptr, 0, &required, nullptr);
  // A size that cannot even hold the record's head is a failed query, not a
  // block to write cbSize into.
  constexpr std::size_t kPathOffset = offsetof(platform::SpDeviceInterfaceDetailDataA, DevicePath);
  auto* detail =
      required > kPathOffset
          ? static_cast<platform::SpDeviceInterfaceDetailDataA*>(platform::HeapAlloc(required))
          : nullptr;
  if (detail == nullptr) {
    platform::SetupDiDestroyDeviceInfoList(set);
    return 0;
  }
  detail->cbSize = platform::kDetailDataCbSize;
  int found = 0;
  if (platform::SetupDiGetDeviceInterfaceDetailA(set, &interface_data, detail, required, nullptr,
                                                 nullptr)) {
    const char* path = reinterpret_cast<const char*>(detail) + kPathOffset;
    found =
        IsFlashInterfacePath(std::string_view(path, strnlen(path, required - kPathOffset))) ? 1 : 0;
  }
  platform::SetupDiDestroyDeviceInfoList(set);
  platform::HeapFree(detail);
  return found;
}

void NotifyPanel(int flag, int kind) {
  char code[8];
  std::snprintf(code, sizeof code, "%2s", NotificationCode(flag, kind));
  Hwnd panel = platform::FindWindowA(nullptr, kPanelTitle);
  if (panel == 0) return;
  platform::CopyDataStruct record{kNotificationTag, 2, code};
  // Synchronous: the companion has the code when this returns. What it
  // answers does not matter.
  platform::SendMessageA(panel, platform::kWmCopyData, static_cast<WParam>(state.main_window),
                         reinterpret_cast<LParam>(&record));
}

LResult PLATFORM_CALLBACK MonitorWndProc(Hwnd window, std::uint32_t message, WParam wparam,
                                         LParam lparam) {
  switch (message) {
    case platform::kWmCreate:
      return OnCreate(window);
    case platform::kWmSize:
      if (state.list_child != 0) {
        platform::Rect client{};
        platform::GetClientRect(window, &client);
        platform::MoveWindow(state.list_child, 0, 0, client.right, client.bottom, true);
      }
      return 0;
    case platform::kWmDestroy:
      if (state.mutex != 0) platform::CloseHandle(state.mutex);
      state.mutex = 0;
      state.list_child = 0;
      platform::PostQuitMessage(0);
      return 0;
    case platform::kWmDeviceChange:
      return OnDeviceChange(wparam, lparam);
    default:
      return platform::DefWindowProcA(window, message, wparam, lparam);
  }
}

int MonitorMain(platform::Instance instance, platform::Instance previous_instance) {
  state = MonitorState{};
  state.instance = instance;
  if (previous_instance == 0) {
    platform::WndClassA wnd_class{};
    wnd_class.style = 0;
    wnd_class.lpfnWndProc = MonitorWndProc;
    wnd_class.hInstance = instance;
    wnd_class.hIcon = platform::LoadIconA(0, platform::MakeIntResourceA(platform::kIdiApplication));
    wnd_class.hCursor = platform::LoadCursorA(0, platform::MakeIntResourceA(platform::kIdcArrow));
    wnd_class.hbrBackground =
        static_cast<platform::Brush>(platform::GetStockObject(platform::kWhiteBrush));
    wnd_class.lpszMenuName = nullptr;
    wnd_class.lpszClassName = kClassName;
    if (platform::RegisterClassA(&wnd_class) == 0) return 0;
  }
  // Never shown: top-level windows hear the broadcasts all the same.
  Hwnd window = platform::CreateWindowExA(0, kClassName, kWindowTitle,
                                          platform::kWsOverlappedWindow, platform::kCwUseDefault,
                                          platform::kCwUseDefault, platform::kCwUseDefault,
                                          platform::kCwUseDefault, 0, 0, instance, nullptr);
  if (window == 0) return 0;
  platform::Msg msg{};
  int got;
  // -1 is a failure of the loop itself, not a message: it ends the program
  // rather than spinning.
  while ((got = platform::GetMessageA(&msg, 0, 0, 0)) > 0) {
    platform::TranslateMessage(&msg);
    platform::DispatchMessageA(&msg);
  }
  return got == 0 ? static_cast<int>(msg.wParam) : 0;
}

}  // namespace plugmon
