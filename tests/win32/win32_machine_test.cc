// The real Windows machine, run under Wine in the cross builds. These tests go
// through the platform layer only: what they check is that each operation
// reaches the Win32 call with its arguments and records intact and that the
// call's outcome comes back in the layer's terms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/scsi.h"
#include "platform/setupapi.h"
#include "platform/types.h"
#include "support/installed_machine.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::uint32_t kCreateAlways = 2;  // CREATE_ALWAYS

// GUID_DEVINTERFACE_DISPLAY_ADAPTER and GUID_DEVINTERFACE_MONITOR: classes that
// a machine with a screen lists, unlike disks, which Wine does not list.
constexpr platform::Guid kGuidDisplayAdapter = {
    0x5B45201D, 0xF2F2, 0x4F3B, {0x85, 0xBB, 0x30, 0xFF, 0x1F, 0x95, 0x35, 0x99}};
constexpr platform::Guid kGuidMonitor = {
    0xE6F07B5F, 0xEE97, 0x4A90, {0xB0, 0x76, 0x33, 0xF5, 0x7B, 0xF4, 0xEA, 0xA7}};

// A file name of its own per build, so the 32- and 64-bit runs never meet.
std::string DriveCPath(const std::string& stem) {
  return "C:\\lockpad-win32-" + stem + "-" + std::to_string(sizeof(void*) * 8) + ".tmp";
}

class Win32MachineTest : public ::testing::Test {
 protected:
  platform::Kernel& kernel() { return machine_->kernel(); }
  platform::SetupApi& setupapi() { return machine_->setupapi(); }
  platform::DriveC& drive_c() { return machine_->drive_c(); }
  platform::Loader& loader() { return machine_->loader(); }

  std::string ReadAll(const std::string& path, const char* mode) {
    platform::CFile* file = drive_c().FOpen(path.c_str(), mode);
    if (file == nullptr) return "<cannot open>";
    std::string content;
    char chunk[64];
    while (std::size_t n = drive_c().FRead(chunk, sizeof(chunk), file)) content.append(chunk, n);
    drive_c().FClose(file);
    return content;
  }

  bool WriteAll(const std::string& path, const char* mode, const std::string& content) {
    platform::CFile* file = drive_c().FOpen(path.c_str(), mode);
    if (file == nullptr) return false;
    bool written = drive_c().FWrite(content.data(), content.size(), file) == content.size();
    return drive_c().FClose(file) == 0 && written;
  }

  platform::Handle OpenExisting(const std::string& path) {
    return kernel().CreateFileA(path.c_str(), platform::kGenericRead | platform::kGenericWrite,
                                platform::kFileShareRead | platform::kFileShareWrite, nullptr,
                                platform::kOpenExisting, platform::kFileAttributeNormal, 0);
  }

  std::shared_ptr<platform::Machine> machine_ = platform::MakeNativeMachine();
};

// --- Kernel -------------------------------------------------------------------

TEST_F(Win32MachineTest, CreateFileOfAMissingPathGivesTheInvalidHandle) {
  const char* missing[] = {
      "\\\\.\\LockpadNoSuchDevice",
      "\\\\?\\usbstor#disk&ven_none&prod_none&rev_7.79#0#"
      "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
      "C:\\lockpad-no-such-folder\\xferlink.bin",
  };
  for (const char* path : missing) {
    EXPECT_EQ(OpenExisting(path), platform::kInvalidHandle) << path;
  }
}

