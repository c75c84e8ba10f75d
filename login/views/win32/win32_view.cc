#include "views/win32/win32_view.h"

#include <windows.h>

namespace lockpad {
namespace {

constexpr int kTwipsPerPixel = 15;
constexpr int kOkId = 101;  // not IDOK: neither button is the form's default
constexpr int kCancelId = 102;
constexpr char kClassName[] = "LockpadSecurityAP";
// Marks the keys the form queues itself, so that they are not taken for the
// user's: with both buttons disabled the queued Tab stays in the password
// box, and its Enter would start the same keys over and over.
constexpr ULONG_PTR kQueuedByForm = 0x4C4B5044;

}  // namespace

struct Win32View::Controls {
  HWND window = nullptr;
  HWND label2 = nullptr, label1 = nullptr;
  HWND user_txt = nullptr, password_txt = nullptr;
  HWND ok_cmd = nullptr, cancel_cmd = nullptr;
  HFONT label_font = nullptr, password_font = nullptr;
  HBRUSH gray_brush = nullptr;
  HWND focus = nullptr;  // the control that had the focus when the form was left
  SecurityAP* form = nullptr;
  bool unloading = false;
  bool masked = false;
};

namespace {

Win32View::Controls* ControlsOf(HWND window) {
  return reinterpret_cast<Win32View::Controls*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* c = ControlsOf(window);
  switch (message) {
    case WM_COMMAND:
      if (c != nullptr && c->form != nullptr) {
        int id = LOWORD(wparam);
        int code = HIWORD(wparam);
        if (id == kOkId && code == BN_CLICKED) c->form->OKCmd_Click();
        if (id == kCancelId && code == BN_CLICKED) c->form->CancelCmd_Click();
        if (reinterpret_cast<HWND>(lparam) == c->password_txt && code == EN_CHANGE) {
          c->form->PasswordTxt_Change();
        }
      }
      return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      if (c != nullptr && reinterpret_cast<HWND>(lparam) == c->user_txt) {
        SetBkColor(reinterpret_cast<HDC>(wparam), RGB(224, 224, 224));
        return reinterpret_cast<LRESULT>(c->gray_brush);
      }
      if (c != nullptr && reinterpret_cast<HWND>(lparam) == c->password_txt) {
        SetBkColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_3DHILIGHT));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_3DHILIGHT));
      }
      break;
    case WM_ACTIVATE:
      // A plain window, unlike a dialog, does not keep its focused control
      // while another window is active (a message box, another program), and
      // takes the focus itself when it comes back: the keys typed after
      // "Password error ???" reached no box. The control that had the focus
      // gets it back, or else the next one that can take it (the buttons are
      // still disabled while the box goes).
      if (c == nullptr) break;
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        c->focus = focus != nullptr && IsChild(window, focus) ? focus : nullptr;
        return 0;
      }
      if (HIWORD(wparam) == 0) {  // not minimized
        HWND target = c->focus;
        if (target == nullptr || !IsWindowEnabled(target) || !IsWindowVisible(target))
          target = GetNextDlgTabItem(window, target, FALSE);
        if (target != nullptr) {
          SetFocus(target);
          return 0;
        }
      }
      break;
    case WM_CLOSE:
      // The close box, Cancel and the end of a login all unload the form once.
      if (c != nullptr && !c->unloading) {
        c->unloading = true;
        if (c->form != nullptr) c->form->Form_Unload();
      }
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

