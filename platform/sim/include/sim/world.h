// The simulated machine: one world file (JSON) and a folder beside it.
//
// A world names the disk interfaces in enumeration order (null for an index
// with no interface), the disks behind them, the libraries that are absent,
// and fault rules. Disks keep their blocks and their state in the folder, so
// that, like real disks, their state outlives the process; drive C: and the
// bus trace live there too. For "path/demo.json" the folder is "path/demo/"
// unless the world names another one ("folder", relative to the file and
// inside its folder). Everything the world keeps there is private to the
// user, and no symbolic link in it is followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "sim/aspi_layer.h"
#include "sim/desktop.h"
#include "sim/events.h"
#include "sim/faults.h"
#include "sim/mutexes_and_registry.h"
#include "sim/scsi_target.h"
#include "sim/system.h"
#include "sim/volumes.h"

namespace sim {

class World;
class WorldFile;

// A world that cannot be loaded: the message names the file and what is wrong.
class WorldError : public platform::RuntimeError {
 public:
  using platform::RuntimeError::RuntimeError;
};

// Something CreateFileA can open by path.
class Device {
 public:
  virtual ~Device() = default;
  virtual const std::string& name() const = 0;
  // May another program hold it exclusively?
  virtual bool held() const { return false; }
  // Told of every open that succeeds, with what the opener asked for.
  virtual void Opened(std::uint32_t /*access*/, std::uint32_t /*share*/) {}
  virtual bool IoControl(std::uint32_t code, void* in, std::uint32_t in_size, void* out,
                         std::uint32_t out_size, std::uint32_t* returned) = 0;
};

class Disk : public Device, public ScsiTarget {
 public:
  // Throws std::invalid_argument naming the disk and the field.
  Disk(World& world, std::string name, const nlohmann::json& config);
  ~Disk() override;

  const std::string& name() const override { return name_; }
  bool held() const override { return held_; }
  bool IoControl(std::uint32_t code, void* in, std::uint32_t in_size, void* out,
                 std::uint32_t out_size, std::uint32_t* returned) override;
  void Execute(Command& command) override;

  const std::string& kind() const { return kind_; }
  const nlohmann::json& config() const { return config_; }
  std::uint32_t block_size() const { return block_size_; }
  std::uint64_t blocks() const { return blocks_; }
  bool medium() const { return medium_; }
  void set_medium(bool present) { medium_ = present; }
  void set_held(bool held) { held_ = held; }
  int layout_entries() const { return layout_entries_; }
  // What INQUIRY answers, the drive layout's signature, and what a bus
  // rescan gives back.
  const std::string& vendor() const { return vendor_; }
  const std::string& product() const { return product_; }
  const std::string& revision() const { return revision_; }
  std::uint32_t signature() const { return signature_; }
  std::uint32_t rescan_returns() const { return rescan_returns_; }

  // Blocks of the image file; false when the range lies outside the disk.
  bool ReadBlocks(std::uint64_t lba, std::uint32_t count, std::uint8_t* out);
  bool WriteBlocks(std::uint64_t lba, std::uint32_t count, const std::uint8_t* in);
  const std::filesystem::path& image_path() const { return image_path_; }

  // The controller's state, kept in the world folder and shared by every
  // program that runs on the world, as one controller serves the commands
  // of several hosts in turn: each command holds the state file's lock
  // (a StateScope, which Execute opens) while it reads the state and writes
  // it back, so that no program works on a stale copy.
  class StateScope {
   public:
    explicit StateScope(Disk& disk);
    ~StateScope();
    StateScope(const StateScope&) = delete;
    StateScope& operator=(const StateScope&) = delete;

   private:
    Disk& disk_;
  };
  // The state as its file holds it now; a change of this program's own that
  // is not saved yet stands until another program writes the file. A file
  // that cannot be used (not JSON, or a value the controller refuses) counts
  // as absent, with a warning on standard error.
  nlohmann::json& state();
  void SaveState();
  const std::filesystem::path& state_path() const { return state_path_; }
  // The controller's check of its state's values: throws
  // std::invalid_argument naming the field.
  void set_state_check(std::function<void(const nlohmann::json&)> check);

  World& world() { return world_; }

 private:
  bool PassThroughDirect(const std::optional<FaultRule>& fault, void* in, std::uint32_t in_size,
                         void* out, std::uint32_t out_size, std::uint32_t* returned);
  bool DriveLayout(void* out, std::uint32_t out_size, std::uint32_t* returned);
  std::unique_ptr<WorldFile> OpenImage();
  void RefreshState();

  World& world_;
  std::string name_;
  nlohmann::json config_;
  std::string kind_;
  std::uint32_t block_size_;
  std::uint64_t blocks_;
  bool medium_;
  bool held_;
  int layout_entries_;
  std::string vendor_, product_, revision_;
  std::uint32_t signature_;
  std::uint32_t rescan_returns_;
  std::filesystem::path image_path_;
  std::filesystem::path state_path_;
  std::filesystem::path state_lock_path_;

