// The one entry by which a program that does not link the simulated machine
// starts it: the platform layer loads this library by name and calls it.
#include <cstddef>
#include <cstdio>
#include <exception>

#include "sim/world.h"

extern "C" int lockpad_sim_start(const char* world_file, char* error, std::size_t size) {
  try {
    sim::Install(world_file != nullptr ? world_file : "");
    return 0;
  } catch (const std::exception& e) {
    // Nothing is thrown across the boundary: the caller may have been built
    // apart from this library.
    if (error != nullptr && size > 0) std::snprintf(error, size, "%s", e.what());
    return 1;
  }
}
