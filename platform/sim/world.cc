/*
 * Builds a simulated machine from a JSON world file and answers the platform's kernel,
 * device-setup, drive C: and library-loader calls against it. Load reads the file, FolderOf picks
 * the folder for its state, and FromJson checks that folder, parses disks, interfaces, absent
 * libraries and fault rules, then creates the services in dependency order. The four nested
 * classes hold a reference to the World and share its mutex, handle table and fault rules. Handles
 * from CreateFileA and SetupDiGetClassDevsA stay in that table until CloseHandle or
 * SetupDiDestroyDeviceInfoList releases them. Trace and LogCall append JSON lines to files in the
 * world's folder.
 */
#include "sim/world.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "common/host_drive_c.h"
#include "credential_codec/sectors.h"
#include "platform/kernel.h"
#include "platform/os_error.h"
#include "platform/scsi.h"
#include "platform/setupapi.h"
#include "platform/text.h"
#include "sim/checked_values.h"
#include "sim/hubcycle.h"
#include "sim/world_files.h"

namespace sim {
namespace {

// Case folding applied to every device-path and library-name key, so a name that differs only in
// case finds the same entry.
std::string Lower(std::string text) { return platform::FoldLower(std::move(text)); }

// A disk's files in the world's folder are named for it, so its name must be
// one plain file name: nothing that climbs out of the folder or names another.
bool IsPlainFileName(const std::string& name) {
  // The separator set is built with an explicit length of 3 so the embedded NUL belongs to it; a
  // plain literal would end at the NUL and let a name holding one through.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Being a function-local static, the map is constructed on first use, so a RegisterDiskKind call
// made during another file's static initialization cannot find it unconstructed; every World
// shares it.
std::map<std::string, World::DiskKindSetup>& DiskKinds() {
  static std::map<std::string, World::DiskKindSetup> kinds;
  return kinds;
}

// An open device.
class DeviceObject : public KernelObject {
 public:
  // access keeps the rights asked for at CreateFileA, which DeviceIoControl checks before any
  // pass-through request.
  DeviceObject(std::shared_ptr<Device> device, std::uint32_t access)
      : device(std::move(device)), access(access) {}
  std::shared_ptr<Device> device;
  std::uint32_t access;
};

// A device information set: a snapshot of the interfaces, gaps included.
class DevInfoSetObject : public KernelObject {
 public:
  // Entries keep the order they had when the set was made; a std::nullopt gap makes enumeration
  // fail at that index as if the list ended there.
  std::vector<std::optional<Interface>> interfaces;
  // False when the set was made without the device-interface flag; SetupDiEnumDeviceInterfaces
  // then returns nothing from it.
  bool device_interfaces = true;
};

// A stand-in library.
struct StandInLibrary {
  // Kept lower-cased; it is also the key under which SimLoader stores the library.
  std::string file_name;
  // Export name to address, matched case-sensitively by GetProcAddress.
  std::map<std::string, void*> exports;
  int loads = 0;  // LoadLibraryA calls not yet matched by FreeLibrary
};

// A trace record with the password field of a login request (0x74) as
// zeros. That field is the password under a fixed cipher key, masked only
// with the key byte that travels in clear beside it: whoever reads the trace
// could recover every password typed, wrong ones too. Its length byte, the
// key byte, the markers, the user name and the bytes of block 0 around it
// stay, for what the trace is read for.
nlohmann::json WithoutPassword(const nlohmann::json& record) {
  // An offset in bytes, while the record holds hex text with two characters per byte, so every
  // position below is doubled: a field at byte 16 starts at character 32.
  constexpr std::size_t kFieldA = credential_codec::kFieldAOffset;
  const auto* cdb = record.contains("cdb") ? record["cdb"].get_ptr<const std::string*>() : nullptr;
  const auto* data =
      record.contains("data") ? record["data"].get_ptr<const std::string*>() : nullptr;
  // Records that lack hex cdb or data, are not an outgoing 0x74 request, or whose data does not
  // reach the field's first byte are returned unchanged.
  if (cdb == nullptr || data == nullptr || cdb->compare(0, 2, "74") != 0 ||
      record.value("direction", "") != "out" || data->size() <= 2 * kFieldA) {
    return record;
  }
  auto byte = [&](std::size_t at) {
    // Decodes the byte at position at from its two hex characters.
    return static_cast<std::uint8_t>(std::stoi(data->substr(2 * at, 2), nullptr, 16));
  };
  // Counts whole bytes; an odd trailing hex digit is ignored.
  std::size_t size = data->size() / 2;
  // True when the two marker bytes start at at; the at + 1 < size test keeps both reads inside the
  // data.
  auto marker_at = [&](std::size_t at) {
    return at + 1 < size && byte(at) == credential_codec::kMarker1 &&
           byte(at + 1) == credential_codec::kMarker2;
  };
  // The field ends at the marker its length byte points to. A field longer
  // than that byte holds leaves block 0's byte there; the marker is then
  // the first one after the field's start, since an enciphered password
  // never holds 0xAA. Without any marker the field may run to the end.
  std::size_t end = kFieldA + byte(credential_codec::kFieldALengthOffset);
  // Example: a length byte of 8 puts end at kFieldA + 8; if the markers sit there exactly those 8
  // bytes are zeroed, otherwise the scan from kFieldA stops at the first marker pair or at the
  // data's end.
  if (!marker_at(end)) {
    end = kFieldA;
    while (end < size && !marker_at(end)) ++end;
  }
  nlohmann::json masked = record;
  std::string& hex = masked["data"].get_ref<std::string&>();
  // Replaces the field's hex characters with as many '0's, so the record keeps its length; when
  // end equals kFieldA nothing changes.
  hex.replace(2 * kFieldA, 2 * (end - kFieldA), 2 * (end - kFieldA), '0');
  return masked;
}

}  // namespace

// Kernel calls made by the program under test, answered from the World's devices and handle table.
class World::SimKernel : public platform::Kernel {
 public:
  explicit SimKernel(World& world) : world_(world) {}

