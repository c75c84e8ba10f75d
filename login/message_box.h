// Part of the module Module1: how the program shows a message, and how it
// words a run-time error for one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/types.h"

namespace lockpad {

inline constexpr char kAppTitle[] = "Lockpad";

// How the program shows a message box (text, style, title); the form
// installs its view's. Without one the text goes to standard error.
using MessageBoxSink =
    std::function<void(const std::string& text, std::uint32_t style, const std::string& title)>;

void ShowMessageBox(const std::string& text, std::uint32_t style = 0,
                    const std::string& title = kAppTitle);

// "number- description", as run-time errors are shown.
std::string ErrorText(const platform::RuntimeError& error);

}  // namespace lockpad
