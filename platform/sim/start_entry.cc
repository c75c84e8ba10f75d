// The entries by which a program that does not link the simulated machine
// starts it (the platform layer loads this library by name and calls them),
// and by which every module of the process finds the process's state.
// Nothing is thrown across them: the caller may have been built apart from
// this library, with a runtime of its own.
#include <cstddef>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "common/process_state.h"
#include "sim/world.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

int Start(const std::string& world_file, char* error, std::size_t size) {
  try {
    sim::Install(world_file);
    return 0;
  } catch (const std::exception& e) {
    if (error != nullptr && size > 0) std::snprintf(error, size, "%s", e.what());
    return 1;
  }
}

}  // namespace

extern "C" int lockpad_sim_start(const char* world_file, char* error, std::size_t size) {
  return Start(world_file != nullptr ? world_file : "", error, size);
}

extern "C" const platform::ProcessState* lockpad_process_state() {
  return &platform::LocalProcessState();
}

#ifdef _WIN32
// A Windows program takes no options and reads no variable: a test names the
// world in lockpad_sim.world beside this library, one path on the first line.
extern "C" int lockpad_sim_start_named(char* error, std::size_t size) {
  HMODULE self = nullptr;
  char path[MAX_PATH] = {};
  MEMORY_BASIC_INFORMATION region{};
  if (::VirtualQuery(reinterpret_cast<void*>(&lockpad_sim_start_named), &region, sizeof region) !=
      0) {
    self = static_cast<HMODULE>(region.AllocationBase);
  }
  DWORD length = self != nullptr ? ::GetModuleFileNameA(self, path, MAX_PATH) : 0;
  if (length == 0 || length >= MAX_PATH) {
    if (error != nullptr && size > 0)
      std::snprintf(error, size, "cannot find %s", "lockpad_sim.dll");
    return 1;
  }
  std::string name(path, length);
  name.erase(name.find_last_of("\\/") + 1);
  name += "lockpad_sim.world";
  std::ifstream in(name);
  if (!in) return -1;
  std::string world;
  std::getline(in, world);
  while (!world.empty() && (world.back() == '\r' || world.back() == ' ')) world.pop_back();
  return Start(world, error, size);
}
#endif
