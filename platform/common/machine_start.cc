// Starting the process's machine. The simulated machine lives in a library
// of its own, so that production programs carry none of it; a program loads
// it only when it is asked to run on a simulated world.
#include <string>

#include "platform/machine.h"
#include "platform/types.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace platform {
namespace {

#ifdef _WIN32
constexpr char kSimulatedMachineLibrary[] = "lockpad_sim.dll";
#else
constexpr char kSimulatedMachineLibrary[] = "liblockpad_sim.so";
#endif
// extern "C" int lockpad_sim_start(const char* world_file, char* error, size_t size):
// loads the world and installs it as this process's machine; 0 on success,
// otherwise the reason in `error`.
constexpr char kStartEntry[] = "lockpad_sim_start";
using StartEntry = int (*)(const char*, char*, std::size_t);

StartEntry FindStartEntry(std::string& why) {
#ifdef _WIN32
  // Beside the program first: where the tests and the demo keep it.
  HMODULE library = ::LoadLibraryA(kSimulatedMachineLibrary);
  if (library == nullptr) {
    why = "cannot load " + std::string(kSimulatedMachineLibrary) + " (error " +
          std::to_string(::GetLastError()) + ")";
    return nullptr;
  }
  auto entry = reinterpret_cast<StartEntry>(
      reinterpret_cast<void*>(::GetProcAddress(library, kStartEntry)));
#else
  // Found through this library's own search path: beside it, in the build
  // folder and in an installed package alike. It stays loaded for good: the
  // machine it makes lives until the process ends.
  void* library = ::dlopen(kSimulatedMachineLibrary, RTLD_NOW | RTLD_GLOBAL);
  if (library == nullptr) {
    const char* error = ::dlerror();
    why = error != nullptr ? error : "cannot load " + std::string(kSimulatedMachineLibrary);
    return nullptr;
  }
  auto entry = reinterpret_cast<StartEntry>(::dlsym(library, kStartEntry));
#endif
  if (entry == nullptr) why = std::string(kSimulatedMachineLibrary) + " has no " + kStartEntry;
  return entry;
}

}  // namespace

void StartMachine(const std::string& world_file) {
  if (world_file.empty()) {
    Install(MakeNativeMachine());
    return;
  }
  std::string why;
  StartEntry start = FindStartEntry(why);
  if (start == nullptr) {
    throw RuntimeError("the simulated machine is not available: " + why);
  }
  char error[1024] = {};
  if (start(world_file.c_str(), error, sizeof error) != 0) throw RuntimeError(error);
}

}  // namespace platform
