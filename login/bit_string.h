// Routines of the module dskcmd98: a number as a string of binary digits,
// for the credential record writer.
#pragma once

#include <cstdint>
#include <string>

#include "program_state.h"

namespace lockpad {

// `count` binary digits of n, least significant first when lsb_first is
// true; each digit halves n (toward zero) in the caller's variable.
std::string ToBitString(std::int16_t& n, std::int16_t count, Bool16 lsb_first);

}  // namespace lockpad
