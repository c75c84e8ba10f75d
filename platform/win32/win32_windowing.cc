/*
 * Binds the platform layer's message pump, windowing and registry interfaces to the real Win32
 * calls of the same names. The compile-time checks below pin each constant the layer defines to
 * the Windows header value, and each record it hands through to the system's size and field
 * offsets. Because of those checks, every wrapper can pass handles and records by reinterpret_cast
 * instead of copying them field by field. The message pump first drains the thread's queue and
 * then gives an optional UI hook its turn. When a hook is installed, the hook also decides how
 * waiting is done.
 */
#include "win32/win32_windowing.h"

#include <windows.h>
// After the base types.
#include <dbt.h>

#include <cstddef>

#include "platform/copydata.h"
#include "platform/device_change.h"

namespace platform {
namespace {

// Checks both the offset and the size of one field, and names the field in the build error.
// Comparing only whole-record sizes would not catch two fields that have been swapped or retyped.
#define LOCKPAD_SAME_FIELD(ours, theirs, field)                     \
  static_assert(offsetof(ours, field) == offsetof(theirs, field) && \
                    sizeof(ours::field) == sizeof(theirs::field),   \
                #ours "::" #field " is not where the platform keeps it")

// --- Values -----------------------------------------------------------------

static_assert(sizeof(Hwnd) == sizeof(HWND) && sizeof(Instance) == sizeof(HINSTANCE));
// Message parameters and results cross by value cast, so a size mismatch would cut pointer-sized
// values on 64-bit builds.
static_assert(sizeof(WParam) == sizeof(WPARAM) && sizeof(LParam) == sizeof(LPARAM) &&
              sizeof(LResult) == sizeof(LRESULT));
// Registry handles are cast to HKEY by ToKey, so the two types must have the same width.
static_assert(sizeof(HKey) == sizeof(HKEY));

// Each layer constant must equal the system's number, so code can switch on layer names while the
// system delivers its own values.
static_assert(kWmCreate == WM_CREATE && kWmDestroy == WM_DESTROY && kWmSize == WM_SIZE);
static_assert(kWmClose == WM_CLOSE && kWmQuit == WM_QUIT && kWmUser == WM_USER);
static_assert(kWmCopyData == WM_COPYDATA && kWmDeviceChange == WM_DEVICECHANGE);
static_assert(kWsOverlappedWindow == WS_OVERLAPPEDWINDOW && kWsChild == WS_CHILD);
static_assert(kWsVisible == WS_VISIBLE && kWsVscroll == WS_VSCROLL && kWsHscroll == WS_HSCROLL);
static_assert(kCwUseDefault == CW_USEDEFAULT);
static_assert(kWhiteBrush == WHITE_BRUSH);
static_assert(kWaitObject0 == WAIT_OBJECT_0 && kWaitTimeout == WAIT_TIMEOUT);

// The device-change codes arrive as the WPARAM of WM_DEVICECHANGE and are compared against the
// layer's values without translation.
static_assert(kDbtDevnodesChanged == DBT_DEVNODES_CHANGED);
static_assert(kDbtQueryChangeConfig == DBT_QUERYCHANGECONFIG);
static_assert(kDbtConfigChanged == DBT_CONFIGCHANGED);
static_assert(kDbtConfigChangeCanceled == DBT_CONFIGCHANGECANCELED);
static_assert(kDbtMonitorChange == DBT_MONITORCHANGE);
static_assert(kDbtDeviceArrival == DBT_DEVICEARRIVAL);
static_assert(kDbtDeviceQueryRemove == DBT_DEVICEQUERYREMOVE);
static_assert(kDbtDeviceQueryRemoveFailed == DBT_DEVICEQUERYREMOVEFAILED);
static_assert(kDbtDeviceRemovePending == DBT_DEVICEREMOVEPENDING);
static_assert(kDbtDeviceRemoveComplete == DBT_DEVICEREMOVECOMPLETE);
static_assert(kDbtDeviceTypeSpecific == DBT_DEVICETYPESPECIFIC);
static_assert(kDbtDevtypDevnode == DBT_DEVTYP_DEVNODE && kDbtDevtypVolume == DBT_DEVTYP_VOLUME &&
              kDbtDevtypPort == DBT_DEVTYP_PORT);

// Registry results are returned unchanged, so a caller that compares them with kRegErrorSuccess is
// really comparing them with ERROR_SUCCESS.
static_assert(kKeyRead == KEY_READ && kRegSz == REG_SZ);
static_assert(kRegErrorSuccess == ERROR_SUCCESS && kRegErrorMoreData == ERROR_MORE_DATA);
static_assert(kRegErrorFileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(kRegErrorInvalidHandle == ERROR_INVALID_HANDLE);

// --- Records ----------------------------------------------------------------

static_assert(sizeof(Point) == sizeof(POINT));
// GetClientRect writes the system's RECT straight into a Rect, so every field must land where the
// layer reads it.
static_assert(sizeof(Rect) == sizeof(RECT));
LOCKPAD_SAME_FIELD(Rect, RECT, left);
LOCKPAD_SAME_FIELD(Rect, RECT, top);
LOCKPAD_SAME_FIELD(Rect, RECT, right);
LOCKPAD_SAME_FIELD(Rect, RECT, bottom);

// GetMessageA fills the caller's Msg in place through a cast to MSG*.
static_assert(sizeof(Msg) == sizeof(MSG));
LOCKPAD_SAME_FIELD(Msg, MSG, hwnd);
LOCKPAD_SAME_FIELD(Msg, MSG, message);
LOCKPAD_SAME_FIELD(Msg, MSG, wParam);
LOCKPAD_SAME_FIELD(Msg, MSG, lParam);
LOCKPAD_SAME_FIELD(Msg, MSG, time);
LOCKPAD_SAME_FIELD(Msg, MSG, pt);

// RegisterClassA reads the layer's record as a WNDCLASSA, so every field, including the procedure
// pointer, must sit at the system's offset.
static_assert(sizeof(WndClassA) == sizeof(WNDCLASSA));
LOCKPAD_SAME_FIELD(WndClassA, WNDCLASSA, style);
LOCKPAD_SAME_FIELD(WndClassA, WNDCLASSA, lpfnWndProc);
LOCKPAD_SAME_FIELD(WndClassA, WNDCLASSA, cbClsExtra);
LOCKPAD_SAME_FIELD(WndClassA, WNDCLASSA, cbWndExtra);
LOCKPAD_SAME_FIELD(WndClassA, WNDCLASSA, hInstance);
LOCKPAD_SAME_FIELD(WndClassA, WNDCLASSA, hIcon);
LOCKPAD_SAME_FIELD(WndClassA, WNDCLASSA, hCursor);
LOCKPAD_SAME_FIELD(WndClassA, WNDCLASSA, hbrBackground);
LOCKPAD_SAME_FIELD(WndClassA, WNDCLASSA, lpszMenuName);
LOCKPAD_SAME_FIELD(WndClassA, WNDCLASSA, lpszClassName);

// The system's creation record is read through the layer's type; the fields listed here must line
// up with it.
static_assert(sizeof(CreateStructA) == sizeof(CREATESTRUCTA));
LOCKPAD_SAME_FIELD(CreateStructA, CREATESTRUCTA, lpCreateParams);
LOCKPAD_SAME_FIELD(CreateStructA, CREATESTRUCTA, hwndParent);
LOCKPAD_SAME_FIELD(CreateStructA, CREATESTRUCTA, cy);
LOCKPAD_SAME_FIELD(CreateStructA, CREATESTRUCTA, x);
LOCKPAD_SAME_FIELD(CreateStructA, CREATESTRUCTA, style);
LOCKPAD_SAME_FIELD(CreateStructA, CREATESTRUCTA, lpszName);
LOCKPAD_SAME_FIELD(CreateStructA, CREATESTRUCTA, lpszClass);
LOCKPAD_SAME_FIELD(CreateStructA, CREATESTRUCTA, dwExStyle);

// The record sent with WM_COPYDATA is read by the system at these offsets; lpData must be where
// the system looks for the payload pointer.
static_assert(sizeof(CopyDataStruct) == sizeof(COPYDATASTRUCT));
LOCKPAD_SAME_FIELD(CopyDataStruct, COPYDATASTRUCT, dwData);
LOCKPAD_SAME_FIELD(CopyDataStruct, COPYDATASTRUCT, cbData);
LOCKPAD_SAME_FIELD(CopyDataStruct, COPYDATASTRUCT, lpData);

using Hdr = DEV_BROADCAST_HDR;
// A broadcast's LPARAM is read first as this header and then, going by dbch_devicetype, as the
// wider record. So the header and each record's fields must all match the system's.
static_assert(sizeof(DevBroadcastHdr) == sizeof(Hdr));
LOCKPAD_SAME_FIELD(DevBroadcastHdr, Hdr, dbch_size);
LOCKPAD_SAME_FIELD(DevBroadcastHdr, Hdr, dbch_devicetype);
using Devnode = DEV_BROADCAST_DEVNODE;
static_assert(sizeof(DevBroadcastDevnode) == sizeof(Devnode));
LOCKPAD_SAME_FIELD(DevBroadcastDevnode, Devnode, dbcd_devnode);
using Volume = DEV_BROADCAST_VOLUME;
static_assert(sizeof(DevBroadcastVolume) == sizeof(Volume));
LOCKPAD_SAME_FIELD(DevBroadcastVolume, Volume, dbcv_unitmask);
LOCKPAD_SAME_FIELD(DevBroadcastVolume, Volume, dbcv_flags);

#undef LOCKPAD_SAME_FIELD

// The procedure goes to the system as it is: the same arguments, the same
// calling convention.
static_assert(sizeof(WndProc) == sizeof(WNDPROC));

// Handles are kept bit for bit. The size checks above guarantee that nothing is truncated.
HWND ToHwnd(Hwnd window) { return reinterpret_cast<HWND>(window); }
HINSTANCE ToHinstance(Instance instance) { return reinterpret_cast<HINSTANCE>(instance); }
HKEY ToKey(HKey key) { return reinterpret_cast<HKEY>(key); }

}  // namespace

// Takes every queued message without blocking: PM_REMOVE dequeues each one, and TranslateMessage
// then DispatchMessageA run its window procedure.
void Win32MessagePump::DoEvents() {
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The program's own message loop must still see it.
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      // Any messages behind the quit stay queued. The hook below still runs after this.
      break;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  // The hook is read once per call, so a hook set or cleared from another thread takes effect on
  // the next call.
  if (UiHook* hook = hook_.load()) hook->ProcessPendingEvents();
}

// With a hook, only two results are possible: kWaitObject0 when the hook reports events,
// kWaitTimeout otherwise. Without a hook, the system's own result is returned, and that can also
// be its failure value.
std::uint32_t Win32MessagePump::MsgWaitForMultipleObjects(std::uint32_t milliseconds) {
  if (UiHook* hook = hook_.load()) {
    return hook->WaitForEvents(milliseconds) ? kWaitObject0 : kWaitTimeout;
  }
  // Input already in the queue wakes the wait too, not only input that
  // arrives from now on.
  return ::MsgWaitForMultipleObjectsEx(0, nullptr, milliseconds, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

// Returns the hook that was replaced, so a caller can put it back later; null clears the hook.
UiHook* Win32MessagePump::SetUiHook(UiHook* hook) { return hook_.exchange(hook); }

Instance Win32Windowing::ProgramInstance() {
  // A null name gives the module of the running executable, even when this code sits in a library.
  return reinterpret_cast<Instance>(::GetModuleHandleA(nullptr));
}

Atom Win32Windowing::RegisterClassA(const WndClassA* wnd_class) {
  return ::RegisterClassA(reinterpret_cast<const WNDCLASSA*>(wnd_class));
}

Hwnd Win32Windowing::CreateWindowExA(std::uint32_t ex_style, const char* class_name,
                                     const char* window_name, std::uint32_t style, int x, int y,
                                     int width, int height, Hwnd parent, Menu menu,
                                     Instance instance, void* param) {
  // A zero parent or menu becomes a null handle, which makes a top-level window without a menu.
  return reinterpret_cast<Hwnd>(::CreateWindowExA(
      ex_style, class_name, window_name, style, x, y, width, height, ToHwnd(parent),
      reinterpret_cast<HMENU>(menu), ToHinstance(instance), param));
}

// Converts the system's BOOL to bool; false means the window was not destroyed.
bool Win32Windowing::DestroyWindow(Hwnd window) { return ::DestroyWindow(ToHwnd(window)) != FALSE; }

LResult Win32Windowing::DefWindowProcA(Hwnd window, std::uint32_t message, WParam wparam,
                                       LParam lparam) {
  return ::DefWindowProcA(ToHwnd(window), message, wparam, lparam);
}

// The int is returned unchanged, because -1 (failure) and 0 (quit) must stay distinct. Converting
// it to bool would make -1 look like a message.
int Win32Windowing::GetMessageA(Msg* msg, Hwnd window, std::uint32_t filter_min,
                                std::uint32_t filter_max) {
  return ::GetMessageA(reinterpret_cast<MSG*>(msg), ToHwnd(window), filter_min, filter_max);
}

bool Win32Windowing::TranslateMessage(const Msg* msg) {
  return ::TranslateMessage(reinterpret_cast<const MSG*>(msg)) != FALSE;
}

LResult Win32Windowing::DispatchMessageA(const Msg* msg) {
  return ::DispatchMessageA(reinterpret_cast<const MSG*>(msg));
}

void Win32Windowing::PostQuitMessage(int exit_code) { ::PostQuitMessage(exit_code); }

bool Win32Windowing::PostMessageA(Hwnd window, std::uint32_t message, WParam wparam,
                                  LParam lparam) {
  // PostMessageA queues the message and returns at once; true only says it was queued.
  return ::PostMessageA(ToHwnd(window), message, wparam, lparam) != FALSE;
}

LResult Win32Windowing::SendMessageA(Hwnd window, std::uint32_t message, WParam wparam,
                                     LParam lparam) {
  // SendMessageA runs the target's procedure before returning, and hands back that procedure's
  // result.
  return ::SendMessageA(ToHwnd(window), message, wparam, lparam);
}

Hwnd Win32Windowing::FindWindowA(const char* class_name, const char* window_name) {
  return reinterpret_cast<Hwnd>(::FindWindowA(class_name, window_name));
}

bool Win32Windowing::GetClientRect(Hwnd window, Rect* rect) {
  return ::GetClientRect(ToHwnd(window), reinterpret_cast<RECT*>(rect)) != FALSE;
}

bool Win32Windowing::MoveWindow(Hwnd window, int x, int y, int width, int height, bool repaint) {
  // The bool becomes TRUE or FALSE for the system; the result is converted back the same way.
  return ::MoveWindow(ToHwnd(window), x, y, width, height, repaint ? TRUE : FALSE) != FALSE;
}

Icon Win32Windowing::LoadIconA(Instance instance, const char* name) {
  return reinterpret_cast<Icon>(::LoadIconA(ToHinstance(instance), name));
}

Cursor Win32Windowing::LoadCursorA(Instance instance, const char* name) {
  return reinterpret_cast<Cursor>(::LoadCursorA(ToHinstance(instance), name));
}

GdiObject Win32Windowing::GetStockObject(int object) {
  return reinterpret_cast<GdiObject>(::GetStockObject(object));
}

// The key is opened into a local HKEY first, then cast into the layer's handle type.
std::int32_t Win32Registry::RegOpenKeyExA(HKey key, const char* sub_key, std::uint32_t options,
                                          std::uint32_t desired_access, HKey* result) {
  HKEY opened = nullptr;
  LONG error = ::RegOpenKeyExA(ToKey(key), sub_key, options, desired_access, &opened);
  // The handle is written even when the open fails, so callers must go by the returned code. A
  // null result pointer is allowed.
  if (result != nullptr) *result = reinterpret_cast<HKey>(opened);
  // The system's error code is returned as it is, for example ERROR_SUCCESS (0) or
  // ERROR_FILE_NOT_FOUND.
  return error;
}

std::int32_t Win32Registry::RegQueryValueExA(HKey key, const char* value_name,
                                             std::uint32_t* reserved, std::uint32_t* type,
                                             std::uint8_t* data, std::uint32_t* data_size) {
  // Makes the pointer casts below valid: a DWORD and a uint32_t have the same width.
  static_assert(sizeof(DWORD) == sizeof(std::uint32_t));
  // data_size is both in and out: it holds the buffer size on entry and the byte count on return,
  // or the needed size when the call gives ERROR_MORE_DATA.
  return ::RegQueryValueExA(ToKey(key), value_name, reinterpret_cast<DWORD*>(reserved),
                            reinterpret_cast<DWORD*>(type), data,
                            reinterpret_cast<DWORD*>(data_size));
}

std::int32_t Win32Registry::RegCloseKey(HKey key) { return ::RegCloseKey(ToKey(key)); }

}  // namespace platform
