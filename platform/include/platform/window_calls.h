// The window, single-instance and registry operations as free functions on
// the process's machine, beside those of platform.h.
#pragma once

#include "platform/copydata.h"
#include "platform/device_change.h"
#include "platform/machine.h"
#include "platform/mutex.h"
#include "platform/registry.h"
#include "platform/windowing.h"

namespace platform {

// Each wrapper asks Current() anew at every call and caches nothing, so the call goes to whichever
// machine Current() answers at that moment. The instance here is what WndClassA::hInstance and the
// instance argument of CreateWindowExA expect.
inline Instance ProgramInstance() { return Current().windowing().ProgramInstance(); }
inline Atom RegisterClassA(const WndClassA* wnd_class) {
  return Current().windowing().RegisterClassA(wnd_class);
}
// Window procedures run inside this call (WM_CREATE, and WM_SIZE for a child), so they must not
// rely on the returned handle having been stored yet.
inline Hwnd CreateWindowExA(std::uint32_t ex_style, const char* class_name, const char* window_name,
                            std::uint32_t style, int x, int y, int width, int height, Hwnd parent,
                            Menu menu, Instance instance, void* param) {
  return Current().windowing().CreateWindowExA(ex_style, class_name, window_name, style, x, y,
                                               width, height, parent, menu, instance, param);
}
inline bool DestroyWindow(Hwnd window) { return Current().windowing().DestroyWindow(window); }
inline LResult DefWindowProcA(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam) {
  return Current().windowing().DefWindowProcA(window, message, wparam, lparam);
}
// Loops should run only while the result is above 0: -1 is failure and is also nonzero.
inline int GetMessageA(Msg* msg, Hwnd window, std::uint32_t filter_min, std::uint32_t filter_max) {
  return Current().windowing().GetMessageA(msg, window, filter_min, filter_max);
}
inline bool TranslateMessage(const Msg* msg) { return Current().windowing().TranslateMessage(msg); }
inline LResult DispatchMessageA(const Msg* msg) {
  return Current().windowing().DispatchMessageA(msg);
}
// Nothing is posted to any window here; the thread's next GetMessageA answers 0.
inline void PostQuitMessage(int exit_code) { Current().windowing().PostQuitMessage(exit_code); }
inline bool PostMessageA(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam) {
  return Current().windowing().PostMessageA(window, message, wparam, lparam);
}
// The answer is the window procedure's own, returned before this call does, whereas PostMessageA
// only says whether the message was queued.
inline LResult SendMessageA(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam) {
  return Current().windowing().SendMessageA(window, message, wparam, lparam);
}
inline Hwnd FindWindowA(const char* class_name, const char* window_name) {
  return Current().windowing().FindWindowA(class_name, window_name);
}
inline bool GetClientRect(Hwnd window, Rect* rect) {
  return Current().windowing().GetClientRect(window, rect);
}
inline bool MoveWindow(Hwnd window, int x, int y, int width, int height, bool repaint) {
  return Current().windowing().MoveWindow(window, x, y, width, height, repaint);
}
// `name` may be a number made by MakeIntResourceA; it is handed on untouched, never read as text
// here.
inline Icon LoadIconA(Instance instance, const char* name) {
  return Current().windowing().LoadIconA(instance, name);
}
inline Cursor LoadCursorA(Instance instance, const char* name) {
  return Current().windowing().LoadCursorA(instance, name);
}
inline GdiObject GetStockObject(int object) { return Current().windowing().GetStockObject(object); }

inline Handle OpenMutexA(std::uint32_t access, bool inherit, const char* name) {
  return Current().mutexes().OpenMutexA(access, inherit, name);
}
inline Handle CreateMutexA(void* security, bool initial_owner, const char* name) {
  return Current().mutexes().CreateMutexA(security, initial_owner, name);
}
// Read it straight after OpenMutexA or CreateMutexA; it comes from the machine's mutexes, not from
// the windowing or registry parts.
inline std::uint32_t GetLastMutexError() { return Current().mutexes().GetLastError(); }

// The registry answers are status codes, passed back unchanged, and the pointers are handed
// through as given.
inline std::int32_t RegOpenKeyExA(HKey key, const char* sub_key, std::uint32_t options,
                                  std::uint32_t access, HKey* result) {
  return Current().registry().RegOpenKeyExA(key, sub_key, options, access, result);
}
inline std::int32_t RegQueryValueExA(HKey key, const char* value_name, std::uint32_t* reserved,
                                     std::uint32_t* type, std::uint8_t* data,
                                     std::uint32_t* data_size) {
  return Current().registry().RegQueryValueExA(key, value_name, reserved, type, data, data_size);
}
// Each key that RegOpenKeyExA gave should come back here once.
inline std::int32_t RegCloseKey(HKey key) { return Current().registry().RegCloseKey(key); }

}  // namespace platform
