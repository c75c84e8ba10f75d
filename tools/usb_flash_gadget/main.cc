// usb-flash-gadget: serves one flash disk of a simulated world as a real USB
// mass-storage device through the kernel's USB gadget stack (a configfs
// gadget with one FunctionFS function, Bulk-Only Transport), so that a host
// on the other side of the controller sees a USB flash disk whose every
// command, vendor ones included, is answered by the simulated controller and
// lands in the world's bus trace.
//
//   usb-flash-gadget --world FILE [--disk NAME] [--udc NAME]
//                    [--configfs DIR] [--mount DIR] [--name NAME]
//
// Run as root. It binds to the first device controller in /sys/class/udc
// unless --udc names one, and stays until SIGINT or SIGTERM, when it unbinds
// and takes the gadget down again. Writing "" to the gadget's UDC file (and
// the controller's name back) unplugs and replugs the disk meanwhile.
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bulk_only.h"
#include "platform/scsi.h"
#include "sim/flash_controller.h"
#include "sim/world.h"

namespace fs = std::filesystem;
using namespace usb_flash_gadget;

namespace {

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

struct Options {
  fs::path world;
  std::string disk;
  std::string udc;
  fs::path configfs = "/sys/kernel/config";
  fs::path mount = "/dev/usb-ffs/lockpad";
  std::string name = "lockpad";
};

bool WriteText(const fs::path& file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PatchLe32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One interface of the mass-storage class (SCSI transparent command set,
// Bulk-Only), a bulk-in endpoint then a bulk-out one, at full and at high
// speed. The endpoint files ep1 and ep2 follow this order.
std::vector<std::uint8_t> Descriptors() {
  std::vector<std::uint8_t> out;
  PutLe32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  PutLe32(out, 0);  // length, patched below
  PutLe32(out, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
  PutLe32(out, 3);  // full-speed descriptors
  PutLe32(out, 3);  // high-speed descriptors
  for (std::uint16_t packet : {std::uint16_t{64}, std::uint16_t{512}}) {
    out.insert(out.end(), {9, USB_DT_INTERFACE, 0, 0, 2, USB_CLASS_MASS_STORAGE, 0x06, 0x50, 1});
    for (std::uint8_t address : {std::uint8_t{1 | USB_DIR_IN}, std::uint8_t{2 | USB_DIR_OUT}}) {
      out.insert(out.end(),
                 {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_BULK});
      PutLe16(out, packet);
      out.push_back(0);  // interval
    }
  }
  PatchLe32(out, 4, static_cast<std::uint32_t>(out.size()));
  return out;
}

std::vector<std::uint8_t> Strings(const std::string& interface_name) {
  std::vector<std::uint8_t> out;
  PutLe32(out, FUNCTIONFS_STRINGS_MAGIC);
  PutLe32(out, 0);
  PutLe32(out, 1);  // strings per language
  PutLe32(out, 1);  // languages
  PutLe16(out, 0x0409);
  out.insert(out.end(), interface_name.begin(), interface_name.end());
  out.push_back(0);
  PatchLe32(out, 4, static_cast<std::uint32_t>(out.size()));
  return out;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The simulated disk behind the gadget and the sense of its last command.
class Target {
 public:
  explicit Target(sim::Disk& disk) : disk_(disk) {}

  std::uint32_t block_size() const { return disk_.block_size(); }

  // Bound to a controller is plugged in: the disk has just got its power, so
  // its controller starts afresh (locked, no failed tries, no lockout), as
  // after any replug.
  void PoweredUp() {
    std::lock_guard lock(mutex_);
    sense_.clear();
    if (disk_.kind() == "flash") sim::FlashController(disk_).Replug();
  }

  // Runs one command through the disk's own pass-through path, as any host
  // program's request would reach it; returns the SCSI status and the bytes
  // moved.
  std::pair<std::uint8_t, std::uint32_t> Run(const CommandBlock& block,
                                             std::vector<std::uint8_t>& data) {
    std::lock_guard lock(mutex_);
    if (block.cdb[0] == platform::scsi::kRequestSense) return RequestSense(block, data);
    struct Record {
      platform::ScsiPassThroughDirect sptd;
      std::uint8_t sense[32];
    } record{};
    record.sptd.Length = sizeof record.sptd;
    record.sptd.CdbLength = block.cdb_length;
    record.sptd.SenseInfoLength = platform::scsi::kFixedSenseSize;
    record.sptd.SenseInfoOffset = offsetof(Record, sense);
    record.sptd.DataIn = block.direction == DataDirection::kIn ? platform::kScsiIoctlDataIn
                         : block.direction == DataDirection::kOut
                             ? platform::kScsiIoctlDataOut
                             : platform::kScsiIoctlDataUnspecified;
    record.sptd.DataTransferLength = static_cast<std::uint32_t>(data.size());
    record.sptd.DataBuffer = data.empty() ? nullptr : data.data();
    record.sptd.TimeOutValue = 30;
    std::memcpy(record.sptd.Cdb, block.cdb.data(), block.cdb_length);
    std::uint32_t returned = 0;
    if (!disk_.IoControl(platform::kIoctlScsiPassThroughDirect, &record, sizeof record, &record,
                         sizeof record, &returned)) {
      // The simulated driver gave up: the host sees an unrecoverable error.
      SetSense(platform::scsi::kSenseMediumError, platform::scsi::kAscUnrecoveredReadError);
      return {platform::kScsiStatusCheckCondition, 0};
    }
    if (record.sptd.ScsiStatus == platform::kScsiStatusCheckCondition &&
        record.sptd.SenseInfoLength > 0) {
      sense_.assign(record.sense, record.sense + record.sptd.SenseInfoLength);
    } else {
      SetSense(0, 0);
    }
    return {record.sptd.ScsiStatus, record.sptd.DataTransferLength};
  }

 private:
  void SetSense(std::uint8_t key, std::uint8_t asc) {
    sense_.assign(platform::scsi::kFixedSenseSize, 0);
    sense_[0] = platform::scsi::kSenseCurrentFixed;
    sense_[2] = key;
    sense_[7] = 10;
    sense_[12] = asc;
  }

  // The sense of the last command that failed, once; then no sense.
  std::pair<std::uint8_t, std::uint32_t> RequestSense(const CommandBlock& block,
                                                      std::vector<std::uint8_t>& data) {
    if (sense_.empty()) SetSense(0, 0);
    std::size_t allocation = block.cdb_length >= 5 ? block.cdb[4] : 0;
    std::size_t n = std::min({sense_.size(), allocation, data.size()});
    std::copy_n(sense_.begin(), n, data.begin());
    SetSense(0, 0);
    return {platform::kScsiStatusGood, static_cast<std::uint32_t>(n)};
  }

  sim::Disk& disk_;
  std::mutex mutex_;
  std::vector<std::uint8_t> sense_;
};

class Gadget {
 public:
  Gadget(const Options& options, Target& target) : options_(options), target_(target) {}
  ~Gadget() { TearDown(); }

  bool SetUp();
  void Serve();

 private:
  fs::path gadget_dir() const { return options_.configfs / "usb_gadget" / options_.name; }
  bool Bind();
  void HandleSetup(const usb_ctrlrequest& setup);
  void ServeBulk();
  bool ServeOneCommand();
  void TearDown();

  const Options& options_;
  Target& target_;
  int ep0_ = -1, in_ = -1, out_ = -1;
  bool mounted_ = false;
  std::atomic<bool> enabled_{false};
  std::mutex enabled_mutex_;
  std::condition_variable enabled_changed_;
};

bool Gadget::SetUp() {
  fs::path g = gadget_dir();
  std::error_code ec;
  fs::create_directories(g / "strings/0x409", ec);
  fs::create_directories(g / "configs/c.1/strings/0x409", ec);
  fs::path function = g / "functions" / ("ffs." + options_.name);
  fs::create_directories(function, ec);
  if (!fs::exists(function)) {
    std::cerr << "usb-flash-gadget: cannot make the gadget in " << g.string()
              << " (is configfs mounted and libcomposite and usb_f_fs loaded?)\n";
    return false;
  }
  // A storage-class device under the Linux Foundation's gadget IDs.
  WriteText(g / "idVendor", "0x1d6b");
  WriteText(g / "idProduct", "0x0104");
  WriteText(g / "bcdUSB", "0x0200");
  WriteText(g / "bcdDevice", "0x0100");
  WriteText(g / "strings/0x409/manufacturer", "Lockpad");
  WriteText(g / "strings/0x409/product", "Simulated flash disk");
  WriteText(g / "strings/0x409/serialnumber", "0000001234");
  WriteText(g / "configs/c.1/strings/0x409/configuration", "Mass storage");
  WriteText(g / "configs/c.1/MaxPower", "100");
  fs::path link = g / "configs/c.1" / ("ffs." + options_.name);
  if (!fs::is_symlink(link)) fs::create_directory_symlink(function, link, ec);

  fs::create_directories(options_.mount, ec);
  if (::mount(options_.name.c_str(), options_.mount.c_str(), "functionfs", 0, nullptr) != 0 &&
      errno != EBUSY) {
    std::cerr << "usb-flash-gadget: cannot mount functionfs on " << options_.mount.string() << ": "
              << std::strerror(errno) << "\n";
    return false;
  }
  mounted_ = true;
  ep0_ = ::open((options_.mount / "ep0").c_str(), O_RDWR);
  if (ep0_ < 0) {
    std::cerr << "usb-flash-gadget: cannot open ep0: " << std::strerror(errno) << "\n";
    return false;
  }
  // The descriptors and strings go first: the endpoint files appear only
  // then, and a gadget bound without them fails to start.
  auto descriptors = Descriptors();
  auto strings = Strings("Lockpad flash disk");
  if (!WriteAll(ep0_, descriptors.data(), descriptors.size()) ||
      !WriteAll(ep0_, strings.data(), strings.size())) {
    std::cerr << "usb-flash-gadget: the function refused its descriptors: " << std::strerror(errno)
              << "\n";
    return false;
  }
  in_ = ::open((options_.mount / "ep1").c_str(), O_RDWR);
  out_ = ::open((options_.mount / "ep2").c_str(), O_RDWR);
  if (in_ < 0 || out_ < 0) {
    std::cerr << "usb-flash-gadget: cannot open the bulk endpoints: " << std::strerror(errno)
              << "\n";
    return false;
  }
  return Bind();
}

bool Gadget::Bind() {
  std::string udc = options_.udc;
  if (udc.empty()) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/class/udc", ec)) {
      udc = entry.path().filename().string();
      break;
    }
  }
  if (udc.empty()) {
    std::cerr << "usb-flash-gadget: no USB device controller (is dummy_hcd or a UDC driver "
                 "loaded?)\n";
    return false;
  }
  if (!WriteText(gadget_dir() / "UDC", udc)) {
    std::cerr << "usb-flash-gadget: cannot bind to " << udc << "\n";
    return false;
  }
  std::cerr << "usb-flash-gadget: bound to " << udc << "\n";
  return true;
}

void Gadget::HandleSetup(const usb_ctrlrequest& setup) {
  bool in = (setup.bRequestType & USB_DIR_IN) != 0;
  bool class_request = (setup.bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS;
  if (class_request && setup.bRequest == kRequestGetMaxLun && in && setup.wLength >= 1) {
    std::uint8_t max_lun = 0;
    (void)::write(ep0_, &max_lun, 1);
    return;
  }
  if (class_request && setup.bRequest == kRequestMassStorageReset && !in && setup.wLength == 0) {
    // Nothing is queued between commands: the next wrapper starts afresh.
    std::uint8_t none = 0;
    (void)::read(ep0_, &none, 0);
    return;
  }
  // Anything else is refused: the opposite transfer stalls the control pipe.
  std::uint8_t none = 0;
  if (in) {
    (void)::read(ep0_, &none, 0);
  } else {
    (void)::write(ep0_, &none, 0);
  }
}

bool Gadget::ServeOneCommand() {
  std::vector<std::uint8_t> wrapper(512);
  ssize_t got = ::read(out_, wrapper.data(), wrapper.size());
  if (got < 0) return false;  // disabled, unbound or interrupted
  wrapper.resize(static_cast<std::size_t>(got));
  auto block = ParseCommandBlock(wrapper);
  if (!block) {
    // Halt both bulk endpoints (the opposite transfer on each); they stay
    // halted until the host's reset recovery clears them.
    std::uint8_t none = 0;
    (void)::read(in_, &none, 0);
    (void)::write(out_, &none, 0);
    return true;
  }
  std::vector<std::uint8_t> data(block->data_length, 0);
  if (PlanCommand(*block, IntentOf(block->command(), target_.block_size())) == Plan::kPhaseError) {
    std::uint8_t none = 0;
    if (block->direction == DataDirection::kIn) (void)::read(in_, &none, 0);
    if (block->direction == DataDirection::kOut) (void)::write(out_, &none, 0);
    auto status = BuildStatus(block->tag, block->data_length, CswStatus::kPhaseError);
    return WriteAll(in_, status.data(), status.size());
  }
  if (block->direction == DataDirection::kOut) {
    std::size_t have = 0;
    while (have < data.size()) {
      ssize_t n = ::read(out_, data.data() + have, data.size() - have);
      if (n <= 0) return false;
      have += static_cast<std::size_t>(n);
    }
  }
  auto [scsi_status, moved] = target_.Run(*block, data);
  if (block->direction == DataDirection::kIn) {
    // The whole length the host asked for, padded; the residue tells the rest.
    std::fill(data.begin() + std::min<std::size_t>(moved, data.size()), data.end(), 0);
    if (!WriteAll(in_, data.data(), data.size())) return false;
  }
  auto status = StatusAfter(*block, scsi_status, moved);
  return WriteAll(in_, status.data(), status.size());
}

void Gadget::ServeBulk() {
  while (!g_stop) {
    {
      std::unique_lock lock(enabled_mutex_);
      enabled_changed_.wait(lock, [&] { return enabled_.load() || g_stop.load(); });
    }
    if (g_stop) break;
    if (!ServeOneCommand() && enabled_) {
      // A failed transfer while still enabled: the host reset the pipe.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

void Gadget::Serve() {
  std::thread bulk([this] { ServeBulk(); });
  while (!g_stop) {
    pollfd p{ep0_, POLLIN, 0};
    int ready = ::poll(&p, 1, 200);
    if (ready <= 0) continue;
    usb_functionfs_event events[4];
    ssize_t got = ::read(ep0_, events, sizeof events);
    if (got <= 0) continue;
    for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof events[0]; ++i) {
      switch (events[i].type) {
        case FUNCTIONFS_ENABLE: {
          std::lock_guard lock(enabled_mutex_);
          enabled_ = true;
          enabled_changed_.notify_all();
          break;
        }
        case FUNCTIONFS_DISABLE:
        case FUNCTIONFS_UNBIND: {
          std::lock_guard lock(enabled_mutex_);
          enabled_ = false;
          break;
        }
        case FUNCTIONFS_BIND:
          target_.PoweredUp();
          break;
        case FUNCTIONFS_SETUP:
          HandleSetup(events[i].u.setup);
          break;
        default:  // SUSPEND and RESUME change nothing here
          break;
      }
    }
  }
  {
    std::lock_guard lock(enabled_mutex_);
    enabled_changed_.notify_all();
  }
  // Unbinding ends the bulk thread's pending transfer.
  WriteText(gadget_dir() / "UDC", "\n");
  bulk.join();
}

void Gadget::TearDown() {
  WriteText(gadget_dir() / "UDC", "\n");
  for (int* fd : {&in_, &out_, &ep0_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (mounted_) ::umount(options_.mount.c_str());
  mounted_ = false;
  fs::path g = gadget_dir();
  std::error_code ec;
  // configfs takes its tree down in the reverse order it was made, one rmdir
  // at a time.
  fs::remove(g / "configs/c.1" / ("ffs." + options_.name), ec);
  fs::remove(g / "configs/c.1/strings/0x409", ec);
  fs::remove(g / "configs/c.1", ec);
  fs::remove(g / "functions" / ("ffs." + options_.name), ec);
  fs::remove(g / "strings/0x409", ec);
  fs::remove(g, ec);
}

const char kUsage[] =
    "usage: usb-flash-gadget --world FILE [--disk NAME] [--udc NAME] [--configfs DIR]\n"
    "                        [--mount DIR] [--name NAME]\n";

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << kUsage;
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--world") {
      options.world = value();
    } else if (arg == "--disk") {
      options.disk = value();
    } else if (arg == "--udc") {
      options.udc = value();
    } else if (arg == "--configfs") {
      options.configfs = value();
    } else if (arg == "--mount") {
      options.mount = value();
    } else if (arg == "--name") {
      options.name = value();
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (options.world.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  std::shared_ptr<sim::World> world;
  try {
    world = sim::World::Load(options.world);
  } catch (const std::exception& e) {
    std::cerr << "usb-flash-gadget: " << e.what() << "\n";
    return 2;
  }
  sim::Disk* disk = nullptr;
  if (!options.disk.empty()) {
    disk = world->disk(options.disk);
  } else {
    for (const auto& interface : world->interfaces()) {
      if (!interface || interface->disk.empty()) continue;
      sim::Disk* candidate = world->disk(interface->disk);
      if (candidate != nullptr && candidate->kind() == "flash") {
        disk = candidate;
        break;
      }
    }
  }
  if (disk == nullptr) {
    std::cerr << "usb-flash-gadget: the world has no flash disk"
              << (options.disk.empty() ? "" : " named " + options.disk) << "\n";
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  Target target(*disk);
  Gadget gadget(options, target);
  if (!gadget.SetUp()) return 1;
  std::cerr << "usb-flash-gadget: serving disk \"" << disk->name() << "\" (" << disk->vendor()
            << " " << disk->product() << " " << disk->revision() << ")\n";
  gadget.Serve();
  return 0;
}
