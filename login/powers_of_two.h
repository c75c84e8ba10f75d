// Routines of the module dskcmd98: the table of powers of two (glPow2) that
// the credential record writer reads.
#pragma once

namespace lockpad {

// glPow2[i] = 2 to the i; entry 31 is the pattern with only the top bit.
void InitPowersOfTwo();

}  // namespace lockpad