  platform::Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t share, void*,
                               std::uint32_t disposition, std::uint32_t,
                               platform::Handle) override {
    // The world's mutex is held for the whole call, so finding the device, checking whether it is
    // held and opening it happen as one step for other threads.
    std::lock_guard lock(world_.mutex());
    if (path == nullptr) return platform::kInvalidHandle;
    // The reasons a real system would give, for programs that explain them.
    if (auto code = world_.faults().FailsWith("CreateFileA", path, EACCES)) {
      return Refused(*code, path);
    }
    // Only opening an existing device is modeled; any other disposition is refused with EINVAL.
    if (disposition != platform::kOpenExisting) return Refused(EINVAL, path);
    auto device = world_.FindDevice(path);
    if (!device) return Refused(ENOENT, path);
    if (device->held()) return Refused(EBUSY, path);  // sharing violation
    device->Opened(access, share);
    return world_.NewHandle(std::make_shared<DeviceObject>(device, access));
  }

  // Releases any handle kind, device information sets included; an unknown handle returns false
  // and is counted by stray_closes.
  bool CloseHandle(platform::Handle handle) override { return world_.Release(handle); }

 private:
  // Every refusal sets the last error with the path as context and returns the invalid handle.
  static platform::Handle Refused(int code, const char* path) {
    platform::SetLastErrno(code, path);
    return platform::kInvalidHandle;
  }

 public:
  bool DeviceIoControl(platform::Handle handle, std::uint32_t code, void* in, std::uint32_t in_size,
                       void* out, std::uint32_t out_size, std::uint32_t* returned,
                       void* overlapped) override {
    std::lock_guard lock(world_.mutex());
    // A handle of another kind, such as a device information set, casts to null and is rejected
    // like an unknown one.
    auto object = std::dynamic_pointer_cast<DeviceObject>(world_.Lookup(handle));
    // Overlapped I/O is not modeled: a valid handle with an overlapped pointer fails with EINVAL,
    // an unknown handle with EBADF.
    if (!object || overlapped != nullptr) {
      platform::SetLastErrno(object ? EINVAL : EBADF, "");
      return false;
    }
    // Pass-through needs a handle opened for reading and writing.
    bool pass_through =
        code == platform::kIoctlScsiPassThroughDirect || code == platform::kIoctlScsiPassThrough;
    std::uint32_t read_write = platform::kGenericRead | platform::kGenericWrite;
    // Example: a handle opened with GENERIC_READ alone fails pass-through with EACCES, while other
    // control codes still reach the device.
    if (pass_through && (object->access & read_write) != read_write) {
      platform::SetLastErrno(EACCES, "");
      return false;
    }
    return object->device->IoControl(code, in, in_size, out, out_size, returned);
  }

