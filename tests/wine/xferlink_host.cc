// A host of xferlink.dll as an outside program sees it: the library is bound
// by file name at run time, each export is found by its plain name and called
// through a pointer with the Windows API convention. Runs on the real machine
// (under Wine in the cross builds); exits nonzero on any mismatch.
#include <algorithm>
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

// Arguments are machine words: a 32-bit value or a buffer's address.
using Word = std::intptr_t;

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

// Calls fn with `count` arguments and reports how far the stack pointer
// moved across the call. With the Windows API convention the callee removes
// its arguments, so the pointer ends where it started; a caller-cleans export,
// or one that takes a different number of arguments, leaves it off, which a
// compiled call through a pointer could never notice.
std::int32_t CallExport(void* fn, const Word* args, int count, std::intptr_t* moved) {
#if defined(__i386__)
  std::uintptr_t result = reinterpret_cast<std::uintptr_t>(fn);
  std::uintptr_t before = 0;
  std::uintptr_t after = 0;
  const Word* from = args;
  std::uintptr_t words = static_cast<std::uintptr_t>(count);
  // The arguments are copied onto the stack, first argument lowest; ebx
  // (kept by the callee) holds the pointer to go back to.
  asm volatile(
      "movl %%esp, %%ebx\n\t"
      "leal (,%%ecx,4), %%edx\n\t"
      "subl %%edx, %%esp\n\t"
      "movl %%esp, %%edi\n\t"
      "cld\n\t"
      "rep movsl\n\t"
      "call *%%eax\n\t"
      "movl %%esp, %%edx\n\t"
      "movl %%ebx, %%esp"
      : "+a"(result), "=&b"(before), "=&d"(after), "+S"(from), "+c"(words)
      :
      : "edi", "memory", "cc");
  *moved = static_cast<std::intptr_t>(before - after);
  return static_cast<std::int32_t>(result);
#else
  // One calling convention on 64-bit Windows: nothing to measure.
  *moved = 0;
  using W = Word;
  switch (count) {
    case 0:
      return reinterpret_cast<std::int32_t (*)()>(fn)();
    case 1:
      return reinterpret_cast<std::int32_t (*)(W)>(fn)(args[0]);
    case 3:
      return reinterpret_cast<std::int32_t (*)(W, W, W)>(fn)(args[0], args[1], args[2]);
    case 4:
      return reinterpret_cast<std::int32_t (*)(W, W, W, W)>(fn)(args[0], args[1], args[2], args[3]);
    case 5:
      return reinterpret_cast<std::int32_t (*)(W, W, W, W, W)>(fn)(args[0], args[1], args[2],
                                                                   args[3], args[4]);
    case 8:
      return reinterpret_cast<std::int32_t (*)(W, W, W, W, W, W, W, W)>(fn)(
          args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]);
    case 15:
      return reinterpret_cast<std::int32_t (*)(W, W, W, W, W, W, W, W, W, W, W, W, W, W, W)>(fn)(
          args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8], args[9],
          args[10], args[11], args[12], args[13], args[14]);
    case 16:
      return reinterpret_cast<std::int32_t (*)(W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W)>(fn)(
          args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8], args[9],
          args[10], args[11], args[12], args[13], args[14], args[15]);
    default:
      Check(false, "no call with " + std::to_string(count) + " arguments");
      return std::numeric_limits<std::int32_t>::min();
  }
#endif
}

struct Library {
  platform::Loader& loader;
  platform::Module module;

  void* Find(const char* name) { return loader.GetProcAddress(module, name); }

