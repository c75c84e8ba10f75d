// What the Wine checks of the programs share: finding the program to start,
// reading the windows of another process, and counting what does not match.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace window_check {

inline int failed = 0;

inline void Check(bool ok, const std::string& what) {
  if (!ok) {
    ++failed;
    std::fprintf(stderr, "MISMATCH: %s\n", what.c_str());
  }
}

inline std::string ClassOf(HWND window) {
  char name[256] = {};
  int length = GetClassNameA(window, name, sizeof name);
  return std::string(name, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// A top-level window's caption, which GetWindowText reads for windows of
// other processes too, without asking them (a program on its way out may
// no longer answer).
inline std::string CaptionOf(HWND window) {
  char text[256] = {};
  int length = GetWindowTextA(window, text, sizeof text);
  return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// The text of a control of another process: WM_GETTEXT, which the system
// carries across; GetWindowText does not ask such a control.
inline std::string TextOf(HWND window) {
  char text[512] = {};
  DWORD_PTR copied = 0;
  if (SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                          SMTO_ABORTIFHUNG, 5000, &copied) == 0) {
    return "<no answer to WM_GETTEXT>";
  }
  return std::string(text, copied < sizeof text ? copied : sizeof text - 1);
}

// A program in the folder of this one, where the build puts them all.
inline std::string BesideThisProgram(const char* name) {
  char self[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string path(self, length);
  return path.substr(0, path.find_last_of("\\/") + 1) + name;
}

// Starts a program with this process's standard handles, so that what it
// writes to standard error reaches the test's log. False with the reason in
// GetLastError.
inline bool StartWithOurHandles(const std::string& path, PROCESS_INFORMATION* info) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::string command = "\"" + path + "\"";
  return CreateProcessA(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, info) != 0;
}

inline DWORD ExitCode(HANDLE process) {
  DWORD code = 0xDEAD;
  GetExitCodeProcess(process, &code);
  return code;
}

}  // namespace window_check