  void* HeapAlloc(std::size_t size) override {
    if (world_.faults().Fails("HeapAlloc")) return nullptr;
    // malloc(0) may return null, which a caller would take for a failed allocation; asking for one
    // byte keeps zero-size requests succeeding.
    return std::malloc(size == 0 ? 1 : size);
  }

  // Pairs with HeapAlloc's malloc; freeing null does nothing, as in the C library.
  void HeapFree(void* block) override { std::free(block); }

 private:
  World& world_;
};

// Enumerates the world's disk interfaces through SetupAPI-shaped calls; a set is a snapshot taken
// by SetupDiGetClassDevsA, so later changes to the world do not show in it.
class World::SimSetupApi : public platform::SetupApi {
 public:
  explicit SimSetupApi(World& world) : world_(world) {}

  platform::DevInfoSet SetupDiGetClassDevsA(const platform::Guid* guid, const char*,
                                            platform::Handle, std::uint32_t flags) override {
    std::lock_guard lock(world_.mutex());
    // On a fault no set is created and the invalid handle is returned.
    if (world_.faults().Fails("SetupDiGetClassDevsA")) return platform::kInvalidHandle;
    auto set = std::make_shared<DevInfoSetObject>();
    set->device_interfaces = (flags & platform::kDigcfDeviceInterface) != 0;
    // Only the disk interface class has members; any other GUID, or none, yields an empty set that
    // still gets a handle.
    if (guid != nullptr && *guid == platform::kGuidDevinterfaceDisk) {
      for (const auto& entry : world_.interfaces()) {
        // Without "present only", interfaces of unplugged disks are listed too.
        if (entry && !entry->present && (flags & platform::kDigcfPresent)) continue;
        set->interfaces.push_back(entry);
      }
    }
    return world_.NewHandle(set);
  }

  bool SetupDiEnumDeviceInterfaces(platform::DevInfoSet handle, void*, const platform::Guid* guid,
                                   std::uint32_t index,
                                   platform::SpDeviceInterfaceData* data) override {
    std::lock_guard lock(world_.mutex());
    if (world_.faults().Fails("SetupDiEnumDeviceInterfaces")) return false;
    auto set = std::dynamic_pointer_cast<DevInfoSetObject>(world_.Lookup(handle));
    // cbSize must equal the structure's size; a mismatch fails the same way as a bad handle.
    if (!set || data == nullptr || data->cbSize != sizeof(platform::SpDeviceInterfaceData)) {
      return false;
    }
    // The GUID must again be the disk class and the set must have been made with the
    // device-interface flag; otherwise enumeration is over.
    if (guid == nullptr || !(*guid == platform::kGuidDevinterfaceDisk) || !set->device_interfaces ||
        index >= set->interfaces.size() || !set->interfaces[index]) {
      return false;  // no more items
    }
    data->InterfaceClassGuid = *guid;
    data->Flags = 1;  // active
    // Reserved carries index + 1 so that zero means the data was never filled here;
    // SetupDiGetDeviceInterfaceDetailA subtracts 1 to find the entry. Example: index 2 stores 3.
    data->Reserved = std::uintptr_t{index} + 1;
    return true;
  }

