/*
 * Shows messages through the sink the form installed, else on standard error as "title: text", and
 * words run-time errors.
 */
#include "message_box.h"

#include <cstdio>

#include "program_state.h"
#include "runtime_error.h"

namespace lockpad {

void ShowMessageBox(const std::string& text, std::uint32_t style, const std::string& title) {
  if (Program().message_box) {
    Program().message_box(text, style, title);
  } else {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  }
}

std::string ErrorText(const platform::RuntimeError& error) {
  // An error without a number of its own shows as 51.
  return std::to_string(ErrorNumber(error)) + "- " + error.what();
}

}  // namespace lockpad
