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
#ifdef _WIN32
// extern "C" int lockpad_sim_start_named(char* error, size_t size): starts the
// world that the file lockpad_sim.world beside the library names; 0 on
// success, -1 when there is no such file, otherwise the reason in `error`.
constexpr char kStartNamedEntry[] = "lockpad_sim_start_named";
using StartNamedEntry = int (*)(char*, std::size_t);
#endif

#ifdef _WIN32
// The program's own folder, with its trailing separator, or empty.
std::string ProgramFolder(std::string& why) {
  char program[MAX_PATH] = {};
  DWORD length = ::GetModuleFileNameA(nullptr, program, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    why = "cannot find the program's folder (error " + std::to_string(::GetLastError()) + ")";
    return "";
  }
  std::string folder(program, length);
  folder.erase(folder.find_last_of("\\/") + 1);
  return folder;
}

// Only from the program's own folder, by its full path: a program that runs
// with the administrator's rights must not take a library of this name from
// the current folder or the PATH.
void* FindEntry(const char* name, std::string& why) {
  std::string folder = ProgramFolder(why);
  if (folder.empty()) return nullptr;
  HMODULE library = ::LoadLibraryA((folder + kSimulatedMachineLibrary).c_str());
  if (library == nullptr) {
    why = "cannot load " + std::string(kSimulatedMachineLibrary) + " (error " +
          std::to_string(::GetLastError()) + ")";
    return nullptr;
  }
  void* entry = reinterpret_cast<void*>(::GetProcAddress(library, name));
  if (entry == nullptr) why = std::string(kSimulatedMachineLibrary) + " has no " + name;
  return entry;
}
#else
void* FindEntry(const char* name, std::string& why) {
  // Beside the module that asks (the program, or a library that links the
  // platform layer): the build folder keeps them together. The path is built
  // here rather than left to the loader's search, which an interposed dlopen
  // (a sanitizer's) would make from its own place. Installed, the library
  // lies in the package's private folder, which the program's RUNPATH names
  // for the search below. It stays loaded for good: the machine it makes
  // lives until the process ends.
  void* library = nullptr;
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void*>(&FindEntry), &self) != 0 && self.dli_fname != nullptr) {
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
  void* entry = ::dlsym(library, name);
  if (entry == nullptr) why = std::string(kSimulatedMachineLibrary) + " has no " + name;
  return entry;
}
#endif

}  // namespace

void StartMachine(const std::string& world_file) {
  if (world_file.empty()) {
    Install(MakeNativeMachine());
    return;
  }
  std::string why;
  auto start = reinterpret_cast<StartEntry>(FindEntry(kStartEntry, why));
  if (start == nullptr) {
    throw RuntimeError("the simulated machine is not available: " + why);
  }
  char error[1024] = {};
  if (start(world_file.c_str(), error, sizeof error) != 0) throw RuntimeError(error);
}

void StartProgramMachine() {
#ifdef _WIN32
  // Shipped, the library is not there and the program runs on this computer.
  // A test build puts it beside the program, with the name of a world.
  std::string why;
  std::string folder = ProgramFolder(why);
  if (folder.empty() || ::GetFileAttributesA((folder + kSimulatedMachineLibrary).c_str()) ==
                            INVALID_FILE_ATTRIBUTES) {
    Install(MakeNativeMachine());
    return;
  }
  auto start = reinterpret_cast<StartNamedEntry>(FindEntry(kStartNamedEntry, why));
  if (start == nullptr) throw RuntimeError("the simulated machine is not available: " + why);
  char error[1024] = {};
  int result = start(error, sizeof error);
  if (result < 0) {
    Install(MakeNativeMachine());
  } else if (result != 0) {
    throw RuntimeError(error);
  }
#else
  StartMachine(WorldFromEnvironment());
#endif
}

}  // namespace platform