  bool SetupDiGetDeviceInterfaceDetailA(platform::DevInfoSet handle,
                                        platform::SpDeviceInterfaceData* data,
                                        platform::SpDeviceInterfaceDetailDataA* detail,
                                        std::uint32_t size, std::uint32_t* required,
                                        void*) override {
    std::lock_guard lock(world_.mutex());
    if (world_.faults().Fails("SetupDiGetDeviceInterfaceDetailA")) return false;
    auto set = std::dynamic_pointer_cast<DevInfoSetObject>(world_.Lookup(handle));
    // Rejects a Reserved of 0, one beyond this set's entries, and one that lands on a gap.
    if (!set || data == nullptr || data->Reserved == 0 || data->Reserved > set->interfaces.size() ||
        !set->interfaces[data->Reserved - 1]) {
      return false;
    }
    const std::string& path = set->interfaces[data->Reserved - 1]->path;
    // The fixed part up to DevicePath plus the path and its terminating NUL: a 20-character path
    // needs offsetof(DevicePath) + 21 bytes.
    std::uint32_t needed = static_cast<std::uint32_t>(
        offsetof(platform::SpDeviceInterfaceDetailDataA, DevicePath) + path.size() + 1);
    if (required != nullptr) *required = needed;
    if (detail == nullptr) return false;  // insufficient buffer: the size is the answer
    // cbSize must equal kDetailDataCbSize, and a buffer smaller than needed fails without anything
    // written.
    if (detail->cbSize != platform::kDetailDataCbSize || size < needed) return false;
    std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
    return true;
  }

  bool SetupDiDestroyDeviceInfoList(platform::DevInfoSet handle) override {
    std::lock_guard lock(world_.mutex());
    // Only device information sets are destroyed here, so a device handle passed in stays open and
    // is not counted as a stray close.
    if (!std::dynamic_pointer_cast<DevInfoSetObject>(world_.Lookup(handle))) return false;
    return world_.Release(handle);
  }

 private:
  World& world_;
};

// Passes drive C: file calls to a HostDriveC rooted in the world's drive_c folder, after fault
// rules get the chance to fail FOpen, FWrite, FClose or Remove; FRead never faults.
class World::SimDriveC : public platform::DriveC {
 public:
  SimDriveC(World& world, std::filesystem::path root) : world_(world), host_(std::move(root)) {}

  platform::CFile* FOpen(const char* path, const char* mode) override {
    // A fault sets its code, EACCES unless the rule names another, as the last error with the
    // path, and the host file is never opened.
    if (auto code = world_.faults().FailsWith("FOpen", path ? path : "", EACCES)) {
      platform::SetLastErrno(*code, path ? path : "");
      return nullptr;
    }
    return host_.FOpen(path, mode);
  }
  std::size_t FWrite(const void* data, std::size_t size, platform::CFile* file) override {
    // A faulting write reports 0 bytes and writes nothing.
    if (world_.faults().Fails("FWrite")) return 0;
    return host_.FWrite(data, size, file);
  }
  std::size_t FRead(void* data, std::size_t size, platform::CFile* file) override {
    return host_.FRead(data, size, file);
  }
  // A full drive often shows only here, when buffered bytes are flushed.
  int FClose(platform::CFile* file) override {
    // The host file is closed before the fault is checked, so even a faulting close frees it; only
    // the result becomes EOF.
    int result = host_.FClose(file);
    return world_.faults().Fails("FClose") ? EOF : result;
  }
  bool Remove(const char* path) override {
    // A faulting Remove leaves the file in place.
    if (world_.faults().Fails("Remove", path ? path : "")) return false;
    return host_.Remove(path);
  }

 private:
  World& world_;
  platform::HostDriveC host_;
};

// Resolves library loads against libraries registered with Add first, then against the real system
// loader. Fault rules and the world's absent list are checked before either.
class World::SimLoader : public platform::Loader {
 public:
  explicit SimLoader(World& world) : world_(world) {}

  void Add(const std::string& file_name, std::map<std::string, void*> exports) {
    auto library = std::make_unique<StandInLibrary>();
    // Stored lower-cased so LoadLibraryA and GetModuleHandleA, which fold their argument too,
    // ignore case; adding the same name again replaces the earlier entry.
    library->file_name = Lower(file_name);
    library->exports = std::move(exports);
    stand_ins_[library->file_name] = std::move(library);
  }

  platform::Module LoadLibraryA(const char* file_name) override {
    if (file_name == nullptr) return nullptr;
    std::string name = Lower(file_name);
    // An absent library fails as if it were not installed, even when a registered or native one of
    // that name exists.
    if (world_.faults().Fails("LoadLibraryA", name) || world_.IsLibraryAbsent(name)) {
      return nullptr;
    }
    if (auto it = stand_ins_.find(name); it != stand_ins_.end()) {
      // The Module handed out is the StandInLibrary's own address, which StandIn later matches.
      ++it->second->loads;
      return it->second.get();
    }
    // The system's own libraries are real: load them from this machine.
    platform::Module module = Native().LoadLibraryA(file_name);
    // Only successful native loads are remembered; FreeLibrary drops them again.
    if (module != nullptr) native_modules_.push_back(module);
    return module;
  }

