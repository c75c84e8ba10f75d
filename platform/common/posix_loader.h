// Dynamic loading through dlopen, with Windows library names mapped to
// Linux ones ("xferlink.dll" -> "libxferlink.so").
#pragma once

#include <string>

#include "platform/loader.h"

namespace platform {

// "xferlink.dll" -> "libxferlink.so"; other names are left as they are.
std::string LinuxLibraryName(const std::string& windows_name);

class PosixLoader : public Loader {
 public:
  Module LoadLibraryA(const char* file_name) override;
  void* GetProcAddress(Module module, const char* proc_name) override;
  bool FreeLibrary(Module module) override;
  Module GetModuleHandleA(const char* file_name) override;
};

}  // namespace platform