TEST_F(Win32MachineTest, CreateFileOpensAnExistingFileAndCloseHandleClosesIt) {
  const std::string path = DriveCPath("open");
  ASSERT_TRUE(WriteAll(path, "wb", "x"));

  platform::Handle handle = OpenExisting(path);
  ASSERT_NE(handle, platform::kInvalidHandle);
  EXPECT_NE(handle, 0);
  // Handles cross the library's exports as 32 bits.
  EXPECT_EQ(static_cast<platform::Handle>(static_cast<std::int32_t>(handle)), handle);
  EXPECT_TRUE(kernel().CloseHandle(handle));

  // A file created by CreateFileA itself, to see the creation disposition
  // and the share mode pass through: while it is open for writing with
  // sharing, the drive C: stream can still read it.
  platform::Handle created = kernel().CreateFileA(
      path.c_str(), platform::kGenericWrite, platform::kFileShareRead | platform::kFileShareWrite,
      nullptr, kCreateAlways, platform::kFileAttributeNormal, 0);
  ASSERT_NE(created, platform::kInvalidHandle);
  EXPECT_EQ(ReadAll(path, "rb"), "");  // CREATE_ALWAYS emptied it
  EXPECT_TRUE(kernel().CloseHandle(created));
  EXPECT_TRUE(drive_c().Remove(path.c_str()));
}

TEST_F(Win32MachineTest, DeviceIoControlFailsWhereNoDeviceAnswers) {
  // A disk request on handle 0, as a host that found no disk would send it,
  // and on an ordinary file: both fail and report no bytes.
  const std::string path = DriveCPath("ioctl");
  ASSERT_TRUE(WriteAll(path, "wb", std::string(512, '\0')));
  platform::Handle file = OpenExisting(path);
  ASSERT_NE(file, platform::kInvalidHandle);

  for (platform::Handle handle : {platform::Handle{0}, file}) {
    std::uint8_t layout[40];
    std::uint32_t returned = 12345;
    EXPECT_FALSE(kernel().DeviceIoControl(handle, platform::kIoctlDiskGetDriveLayout, nullptr, 0,
                                          layout, sizeof(layout), &returned, nullptr))
        << handle;
    EXPECT_EQ(returned, 0u) << handle;

    platform::ScsiPassThroughDirect record{};
    record.Length = sizeof(record);
    record.CdbLength = 10;
    record.DataIn = platform::kScsiIoctlDataIn;
    record.TimeOutValue = 150;
    EXPECT_FALSE(kernel().DeviceIoControl(handle, platform::kIoctlScsiPassThroughDirect, &record,
                                          sizeof(record), &record, sizeof(record), &returned,
                                          nullptr))
        << handle;
    // Without a counter, as well: the request still needs one underneath.
    EXPECT_FALSE(kernel().DeviceIoControl(handle, platform::kIoctlDiskGetDriveLayout, nullptr, 0,
                                          layout, sizeof(layout), nullptr, nullptr))
        << handle;
  }
  EXPECT_TRUE(kernel().CloseHandle(file));
  EXPECT_TRUE(drive_c().Remove(path.c_str()));
}

TEST_F(Win32MachineTest, HeapGivesWritableBlocksAndRefusesWhatItCannotSupply) {
  void* empty = kernel().HeapAlloc(0);
  EXPECT_NE(empty, nullptr);
  kernel().HeapFree(empty);

  auto* block = static_cast<std::uint8_t*>(kernel().HeapAlloc(65536));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xA5, 65536);
  EXPECT_EQ(block[0], 0xA5);
  EXPECT_EQ(block[65535], 0xA5);
  kernel().HeapFree(block);

  // The refusal is what the callers' own out-of-memory path depends on.
  EXPECT_EQ(kernel().HeapAlloc(std::numeric_limits<std::size_t>::max() - 4096), nullptr);
  kernel().HeapFree(nullptr);  // harmless, like free(nullptr)
}

// --- SetupAPI -----------------------------------------------------------------