  void* GetProcAddress(platform::Module module, const char* proc_name) override {
    if (module == nullptr || proc_name == nullptr) return nullptr;
    // Registered and native modules consult the same fault rule, keyed by the export name.
    if (auto* stand_in = StandIn(module)) {
      if (world_.faults().Fails("GetProcAddress", proc_name)) return nullptr;
      auto it = stand_in->exports.find(proc_name);
      return it == stand_in->exports.end() ? nullptr : it->second;
    }
    if (world_.faults().Fails("GetProcAddress", proc_name)) return nullptr;
    return Native().GetProcAddress(module, proc_name);
  }

  bool FreeLibrary(platform::Module module) override {
    if (module == nullptr) return false;
    if (auto* stand_in = StandIn(module)) {
      // The count stops at zero, so extra FreeLibrary calls still return true; the library stays
      // registered.
      if (stand_in->loads > 0) --stand_in->loads;
      return true;
    }
    // One entry is erased per call, matching one LoadLibraryA each; the native loader then gives
    // the result.
    auto it = std::find(native_modules_.begin(), native_modules_.end(), module);
    if (it != native_modules_.end()) native_modules_.erase(it);
    return Native().FreeLibrary(module);
  }

  platform::Module GetModuleHandleA(const char* file_name) override {
    if (file_name == nullptr) return nullptr;
    std::string name = Lower(file_name);
    if (world_.faults().Fails("GetModuleHandleA", name) || world_.IsLibraryAbsent(name)) {
      return nullptr;
    }
    if (auto it = stand_ins_.find(name); it != stand_ins_.end()) {
      // A registered library counts as loaded only while its LoadLibraryA calls outnumber its
      // FreeLibrary calls.
      return it->second->loads > 0 ? it->second.get() : nullptr;
    }
    return Native().GetModuleHandleA(file_name);
  }

 private:
  // A linear search by address, since a Module here is the library's pointer; a pointer not found
  // is treated as native.
  StandInLibrary* StandIn(platform::Module module) {
    for (auto& [name, library] : stand_ins_) {
      if (library.get() == module) return library.get();
    }
    return nullptr;
  }
  platform::Loader& Native() {
    // The native machine is made on first use, so a world that only uses registered libraries
    // never creates it.
    if (!native_) native_ = platform::MakeNativeMachine();
    return native_->loader();
  }

