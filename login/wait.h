// Routines of the module dskcmd98: the delay that keeps the window
// responsive, and the clock it reads.
#pragma once

namespace lockpad {

// Seconds since local midnight, as a single.
float Timer();

// Waits until a reading of the clock lies more than `seconds` after the
// first one (across midnight too), letting pending window messages run at
// each reading; between readings it sleeps until the next message or the
// deadline. A run-time error is shown, and the wait goes on.
void WaitSeconds(float seconds);

}  // namespace lockpad
