// Lockpad.exe's login form on a simulated machine, as a person meets it: the
// form shows the stored user name; a wrong password typed into it and OK give
// "Password error ???" and the form is ready again; the right one and Enter
// in the password box (the form's own Tab and Enter press OK) give "Password
// verify successfully !!!" with the form hidden, and OK on that box ends the
// program. On a second, locked world Cancel ends it without a command to the
// disk. This program starts Lockpad.exe from its own folder and drives its
// windows with window messages, as their own controls or the keyboard would.
//   lockpad_login_check <world for the login> <world for Cancel>
// The worlds' final disk state is checked by the script that runs this.
// Exits nonzero on any mismatch.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "window_check.h"

namespace {

using window_check::CaptionOf;
using window_check::Check;
using window_check::ClassOf;
using window_check::failed;
using window_check::TextOf;

constexpr DWORD kPatience = 20000;  // a guard against a hang, not a measure
constexpr DWORD kPoll = 20;
constexpr char kFormClass[] = "LockpadSecurityAP";
constexpr char kFormCaption[] = "USB Disk";
constexpr char kAppTitle[] = "Lockpad";
constexpr char kUserName[] = "owner";
constexpr char kWrongPassword[] = "wrong";
constexpr char kPassword[] = "demo";
constexpr int kOkId = 101;
constexpr int kCancelId = 102;
constexpr LONG kClientWidth = 243;
constexpr LONG kClientHeight = 131;

LRESULT Ask(HWND window, UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
  DWORD_PTR result = 0;
  if (SendMessageTimeoutA(window, message, wparam, lparam, SMTO_ABORTIFHUNG, 5000, &result) == 0)
    return -1;
  return static_cast<LRESULT>(result);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(value));
  return text;
}

// Lockpad.exe as started by this program.
struct Program {
  PROCESS_INFORMATION info{};
  bool ended() const { return WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0; }
  DWORD exit_code() const { return window_check::ExitCode(info.hProcess); }
  std::string ended_note() const {
    return ended() ? " (the program ended, exit code " + Hex(exit_code()) + ")" : "";
  }
};

// Its visible top-level windows at one moment.
struct Shown {
  DWORD process = 0;
  HWND form = nullptr;
  std::vector<HWND> boxes;  // message boxes (the dialog class)
  std::vector<std::string> others;
};

BOOL CALLBACK OnTopLevel(HWND window, LPARAM param) {
  auto& shown = *reinterpret_cast<Shown*>(param);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != shown.process || !IsWindowVisible(window)) return TRUE;
  std::string cls = ClassOf(window);
  if (cls == kFormClass) {
    shown.form = window;
  } else if (cls == "#32770") {
    shown.boxes.push_back(window);
  } else {
    shown.others.push_back("class " + Quoted(cls) + ", caption " + Quoted(CaptionOf(window)));
  }
  return TRUE;
}

Shown Look(const Program& program) {
  Shown shown;
  shown.process = program.info.dwProcessId;
  EnumWindows(OnTopLevel, reinterpret_cast<LPARAM>(&shown));
  return shown;
}

std::string Describe(const Shown& shown) {
  std::string text;
  if (shown.form != nullptr) text += "  the form, caption " + Quoted(CaptionOf(shown.form)) + "\n";
  for (HWND box : shown.boxes) text += "  a box titled " + Quoted(CaptionOf(box)) + "\n";
  for (const auto& other : shown.others) text += "  " + other + "\n";
  return text.empty() ? "  no window\n" : text;
}

// Polls until `done` holds; false when the program ends or patience runs out.
template <typename Done>
bool WaitFor(const Program& program, Done done) {
  DWORD start = GetTickCount();
  for (;;) {
    if (done()) return true;
    if (program.ended() || GetTickCount() - start > kPatience) return done();
    Sleep(kPoll);
  }
}

bool WaitForEnd(const Program& program) {
  return WaitForSingleObject(program.info.hProcess, kPatience) == WAIT_OBJECT_0;
}

