// A host of xferlink.dll as an outside program sees it: the library is bound
// by file name at run time, each export is found by its plain name and called
// through a pointer with the Windows API convention. Runs on the real machine
// (under Wine in the cross builds); exits nonzero on any mismatch.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/setupapi.h"

namespace {

using Export = std::int32_t(__stdcall*)(std::int32_t);

int passed = 0;
int failed = 0;

void Check(bool ok, const std::string& what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    std::fprintf(stderr, "MISMATCH: %s\n", what.c_str());
  }
}

// Calls fn(arg) and reports how far the stack pointer moved across the call.
// With the Windows API convention the callee removes its argument, so the
// pointer ends where it started; a caller-cleans export would leave it 4 bytes
// short, which a compiled call through the pointer could never notice.
std::int32_t CallExport(Export fn, std::int32_t arg, std::intptr_t* moved) {
#if defined(__i386__)
  std::uintptr_t result = reinterpret_cast<std::uintptr_t>(fn);
  std::uintptr_t before = 0;
  std::uintptr_t after = 0;
  asm volatile(
      "movl %%esp, %1\n\t"
      "pushl %3\n\t"
      "call *%0\n\t"
      "movl %%esp, %2\n\t"
      "movl %1, %%esp"
      : "+a"(result), "=&S"(before), "=&D"(after)
      : "b"(arg)
      : "ecx", "edx", "memory", "cc");
  *moved = static_cast<std::intptr_t>(before - after);
  return static_cast<std::int32_t>(result);
#else
  // One calling convention on 64-bit Windows: nothing to measure.
  *moved = 0;
  return fn(arg);
#endif
}

struct Library {
  platform::Loader& loader;
  platform::Module module;

  Export Find(const char* name) {
    return reinterpret_cast<Export>(loader.GetProcAddress(module, name));
  }

  // Calls a plain-named export and checks the convention on the way.
  std::int32_t Call(const char* name, std::int32_t arg) {
    Export fn = Find(name);
    if (fn == nullptr) return std::numeric_limits<std::int32_t>::min();
    std::intptr_t moved = 0;
    std::int32_t result = CallExport(fn, arg, &moved);
    Check(moved == 0, std::string(name) + " left the stack " + std::to_string(moved) +
                          " bytes off: the callee must remove its argument");
    return result;
  }
};

std::string ReadDriveCFile(platform::DriveC& drive_c, const char* path) {
  platform::CFile* file = drive_c.FOpen(path, "rb");
  if (file == nullptr) return "<missing>";
  std::string content;
  char chunk[256];
  while (std::size_t n = drive_c.FRead(chunk, sizeof(chunk), file)) content.append(chunk, n);
  drive_c.FClose(file);
  return content;
}

void WriteDriveCFile(platform::DriveC& drive_c, const char* path, const std::string& content) {
  platform::CFile* file = drive_c.FOpen(path, "wb");
  Check(file != nullptr, std::string("cannot write ") + path);
  if (file == nullptr) return;
  drive_c.FWrite(content.data(), content.size(), file);
  drive_c.FClose(file);
}

// The device path of the disk interface at `index`, or "" when there is none.
std::string DiskInterfacePath(platform::SetupApi& api, std::uint32_t index) {
  const platform::Guid& guid = platform::kGuidDevinterfaceDisk;
  platform::DevInfoSet set = api.SetupDiGetClassDevsA(
      &guid, nullptr, 0, platform::kDigcfPresent | platform::kDigcfDeviceInterface);
  if (set == platform::kInvalidHandle) return "";
  std::string path;
  platform::SpDeviceInterfaceData data{};
  data.cbSize = sizeof(data);
  if (api.SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) {
    std::uint32_t required = 0;
    api.SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
    std::vector<char> block(required + 1, '\0');
    auto* detail = reinterpret_cast<platform::SpDeviceInterfaceDetailDataA*>(block.data());
    detail->cbSize = platform::kDetailDataCbSize;
    if (api.SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr)) {
      path = detail->DevicePath;
    }
  }
  api.SetupDiDestroyDeviceInfoList(set);
  return path;
}

constexpr const char* kTrace = "C:\\xferlink.txt";

// fnDskcmd_GetDiskHandle at `index`, judged against what the machine lists.
void CheckGetDiskHandle(platform::Machine& machine, Library& xferlink, std::int32_t index) {
  const std::string label = "fnDskcmd_GetDiskHandle(" + std::to_string(index) + ")";
  const std::string path = DiskInterfacePath(machine.setupapi(), static_cast<std::uint32_t>(index));
  WriteDriveCFile(machine.drive_c(), kTrace, "left from before\r\n");

  std::int32_t handle = xferlink.Call("fnDskcmd_GetDiskHandle", index);
  const std::string trace = ReadDriveCFile(machine.drive_c(), kTrace);
  if (path.empty()) {
    Check(handle == 0, label + " found no interface there yet returned " + std::to_string(handle));
    Check(trace.empty(), label + " left \"" + trace + "\" in " + kTrace + " instead of nothing");
  } else {
    // Opening needs rights that a test need not have; the path line does not.
    Check(trace == path + "\r\n", label + " traced \"" + trace + "\" for " + path);
    if (handle != 0) machine.kernel().CloseHandle(handle);
  }
}

}  // namespace

int main() {
  // The real machine, whatever the environment names.
  _putenv("LOCKPAD_SIMULATION=");
  std::shared_ptr<platform::Machine> machine = platform::MakeNativeMachine();

  Library xferlink{machine->loader(), machine->loader().LoadLibraryA("xferlink.dll")};
  if (xferlink.module == nullptr) {
    std::fprintf(stderr, "MISMATCH: xferlink.dll cannot be loaded by name\n");
    return 1;
  }

  const char* names[] = {"fnDskcmd_GetDiskHandle", "fnDskcmd_TestUnitReady", "fnDskcmd_Inquiry",
                         "Address"};
  for (const char* name : names) {
    Check(xferlink.Find(name) != nullptr, std::string(name) + " is not exported by that name");
    // The 32-bit compilers' decorations of a function of 4 argument bytes.
    const std::string stdcall_name = std::string(name) + "@4";
    for (const std::string& decorated : {stdcall_name, std::string("_").append(stdcall_name)}) {
      Check(xferlink.Find(decorated.c_str()) == nullptr,
            decorated + " is exported: only the plain name may be");
    }
  }

  for (std::int32_t value : {-1, 0, 1, 0x12345678, std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max()}) {
    std::int32_t back = xferlink.Call("Address", value);
    Check(back == value, "Address(" + std::to_string(value) + ") gave " + std::to_string(back));
  }

  // Index 0 is the first present disk, or none on a machine without disks
  // (Wine lists none); an index past the last and a negative one find none.
  std::int32_t count = 0;
  while (count < 64 && !DiskInterfacePath(machine->setupapi(), count).empty()) ++count;
  std::printf("disk interfaces on this machine: %d\n", count);
  for (std::int32_t index : {0, count, count + 1, -1})
    CheckGetDiskHandle(*machine, xferlink, index);
  machine->drive_c().Remove(kTrace);

  // Handle 0 is "no disk": every command on it fails.
  Check(xferlink.Call("fnDskcmd_TestUnitReady", 0) == 0, "fnDskcmd_TestUnitReady(0) is not 0");
  Check(xferlink.Call("fnDskcmd_Inquiry", 0) == 0, "fnDskcmd_Inquiry(0) is not 0");

  Check(machine->loader().FreeLibrary(xferlink.module), "xferlink.dll cannot be freed");

  std::printf("xferlink_host: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