  World& world_;
  std::map<std::string, std::unique_ptr<StandInLibrary>> stand_ins_;
  // Modules loaded through Native, one entry per successful load.
  std::vector<platform::Module> native_modules_;
  std::shared_ptr<platform::Machine> native_;
};

World::World() = default;
World::~World() = default;

// These dereference the services FromJson creates, so they are usable only on a World returned by
// FromJson or Load.
platform::Kernel& World::kernel() { return *kernel_; }
platform::SetupApi& World::setupapi() { return *setupapi_; }
platform::DriveC& World::drive_c() { return *drive_c_; }
platform::Loader& World::loader() { return *loader_; }

// Replaces any earlier setup for the same kind; FromJson runs the setup on each disk of that kind.
void World::RegisterDiskKind(const std::string& kind, DiskKindSetup setup) {
  DiskKinds()[kind] = std::move(setup);
}

std::filesystem::path World::FolderOf(const std::filesystem::path& world_file,
                                      const nlohmann::json& document) {
  auto fail = [&](const std::string& what) {
    return WorldError("world file " + world_file.string() + ": " + what);
  };
  // Without a "folder" entry the folder is the world file's path minus its extension:
  // worlds/lab.json keeps its state in worlds/lab.
  if (!document.is_object() || !document.contains("folder")) {
    return world_file.parent_path() / world_file.stem();
  }
  std::string name;
  try {
    name = CheckedText(document["folder"], "\"folder\"");
  } catch (const std::invalid_argument& e) {
    throw fail(e.what());
  }
  // The world's state must stay with the world: a name elsewhere would let a
  // world file write into any folder of the user's.
  std::filesystem::path folder(name);
  // Rejects any form carrying a drive or root, such as C:\x or /x.
  if (name.empty() || folder.has_root_name() || folder.has_root_directory()) {
    throw fail("\"folder\" must be a path relative to the world file, not \"" + name + "\"");
  }
  // Each component is checked, so a/../../b is refused even though it starts inside.
  for (const auto& part : folder) {
    if (part == "..") {
      throw fail("\"folder\" must lie inside the world file's folder, not \"" + name + "\"");
    }
  }
  return world_file.parent_path() / folder;
}

std::shared_ptr<World> World::Load(const std::filesystem::path& world_file) {
  std::string origin = world_file.string();
  std::ifstream in(world_file, std::ios::binary);
  if (!in) throw WorldError("world file " + origin + ": cannot be read");
  nlohmann::json document;
  try {
    // Parse errors become a WorldError naming the file, like every other failure in loading.
    document = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    throw WorldError("world file " + origin + ": not valid JSON: " + e.what());
  }
  // FolderOf runs before FromJson sees the document, so a non-object document still gets the stem
  // folder before FromJson rejects it.
  return FromJson(document, FolderOf(world_file, document), origin);
}

std::shared_ptr<World> World::FromJson(const nlohmann::json& document,
                                       const std::filesystem::path& folder,
                                       const std::string& origin) {
  std::shared_ptr<World> world(new World());
  world->origin_ = origin;
  // Made absolute so the world's files stay where they are if the process's current directory
  // changes later.
  world->folder_ = std::filesystem::absolute(folder);
  auto fail = [&](const std::string& what) -> WorldError {
    return WorldError("world file " + origin + ": " + what);
  };
  if (!document.is_object()) throw fail("the top level must be an object");
  {
    // The world keeps its disks' state and its traces in its folder; one
    // that cannot be written would make every disk fail without saying why.
    auto probe = world->folder_ / ".written";
    std::error_code ec;
    // The folder must be made private before anything is written; the probe is then created with
    // kCreateNew, which fails if something already stands at that name, so a leftover probe is
    // removed first.
    bool writable = MakePrivateFolder(world->folder_);
    if (writable) {
      std::filesystem::remove(probe, ec);  // a link itself, never its target
      auto file = WorldFile::Open(probe, WorldFile::Mode::kCreateNew);
      // Writable only if the probe was created and one byte appended; the file is closed before it
      // is removed.
      writable = file && file->Append("x");
      file.reset();
      std::filesystem::remove(probe, ec);
    }
    if (!writable) throw fail("its folder " + world->folder_.string() + " cannot be written");
    // What the world's files are kept in must be folders of its own: a link
    // there would send the disks' state or drive C:'s files elsewhere.
    for (const char* sub : {"disks", "drive_c"}) {
      if (!MakePrivateFolder(world->folder_ / sub)) {
        throw fail("its folder " + world->folder_.string() + " holds a link or a file at \"" + sub +
                   "\", where a folder of its own belongs");
      }
    }
  }
  // The document is kept whole, before any field is checked.
  world->config_ = document;
  try {
    Fields top(document, "");
    // Both logs are on unless the document turns them off.
    world->bus_trace_ = top.Bool("bus_trace", true);
    world->call_log_ = top.Bool("call_log", true);
    if (document.contains("disks")) {
      const auto& disks = document["disks"];
      if (!disks.is_object()) throw fail("\"disks\" must be an object of named disks");
      // Each disk is built and checked before the next; the first error stops loading with a
      // message naming the file.
      for (const auto& [name, config] : disks.items()) {
        if (!IsPlainFileName(name)) {
          throw fail("disk \"" + name +
                     "\" needs a plain file name: no \"/\" or \"\\\", not \".\" or \"..\"");
        }
        if (!config.is_object()) throw fail("disk \"" + name + "\" must be an object");
        std::shared_ptr<Disk> disk;
        try {
          disk = std::make_shared<Disk>(*world, name, config);
        } catch (const std::invalid_argument& e) {
          throw fail(e.what());
        }
        // A registered kind's setup runs on the new disk; the plain kind "disk" needs none, and
        // any other unregistered kind is an error.
        auto kind = DiskKinds().find(disk->kind());
        if (kind != DiskKinds().end()) {
          kind->second(*disk);
        } else if (disk->kind() != "disk") {
          throw fail("disk \"" + name + "\" has an unknown kind \"" + disk->kind() + "\"");
        }
        world->disks_[name] = disk;
      }
    }
    if (document.contains("interfaces")) {
      const auto& interfaces = document["interfaces"];
      if (!interfaces.is_array()) throw fail("\"interfaces\" must be an array");
      for (std::size_t i = 0; i < interfaces.size(); ++i) {
        const auto& entry = interfaces[i];
        // A null entry keeps its place as a gap, so later interfaces keep their indices.
        if (entry.is_null()) {
          world->interfaces_.push_back(std::nullopt);
          continue;
        }
        std::string where = "interface " + std::to_string(i);
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) {
          throw fail(where + " needs a \"path\" (or null for a gap)");
        }
        Fields fields(entry, where);
        Interface itf;
        itf.path = fields.Text("path", "");
        itf.disk = fields.Text("disk", "");
        itf.present = fields.Bool("present", true);
        // An interface may name no disk; FindDevice then never resolves its path to a disk.
        if (!itf.disk.empty() && !world->disks_.count(itf.disk)) {
          throw fail(where + " names the unknown disk \"" + itf.disk + "\"");
        }
        world->interfaces_.push_back(itf);
      }
    }
    if (document.contains("absent_libraries")) {
      const auto& names = document["absent_libraries"];
      if (!names.is_array()) throw fail("\"absent_libraries\" must be an array of file names");
      for (const auto& name : names) {
        // Names are stored folded so IsLibraryAbsent ignores case.
        world->absent_libraries_.push_back(Lower(CheckedText(name, "\"absent_libraries\" entry")));
      }
    }
    if (document.contains("faults")) {
      if (!document["faults"].is_array()) throw fail("\"faults\" must be an array");
      for (const auto& rule : document["faults"]) {
        try {
          world->faults_.Add(FaultRule::FromJson(rule));
        } catch (const std::invalid_argument& e) {
          throw fail(e.what());
        }
      }
    }
  } catch (const nlohmann::json::exception& e) {
    // json type errors raised while reading any value in this block become one WorldError naming
    // the file.
    throw fail(std::string("a value has the wrong type: ") + e.what());
  } catch (const std::invalid_argument& e) {
    throw fail(e.what());
  }
  // The platform services are created only after every check above has passed, each holding a
  // reference to this World.
  world->kernel_ = std::make_unique<SimKernel>(*world);
  world->setupapi_ = std::make_unique<SimSetupApi>(*world);
  world->drive_c_ = std::make_unique<SimDriveC>(*world, world->drive_c_folder());
  world->loader_ = std::make_unique<SimLoader>(*world);
  try {
    world->version_ =
        std::make_unique<SimVersion>(world->faults_, document.value("version", nlohmann::json()));
    world->clock_ = std::make_unique<SimClock>(document.value("clock", nlohmann::json()));
  } catch (const std::exception& e) {
    throw fail(e.what());
  }
  // The message pump and the events depend on the clock, so they follow it.
  world->message_pump_ = std::make_unique<SimMessagePump>(*world->clock_);
  world->events_ = std::make_unique<SimEvents>(*world, *world->clock_);
  try {
    world->volumes_ =
        std::make_unique<SimVolumes>(*world, document.value("volumes", nlohmann::json()));
    world->standard_input_ =
        std::make_unique<SimStandardInput>(document.value("standard_input", nlohmann::json()));
    InstallDriverComponents(*world);
  } catch (const std::exception& e) {
    throw fail(e.what());
  }
  try {
    world->mutexes_ =
        std::make_unique<SimMutexes>(*world, document.value("mutexes", nlohmann::json()));
    world->registry_ =
        std::make_unique<SimRegistry>(*world, document.value("device_nodes", nlohmann::json()));
    world->desktop_ = std::make_unique<Desktop>(*world, document);
  } catch (const std::invalid_argument& e) {
    throw fail(e.what());
  }
  try {
    // The ASPI service takes the events service, so it is created after it.
    world->aspi_ = std::make_unique<SimAspi>(*world, *world->events_,
                                             document.value("aspi", nlohmann::json()));
  } catch (const std::exception& e) {
    throw fail(e.what());
  }
  try {
    InstallResetLibrary(*world);
  } catch (const std::invalid_argument& e) {
    throw fail(e.what());
  }
  return world;
}

