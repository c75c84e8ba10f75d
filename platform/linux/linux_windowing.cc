/*
 * Runs the Linux side of the window table. While a top-level window exists, it listens for kernel
 * uevents on a netlink socket and for ending signals through a self-pipe. TakeSentEvents turns
 * these into a device-change broadcast or the closing of top-level windows. WaitForMessages blocks
 * a thread in poll on its own eventfd, and on those two descriptors when the thread owns a
 * top-level window; Wake ends that wait. Another program's window is a Unix datagram socket named
 * by its title in the private runtime folder, and WM_COPYDATA reaches it encoded as a
 * panel_wire::Notice.
 */
#include "linux/linux_windowing.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "common/panel_socket.h"
#include "common/panel_wire.h"
#include "linux/runtime_folder.h"
#include "linux/uevent.h"
#include "platform/copydata.h"
#include "platform/device_change.h"

namespace platform {
namespace {

constexpr std::uint32_t kKernelUeventGroup = 1;
constexpr int kUeventBuffer = 8192;
constexpr int kNetlinkReceiveBuffer = 1 << 20;  // a burst of uevents while a rescan runs

// The signals that end a session or stop a service reach the message loop
// through a pipe; the handler does nothing else.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
// These are globals because the signal handler can reach nothing else. The pipe is made once and
// then kept: InstallSignalPipe only creates it while the read end is still -1.
int signal_pipe[2] = {-1, -1};
struct sigaction previous_actions[3];

void OnEndingSignal(int) {
  // errno is saved and restored so that the interrupted code sees its own value. A write to a full
  // nonblocking pipe is dropped, since one waiting byte is already enough.
  int saved = errno;
  char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

bool InstallSignalPipe() {
  if (signal_pipe[0] < 0 && ::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a send that waits on a full companion gives up.
  action.sa_flags = 0;
  // previous_actions keeps the earlier handlers so that RemoveSignalPipe can restore them.
  for (int i = 0; i < 3; ++i) ::sigaction(kEndingSignals[i], &action, &previous_actions[i]);
  return true;
}

void RemoveSignalPipe() {
  for (int i = 0; i < 3; ++i) ::sigaction(kEndingSignals[i], &previous_actions[i], nullptr);
}

void Drain(int fd) {
  // Reads until the nonblocking pipe is empty, so several signals count as one.
  char buffer[256];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

int OpenKernelEvents() {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return -1;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kNetlinkReceiveBuffer, sizeof kNetlinkReceiveBuffer);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = kKernelUeventGroup;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads every uevent that waits; true when one of them changed the disks.
bool ReadKernelEvents(int fd) {
  bool changed = false;
  char buffer[kUeventBuffer];
  for (;;) {
    sockaddr_nl sender{};
    iovec part{buffer, sizeof buffer};
    msghdr header{};
    header.msg_name = &sender;
    header.msg_namelen = sizeof sender;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    // The loop ends when nothing is left, returning through the EAGAIN branch below.
    ssize_t n = ::recvmsg(fd, &header, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Events were lost in a burst: whatever they said, look again.
      if (errno == ENOBUFS) {
        changed = true;
        continue;
      }
      return changed;
    }
    // Only the kernel speaks on port 0; anything else is not to be believed.
    if (sender.nl_pid != 0 || (header.msg_flags & MSG_TRUNC)) continue;
    auto event = uevent::Parse(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (event && uevent::ChangesDisks(*event)) changed = true;
  }
}

}  // namespace

LinuxWindowing::LinuxWindowing(std::optional<std::filesystem::path> base, bool listen_to_kernel)
    : WindowTable(false), base_(std::move(base)), listen_to_kernel_(listen_to_kernel) {}

LinuxWindowing::~LinuxWindowing() {
  if (signals_installed_) RemoveSignalPipe();
  if (netlink_fd_ >= 0) ::close(netlink_fd_);
  for (auto& [hwnd, foreign] : foreign_) {
    if (foreign.fd >= 0) ::close(foreign.fd);
  }
  for (auto& [thread, fd] : wake_fds_) {
    if (fd >= 0) ::close(fd);
  }
}

int LinuxWindowing::WakeFd(std::thread::id thread) {
  // try_emplace keeps an existing entry; an entry left at -1 by a failed eventfd is retried on the
  // next call.
  auto [it, added] = wake_fds_.try_emplace(thread, -1);
  if (it->second < 0) it->second = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return it->second;
}

void LinuxWindowing::Wake(std::thread::id thread) {
  int wake = WakeFd(thread);
  if (wake >= 0) {
    std::uint64_t one = 1;
    // Adds 1 to the eventfd counter, which ends that thread's poll; several wakes before it reads
    // collapse into one.
    [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
  }
}

void LinuxWindowing::FirstTopLevelCame() {
  // Listening happens only while a top-level window exists; LastTopLevelWent undoes both.
  if (listen_to_kernel_) netlink_fd_ = OpenKernelEvents();
  signals_installed_ = InstallSignalPipe();
}

void LinuxWindowing::LastTopLevelWent() {
  if (netlink_fd_ >= 0) ::close(netlink_fd_);
  netlink_fd_ = -1;
  if (signals_installed_) RemoveSignalPipe();
  signals_installed_ = false;
}

void LinuxWindowing::BroadcastDeviceChange() {
  SendToTopLevelWindows(kWmDeviceChange, kDbtDevnodesChanged, 0);
}

void LinuxWindowing::TakeSentEvents() {
  int netlink = -1;
  int signals = -1;
  {
    std::lock_guard lock(mutex());
    // Threads without a top-level window leave the signals and uevents alone.
    if (!OwnsTopLevelWindow(std::this_thread::get_id())) return;
    netlink = netlink_fd_;
    // The descriptors are copied under the lock and read after it is released.
    signals = signals_installed_ ? signal_pipe[0] : -1;
  }
  if (signals >= 0) {
    char byte;
    if (::read(signals, &byte, 1) == 1) {
      Drain(signals);
      CloseTopLevelWindows();
    }
  }
  // A burst of uevents (a disk and its partitions) is one change.
  if (netlink >= 0 && ReadKernelEvents(netlink)) BroadcastDeviceChange();
}

bool LinuxWindowing::WaitForMessages(std::unique_lock<std::mutex>& lock, std::thread::id self) {
  pollfd waits[3];
  nfds_t count = 0;
  int wake = WakeFd(self);
  // Without a wake descriptor the thread could never be woken, so it does not wait.
  if (wake < 0) return false;
  waits[count++] = {wake, POLLIN, 0};
  if (OwnsTopLevelWindow(self)) {
    if (netlink_fd_ >= 0) waits[count++] = {netlink_fd_, POLLIN, 0};
    if (signals_installed_) waits[count++] = {signal_pipe[0], POLLIN, 0};
  }
  // The lock is released before poll, so other threads can post and call Wake meanwhile; the
  // function returns with it still released.
  lock.unlock();
  // An interrupted poll returns true like any wake.
  if (::poll(waits, count, -1) < 0 && errno != EINTR) return false;
  if (waits[0].revents & POLLIN) {
    std::uint64_t ignored;
    // Reading resets the eventfd counter, so the next poll blocks again.
    [[maybe_unused]] ssize_t n = ::read(waits[0].fd, &ignored, sizeof ignored);
  }
  return true;
}

std::optional<LResult> LinuxWindowing::SendToOtherProgram(Hwnd window, std::uint32_t message,
                                                          WParam wparam, LParam lparam) {
  int fd = -1;
  {
    std::lock_guard lock(mutex());
    auto it = foreign_.find(window);
    if (it == foreign_.end()) return std::nullopt;
    fd = it->second.fd;
  }
  // A window without a descriptor is handled locally through CallProc.
  if (fd < 0) return CallProc(window, message, wparam, lparam);
  // Only WM_COPYDATA with a record crosses to the other program; any other message returns 0
  // without being sent.
  if (message != kWmCopyData || lparam == 0) return 0;
  const auto* record = reinterpret_cast<const CopyDataStruct*>(lparam);
  panel_wire::Notice notice;
  notice.sender = static_cast<std::uint64_t>(wparam);
  notice.tag = record->dwData;
  if (record->lpData != nullptr) {
    notice.data.assign(static_cast<const char*>(record->lpData), record->cbData);
  }
  // 1 when the datagram was sent, 0 otherwise.
  return unix_dgram::Send(fd, panel_wire::Encode(notice)) ? 1 : 0;
}

// Another program's window: a socket named by its title, while someone
// receives on it.
Hwnd LinuxWindowing::FindOtherProgramsWindow(const char* class_name, const char* window_name) {
  // Only a search by title alone, with no class name, can find another program.
  if (class_name != nullptr || window_name == nullptr) return 0;
  const std::string title = window_name;
  // The title becomes a file name in the folder, so names that are empty, are . or .., or contain
  // a slash are refused.
  if (title.empty() || title == "." || title == ".." || title.find('/') != std::string::npos) {
    return 0;
  }
  auto folder = PrivateRuntimeFolder(base_);
  if (!folder) return 0;
  const auto socket = *folder / title;
  int fd = unix_dgram::Connect(socket);
  // A failed connect means there is no window of that title.
  if (fd < 0) return 0;
  std::lock_guard lock(mutex());
  for (auto& [hwnd, foreign] : foreign_) {
    // A socket found before keeps its handle and gets the new descriptor, so repeated finds return
    // the same Hwnd.
    if (foreign.socket == socket) {
      if (foreign.fd >= 0) ::close(foreign.fd);
      foreign.fd = fd;
      return hwnd;
    }
  }
  Hwnd hwnd = NewHandle();
  foreign_[hwnd] = Foreign{socket, fd};
  return hwnd;
}

}  // namespace platform
