#include "common/posix_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/text.h"

namespace platform {

std::string LinuxLibraryName(const std::string& windows_name) {
  std::string lower = FoldLower(windows_name);
  if (lower.size() > 4 && lower.ends_with(".dll") && lower.find('/') == std::string::npos &&
      lower.find('\\') == std::string::npos) {
    return "lib" + lower.substr(0, lower.size() - 4) + ".so";
  }
  return windows_name;
}

Module PosixLoader::LoadLibraryA(const char* file_name) {
  if (file_name == nullptr || *file_name == '\0') return nullptr;
  std::string name = LinuxLibraryName(file_name);
  if (name.find('/') == std::string::npos) {
    // Beside the program first, as Windows searches the program's folder first.
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      auto beside = self.parent_path() / name;
      if (void* module = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    }
  }
  return ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* PosixLoader::GetProcAddress(Module module, const char* proc_name) {
  if (module == nullptr || proc_name == nullptr) return nullptr;
  return ::dlsym(module, proc_name);
}

bool PosixLoader::FreeLibrary(Module module) { return module != nullptr && ::dlclose(module) == 0; }

Module PosixLoader::GetModuleHandleA(const char* file_name) {
  if (file_name == nullptr || *file_name == '\0') return nullptr;
  std::string name = LinuxLibraryName(file_name);
  // RTLD_NOLOAD finds a loaded library only, under the name it was loaded by
  // (beside the program) or its own; the reference it takes goes back at
  // once, while the library's own loads keep it in place.
  std::vector<std::string> candidates;
  if (name.find('/') == std::string::npos) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) candidates.push_back((self.parent_path() / name).string());
  }
  candidates.push_back(name);
  for (const std::string& candidate : candidates) {
    if (void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
      ::dlclose(module);
      return module;
    }
  }
  return nullptr;
}

}  // namespace platform