HWND Control(HWND parent, const char* cls, const char* text, DWORD style, int left, int top,
             int width, int height, int id, HFONT font) {
  HWND control = CreateWindowExA(
      0, cls, text, WS_CHILD | WS_VISIBLE | style, left / kTwipsPerPixel, top / kTwipsPerPixel,
      width / kTwipsPerPixel, height / kTwipsPerPixel, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
  if (font != nullptr) SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  return control;
}

HFONT Font(const char* face, BYTE charset) {
  HDC screen = GetDC(nullptr);
  int height = -MulDiv(975, GetDeviceCaps(screen, LOGPIXELSY), 7200);  // 9.75 pt
  ReleaseDC(nullptr, screen);
  return CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

// Read straight into the string that is returned: the box may hold a
// password, and no other copy is made that would go back to the heap
// unwiped.
std::string TextOf(HWND control) {
  int length = GetWindowTextLengthA(control);
  std::string text(static_cast<std::size_t>(length < 0 ? 0 : length) + 1, '\0');
  int copied = GetWindowTextA(control, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(copied < 0 ? 0 : copied));
  return text;
}

}  // namespace

Win32View::Win32View() : controls_(new Controls) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA cls{};
  cls.lpfnWndProc = FormProc;
  cls.hInstance = instance;
  cls.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(1));
  if (cls.hIcon == nullptr)
    cls.hIcon = LoadIconA(nullptr, MAKEINTRESOURCEA(32512));    // IDI_APPLICATION
  cls.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
  cls.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  cls.lpszClassName = kClassName;
  RegisterClassA(&cls);

  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT frame{0, 0, 3645 / kTwipsPerPixel, 1965 / kTwipsPerPixel};
  AdjustWindowRect(&frame, style, FALSE);
  Controls& c = *controls_;
  c.window = CreateWindowExA(0, kClassName, "USB Disk", style, CW_USEDEFAULT, CW_USEDEFAULT,
                             frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                             instance, nullptr);
  SetWindowLongPtrA(c.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(controls_));
  c.label_font = Font("MS Sans Serif", DEFAULT_CHARSET);
  c.password_font = Font("Symbol", SYMBOL_CHARSET);
  c.gray_brush = CreateSolidBrush(RGB(224, 224, 224));

  // Created in tab order: CancelCmd, PasswordTxt, OKCmd; UserTxt is a
  // read-only display field out of the order, so Enter in the password box
  // moves on to OK.
  c.cancel_cmd = Control(c.window, "BUTTON", "Cancel", WS_TABSTOP | BS_PUSHBUTTON, 2280, 1440, 1095,
                         375, kCancelId, c.label_font);
  c.password_txt = Control(c.window, "EDIT", "", WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 1620, 840,
                           1695, 375, 0, c.password_font);
  c.ok_cmd = Control(c.window, "BUTTON", "OK", WS_TABSTOP | BS_PUSHBUTTON, 960, 1440, 1095, 375,
                     kOkId, c.label_font);
  c.user_txt = Control(c.window, "EDIT", "", WS_BORDER | ES_AUTOHSCROLL | ES_READONLY, 1620, 360,
                       1695, 375, 0, c.label_font);
  c.label2 =
      Control(c.window, "STATIC", "User Name", SS_LEFT, 120, 360, 1335, 255, 0, c.label_font);
  c.label1 = Control(c.window, "STATIC", "Password", SS_LEFT, 120, 840, 1335, 255, 0, c.label_font);
}

Win32View::~Win32View() {
  if (IsWindow(controls_->window)) DestroyWindow(controls_->window);
  DeleteObject(controls_->label_font);
  DeleteObject(controls_->password_font);
  DeleteObject(controls_->gray_brush);
  delete controls_;
}

void Win32View::Run(SecurityAP& form) {
  Controls& c = *controls_;
  c.form = &form;
  ShowWindow(c.window, SW_SHOWNORMAL);
  UpdateWindow(c.window);
  SetFocus(c.cancel_cmd);
  form.Form_Activate();
  MSG msg;
  while (!form.unloaded() && GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_KEYDOWN && msg.hwnd == c.password_txt && msg.wParam == VK_RETURN &&
        static_cast<ULONG_PTR>(GetMessageExtraInfo()) != kQueuedByForm) {
      std::int16_t shift = 0;
      if (GetKeyState(VK_SHIFT) < 0) shift |= 1;
      if (GetKeyState(VK_CONTROL) < 0) shift |= 2;
      if (GetKeyState(VK_MENU) < 0) shift |= 4;
      form.PasswordTxt_KeyDown(13, shift);
    }
    if (IsDialogMessageA(c.window, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  c.form = nullptr;
}

void Win32View::SetUserText(const std::string& text) {
  SetWindowTextA(controls_->user_txt, text.c_str());
}
std::string Win32View::UserText() const { return TextOf(controls_->user_txt); }
void Win32View::SetPasswordText(const std::string& text) {
  SetWindowTextA(controls_->password_txt, text.c_str());
}
std::string Win32View::PasswordText() const { return TextOf(controls_->password_txt); }

void Win32View::SetPasswordMask(char mask) {
  if (controls_->masked) return;
  controls_->masked = true;
  SendMessageA(controls_->password_txt, EM_SETPASSWORDCHAR, static_cast<WPARAM>(mask), 0);
  InvalidateRect(controls_->password_txt, nullptr, TRUE);
}

void Win32View::SetOkEnabled(bool enabled) { EnableWindow(controls_->ok_cmd, enabled); }
void Win32View::SetCancelEnabled(bool enabled) { EnableWindow(controls_->cancel_cmd, enabled); }
void Win32View::Hide() { ShowWindow(controls_->window, SW_HIDE); }

void Win32View::Unload() {
  if (!controls_->unloading) SendMessageA(controls_->window, WM_CLOSE, 0, 0);
}

void Win32View::ShowMessage(const std::string& text, std::uint32_t style,
                            const std::string& title) {
  HWND owner = IsWindowVisible(controls_->window) ? controls_->window : nullptr;
  MessageBoxA(owner, text.c_str(), title.c_str(), MB_OK | style);
}

void Win32View::SendKeys(const std::string& keys) {
  WORD key = keys == "{Tab}" ? VK_TAB : keys == "{ENTER}" ? VK_RETURN : 0;
  if (key == 0) return;
  // Into the input queue; processed after the handler returns.
  INPUT input[2] = {};
  input[0].type = INPUT_KEYBOARD;
  input[0].ki.wVk = key;
  input[0].ki.dwExtraInfo = kQueuedByForm;
  input[1] = input[0];
  input[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, input, sizeof(INPUT));
}

}  // namespace lockpad