// The pointer is owned by the world; an unknown name gives null.
Disk* World::disk(const std::string& name) {
  auto it = disks_.find(name);
  return it == disks_.end() ? nullptr : it->second.get();
}

// A linear search over the folded names, with the argument folded as well.
bool World::IsLibraryAbsent(const std::string& file_name) const {
  return std::find(absent_libraries_.begin(), absent_libraries_.end(), Lower(file_name)) !=
         absent_libraries_.end();
}

// Duplicates are not filtered; they do not change what IsLibraryAbsent answers.
void World::MarkLibraryAbsent(const std::string& file_name) {
  absent_libraries_.push_back(Lower(file_name));
}

void World::AddDevice(const std::string& path, std::shared_ptr<Device> device) {
  std::lock_guard lock(mutex_);
  devices_[Lower(path)] = std::move(device);
}

// A present interface that names a disk wins over a device registered with AddDevice under the
// same path; interfaces not present fall through to that map.
std::shared_ptr<Device> World::FindDevice(const std::string& path) {
  std::lock_guard lock(mutex_);
  std::string key = Lower(path);
  for (const auto& entry : interfaces_) {
    if (entry && entry->present && !entry->disk.empty() && Lower(entry->path) == key) {
      // FromJson has checked that each named disk exists, so this finds it rather than inserting
      // an empty entry.
      return disks_[entry->disk];
    }
  }
  auto it = devices_.find(key);
  return it == devices_.end() ? nullptr : it->second;
}

