/*
 * Turns a recorded OsError into readable text: errno codes through the C library's message,
 * Windows codes through FormatMessageA on Windows or a numbered fallback elsewhere, with the
 * subject placed in front when set.
 */
#include "platform/os_error.h"

#include <cstring>
#include <string>
#include <type_traits>

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {
namespace {

std::string ErrnoText(int code) {
  char buffer[256] = {};
#if defined(_WIN32)
  strerror_s(buffer, sizeof buffer, code);
  return buffer;
#else
  // The GNU strerror_r returns its text, which need not be in the buffer.
  auto result = strerror_r(code, buffer, sizeof buffer);
  // The GNU form returns a char pointer, the XSI form an int and fills the buffer; the return type
  // picks the branch at compile time.
  if constexpr (std::is_same_v<decltype(result), char*>) {
    return result;
  } else {
    return buffer;
  }
#endif
}

std::string WindowsText(int code) {
#ifdef _WIN32
  char buffer[512] = {};
  DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
  // Trailing line breaks, spaces and full stops are cut, e.g. "Access is denied.\r\n" becomes
  // "Access is denied".
  while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' ||
                        buffer[length - 1] == ' ' || buffer[length - 1] == '.')) {
    buffer[--length] = '\0';
  }
  if (length > 0) return buffer;
#endif
  // Code 5 with no system text gives "Windows error 5".
  return "Windows error " + std::to_string(code);
}

}  // namespace

std::string Describe(const OsError& error) {
  std::string text;
  switch (error.kind) {
    case OsError::Kind::kNone:
      return "";
    case OsError::Kind::kErrno:
      text = ErrnoText(error.code);
      break;
    case OsError::Kind::kWindows:
      text = WindowsText(error.code);
      break;
  }
  // kNone yields an empty string even when a subject is set.
  return error.subject.empty() ? text : error.subject + ": " + text;
}

}  // namespace platform