// Reads one listed interface's detail the way disk discovery does: ask for
// the size, then fill a block of that size.
void CheckDetail(platform::SetupApi& api, platform::DevInfoSet set,
                 platform::SpDeviceInterfaceData& data) {
  std::uint32_t required = 0;
  EXPECT_FALSE(api.SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
  ASSERT_GT(required, platform::kDetailDataCbSize);

  std::vector<std::uint8_t> block(required, 0xCC);
  auto* detail = reinterpret_cast<platform::SpDeviceInterfaceDetailDataA*>(block.data());
  detail->cbSize = platform::kDetailDataCbSize;
  EXPECT_TRUE(api.SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
  const std::size_t room = required - offsetof(platform::SpDeviceInterfaceDetailDataA, DevicePath);
  const std::size_t length = strnlen(detail->DevicePath, room);
  ASSERT_LT(length, room) << "the path is not terminated inside the block";
  EXPECT_THAT(std::string(detail->DevicePath, length), StartsWith("\\\\?\\"));

  // A block whose cbSize is not the platform's fixed part is refused.
  detail->cbSize = 1;
  EXPECT_FALSE(
      api.SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
}

// Walks every present interface of the class, checks each, and checks that
// the walk ends; returns how many interfaces it found.
int WalkInterfaces(platform::SetupApi& api, const platform::Guid& guid) {
  platform::DevInfoSet set = api.SetupDiGetClassDevsA(
      &guid, nullptr, 0, platform::kDigcfPresent | platform::kDigcfDeviceInterface);
  EXPECT_NE(set, platform::kInvalidHandle);
  if (set == platform::kInvalidHandle) return 0;

  constexpr std::uint32_t kBound = 64;
  std::uint32_t index = 0;
  for (; index < kBound; ++index) {
    platform::SpDeviceInterfaceData data{};
    data.cbSize = sizeof(data);
    if (!api.SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) break;
    SCOPED_TRACE("interface " + std::to_string(index));
    EXPECT_EQ(data.InterfaceClassGuid, guid);
    CheckDetail(api, set, data);
  }
  EXPECT_LT(index, kBound);

  // Past the last interface, enumeration fails, however far past.
  platform::SpDeviceInterfaceData data{};
  data.cbSize = sizeof(data);
  EXPECT_FALSE(api.SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data));
  EXPECT_FALSE(api.SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index + 1000, &data));
  EXPECT_TRUE(api.SetupDiDestroyDeviceInfoList(set));
  return static_cast<int>(index);
}

TEST_F(Win32MachineTest, SetupDiWalksTheDiskInterfacesAndEndsPastTheLast) {
  // Wine lists no disk; a Windows machine lists its own. Either way the set
  // is built, each interface listed yields its path, and the walk ends.
  WalkInterfaces(setupapi(), platform::kGuidDevinterfaceDisk);
}

TEST_F(Win32MachineTest, SetupDiReadsTheDetailOfEveryListedInterface) {
  int found = 0;
  for (const platform::Guid& guid : {kGuidDisplayAdapter, kGuidMonitor}) {
    found += WalkInterfaces(setupapi(), guid);
  }
  // A machine with a screen lists its adapter and monitor; without one
  // interface here the detail steps above would not have run at all.
  EXPECT_GT(found, 0);
}

TEST_F(Win32MachineTest, SetupDiRefusesAnInvalidSet) {
  platform::SpDeviceInterfaceData data{};
  data.cbSize = sizeof(data);
  EXPECT_FALSE(setupapi().SetupDiEnumDeviceInterfaces(platform::kInvalidHandle, nullptr,
                                                      &platform::kGuidDevinterfaceDisk, 0, &data));
  EXPECT_FALSE(setupapi().SetupDiDestroyDeviceInfoList(platform::kInvalidHandle));
}

// --- Drive C: -----------------------------------------------------------------

TEST_F(Win32MachineTest, DriveCTextModeWritesAndReadsLineBreaksAsCrLf) {
  const std::string path = DriveCPath("text");
  ASSERT_TRUE(WriteAll(path, "w", "\\\\?\\disk#rev_7.79\nsecond line\n"));

  EXPECT_EQ(ReadAll(path, "rb"), "\\\\?\\disk#rev_7.79\r\nsecond line\r\n");
  EXPECT_EQ(ReadAll(path, "r"), "\\\\?\\disk#rev_7.79\nsecond line\n");

  EXPECT_TRUE(drive_c().Remove(path.c_str()));
  EXPECT_EQ(drive_c().FOpen(path.c_str(), "rb"), nullptr);
  EXPECT_FALSE(drive_c().Remove(path.c_str()));
}

TEST_F(Win32MachineTest, DriveCBinaryModeKeepsEveryByte) {
  const std::string path = DriveCPath("binary");
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  bytes += "\r\n\n\x1a\r";  // line breaks and the old end-of-file mark
  ASSERT_TRUE(WriteAll(path, "wb", bytes));
  EXPECT_EQ(ReadAll(path, "rb"), bytes);

  // Rewriting empties the file first.
  ASSERT_TRUE(WriteAll(path, "wb", "ab"));
  EXPECT_EQ(ReadAll(path, "rb"), "ab");
  EXPECT_TRUE(drive_c().Remove(path.c_str()));
}

TEST_F(Win32MachineTest, DriveCIsTheRootOfTheRealDriveAndSharesItsFiles) {
  const std::string path = DriveCPath("shared");
  platform::CFile* writer = drive_c().FOpen(path.c_str(), "wb");
  ASSERT_NE(writer, nullptr);
  ASSERT_EQ(drive_c().FWrite("data", 4, writer), 4u);

  // While the stream is open for writing, another reader and a handle opened
  // by path for reading and writing both get in: the file is on C:\ itself.
  platform::CFile* reader = drive_c().FOpen(path.c_str(), "rb");
  EXPECT_NE(reader, nullptr);
  platform::Handle handle = OpenExisting(path);
  EXPECT_NE(handle, platform::kInvalidHandle);

  if (reader != nullptr) {
    EXPECT_EQ(drive_c().FClose(reader), 0);
  }
  if (handle != platform::kInvalidHandle) {
    EXPECT_TRUE(kernel().CloseHandle(handle));
  }
  EXPECT_EQ(drive_c().FClose(writer), 0);
  EXPECT_EQ(ReadAll(path, "rb"), "data");
  EXPECT_TRUE(drive_c().Remove(path.c_str()));
}

// --- Loader -------------------------------------------------------------------

TEST_F(Win32MachineTest, LoaderBindsKernel32AndItsEntriesByName) {
  platform::Module kernel32 = loader().LoadLibraryA("kernel32.dll");
  ASSERT_NE(kernel32, nullptr);
  EXPECT_NE(loader().GetProcAddress(kernel32, "GetTickCount"), nullptr);
  EXPECT_EQ(loader().GetProcAddress(kernel32, "LockpadNoSuchEntry"), nullptr);

  // The entry found is the real one: call it with the platform's convention.
  using LstrlenA = int(__stdcall*)(const char*);
  auto lstrlen = reinterpret_cast<LstrlenA>(loader().GetProcAddress(kernel32, "lstrlenA"));
  ASSERT_NE(lstrlen, nullptr);
  EXPECT_EQ(lstrlen("xferlink"), 8);

  EXPECT_TRUE(loader().FreeLibrary(kernel32));
}

TEST_F(Win32MachineTest, LoaderFailsOnAMissingLibrary) {
  EXPECT_EQ(loader().LoadLibraryA("lockpad-no-such-library.dll"), nullptr);
}

// --- The process's machine ----------------------------------------------------

TEST(Win32ProcessMachineTest, AFailureInsideThePlatformLibraryReachesTheProgram) {
  // The error is thrown inside the platform DLL and caught here, across the
  // boundary that the shared runtime makes possible.
  testing_support::InstalledMachine machine(nullptr);
  const std::string world = DriveCPath("no-such-world") + ".json";
  try {
    platform::StartMachine(world);
    ADD_FAILURE() << "a missing world was taken";
  } catch (const platform::RuntimeError& error) {
    EXPECT_THAT(error.what(), HasSubstr("no-such-world"));
  }
  // Without a world the process gets the real machine, whose drive C: is
  // the one this test reaches by path.
  platform::StartMachine("");
  const std::string path = DriveCPath("current");
  platform::CFile* file = platform::Current().drive_c().FOpen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(platform::Current().drive_c().FClose(file), 0);
  std::FILE* by_path = std::fopen(path.c_str(), "rb");
  EXPECT_NE(by_path, nullptr);
  if (by_path != nullptr) std::fclose(by_path);
  EXPECT_TRUE(platform::Current().drive_c().Remove(path.c_str()));
}

}  // namespace
