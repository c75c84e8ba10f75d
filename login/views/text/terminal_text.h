// Text from a disk or a world file on its way to a terminal. Kept apart from
// the terminal view and free of everything but the standard library, so that
// the command-line tools show such text the same way.
#pragma once

#include <string>

namespace lockpad {

// The form's texts are bytes of the Windows code page the disk's software
// used (Latin-1 here, as in the Qt form); the terminal speaks UTF-8.
// A text for the terminal: control bytes (C0, DEL and C1) shown as \xNN, the
// rest in UTF-8.
inline std::string ForTerminal(const std::string& ansi) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(ansi.size());
  for (char ch : ansi) {
    auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0)) {
      // A control byte would act on the terminal (an escape sequence can
      // retitle it, move the cursor or hide text): shown, not sent.
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0F];
    } else if (byte >= 0xA0) {
      shown += static_cast<char>(0xC0 | (byte >> 6));
      shown += static_cast<char>(0x80 | (byte & 0x3F));
    } else {
      shown += ch;
    }
  }
  return shown;
}

}  // namespace lockpad
