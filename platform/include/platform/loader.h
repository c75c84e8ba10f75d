// Dynamic loading of libraries by file name.
#pragma once

#include "platform/types.h"

namespace platform {

using Module = void*;  // HMODULE; null means none

class Loader {
 public:
  virtual ~Loader() = default;

  // The Windows file name ("xferlink.dll"). On Linux "name.dll" is looked up
  // as "libname.so", first beside the program, then on the usual path.
  virtual Module LoadLibraryA(const char* file_name) = 0;
  virtual void* GetProcAddress(Module module, const char* proc_name) = 0;
  virtual bool FreeLibrary(Module module) = 0;
  // The module of a library this process has already loaded, without
  // loading it or counting a reference; null when it is not loaded.
  virtual Module GetModuleHandleA(const char* file_name) = 0;
};

}  // namespace platform
