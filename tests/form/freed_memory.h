// Watches what the test program hands back to the heap: while a watch runs,
// every block is searched for given byte strings just before it is freed.
// Without sanitizers the program's own free() and realloc() stand in front
// of the C library's; under AddressSanitizer its free hook does the same.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace freed_memory {

// False where this program cannot watch its heap.
bool Available();

// Starts a watch for up to four strings of up to 64 bytes each.
void Watch(const std::vector<std::string>& needles);

struct Seen {
  std::size_t blocks = 0;   // blocks freed during the watch
  std::size_t holding = 0;  // of those, blocks that held a needle
};

// Ends the watch.
Seen Stop();

}  // namespace freed_memory
