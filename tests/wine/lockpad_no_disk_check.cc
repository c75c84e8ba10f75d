// Lockpad.exe on a machine with no flash disk (Wine's), as a person meets it:
// the program starts, says "No USB Disk ?" in a stop box titled "USB DISK
// APPLICATION" and never shows its form; OK on the box ends it with exit
// code 0. This program starts Lockpad.exe from its own folder, finds the box
// among the desktop's windows, reads it, presses OK and waits for the end.
// With --no-aspi-layer (Windows 98 as Wine reports it, with no WNASPI32.DLL)
// it expects the box "error - no ASPI layer" first. Exits nonzero on any
// mismatch.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "window_check.h"

namespace {

using window_check::CaptionOf;
using window_check::Check;
using window_check::ClassOf;
using window_check::ExitCode;
using window_check::failed;
using window_check::TextOf;

constexpr DWORD kPatience = 60000;  // a guard against a hang, not a measure
constexpr DWORD kPoll = 20;
constexpr char kBoxTitle[] = "USB DISK APPLICATION";
constexpr char kBoxText[] = "No USB Disk ?";
constexpr char kFormCaption[] = "USB Disk";
constexpr char kAppTitle[] = "Lockpad";

// A message box that the program shows, in turn.
struct Box {
  const char* title;
  const char* text;
  bool icon;  // the stop icon (its picture compared), or none
};
// The title of the box being waited for, and of every box expected.
const char* want_title = kBoxTitle;
std::vector<std::string> expected_titles;
// ERROR_ELEVATION_REQUIRED, which the XP-level headers of this build lack:
// the program's manifest asks for administrator rights.
constexpr DWORD kElevationRequired = 740;

// What the started program shows at one moment.
struct Windows {
  DWORD process = 0;
  HWND box = nullptr;  // its message box, visible
  DWORD box_thread = 0;
  std::vector<std::string> others;  // any other visible top-level window
};

BOOL CALLBACK OnTopLevel(HWND window, LPARAM param) {
  auto& seen = *reinterpret_cast<Windows*>(param);
  DWORD process = 0;
  DWORD thread = GetWindowThreadProcessId(window, &process);
  if (process != seen.process || !IsWindowVisible(window)) return TRUE;
  std::string cls = ClassOf(window);
  std::string title = CaptionOf(window);
  if (cls == "#32770" && title == want_title) {
    seen.box = window;
    seen.box_thread = thread;
  } else if (cls == "#32770" && std::find(expected_titles.begin(), expected_titles.end(), title) !=
                                    expected_titles.end()) {
    // An expected box on its way up or down.
  } else {
    seen.others.push_back("class \"" + cls + "\", caption \"" + title + "\"");
  }
  return TRUE;
}

Windows Look(DWORD process) {
  Windows seen;
  seen.process = process;
  EnumWindows(OnTopLevel, reinterpret_cast<LPARAM>(&seen));
  return seen;
}

// Every window the program showed besides its box, each named once.
std::vector<std::string> shown_elsewhere;

void Note(const Windows& seen) {
  for (const auto& other : seen.others) {
    bool known = false;
    for (const auto& noted : shown_elsewhere) known = known || noted == other;
    if (!known) shown_elsewhere.push_back(other);
  }
}

struct BoxParts {
  std::vector<std::string> texts;  // static controls with text
  int icons = 0;                   // static controls showing an icon
  HWND icon = nullptr;             // the last of them
  std::vector<HWND> buttons;
};

BOOL CALLBACK OnChild(HWND child, LPARAM param) {
  auto& parts = *reinterpret_cast<BoxParts*>(param);
  std::string cls = ClassOf(child);
  if (lstrcmpiA(cls.c_str(), "Static") == 0) {
    LONG style = GetWindowLongA(child, GWL_STYLE);
    if ((style & SS_TYPEMASK) == SS_ICON) {
      if (SendMessageA(child, STM_GETICON, 0, 0) != 0) {
        ++parts.icons;
        parts.icon = child;
      }
    } else {
      std::string text = TextOf(child);
      if (!text.empty()) parts.texts.push_back(text);
    }
  } else if (lstrcmpiA(cls.c_str(), "Button") == 0 && IsWindowVisible(child)) {
    parts.buttons.push_back(child);
  }
  return TRUE;
}

// The pixels of a bitmap as 32-bit rows, top row first.
std::vector<DWORD> PixelsOf(HDC dc, HBITMAP bitmap, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<DWORD> pixels(static_cast<std::size_t>(width) * height);
  if (GetDIBits(dc, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS) != height) {
    pixels.clear();
  }
  return pixels;
}

// How an icon control on the screen compares with one of the system's icons
// drawn at the control's size: of the icon's opaque pixels (those that come
// out the same on a black and on a white ground), how many the screen shows
// otherwise. Both are drawn into bitmaps of the screen's own format, so that
// its colour depth rounds them alike.
struct IconMatch {
  int opaque = 0;
  int differing = 0;
  bool same() const { return opaque > 0 && differing * 100 <= opaque; }
};

IconMatch CompareIcon(HWND control, const char* system_icon) {
  IconMatch match;
  RECT r;
  if (!GetWindowRect(control, &r)) return match;
  int width = r.right - r.left;
  int height = r.bottom - r.top;
  HICON icon = LoadIconA(nullptr, system_icon);
  if (width <= 0 || height <= 0 || icon == nullptr) return match;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP shown = CreateCompatibleBitmap(screen, width, height);
  HBITMAP on_black = CreateCompatibleBitmap(screen, width, height);
  HBITMAP on_white = CreateCompatibleBitmap(screen, width, height);
  RECT all{0, 0, width, height};
  HGDIOBJ old = SelectObject(memory, shown);
  BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  SelectObject(memory, on_black);
  FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  DrawIconEx(memory, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
  SelectObject(memory, on_white);
  FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  DrawIconEx(memory, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
  SelectObject(memory, old);
  std::vector<DWORD> seen = PixelsOf(memory, shown, width, height);
  std::vector<DWORD> black = PixelsOf(memory, on_black, width, height);
  std::vector<DWORD> white = PixelsOf(memory, on_white, width, height);
  if (!seen.empty() && !black.empty() && !white.empty()) {
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if ((black[i] & 0xFFFFFF) != (white[i] & 0xFFFFFF)) continue;
      ++match.opaque;
      if ((seen[i] & 0xFFFFFF) != (black[i] & 0xFFFFFF)) ++match.differing;
    }
  }
  DeleteObject(on_white);
  DeleteObject(on_black);
  DeleteObject(shown);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return match;
}

// The box's icon is the stop icon (MB_ICONSTOP, the system's IDI_HAND) as it
// is on the screen, and not the information icon, which the same comparison
// must tell apart. Painted by now or soon: the picture is waited for.
void CheckStopIcon(const PROCESS_INFORMATION& lockpad, HWND control) {
  IconMatch stop;
  DWORD start = GetTickCount();
  while (!(stop = CompareIcon(control, IDI_HAND)).same() && GetTickCount() - start <= kPatience &&
         WaitForSingleObject(lockpad.hProcess, 0) == WAIT_TIMEOUT) {
    Sleep(kPoll);
  }
  IconMatch information = CompareIcon(control, IDI_ASTERISK);
  Check(stop.same(),
        "the box's icon is the stop icon (IDI_HAND): " + std::to_string(stop.differing) +
            " of its " + std::to_string(stop.opaque) + " opaque pixels differ on the screen");
  Check(!information.same(), "the comparison tells the stop icon from the information icon (" +
                                 std::to_string(information.differing) + " of " +
                                 std::to_string(information.opaque) + " pixels differ)");
}

// The comparison itself, on a box of this program's own with the
// information icon: it must see that icon there and not the stop icon, or a
// box of the wrong kind would pass above.
constexpr char kOwnBoxTitle[] = "icon comparison";

DWORD WINAPI ShowOwnBox(void*) {
  MessageBoxA(nullptr, "information", kOwnBoxTitle, MB_OK | MB_ICONINFORMATION);
  return 0;
}

BOOL CALLBACK OnOwnBoxChild(HWND child, LPARAM param) {
  if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
      lstrcmpiA(ClassOf(child).c_str(), "Static") == 0) {
    *reinterpret_cast<HWND*>(param) = child;
  }
  return TRUE;
}

void CheckComparisonOnOwnBox() {
  HANDLE thread = CreateThread(nullptr, 0, ShowOwnBox, nullptr, 0, nullptr);
  if (thread == nullptr) {
    Check(false, "a box of the check's own can be shown");
    return;
  }
  HWND box = nullptr;
  HWND icon = nullptr;
  IconMatch information;
  DWORD start = GetTickCount();
  while (GetTickCount() - start <= kPatience) {
    if (box == nullptr) box = FindWindowA("#32770", kOwnBoxTitle);
    if (box != nullptr && icon == nullptr)
      EnumChildWindows(box, OnOwnBoxChild, reinterpret_cast<LPARAM>(&icon));
    if (icon != nullptr && (information = CompareIcon(icon, IDI_ASTERISK)).same()) break;
    Sleep(kPoll);
  }
  Check(information.same(), "the check's own information box shows the information icon");
  if (icon != nullptr) {
    IconMatch stop = CompareIcon(icon, IDI_HAND);
    Check(!stop.same(), "the information box is not taken for a stop box (" +
                            std::to_string(stop.differing) + " of " + std::to_string(stop.opaque) +
                            " pixels differ)");
  }
  if (box != nullptr) PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  if (WaitForSingleObject(thread, kPatience) != WAIT_OBJECT_0) {
    Check(false, "the check's own box closes");
    TerminateThread(thread, 1);
  }
  CloseHandle(thread);
}

// Waits for the program's box, reads it and presses OK; false when the box
// never came.
bool AnswerBox(const PROCESS_INFORMATION& lockpad, const Box& box) {
  want_title = box.title;
  // The box, once it is on the screen; or the end of the program without it.
  Windows seen;
  DWORD start = GetTickCount();
  bool ended_early = false;
  for (;;) {
    seen = Look(lockpad.dwProcessId);
    Note(seen);
    if (seen.box != nullptr) break;
    if (WaitForSingleObject(lockpad.hProcess, 0) == WAIT_OBJECT_0) {
      ended_early = true;
      break;
    }
    if (GetTickCount() - start > kPatience) break;
    Sleep(kPoll);
  }

  if (seen.box == nullptr) {
    if (ended_early) {
      std::fprintf(stderr, "MISMATCH: Lockpad.exe ended (exit code %lu) without a \"%s\" box\n",
                   static_cast<unsigned long>(ExitCode(lockpad.hProcess)), box.title);
    } else {
      std::fprintf(stderr, "MISMATCH: no \"%s\" box of Lockpad.exe within %lu s\n", box.title,
                   static_cast<unsigned long>(kPatience / 1000));
      TerminateProcess(lockpad.hProcess, 1);
    }
    for (const auto& other : shown_elsewhere)
      std::fprintf(stderr, "  it showed: %s\n", other.c_str());
    return false;
  }

  Check(seen.box_thread == lockpad.dwThreadId, "the box belongs to the program's main thread");
  BoxParts parts;
  EnumChildWindows(seen.box, OnChild, reinterpret_cast<LPARAM>(&parts));
  Check(parts.texts.size() == 1,
        "one text in the box, found " + std::to_string(parts.texts.size()));
  for (const auto& text : parts.texts) {
    Check(text == box.text, "the box's text: \"" + text + "\", expected \"" + box.text + "\"");
  }
  Check(parts.icons == (box.icon ? 1 : 0),
        box.icon ? "the box shows an icon" : "the box shows no icon");
  if (box.icon && parts.icons == 1) CheckStopIcon(lockpad, parts.icon);
  HWND ok = nullptr;
  if (parts.buttons.size() == 1) {
    ok = parts.buttons.front();
    Check(GetDlgCtrlID(ok) == IDOK, "its one button is OK (IDOK)");
    Check(TextOf(ok) == "OK", "its one button reads \"OK\", not \"" + TextOf(ok) + "\"");
  } else {
    Check(false, "one button in the box, found " + std::to_string(parts.buttons.size()));
  }
  Check(WaitForSingleObject(lockpad.hProcess, 0) == WAIT_TIMEOUT,
        "the program waits while its box is up");

  // OK, as the button itself reports a click to its box.
  PostMessageA(seen.box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // With --no-aspi-layer the program takes the ASPI path on a machine without
  // the layer: discovery says so in a plain box first.
  std::vector<Box> boxes;
  if (argc > 1 && std::string(argv[1]) == "--no-aspi-layer") {
    boxes.push_back({kAppTitle, "error - no ASPI layer", false});
  }
  boxes.push_back({kBoxTitle, kBoxText, true});
  for (const Box& box : boxes) expected_titles.push_back(box.title);

  std::string program = window_check::BesideThisProgram("Lockpad.exe");
  CheckComparisonOnOwnBox();

  // The file carries the program's own icon, which its form shows too.
  if (HMODULE file = LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {
    Check(
        FindResourceA(file, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(14)) != nullptr,  // RT_GROUP_ICON
        "Lockpad.exe carries an icon of its own");
    FreeLibrary(file);
  } else {
    Check(false, "Lockpad.exe can be read as a file of resources");
  }

  // Its own messages on stderr (a platform that cannot start) reach the log.
  PROCESS_INFORMATION lockpad{};
  if (!window_check::StartWithOurHandles(program, &lockpad)) {
    DWORD error = GetLastError();
    std::fprintf(stderr, "cannot start %s: error %lu%s\n", program.c_str(),
                 static_cast<unsigned long>(error),
                 error == kElevationRequired ? " (it asks for administrator rights)" : "");
    return 1;
  }

  for (const Box& box : boxes) {
    if (!AnswerBox(lockpad, box)) return 1;
  }

  // Meanwhile and after, nothing else of it shows: not the form, nothing.
  bool ended = false;
  DWORD start = GetTickCount();
  while (GetTickCount() - start <= kPatience) {
    if (WaitForSingleObject(lockpad.hProcess, kPoll) == WAIT_OBJECT_0) {
      ended = true;
      break;
    }
    Note(Look(lockpad.dwProcessId));
  }
  if (!ended) {
    Check(false, "Lockpad.exe ends once its box is dismissed");
    TerminateProcess(lockpad.hProcess, 1);
    WaitForSingleObject(lockpad.hProcess, kPatience);
  } else {
    DWORD code = ExitCode(lockpad.hProcess);
    Check(code == 0, "exit code 0, not " + std::to_string(code));
  }
  for (const auto& other : shown_elsewhere) {
    bool form = other.find(std::string("caption \"") + kFormCaption + "\"") != std::string::npos;
    Check(false, std::string(form ? "the form was shown: " : "another window was shown: ") + other);
  }
  CloseHandle(lockpad.hThread);
  CloseHandle(lockpad.hProcess);

  if (failed == 0) std::printf("Lockpad.exe: \"%s\" shown, dismissed, exit code 0\n", kBoxText);
  return failed == 0 ? 0 : 1;
}