// The test build's simulated machine beside Lockpad.exe starts the world
// that lockpad_sim.world names (the program itself takes no options).
bool NameWorld(const std::string& program_path, const std::string& world) {
  std::string name = program_path.substr(0, program_path.find_last_of("\\/") + 1);
  name += "lockpad_sim.world";
  std::ofstream out(name, std::ios::trunc);
  out << world << "\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", name.c_str());
    return false;
  }
  return true;
}

bool Start(const std::string& path, const std::string& world, Program& program) {
  if (!NameWorld(path, world)) return false;
  if (!window_check::StartWithOurHandles(path, &program.info)) {
    std::fprintf(stderr, "cannot start %s: error %lu\n", path.c_str(),
                 static_cast<unsigned long>(GetLastError()));
    return false;
  }
  return true;
}

void Stop(Program& program) {
  if (!program.ended()) {
    TerminateProcess(program.info.hProcess, 1);
    WaitForSingleObject(program.info.hProcess, kPatience);
  }
  CloseHandle(program.info.hThread);
  CloseHandle(program.info.hProcess);
}

// The form once it is on the screen, or nothing (with what was shown instead).
HWND WaitForForm(const Program& program) {
  Shown shown;
  WaitFor(program, [&] {
    shown = Look(program);
    return shown.form != nullptr || !shown.boxes.empty();
  });
  if (shown.form == nullptr || !shown.boxes.empty()) {
    std::string texts;
    for (HWND box : shown.boxes) {
      HWND text = GetDlgItem(box, 0xFFFF);  // the message's static control
      texts += "  a box says " + Quoted(text != nullptr ? TextOf(text) : "?") + "\n";
    }
    std::fprintf(stderr, "MISMATCH: the form is not shown alone%s\n%s%s",
                 program.ended_note().c_str(), Describe(shown).c_str(), texts.c_str());
    ++failed;
    return nullptr;
  }
  return shown.form;
}

// The form's two edit boxes, the user box above the password box.
struct Edits {
  HWND user = nullptr;
  HWND password = nullptr;
};

BOOL CALLBACK OnEdit(HWND child, LPARAM param) {
  if (lstrcmpiA(ClassOf(child).c_str(), "Edit") == 0)
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(child);
  return TRUE;
}

Edits FindEdits(HWND form) {
  std::vector<HWND> edits;
  EnumChildWindows(form, OnEdit, reinterpret_cast<LPARAM>(&edits));
  Check(edits.size() == 2, "two edit boxes on the form, found " + std::to_string(edits.size()));
  if (edits.size() != 2) return {};
  RECT a, b;
  GetWindowRect(edits[0], &a);
  GetWindowRect(edits[1], &b);
  if (a.top > b.top) std::swap(edits[0], edits[1]);
  return {edits[0], edits[1]};
}

// A message box of the program: its text, whether it shows an icon, its one
// button. Its icon is told by its colours on the screen: the stop icon is a
// red disc, the information icon a blue one.
struct Box {
  HWND window = nullptr;
  std::string title;
  std::string text;
  HWND icon = nullptr;
  std::vector<HWND> buttons;
};

BOOL CALLBACK OnBoxChild(HWND child, LPARAM param) {
  auto& box = *reinterpret_cast<Box*>(param);
  std::string cls = ClassOf(child);
  if (lstrcmpiA(cls.c_str(), "Static") == 0) {
    if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      if (Ask(child, STM_GETICON) > 0) box.icon = child;
    } else {
      std::string text = TextOf(child);
      if (!text.empty()) box.text += (box.text.empty() ? "" : " | ") + text;
    }
  } else if (lstrcmpiA(cls.c_str(), "Button") == 0 && IsWindowVisible(child)) {
    box.buttons.push_back(child);
  }
  return TRUE;
}

