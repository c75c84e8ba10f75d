// plugmon.exe as Windows runs it (under Wine in the cross builds): another
// program starts it; it keeps running with its window hidden and answers the
// device-change broadcast; a second one ends at once with exit code 0; a
// WM_CLOSE ends the first with exit code 0 and frees its name. A "Drive
// Panel" window of this program counts what reaches it meanwhile (Wine has
// no disks, so nothing should). Exits nonzero on any mismatch.
#include <windows.h>

#include <cstdio>
#include <string>

#include "window_check.h"

namespace {

constexpr DWORD kPatience = 60000;  // a guard against a hang, not a measure

using window_check::Check;
using window_check::ExitCode;
using window_check::failed;

int copydata_received = 0;

LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    ++copydata_received;
    return TRUE;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

// Waits for a process to end while this program's own window keeps
// answering; true when it ended.
bool WaitForEnd(HANDLE process) {
  DWORD start = GetTickCount();
  for (;;) {
    DWORD left = kPatience - (GetTickCount() - start);
    if (left > kPatience) return false;
    DWORD woke = MsgWaitForMultipleObjects(1, &process, FALSE, left, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) return true;
    if (woke != WAIT_OBJECT_0 + 1) return false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
}

bool Start(const std::string& program, PROCESS_INFORMATION* info) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  std::string command = "\"" + program + "\"";
  return CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, info) != FALSE;
}

}  // namespace

int main() {
  // The real machine, whatever the environment of the test says.
  SetEnvironmentVariableA("LOCKPAD_SIMULATION", nullptr);
  std::string program = window_check::BesideThisProgram("plugmon.exe");

  WNDCLASSA panel_class{};
  panel_class.lpfnWndProc = PanelProc;
  panel_class.hInstance = GetModuleHandleA(nullptr);
  panel_class.lpszClassName = "LockpadTestPanel";
  RegisterClassA(&panel_class);
  HWND panel = CreateWindowExA(0, "LockpadTestPanel", "Drive Panel", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                               100, nullptr, nullptr, panel_class.hInstance, nullptr);
  Check(panel != nullptr, "the test's Drive Panel window");

  PROCESS_INFORMATION first{};
  if (!Start(program, &first)) {
    std::fprintf(stderr, "cannot start %s\n", program.c_str());
    return 1;
  }
  Check(WaitForInputIdle(first.hProcess, kPatience) == 0, "plugmon.exe reaches its message loop");
  HWND monitor = FindWindowA("DEVCHANGE5051", nullptr);
  Check(monitor != nullptr, "its window is found by class DEVCHANGE5051");
  if (monitor != nullptr) {
    char title[64] = {};
    GetWindowTextA(monitor, title, sizeof title);
    Check(std::string(title) == "USB Plug and Play pid 7150", "its window title");
    Check(!IsWindowVisible(monitor), "its window stays hidden");
    DWORD owner = 0;
    GetWindowThreadProcessId(monitor, &owner);
    Check(owner == first.dwProcessId, "the window is the started program's");
    Check(FindWindowExA(monitor, nullptr, "LISTBOX", nullptr) != nullptr, "its list child");
    // A configuration broadcast runs a rescan, answered 1; a code the
    // monitor does not know is answered 0.
    Check(SendMessageA(monitor, WM_DEVICECHANGE, 0x0007, 0) == 1, "DBT_DEVNODES_CHANGED -> 1");
    Check(SendMessageA(monitor, WM_DEVICECHANGE, 0x0001, 0) == 0, "an unknown code -> 0");
  }
  Check(WaitForSingleObject(first.hProcess, 0) == WAIT_TIMEOUT, "it stays running");

  PROCESS_INFORMATION second{};
  Check(Start(program, &second), "a second plugmon.exe starts");
  if (second.hProcess != nullptr) {
    Check(WaitForEnd(second.hProcess), "the second one ends by itself");
    Check(ExitCode(second.hProcess) == 0, "the second one's exit code is 0");
  }
  Check(WaitForSingleObject(first.hProcess, 0) == WAIT_TIMEOUT, "the first one still runs");
  Check(monitor == nullptr || FindWindowExA(nullptr, monitor, "DEVCHANGE5051", nullptr) == nullptr,
        "one monitor window only");

  if (monitor != nullptr) PostMessageA(monitor, WM_CLOSE, 0, 0);
  Check(WaitForEnd(first.hProcess), "WM_CLOSE ends the first one");
  Check(ExitCode(first.hProcess) == 0, "the first one's exit code is 0");
  HANDLE name = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "7150usb");
  Check(name == nullptr, "the mutex went with it");
  if (name != nullptr) CloseHandle(name);
  Check(copydata_received == 0, "no disk, so nothing reached the Drive Panel");

  if (failed == 0) std::printf("plugmon.exe: all checks passed\n");
  return failed == 0 ? 0 : 1;
}
