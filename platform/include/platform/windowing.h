// Windows and their messages: window classes, top-level and child windows,
// the thread's message loop, and posting, sending and finding windows.
//
// Every machine keeps the Windows model: a window belongs to the thread that
// made it; a posted message waits in that thread's queue until GetMessageA
// takes it; a sent message runs the window procedure at once and its answer
// comes back to the sender; messages that the system sends to a window (such
// as device-change broadcasts) run inside GetMessageA, which returns only for
// posted messages.
#pragma once

#include <cstdint>

namespace platform {

// The Windows calling convention of window procedures. The Windows backend
// hands the program's procedure to the system as it is.
#if defined(_WIN32)
#define PLATFORM_CALLBACK __stdcall
#else
#define PLATFORM_CALLBACK
#endif

using Hwnd = std::intptr_t;       // HWND; 0 is none
using Instance = std::intptr_t;   // HINSTANCE
using Menu = std::intptr_t;       // HMENU
using Icon = std::intptr_t;       // HICON
using Cursor = std::intptr_t;     // HCURSOR
using Brush = std::intptr_t;      // HBRUSH
using GdiObject = std::intptr_t;  // HGDIOBJ
using Atom = std::uint16_t;       // ATOM; 0 is failure
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

using WndProc = LResult(PLATFORM_CALLBACK*)(Hwnd window, std::uint32_t message, WParam wparam,
                                            LParam lparam);

inline constexpr std::uint32_t kWmCreate = 0x0001;
inline constexpr std::uint32_t kWmDestroy = 0x0002;
inline constexpr std::uint32_t kWmSize = 0x0005;
inline constexpr std::uint32_t kWmClose = 0x0010;
inline constexpr std::uint32_t kWmQuit = 0x0012;
inline constexpr std::uint32_t kWmUser = 0x0400;

inline constexpr std::uint32_t kWsOverlappedWindow = 0x00CF0000;
inline constexpr std::uint32_t kWsChild = 0x40000000;
inline constexpr std::uint32_t kWsVisible = 0x10000000;
inline constexpr std::uint32_t kWsVscroll = 0x00200000;
inline constexpr std::uint32_t kWsHscroll = 0x00100000;
inline constexpr int kCwUseDefault = static_cast<int>(0x80000000u);

inline constexpr std::uint16_t kIdiApplication = 32512;
inline constexpr std::uint16_t kIdcArrow = 32512;
inline constexpr int kWhiteBrush = 0;

// MAKEINTRESOURCEA: a resource named by number.
inline const char* MakeIntResourceA(std::uint16_t id) {
  return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(id));
}

struct Point {
  std::int32_t x;
  std::int32_t y;
};

struct Rect {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;
  std::int32_t bottom;
};

// MSG.
struct Msg {
  Hwnd hwnd;
  std::uint32_t message;
  WParam wParam;
  LParam lParam;
  std::uint32_t time;
  Point pt;
};

// WNDCLASSA.
struct WndClassA {
  std::uint32_t style;
  WndProc lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  Instance hInstance;
  Icon hIcon;
  Cursor hCursor;
  Brush hbrBackground;
  const char* lpszMenuName;
  const char* lpszClassName;
};

// CREATESTRUCTA: the lParam of WM_CREATE.
struct CreateStructA {
  void* lpCreateParams;
  Instance hInstance;
  Menu hMenu;
  Hwnd hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  std::int32_t style;
  const char* lpszName;
  const char* lpszClass;
  std::uint32_t dwExStyle;
};

class Windowing {
 public:
  virtual ~Windowing() = default;

  // The program's instance handle, as the system passes it to WinMain.
  virtual Instance ProgramInstance() = 0;

  // 0 when the class cannot be registered (a class of that name exists).
  virtual Atom RegisterClassA(const WndClassA* wnd_class) = 0;
  // Sends WM_CREATE before it returns, and WM_SIZE after it to a child (an
  // overlapped window is sized when it is first shown). A WM_CREATE answered
  // -1 takes the window away again, without WM_DESTROY, and gives 0.
  virtual Hwnd CreateWindowExA(std::uint32_t ex_style, const char* class_name,
                               const char* window_name, std::uint32_t style, int x, int y,
                               int width, int height, Hwnd parent, Menu menu, Instance instance,
                               void* param) = 0;
  // Sends WM_DESTROY to the window and then to its children.
  virtual bool DestroyWindow(Hwnd window) = 0;
  // WM_CLOSE destroys the window; everything else is answered 0.
  virtual LResult DefWindowProcA(Hwnd window, std::uint32_t message, WParam wparam,
                                 LParam lparam) = 0;

  // The calling thread's message loop: blocks until a posted message is
  // there; 0 for WM_QUIT, -1 on failure.
  virtual int GetMessageA(Msg* msg, Hwnd window, std::uint32_t filter_min,
                          std::uint32_t filter_max) = 0;
  virtual bool TranslateMessage(const Msg* msg) = 0;
  virtual LResult DispatchMessageA(const Msg* msg) = 0;
  virtual void PostQuitMessage(int exit_code) = 0;

  virtual bool PostMessageA(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam) = 0;
  // Synchronous: returns the window procedure's answer; 0 for no window.
  virtual LResult SendMessageA(Hwnd window, std::uint32_t message, WParam wparam,
                               LParam lparam) = 0;
  // A top-level window by class and/or title (null matches any); 0 when none.
  virtual Hwnd FindWindowA(const char* class_name, const char* window_name) = 0;

  virtual bool GetClientRect(Hwnd window, Rect* rect) = 0;
  virtual bool MoveWindow(Hwnd window, int x, int y, int width, int height, bool repaint) = 0;

  // Stock resources: the system's icon, cursor and brush; 0 when unknown.
  virtual Icon LoadIconA(Instance instance, const char* name) = 0;
  virtual Cursor LoadCursorA(Instance instance, const char* name) = 0;
  virtual GdiObject GetStockObject(int object) = 0;
};

}  // namespace platform