Box WaitForBox(const Program& program) {
  Shown shown;
  WaitFor(program, [&] {
    shown = Look(program);
    return !shown.boxes.empty();
  });
  Box box;
  if (shown.boxes.size() != 1) {
    std::fprintf(stderr, "MISMATCH: one message box expected%s\n%s", program.ended_note().c_str(),
                 Describe(shown).c_str());
    ++failed;
    return box;
  }
  box.window = shown.boxes.front();
  box.title = CaptionOf(box.window);
  EnumChildWindows(box.window, OnBoxChild, reinterpret_cast<LPARAM>(&box));
  return box;
}

enum class Tint { kRed, kBlue, kNeither };

const char* Name(Tint tint) {
  return tint == Tint::kRed ? "red (stop)" : tint == Tint::kBlue ? "blue (information)" : "neither";
}

// The dominant strong colour of a window's area on the screen.
Tint TintOf(HWND window, int* red_out, int* blue_out) {
  RECT r;
  GetWindowRect(window, &r);
  HDC screen = GetDC(nullptr);
  int red = 0, blue = 0;
  for (LONG y = r.top; y < r.bottom; ++y) {
    for (LONG x = r.left; x < r.right; ++x) {
      COLORREF c = GetPixel(screen, x, y);
      if (c == CLR_INVALID) continue;
      int rv = GetRValue(c), gv = GetGValue(c), bv = GetBValue(c);
      if (rv > 150 && gv < 110 && bv < 110) ++red;
      if (bv > 150 && rv < 110) ++blue;
    }
  }
  ReleaseDC(nullptr, screen);
  *red_out = red;
  *blue_out = blue;
  int area = static_cast<int>((r.right - r.left) * (r.bottom - r.top));
  if (red * 8 > area && blue * 20 < area) return Tint::kRed;
  if (blue * 8 > area && red * 20 < area) return Tint::kBlue;
  return Tint::kNeither;
}

void CheckBox(const Program& program, const Box& box, const std::string& text, Tint icon) {
  Check(box.title == kAppTitle, "the box's title: " + Quoted(box.title));
  Check(box.text == text, "the box's text: " + Quoted(box.text) + ", expected " + Quoted(text));
  Check(box.buttons.size() == 1 && GetDlgCtrlID(box.buttons.front()) == IDOK &&
            TextOf(box.buttons.front()) == "OK",
        "the box's one button is OK");
  Check(box.icon != nullptr, "the box " + Quoted(text) + " shows an icon");
  if (box.icon != nullptr) {
    // Painted by now or soon: the colours are waited for, not the time.
    int red = 0, blue = 0;
    Tint seen = Tint::kNeither;
    WaitFor(program, [&] { return (seen = TintOf(box.icon, &red, &blue)) == icon; });
    Check(seen == icon, "the icon of " + Quoted(text) + " is " + Name(seen) + " (red pixels " +
                            std::to_string(red) + ", blue " + std::to_string(blue) +
                            "), expected " + Name(icon));
  }
}

// OK on a box, as its button reports a click.
void PressOk(const Box& box) {
  HWND ok = box.buttons.empty() ? nullptr : box.buttons.front();
  PostMessageA(box.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
}

// The window with the keyboard focus in the program's thread.
HWND FocusOf(const Program& program) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(program.info.dwThreadId, &info)) return nullptr;
  return info.hwndFocus;
}

// A click with the left button into a control, at its middle.
void Click(HWND control) {
  RECT r{};
  GetClientRect(control, &r);
  LPARAM at = MAKELPARAM(r.right / 2, r.bottom / 2);
  PostMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageA(control, WM_LBUTTONUP, 0, at);
}

// Characters as the keyboard gives them to the focused box.
void Type(HWND edit, const std::string& text) {
  for (char ch : text) PostMessageA(edit, WM_CHAR, static_cast<unsigned char>(ch), 1);
}

