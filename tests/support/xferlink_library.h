// xferlink loaded by its file name through the process's machine, as the
// login program binds it.
#pragma once

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "xferlink.h"

namespace testing_support {

class XferlinkLibrary {
 public:
  XferlinkLibrary() : module_(platform::LoadLibraryA("xferlink.dll")) {
    if (module_ == nullptr) throw std::runtime_error("xferlink.dll cannot be loaded");
    GetDiskHandle = Bind<fnDskcmd_GetDiskHandle_t>("fnDskcmd_GetDiskHandle");
    TestUnitReady = Bind<fnDskcmd_TestUnitReady_t>("fnDskcmd_TestUnitReady");
    Inquiry = Bind<fnDskcmd_Inquiry_t>("fnDskcmd_Inquiry");
    Address = Bind<Address_t>("Address");
  }
  ~XferlinkLibrary() { platform::FreeLibrary(module_); }
  XferlinkLibrary(const XferlinkLibrary&) = delete;
  XferlinkLibrary& operator=(const XferlinkLibrary&) = delete;

  template <typename Fn>
  Fn Bind(const char* name) {
    auto* entry = platform::GetProcAddress(module_, name);
    if (entry == nullptr) throw std::runtime_error(std::string("no export ") + name);
    return reinterpret_cast<Fn>(entry);
  }

  fnDskcmd_GetDiskHandle_t GetDiskHandle;
  fnDskcmd_TestUnitReady_t TestUnitReady;
  fnDskcmd_Inquiry_t Inquiry;
  Address_t Address;

 private:
  platform::Module module_;
};

}  // namespace testing_support
