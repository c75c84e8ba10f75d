// xferlink loaded by its file name through the process's machine, as the
// login program binds it.
#pragma once

#include <gtest/gtest.h>

#include "platform/loaded_library.h"
#include "xferlink.h"

namespace testing_support {

// Binds each listed xferlink export into its own public function-pointer field when an instance is
// built. Copying and assignment are deleted, so the loaded library and the pointers taken from it
// stay in one object.
class XferlinkLibrary {
 public:
  // Each field takes the export of the name shown. The names drop the fnDskcmd_ prefix except
  // Address, which is bound under its bare name. fnDskcmd_1mRead and fnDskcmd_1mWrite become
  // OneMRead and OneMWrite because an identifier cannot begin with a digit.
  XferlinkLibrary() {
    GetDiskHandle = Bind<fnDskcmd_GetDiskHandle_t>("fnDskcmd_GetDiskHandle");
    TestUnitReady = Bind<fnDskcmd_TestUnitReady_t>("fnDskcmd_TestUnitReady");
    Inquiry = Bind<fnDskcmd_Inquiry_t>("fnDskcmd_Inquiry");
    Address = Bind<Address_t>("Address");
    ScsiReScan = Bind<fnDskcmd_ScsiReScan_t>("fnDskcmd_ScsiReScan");
    SetConfiguration = Bind<fnDskcmd_SetConfiguration_t>("fnDskcmd_SetConfiguration");
    GetDriverName = Bind<fnDskcmd_GetDriverName_t>("fnDskcmd_GetDriverName");
    FormatEx = Bind<fnDskcmd_FormatEx_t>("fnDskcmd_FormatEx");
    Read = Bind<fnDskcmd_Read_t>("fnDskcmd_Read");
    ReadS = Bind<fnDskcmd_ReadS_t>("fnDskcmd_ReadS");
    Write = Bind<fnDskcmd_Write_t>("fnDskcmd_Write");
    ReadCapacity = Bind<fnDskcmd_ReadCapacity_t>("fnDskcmd_ReadCapacity");
    ModeSense = Bind<fnDskcmd_ModeSense_t>("fnDskcmd_ModeSense");
    VendorR = Bind<fnDskcmd_VendorR_t>("fnDskcmd_VendorR");
    VendorW = Bind<fnDskcmd_VendorW_t>("fnDskcmd_VendorW");
    Vendor = Bind<fnDskcmd_Vendor_t>("fnDskcmd_Vendor");
    VendorScan = Bind<fnDskcmd_VendorScan_t>("fnDskcmd_VendorScan");
    OneMRead = Bind<fnDskcmd_1mRead_t>("fnDskcmd_1mRead");
    OneMWrite = Bind<fnDskcmd_1mWrite_t>("fnDskcmd_1mWrite");
  }
  XferlinkLibrary(const XferlinkLibrary&) = delete;
  XferlinkLibrary& operator=(const XferlinkLibrary&) = delete;

  // Forwards the name and the pointer type to library_.Get. It is public, so a test can bind
  // further exports the same way.
  template <typename Fn>
  Fn Bind(const char* name) {
    return library_.Get<Fn>(name);
  }

  fnDskcmd_GetDiskHandle_t GetDiskHandle;
  fnDskcmd_TestUnitReady_t TestUnitReady;
  fnDskcmd_Inquiry_t Inquiry;
  Address_t Address;
  fnDskcmd_ScsiReScan_t ScsiReScan;
  fnDskcmd_SetConfiguration_t SetConfiguration;
  fnDskcmd_GetDriverName_t GetDriverName;
  fnDskcmd_FormatEx_t FormatEx;
  fnDskcmd_Read_t Read;
  fnDskcmd_ReadS_t ReadS;
  fnDskcmd_Write_t Write;
  fnDskcmd_ReadCapacity_t ReadCapacity;
  fnDskcmd_ModeSense_t ModeSense;
  fnDskcmd_VendorR_t VendorR;
  fnDskcmd_VendorW_t VendorW;
  fnDskcmd_Vendor_t Vendor;
  fnDskcmd_VendorScan_t VendorScan;
  fnDskcmd_1mRead_t OneMRead;
  fnDskcmd_1mWrite_t OneMWrite;

 private:
  // This default member initializer runs before the constructor body, so every Bind call in the
  // constructor finds the library already loaded.
  platform::LoadedLibrary library_{"xferlink.dll"};
};

}  // namespace testing_support