LPARAM KeyParam(WORD key, bool up) {
  LPARAM param = 1 | (static_cast<LPARAM>(MapVirtualKeyA(key, 0)) << 16);  // MAPVK_VK_TO_VSC
  if (up) param |= static_cast<LPARAM>(0xC0000000u);
  return param;
}

std::size_t LinesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::size_t lines = 0;
  std::string line;
  while (std::getline(in, line)) ++lines;
  return lines;
}

std::string FolderOf(const std::string& world) {
  return world.substr(0, world.find_last_of('.')) + "\\";
}

void LoginRun(const std::string& path, const std::string& world) {
  Program program;
  if (!Start(path, world, program)) {
    ++failed;
    return;
  }
  HWND form = WaitForForm(program);
  if (form == nullptr) {
    Stop(program);
    return;
  }

  // The form as it first shows.
  Check(CaptionOf(form) == kFormCaption, "the form's caption: " + Quoted(CaptionOf(form)));
  RECT client{};
  GetClientRect(form, &client);
  Check(client.right - client.left == kClientWidth && client.bottom - client.top == kClientHeight,
        "the client area is " + std::to_string(client.right - client.left) + " x " +
            std::to_string(client.bottom - client.top) + " pixels, expected 243 x 131");
  Edits edits = FindEdits(form);
  HWND ok = GetDlgItem(form, kOkId);
  HWND cancel = GetDlgItem(form, kCancelId);
  Check(ok != nullptr && TextOf(ok) == "OK", "button 101 reads \"OK\"");
  Check(cancel != nullptr && TextOf(cancel) == "Cancel", "button 102 reads \"Cancel\"");
  if (edits.user == nullptr || ok == nullptr || cancel == nullptr) {
    Stop(program);
    return;
  }
  Check(TextOf(edits.user) == kUserName,
        "the user box reads " + Quoted(TextOf(edits.user)) + ", expected " + Quoted(kUserName));
  LONG user_style = GetWindowLongA(edits.user, GWL_STYLE);
  Check((user_style & ES_READONLY) != 0, "the user box is read-only");
  Check((user_style & WS_TABSTOP) == 0, "the user box is out of the tab order");
  Check(TextOf(edits.password).empty(),
        "the password box is empty at start, not " + Quoted(TextOf(edits.password)));
  Check((GetWindowLongA(edits.password, GWL_STYLE) & ES_READONLY) == 0,
        "the password box takes text");
  Check(IsWindowEnabled(ok) && IsWindowEnabled(cancel), "both buttons enabled at start");
  Check(FocusOf(program) == cancel, "the focus starts on Cancel");

  // A wrong password, typed into the box clicked first, and OK.
  Click(edits.password);
  Check(WaitFor(program, [&] { return FocusOf(program) == edits.password; }),
        "a click into the password box gives it the focus");
  Type(edits.password, kWrongPassword);
  Check(WaitFor(program, [&] { return TextOf(edits.password) == kWrongPassword; }),
        "the typed password reaches the box: " + Quoted(TextOf(edits.password)));
  Check(Ask(edits.password, EM_GETPASSWORDCHAR) == '*', "the typed password is masked with '*'");
  PostMessageA(ok, BM_CLICK, 0, 0);
  Box box = WaitForBox(program);
  if (box.window == nullptr) {
    Stop(program);
    return;
  }
  CheckBox(program, box, "Password error ???", Tint::kRed);
  Check(IsWindowVisible(form), "the form stays on the screen with the rejection");
  Check(!IsWindowEnabled(ok) && !IsWindowEnabled(cancel),
        "both buttons are disabled while the rejection is shown");
  PressOk(box);
  bool ready = WaitFor(program, [&] {
    return Look(program).boxes.empty() && IsWindowEnabled(ok) && IsWindowEnabled(cancel);
  });
  Check(ready, "after the rejection the box goes and both buttons are enabled again");
  Check(TextOf(edits.password).empty(),
        "the password box is empty after the rejection, not " + Quoted(TextOf(edits.password)));
  Check(Ask(edits.password, EM_GETPASSWORDCHAR) == '*', "the password box stays masked");
  if (!ready) {
    Stop(program);
    return;
  }

  // The next try is typed at once: the focus is back in the password box
  // (the button that had it was disabled meanwhile).
  HWND focus = FocusOf(program);
  if (focus != edits.password) {
    Check(false, "the focus is in the password box after the rejection, not on " +
                     (focus == form ? std::string("the form itself")
                                    : "a " + Quoted(ClassOf(focus)) + " control"));
    Click(edits.password);
    WaitFor(program, [&] { return FocusOf(program) == edits.password; });
  }

  // The right password and Enter in the password box; the form's own Tab
  // and Enter go through the system's input queue to the foreground window.
  Type(edits.password, kPassword);
  Check(WaitFor(program, [&] { return TextOf(edits.password) == kPassword; }),
        "the second password reaches the box: " + Quoted(TextOf(edits.password)));
  HWND foreground = GetForegroundWindow();
  std::printf("the foreground window before Enter: %s\n",
              foreground == form ? "the form" : ("class " + Quoted(ClassOf(foreground))).c_str());
  PostMessageA(edits.password, WM_KEYDOWN, VK_RETURN, KeyParam(VK_RETURN, false));
  PostMessageA(edits.password, WM_KEYUP, VK_RETURN, KeyParam(VK_RETURN, true));
  box = WaitForBox(program);
  if (box.window == nullptr) {
    std::fprintf(stderr, "  (Enter in the password box did not press OK)\n");
    Stop(program);
    return;
  }
  Check(!IsWindowVisible(form), "the form is hidden while the acceptance is shown");
  CheckBox(program, box, "Password verify successfully !!!", Tint::kBlue);
  Check(!program.ended(), "the program waits while its box is up");
  PressOk(box);
  if (!WaitForEnd(program)) {
    Check(false, "Lockpad.exe ends once the acceptance is dismissed");
  } else {
    Check(program.exit_code() == 0,
          "exit code 0 after the login, not " + std::to_string(program.exit_code()));
  }
  Stop(program);
}

