#include "platform/machine.h"

#include <cstdlib>

namespace platform {

// Only the Linux programs take a world from the environment: a shipped
// Windows program reads no variable that could redirect its answers.
#ifndef _WIN32
std::string WorldFromEnvironment() {
  const char* world = std::getenv("LOCKPAD_SIMULATION");
  return world != nullptr ? world : "";
}
#endif

}  // namespace platform
