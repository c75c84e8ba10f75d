// The operating system's reason for the last platform call that failed on
// this thread: errno on Linux, GetLastError on Windows, the matching errno
// on the simulated machine. The calls themselves report only success or
// failure, as their callers expect; a program that wants to tell the user
// why something failed reads the reason here, right after the failed call.
#pragma once

#include <string>

namespace platform {

struct OsError {
  enum class Kind { kNone, kErrno, kWindows };
  Kind kind = Kind::kNone;
  int code = 0;
  std::string subject;  // what the call was about: a device node, a path

  explicit operator bool() const { return kind != Kind::kNone; }
};

// Set by a backend when a call fails for a reason the system gave.
void SetLastOsError(OsError error);
void SetLastErrno(int code, std::string subject);
void ClearLastOsError();
OsError LastOsError();

// "SUBJECT: TEXT" (or TEXT alone), with the system's text for the code:
// "/dev/sg2: Permission denied".
std::string Describe(const OsError& error);

// Whether the system refused the call for want of a right: no access to a
// device node or a file, or a command the kernel would not pass on.
bool IsRefusal(const OsError& error);

// For a refusal, one line that tells the user what to do about it (which
// node, and what gives access to it); empty for any other failure, and on a
// system that has nothing to add.
std::string RefusalAdvice(const OsError& error);

}  // namespace platform
