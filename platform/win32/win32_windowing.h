// Messages, windows and the registry of real Windows (USER32, GDI32 and
// ADVAPI32): the calls of the same names, with the layer's records handed
// through as they are (win32_windowing.cc checks that their layouts agree).
#pragma once

#include <atomic>

#include "platform/message_pump.h"
#include "platform/registry.h"
#include "platform/windowing.h"

namespace platform {

// Drains the calling thread's message queue and waits for input. A hook installed through
// SetUiHook replaces the wait and adds its own event processing after each drain.
class Win32MessagePump : public MessagePump {
 public:
  void DoEvents() override;
  std::uint32_t MsgWaitForMultipleObjects(std::uint32_t milliseconds) override;
  // Swaps in a new hook and returns the previous one; null falls back to the plain system wait.
  UiHook* SetUiHook(UiHook* hook) override;

 private:
  // Atomic, so a hook set from one thread is seen by DoEvents and by the wait on another. Null
  // means no hook.
  std::atomic<UiHook*> hook_{nullptr};
};

// Each method calls the Win32 function of the same name, casting handles and records whose layouts
// are checked at compile time. BOOL results become bool, and GetMessageA keeps its int.
class Win32Windowing : public Windowing {
 public:
  Instance ProgramInstance() override;
  Atom RegisterClassA(const WndClassA* wnd_class) override;
  Hwnd CreateWindowExA(std::uint32_t ex_style, const char* class_name, const char* window_name,
                       std::uint32_t style, int x, int y, int width, int height, Hwnd parent,
                       Menu menu, Instance instance, void* param) override;
  bool DestroyWindow(Hwnd window) override;
  LResult DefWindowProcA(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam) override;
  int GetMessageA(Msg* msg, Hwnd window, std::uint32_t filter_min,
                  std::uint32_t filter_max) override;
  bool TranslateMessage(const Msg* msg) override;
  LResult DispatchMessageA(const Msg* msg) override;
  void PostQuitMessage(int exit_code) override;
  bool PostMessageA(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam) override;
  LResult SendMessageA(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam) override;
  Hwnd FindWindowA(const char* class_name, const char* window_name) override;
  bool GetClientRect(Hwnd window, Rect* rect) override;
  bool MoveWindow(Hwnd window, int x, int y, int width, int height, bool repaint) override;
  Icon LoadIconA(Instance instance, const char* name) override;
  Cursor LoadCursorA(Instance instance, const char* name) override;
  GdiObject GetStockObject(int object) override;
};

// Opens, reads and closes registry keys through the system calls, and returns the system's error
// codes unchanged as signed 32-bit values.
class Win32Registry : public Registry {
 public:
  std::int32_t RegOpenKeyExA(HKey key, const char* sub_key, std::uint32_t options,
                             std::uint32_t desired_access, HKey* result) override;
  std::int32_t RegQueryValueExA(HKey key, const char* value_name, std::uint32_t* reserved,
                                std::uint32_t* type, std::uint8_t* data,
                                std::uint32_t* data_size) override;
  std::int32_t RegCloseKey(HKey key) override;
};

}  // namespace platform
