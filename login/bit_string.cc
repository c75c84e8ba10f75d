#include "bit_string.h"

namespace lockpad {

std::string ToBitString(std::int16_t& n, std::int16_t count, Bool16 lsb_first) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    int bit = n % 2;  // -1, 0 or 1: the sign of n
    n = static_cast<std::int16_t>(n / 2);
    char digit = bit == 0 ? '0' : '1';
    if (lsb_first == kTrue) {
      text.push_back(digit);
    } else {
      text.insert(text.begin(), digit);
    }
  }
  return text;
}

}  // namespace lockpad