  // Calls a plain-named export and checks the convention on the way.
  std::int32_t Call(const char* name, std::vector<Word> args) {
    void* fn = Find(name);
    if (fn == nullptr) return std::numeric_limits<std::int32_t>::min();
    std::intptr_t moved = 0;
    std::int32_t result = CallExport(fn, args.data(), static_cast<int>(args.size()), &moved);
    Check(moved == 0, std::string(name) + " with " + std::to_string(args.size()) +
                          " arguments left the stack " + std::to_string(moved) +
                          " bytes off: the callee must remove exactly its arguments");
    return result;
  }
  std::int32_t Call(const char* name, std::int32_t arg) {
    return Call(name, std::vector<Word>{arg});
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

// Every export with its documented number of arguments.
struct ExportShape {
  const char* name;
  int arguments;
};
constexpr ExportShape kExports[] = {
    {"fnDskcmd_GetDiskHandle", 1}, {"fnDskcmd_TestUnitReady", 1},
    {"fnDskcmd_Inquiry", 1},       {"Address", 1},
    {"fnDskcmd_ScsiReScan", 1},    {"fnDskcmd_SetConfiguration", 0},
    {"fnDskcmd_GetDriverName", 0}, {"fnDskcmd_FormatEx", 1},
    {"fnDskcmd_Read", 3},          {"fnDskcmd_ReadS", 4},
    {"fnDskcmd_Write", 4},         {"fnDskcmd_ReadCapacity", 1},
    {"fnDskcmd_ModeSense", 1},     {"fnDskcmd_VendorR", 4},
    {"fnDskcmd_VendorW", 4},       {"fnDskcmd_Vendor", 5},
    {"fnDskcmd_VendorScan", 8},    {"fnDskcmd_1mRead", 16},
    {"fnDskcmd_1mWrite", 15},
};

}  // namespace

int main() {
  std::shared_ptr<platform::Machine> machine = platform::MakeNativeMachine();

  Library xferlink{machine->loader(), machine->loader().LoadLibraryA("xferlink.dll")};
  if (xferlink.module == nullptr) {
    std::fprintf(stderr, "MISMATCH: xferlink.dll cannot be loaded by name\n");
    return 1;
  }

  for (const ExportShape& shape : kExports) {
    Check(xferlink.Find(shape.name) != nullptr,
          std::string(shape.name) + " is not exported by that name");
    // The 32-bit compilers' decorations of the function.
    const std::string stdcall_name =
        std::string(shape.name) + "@" + std::to_string(4 * shape.arguments);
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

  // Handle 0 is "no disk": every command on it fails, with nothing sent. The
  // machine has neither the maker's filter driver nor its volumes, nor a
  // format library (Wine has none). Each export once, with its documented
  // arguments; buffers are big enough for the largest transfer.
  std::vector<unsigned char> buffer(1 << 16, 0x5A);
  const Word data = reinterpret_cast<Word>(buffer.data());
  struct NoDisk {
    const char* name;
    std::vector<Word> args;
    std::int32_t expected;
  };
  const NoDisk no_disk[] = {
      {"fnDskcmd_TestUnitReady", {0}, 0},
      {"fnDskcmd_Inquiry", {0}, 0},
      {"fnDskcmd_ScsiReScan", {0}, 0},
      {"fnDskcmd_SetConfiguration", {}, 0},
      {"fnDskcmd_GetDriverName", {}, 0},
      {"fnDskcmd_FormatEx", {7}, -1},
      {"fnDskcmd_Read", {0, 1, 0}, 0},
      {"fnDskcmd_ReadS", {0, 1, 0, data}, 0},
      {"fnDskcmd_Write", {0, 1, 0, data}, 0},
      {"fnDskcmd_ReadCapacity", {0}, 0},
      {"fnDskcmd_ModeSense", {0}, 0},
      {"fnDskcmd_VendorR", {0, 0x74, 0, 0}, 0},
      {"fnDskcmd_VendorW", {0, 0x75, 512, data}, 0},
      {"fnDskcmd_Vendor", {0, 0x97, 1, 2, 512}, 0},
      {"fnDskcmd_VendorScan", {0, 0x97, 1, 2, 3, 4, 5, 512}, 0},
      {"fnDskcmd_1mRead", {0, 0x74, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0}, 0},
      {"fnDskcmd_1mWrite", {0, 0x75, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, data}, 0},
  };
  for (const NoDisk& call : no_disk) {
    std::int32_t result = xferlink.Call(call.name, call.args);
    Check(result == call.expected, std::string(call.name) + " with no disk gave " +
                                       std::to_string(result) + ", not " +
                                       std::to_string(call.expected));
  }
  Check(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == 0x5A; }),
        "a command on no disk wrote into the caller's buffer");

  Check(machine->loader().FreeLibrary(xferlink.module), "xferlink.dll cannot be freed");

  std::printf("xferlink_host: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
