// Which failures are refusals, on every machine. Apart from the rest of the
// reasons' code so that a program that only asks this carries nothing else.
#include <cerrno>
#include <string>

#include "platform/os_error.h"

namespace platform {

bool IsRefusal(const OsError& error) {
  constexpr int kErrorAccessDenied = 5;
  switch (error.kind) {
    case OsError::Kind::kErrno:
      return error.code == EACCES || error.code == EPERM;
    case OsError::Kind::kWindows:
      return error.code == kErrorAccessDenied;
    case OsError::Kind::kNone:
      break;
  }
  return false;
}

#if defined(_WIN32)
// Windows explains its own refusals well enough in the message itself.
std::string RefusalAdvice(const OsError&) { return ""; }
#endif

}  // namespace platform