void CancelRun(const std::string& path, const std::string& world) {
  Program program;
  if (!Start(path, world, program)) {
    ++failed;
    return;
  }
  HWND form = WaitForForm(program);
  HWND cancel = form != nullptr ? GetDlgItem(form, kCancelId) : nullptr;
  if (cancel == nullptr) {
    Check(form == nullptr, "the form has a Cancel button (102)");
    Stop(program);
    return;
  }
  // Start-up is over once the form shows: its commands are all in the trace.
  std::string trace = FolderOf(world) + "bus-trace.jsonl";
  std::size_t before = LinesOf(trace);
  Check(before > 0, "start-up read the disk (" + trace + " has commands)");
  PostMessageA(cancel, BM_CLICK, 0, 0);
  if (!WaitForEnd(program)) {
    std::fprintf(stderr, "MISMATCH: Lockpad.exe goes on after Cancel\n%s",
                 Describe(Look(program)).c_str());
    ++failed;
  } else {
    Check(program.exit_code() == 0,
          "exit code 0 after Cancel, not " + std::to_string(program.exit_code()));
  }
  std::size_t after = LinesOf(trace);
  Check(after == before, "Cancel sent no command to the disk: " + std::to_string(before) +
                             " commands in the trace before, " + std::to_string(after) + " after");
  Stop(program);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lockpad_login_check LOGIN-WORLD CANCEL-WORLD\n");
    return 2;
  }
  std::string program = window_check::BesideThisProgram("Lockpad.exe");

  LoginRun(program, argv[1]);
  CancelRun(program, argv[2]);

  if (failed == 0) {
    std::printf("Lockpad.exe: the form, a rejection, a login by Enter, and Cancel as expected\n");
  }
  return failed == 0 ? 0 : 1;
}
