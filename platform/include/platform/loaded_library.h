// A library loaded by its file name through the process's machine for as
// long as the object lives, its entries found by name. The tools and tests
// bind xferlink with it; the login program keeps its own binder, whose
// failures carry the program's error numbers.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/platform.h"

namespace platform {

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::string& file_name)
      : file_name_(file_name), module_(LoadLibraryA(file_name.c_str())) {
    if (module_ == nullptr) throw std::runtime_error(file_name_ + " cannot be loaded");
  }
  ~LoadedLibrary() { FreeLibrary(module_); }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // The entry `name` as a function pointer of type Fn; a library without it
  // is not the one that was meant, so that is an error.
  template <typename Fn>
  Fn Get(const char* name) const {
    void* entry = GetProcAddress(module_, name);
    if (entry == nullptr) throw std::runtime_error(file_name_ + " lacks " + name);
    return reinterpret_cast<Fn>(entry);
  }

 private:
  std::string file_name_;
  Module module_;
};

}  // namespace platform
