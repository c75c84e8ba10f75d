// The run-time errors that the login program raises itself carry the number
// under which its message boxes show them ("53- File not found").
#pragma once

#include <string>

#include "platform/types.h"

namespace lockpad {

inline constexpr int kErrInvalidCall = 5;  // invalid procedure call or argument
inline constexpr int kErrOverflow = 6;
inline constexpr int kErrInternal = 51;  // a platform failure without a number of its own
inline constexpr int kErrFileNotFound = 53;
inline constexpr int kErrPastEndOfFile = 62;  // input past end of file
inline constexpr int kErrEntryPoint = 453;    // a library without the entry point

class NumberedError : public platform::RuntimeError {
 public:
  NumberedError(int number, const std::string& description)
      : platform::RuntimeError(description), number_(number) {}
  int number() const { return number_; }

 private:
  int number_;
};

inline int ErrorNumber(const platform::RuntimeError& error) {
  auto* numbered = dynamic_cast<const NumberedError*>(&error);
  return numbered != nullptr ? numbered->number() : kErrInternal;
}

}  // namespace lockpad
