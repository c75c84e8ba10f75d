// The monitor's parts of the real Linux machine: kernel uevents, the lock in
// the private runtime folder, and the companion "Drive Panel" as a datagram
// socket there; then the monitor itself on a Linux machine whose sysfs is a
// folder of the test, with the real netlink subscription and signals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/panel_socket.h"
#include "common/panel_wire.h"
#include "linux/linux_machine.h"
#include "linux/runtime_folder.h"
#include "linux/sysfs_tree.h"
#include "linux/uevent.h"
#include "platform/window_calls.h"
#include "plugmon/monitor.h"

extern char** environ;

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

std::string Message(std::initializer_list<std::string_view> parts) {
  std::string message;
  for (std::string_view part : parts) {
    message += part;
    message += '\0';
  }
  return message;
}

// --- Uevents ------------------------------------------------------------------

TEST(UeventTest, CapturedMessages) {
  struct Case {
    const char* what;
    std::string message;
    bool disks_changed;
  };
  const Case cases[] = {
      {"a loop device gets its file (captured)",
       Message({"change@/devices/virtual/block/loop0", "ACTION=change",
                "DEVPATH=/devices/virtual/block/loop0", "SUBSYSTEM=block", "MAJOR=7", "MINOR=0",
                "DEVNAME=loop0", "DEVTYPE=disk", "DISKSEQ=11", "SEQNUM=848"}),
       true},
      {"a USB disk arrives",
       Message({"add@/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/"
                "6:0:0:0/block/sdb",
                "ACTION=add",
                "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/"
                "6:0:0:0/block/sdb",
                "SUBSYSTEM=block", "MAJOR=8", "MINOR=16", "DEVNAME=sdb", "DEVTYPE=disk",
                "DISKSEQ=25", "SEQNUM=4321"}),
       true},
      {"it goes",
       Message({"remove@/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/"
                "6:0:0:0/block/sdb",
                "ACTION=remove", "SUBSYSTEM=block", "DEVNAME=sdb", "DEVTYPE=disk", "SEQNUM=4400"}),
       true},
      {"its partition",
       Message({"add@/devices/.../block/sdb/sdb1", "ACTION=add", "SUBSYSTEM=block", "DEVNAME=sdb1",
                "DEVTYPE=partition", "PARTN=1", "SEQNUM=4322"}),
       false},
      {"the USB device under it",
       Message({"bind@/devices/pci0000:00/0000:00:14.0/usb1/1-2", "ACTION=bind", "SUBSYSTEM=usb",
                "DEVNAME=bus/usb/001/005", "DEVTYPE=usb_device", "SEQNUM=4300"}),
       false},
      {"its SCSI device",
       Message({"add@/devices/.../host6/target6:0:0/6:0:0:0", "ACTION=add", "SUBSYSTEM=scsi",
                "DEVTYPE=scsi_device", "SEQNUM=4310"}),
       false},
      {"a disk moves",
       Message({"move@/devices/virtual/block/dm-0", "ACTION=move", "SUBSYSTEM=block",
                "DEVTYPE=disk", "SEQNUM=9"}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto event = platform::uevent::Parse(c.message);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(platform::uevent::ChangesDisks(*event), c.disks_changed);
  }

  auto loop = platform::uevent::Parse(cases[0].message);
  EXPECT_EQ(loop->action, "change");
  EXPECT_EQ(loop->devpath, "/devices/virtual/block/loop0");
  EXPECT_EQ(loop->subsystem, "block");
  EXPECT_EQ(loop->devtype, "disk");
  EXPECT_EQ(loop->devname, "loop0");
}

TEST(UeventTest, WhatIsNotAKernelUeventIsRefused) {
  // udev's re-broadcast: a magic word and a binary head, no "action@path".
  std::string libudev("libudev\0\xfe\xed\xca\xfe\x28\x00\x00\x00", 16);
  for (const std::string& message :
       {libudev, std::string(), std::string("@/devices", 9), std::string("add@", 4),
        Message({"ACTION=add", "SUBSYSTEM=block"})}) {
    EXPECT_FALSE(platform::uevent::Parse(message).has_value());
  }
}

// --- The private runtime folder -----------------------------------------------

class RuntimeFolderTest : public ::testing::Test {
 protected:
  fs::path base() const { return base_.path(); }
  fs::path folder() const { return base() / "lockpad"; }

  lockpad_test::TempFolder base_;  // mode 0700, like $XDG_RUNTIME_DIR
};

class MutexTest : public RuntimeFolderTest {
 protected:
  platform::LinuxMutexes mutexes_{base()};
};

TEST_F(MutexTest, AMutexIsALockOnAFileOfTheRuntimeFolder) {
  EXPECT_EQ(mutexes_.OpenMutexA(platform::kMutexAllAccess, false, "7150usb"), 0);
  EXPECT_EQ(mutexes_.GetLastError(), platform::kErrorFileNotFound);

  platform::Handle first = mutexes_.CreateMutexA(nullptr, false, "7150usb");
  ASSERT_NE(first, 0);
  EXPECT_EQ(mutexes_.GetLastError(), platform::kErrorSuccess);
  struct stat st {};
  ASSERT_EQ(::lstat((folder() / "7150usb.mutex").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(::lstat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  platform::Handle second = mutexes_.CreateMutexA(nullptr, false, "7150usb");
  ASSERT_NE(second, 0);
  EXPECT_EQ(mutexes_.GetLastError(), platform::kErrorAlreadyExists);
  platform::Handle opened = mutexes_.OpenMutexA(platform::kMutexAllAccess, false, "7150usb");
  EXPECT_NE(opened, 0);
  // Another name is another mutex.
  EXPECT_EQ(mutexes_.OpenMutexA(platform::kMutexAllAccess, false, "7150USB"), 0);

  EXPECT_TRUE(mutexes_.Close(second));
  EXPECT_TRUE(mutexes_.Close(opened));
  EXPECT_NE(mutexes_.OpenMutexA(platform::kMutexAllAccess, false, "7150usb"), 0);
  EXPECT_TRUE(mutexes_.Close(first));
  EXPECT_FALSE(mutexes_.Close(first));
  EXPECT_EQ(mutexes_.OpenMutexA(platform::kMutexAllAccess, false, "7150usb"), 0);
}

TEST_F(MutexTest, NamesThatCannotBeFilesAreRefused) {
  for (const char* name : {"", "a/b", "..", "Global\\a\\b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(mutexes_.CreateMutexA(nullptr, false, name), 0);
    EXPECT_EQ(mutexes_.OpenMutexA(platform::kMutexAllAccess, false, name), 0);
  }
  // The session prefixes name the one mutex of this user.
  platform::Handle global = mutexes_.CreateMutexA(nullptr, false, "Global\\7150usb");
  ASSERT_NE(global, 0);
  EXPECT_NE(mutexes_.OpenMutexA(platform::kMutexAllAccess, false, "7150usb"), 0);
}

TEST_F(MutexTest, WithoutAPrivateFolderThereIsNoNamedMutex) {
  fs::create_directory(base() / "open");
  fs::permissions(base() / "open", fs::perms::all);  // others may write: not ours alone
  platform::LinuxMutexes mutexes(base() / "open");
  EXPECT_EQ(mutexes.CreateMutexA(nullptr, false, "7150usb"), 0);
  EXPECT_FALSE(fs::exists(base() / "open" / "lockpad"));
}

TEST_F(MutexTest, TheMachinesCloseHandleClosesMutexes) {
  platform::LinuxMachine::Places places;
  places.drive_c_base = base();
  platform::LinuxMachine machine(places);
  platform::Handle mutex = machine.mutexes().CreateMutexA(nullptr, false, "7150usb");
  ASSERT_NE(mutex, 0);
  EXPECT_TRUE(machine.kernel().CloseHandle(mutex));
  EXPECT_EQ(machine.mutexes().OpenMutexA(platform::kMutexAllAccess, false, "7150usb"), 0);
  EXPECT_FALSE(machine.kernel().CloseHandle(mutex));
}

// --- The companion --------------------------------------------------------------

// The companion's socket, bound by the test, as the listener binds it.
class Panel {
 public:
  explicit Panel(const fs::path& base) {
    auto folder = platform::PrivateRuntimeFolder(base);
    if (!folder) throw std::runtime_error("no private folder");
    fd_ = platform::unix_dgram::Bind(*folder / plugmon::kPanelTitle);
    if (fd_ < 0) throw std::runtime_error("cannot bind the panel");
    // A guard against a hang, not a measure: a notice comes at once or not.
    timeval patience{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }
  ~Panel() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // The next notice; nothing when none comes (or, with `wait` false, none
  // is there now).
  std::optional<platform::panel_wire::Notice> Receive(bool wait = true) {
    char buffer[512];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, wait ? 0 : MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    return platform::panel_wire::Decode(std::string_view(buffer, static_cast<std::size_t>(n)));
  }

 private:
  int fd_ = -1;
};

class CompanionTest : public RuntimeFolderTest {
 protected:
  platform::LinuxWindowing windowing_{base(), false};
};

TEST_F(CompanionTest, FoundByItsTitleWhileSomeoneListens) {
  EXPECT_EQ(windowing_.FindWindowA(nullptr, plugmon::kPanelTitle), 0);
  Panel panel(base());
  platform::Hwnd companion = windowing_.FindWindowA(nullptr, plugmon::kPanelTitle);
  ASSERT_NE(companion, 0);
  // Only by title: a class, or a title that is no file name, finds nothing.
  EXPECT_EQ(windowing_.FindWindowA("DrivePanel", plugmon::kPanelTitle), 0);
  EXPECT_EQ(windowing_.FindWindowA(nullptr, "../Drive Panel"), 0);

  char letters[] = "EX";
  platform::CopyDataStruct record{0x7150, 2, letters};
  EXPECT_EQ(windowing_.SendMessageA(companion, platform::kWmCopyData, 0x10010,
                                    reinterpret_cast<platform::LParam>(&record)),
            1);
  auto notice = panel.Receive();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->data, "EX");
  EXPECT_EQ(notice->sender, 0x10010u);
  EXPECT_EQ(notice->tag, 0x7150u);
  // Nothing but data goes to another program's window.
  EXPECT_EQ(windowing_.SendMessageA(companion, platform::kWmClose, 0, 0), 0);
  EXPECT_FALSE(panel.Receive(false).has_value());

  panel.Close();
  EXPECT_EQ(windowing_.SendMessageA(companion, platform::kWmCopyData, 0x10010,
                                    reinterpret_cast<platform::LParam>(&record)),
            0);
  EXPECT_EQ(windowing_.FindWindowA(nullptr, plugmon::kPanelTitle), 0);
}

TEST(PanelWireTest, NoticesRoundTripAndMalformedOnesAreRefused) {
  platform::panel_wire::Notice notice{0x0001002A00010010u, 0x7150, std::string("E\0N", 3)};
  std::string datagram = platform::panel_wire::Encode(notice);
  EXPECT_EQ(datagram.size(), platform::panel_wire::kHeadSize + 3);
  auto back = platform::panel_wire::Decode(datagram);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->sender, notice.sender);
  EXPECT_EQ(back->tag, notice.tag);
  EXPECT_EQ(back->data, notice.data);
  EXPECT_FALSE(platform::panel_wire::Decode(datagram.substr(0, datagram.size() - 1)));
  EXPECT_FALSE(platform::panel_wire::Decode(datagram + "x"));
  EXPECT_FALSE(platform::panel_wire::Decode("WMCX" + datagram.substr(4)));
  EXPECT_FALSE(platform::panel_wire::Decode(""));
}

// --- The monitor on Linux --------------------------------------------------------

// A Linux machine of the test's own: sysfs is a folder, the runtime folder a
// private temporary one; uevents and signals are the real ones.
class LinuxMonitorTest : public RuntimeFolderTest {
 protected:
  LinuxMonitorTest() {
    sysfs_.AddScsiDisk({.name = "sda", .vendor = "ATA     \n", .model = "Disk\n", .rev = "1.0\n"});
    sysfs_.AddScsiDisk({.name = "sdb", .rev = "7.79\n", .dev = "8:16"});
    platform::LinuxMachine::Places places;
    places.sysfs_root = sysfs_.root();
    places.dev_root = sysfs_.root() / "dev";
    places.drive_c_base = base();
    previous_ = platform::Install(std::make_shared<platform::LinuxMachine>(places));
  }
  ~LinuxMonitorTest() override {
    if (monitor_.joinable()) Close();
    platform::Install(previous_);
  }

  // Starts the monitor and waits for the "EN" of its start-up scan, which
  // also says that it listens.
  void Start() {
    monitor_ =
        std::thread([this] { exit_code_ = plugmon::MonitorMain(platform::ProgramInstance(), 0); });
    auto notice = panel_.Receive();
    ASSERT_TRUE(notice.has_value());
    ASSERT_EQ(notice->data, "EN");
    main_window_ = platform::FindWindowA(plugmon::kClassName, nullptr);
    EXPECT_EQ(notice->sender, static_cast<std::uint64_t>(main_window_));
  }

  // WM_CLOSE, as another program would send it; the monitor's exit code.
  int Close() {
    platform::PostMessageA(main_window_, platform::kWmClose, 0, 0);
    monitor_.join();
    return exit_code_;
  }

  void PullFlashDisk() { fs::remove(sysfs_.root() / "class" / "block" / "sdb"); }

  lockpad_test::SysfsTree sysfs_;
  Panel panel_{base()};
  std::shared_ptr<platform::Machine> previous_;
  std::thread monitor_;
  int exit_code_ = -1;
  platform::Hwnd main_window_ = 0;
};

// Runs the plugmon program with this runtime folder; its exit status.
int RunProgram(const fs::path& runtime_dir) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string variable = *entry;
    if (variable.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
        variable.rfind("LOCKPAD_SIMULATION=", 0) == 0) {
      continue;
    }
    variables.push_back(variable);
  }
  variables.push_back("XDG_RUNTIME_DIR=" + runtime_dir.string());
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string program = PLUGMON_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  pid_t child;
  if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(LinuxMonitorTest, SecondProgramEndsAtOnceWhileAMonitorHoldsTheLock) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(RunProgram(base()), 0);
  EXPECT_FALSE(panel_.Receive(false).has_value());
  EXPECT_EQ(Close(), 0);
  // The lock went with the monitor.
  EXPECT_EQ(platform::OpenMutexA(platform::kMutexAllAccess, false, plugmon::kMutexName), 0);
}

TEST_F(LinuxMonitorTest, TerminationSignalEndsItWithExitCodeZero) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  monitor_.join();
  EXPECT_EQ(exit_code_, 0);
  EXPECT_EQ(platform::OpenMutexA(platform::kMutexAllAccess, false, plugmon::kMutexName), 0);
  // The signal's own handling is back once no window listens for it.
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// Attaches and detaches a loop device: the kernel announces both as changes
// of a whole disk. False when this machine does not let the test do it.
bool CycleLoopDevice(const fs::path& image) {
  std::string attach = "losetup -f --show '" + image.string() + "' 2>/dev/null";
  FILE* out = ::popen(attach.c_str(), "r");
  if (out == nullptr) return false;
  char device[64] = {};
  bool attached = std::fgets(device, sizeof device, out) != nullptr;
  if (::pclose(out) != 0 || !attached) return false;
  std::string name(device);
  name.erase(name.find_last_not_of("\n") + 1);
  return std::system(("losetup -d '" + name + "'").c_str()) == 0;
}

TEST_F(LinuxMonitorTest, KernelUeventStartsARescan) {
  const fs::path image = base() / "loop.img";
  std::ofstream(image, std::ios::binary) << std::string(1 << 20, '\0');
  if (::geteuid() != 0 || !CycleLoopDevice(image)) {
    GTEST_SKIP() << "attaching a loop device needs root and losetup";
  }
  ASSERT_NO_FATAL_FAILURE(Start());
  // The disk leaves sysfs unheard; a loop device is not a SCSI disk, but
  // its uevent is a configuration event all the same, and the rescan that
  // follows sees that the flash disk has gone. The kernel has queued the
  // uevent before losetup returns, and the monitor takes what the system
  // sent before the WM_CLOSE posted after it.
  PullFlashDisk();
  ASSERT_TRUE(CycleLoopDevice(image));
  EXPECT_EQ(Close(), 0);
  auto notice = panel_.Receive(false);
  ASSERT_TRUE(notice.has_value()) << "no rescan followed the uevent";
  EXPECT_EQ(notice->data, "EX");
  EXPECT_FALSE(panel_.Receive(false).has_value());
}

}  // namespace