  std::recursive_mutex state_mutex_;
  int state_depth_ = 0;         // StateScopes open
  bool state_current_ = false;  // read under the scope's lock already
  std::unique_ptr<WorldFile> state_lock_;
  std::optional<std::string> state_text_;  // the file as last read or written
  std::function<void(const nlohmann::json&)> state_check_;
  nlohmann::json state_ = nlohmann::json::object();
};

// The blocks that a 10-byte READ or WRITE addresses. A command block too
// short, a range past the disk's end, or data moving the wrong way is
// refused with its CHECK CONDITION set, and nothing is returned.
struct BlockRange {
  std::uint64_t lba = 0;
  std::uint32_t count = 0;
};
std::optional<BlockRange> AddressedBlocks(const Disk& disk, Command& command, Direction needed);

struct Interface {
  std::string path;  // Windows form
  std::string disk;  // name of the disk behind it; empty: nothing opens
  bool present = true;
};

// Anything a handle can stand for.
class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

class World : public platform::Machine, public std::enable_shared_from_this<World> {
 public:
  // Loads a world file; throws WorldError.
  static std::shared_ptr<World> Load(const std::filesystem::path& world_file);
  // The folder of a world file: beside it and named for it, or the one the
  // world names ("folder"), which must lie inside the file's own folder.
  // Throws WorldError.
  static std::filesystem::path FolderOf(const std::filesystem::path& world_file,
                                        const nlohmann::json& document);
  // A world from a parsed document, keeping its state in `folder`; `origin`
  // names it in error messages. Throws WorldError.
  static std::shared_ptr<World> FromJson(const nlohmann::json& document,
                                         const std::filesystem::path& folder,
                                         const std::string& origin = "world");

  // Extensions of the machine (controllers, outside components) register a
  // set-up for a disk kind, run for every disk of that kind as it is made.
  using DiskKindSetup = std::function<void(Disk&)>;
  static void RegisterDiskKind(const std::string& kind, DiskKindSetup setup);

  ~World() override;

  platform::Kernel& kernel() override;
  platform::SetupApi& setupapi() override;
  platform::DriveC& drive_c() override;
  platform::Loader& loader() override;
  SimVersion& version() override { return *version_; }
  SimClock& clock() override { return *clock_; }
  SimMessagePump& message_pump() override { return *message_pump_; }
  SimEvents& events() override { return *events_; }
  SimAspi& aspi() { return *aspi_; }
  SimVolumes& volumes() override { return *volumes_; }
  SimStandardInput& standard_input() override { return *standard_input_; }
  Desktop& windowing() override { return *desktop_; }
  SimMutexes& mutexes() override { return *mutexes_; }
  SimRegistry& registry() override { return *registry_; }

  // What tests and the world's own components reach.
  std::recursive_mutex& mutex() { return mutex_; }
  const nlohmann::json& config() const { return config_; }
  const std::string& origin() const { return origin_; }
  Faults& faults() { return faults_; }
  Disk* disk(const std::string& name);
  std::vector<std::optional<Interface>>& interfaces() { return interfaces_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path drive_c_folder() const { return folder_ / "drive_c"; }
  std::filesystem::path bus_trace_path() const { return folder_ / "bus-trace.jsonl"; }
  std::filesystem::path call_log_path() const { return folder_ / "calls.jsonl"; }
  bool IsLibraryAbsent(const std::string& file_name) const;
  // For components of the world as it is built: LoadLibraryA of it fails.
  void MarkLibraryAbsent(const std::string& file_name);

  // Devices other than disks that CreateFileA can open (by path, any case).
  void AddDevice(const std::string& path, std::shared_ptr<Device> device);
  std::shared_ptr<Device> FindDevice(const std::string& path);

  // Stand-ins for outside libraries: LoadLibraryA of `file_name` yields them.
  void AddLibrary(const std::string& file_name, std::map<std::string, void*> exports);

  // The handle table.
  platform::Handle NewHandle(std::shared_ptr<KernelObject> object);
  std::shared_ptr<KernelObject> Lookup(platform::Handle handle);
  bool Release(platform::Handle handle);
  std::size_t open_handles();
  // Closes of handles that were not open (closed twice, or never opened).
  std::size_t stray_closes();

  // Appends one record to the bus trace (when the world keeps one). The
  // field of a login request that carries the password is kept as zeros,
  // with its length and everything around it.
  void Trace(const nlohmann::json& record);
  // Sees every record of the bus trace in this process, as the disk received
  // it, login requests in full (for tests of what a program sends).
  void set_trace_listener(std::function<void(const nlohmann::json&)> listener);
  // Appends one record to the call log: the calls that reached volumes and
  // outside components other than SCSI commands (when the world keeps one).
  void LogCall(const nlohmann::json& record);

 private:
  World();
  class SimKernel;
  class SimSetupApi;
  class SimDriveC;
  class SimLoader;

  std::recursive_mutex mutex_;
  nlohmann::json config_;
  std::string origin_;
  std::filesystem::path folder_;
  bool bus_trace_ = true;
  std::function<void(const nlohmann::json&)> trace_listener_;
  bool call_log_ = true;
  Faults faults_;
  std::map<std::string, std::shared_ptr<Disk>> disks_;
  std::vector<std::optional<Interface>> interfaces_;
  std::vector<std::string> absent_libraries_;
  std::map<std::string, std::shared_ptr<Device>> devices_;
  std::map<platform::Handle, std::shared_ptr<KernelObject>> handles_;
  std::size_t stray_closes_ = 0;
  platform::Handle next_handle_ = 0x40;
  std::unique_ptr<SimKernel> kernel_;
  std::unique_ptr<SimSetupApi> setupapi_;
  std::unique_ptr<SimDriveC> drive_c_;
  std::unique_ptr<SimLoader> loader_;
  std::unique_ptr<SimVolumes> volumes_;
  std::unique_ptr<SimStandardInput> standard_input_;
  std::unique_ptr<SimVersion> version_;
  std::unique_ptr<SimClock> clock_;
  std::unique_ptr<SimMessagePump> message_pump_;
  std::unique_ptr<SimEvents> events_;
  std::unique_ptr<SimMutexes> mutexes_;
  std::unique_ptr<SimRegistry> registry_;
  std::unique_ptr<Desktop> desktop_;  // after what its control thread reaches
  std::unique_ptr<SimAspi> aspi_;     // last: its thread reaches all of the above
};

// Loads a world file and makes it the process's machine.
std::shared_ptr<World> Install(const std::filesystem::path& world_file);

}  // namespace sim
