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
  // Only from the program's own folder, by its full path: a program that
  // runs with the administrator's rights must not take a library of this
  // name from the current folder or the PATH.
  char program[MAX_PATH] = {};
  DWORD length = ::GetModuleFileNameA(nullptr, program, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    why = "cannot find the program's folder (error " + std::to_string(::GetLastError()) + ")";
    return nullptr;
  }
  std::string path(program, length);
  path.erase(path.find_last_of("\\/") + 1);
  path += kSimulatedMachineLibrary;
  HMODULE library = ::LoadLibraryA(path.c_str());
  if (library == nullptr) {
    why = "cannot load " + std::string(kSimulatedMachineLibrary) + " (error " +
          std::to_string(::GetLastError()) + ")";
    return nullptr;
  }
  auto entry = reinterpret_cast<StartEntry>(
      reinterpret_cast<void*>(::GetProcAddress(library, kStartEntry)));
#else
  // Beside this library: in the build folder and in an installed package
  // alike. The path is built here rather than left to the loader's search,
  // which an interposed dlopen (a sanitizer's) would make from its own
  // place. It stays loaded for good: the machine it makes lives until the
  // process ends.
  void* library = nullptr;
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void*>(&FindStartEntry), &self) != 0 && self.dli_fname != nullptr) {
    std::string beside = self.dli_fname;
    beside.erase(beside.find_last_of('/') + 1);
    beside += kSimulatedMachineLibrary;
    library = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_GLOBAL);
  }
  if (library == nullptr) library = ::dlopen(kSimulatedMachineLibrary, RTLD_NOW | RTLD_GLOBAL);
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