void World::AddLibrary(const std::string& file_name, std::map<std::string, void*> exports) {
  std::lock_guard lock(mutex_);
  // Add replaces any library already registered under the same folded name.
  loader_->Add(file_name, std::move(exports));
}

platform::Handle World::NewHandle(std::shared_ptr<KernelObject> object) {
  std::lock_guard lock(mutex_);
  platform::Handle handle = next_handle_;
  // The counter only grows, so handles advance by 4 and a released value is not handed out again.
  next_handle_ += 4;
  handles_[handle] = std::move(object);
  return handle;
}

std::shared_ptr<KernelObject> World::Lookup(platform::Handle handle) {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : it->second;
}

bool World::Release(platform::Handle handle) {
  std::lock_guard lock(mutex_);
  // A handle closed twice, or never issued, is counted as a stray close.
  if (handles_.erase(handle) == 1) return true;
  ++stray_closes_;
  return false;
}

std::size_t World::stray_closes() {
  std::lock_guard lock(mutex_);
  return stray_closes_;
}

std::size_t World::open_handles() {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

void World::Trace(const nlohmann::json& record) {
  std::function<void(const nlohmann::json&)> listener;
  {
    std::lock_guard lock(mutex_);
    // The listener is copied under the lock and called after releasing it, so it may call back
    // into the world, such as set_trace_listener, without blocking on the mutex.
    listener = trace_listener_;
  }
  // The listener sees the record unmasked; only the file copy has the password zeroed.
  if (listener) listener(record);
  if (!bus_trace_) return;
  std::lock_guard lock(mutex_);
  // If the folder can no longer be made private, the record is dropped without an error.
  if (!MakePrivateFolder(folder_)) return;
  AppendWorldFile(bus_trace_path(), WithoutPassword(record).dump() + '\n');
}

void World::set_trace_listener(std::function<void(const nlohmann::json&)> listener) {
  std::lock_guard lock(mutex_);
  trace_listener_ = std::move(listener);
}

void World::LogCall(const nlohmann::json& record) {
  // Unlike Trace, records are written unchanged and no listener is told.
  if (!call_log_) return;
  std::lock_guard lock(mutex_);
  if (!MakePrivateFolder(folder_)) return;
  AppendWorldFile(call_log_path(), record.dump() + '\n');
}

std::shared_ptr<World> Install(const std::filesystem::path& world_file) {
  // Load throws WorldError on a bad file, before anything is installed.
  auto world = World::Load(world_file);
  platform::Install(world);
  return world;
}

}  // namespace sim
