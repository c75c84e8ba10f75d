#include "linux/linux_windowing.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>

#include "common/panel_wire.h"
#include "linux/panel_socket.h"
#include "linux/runtime_folder.h"
#include "linux/uevent.h"
#include "platform/copydata.h"
#include "platform/device_change.h"

namespace platform {
namespace {

constexpr Instance kProgramInstance = 0x00400000;
constexpr std::uint16_t kFirstIconId = 32512;  // IDI_APPLICATION .. IDI_WINLOGO
constexpr std::uint16_t kLastIconId = 32517;
constexpr std::uint16_t kFirstCursorId = 32512;  // IDC_ARROW .. IDC_HELP
constexpr std::uint16_t kLastCursorId = 32651;
constexpr int kStockObjects = 20;
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
constexpr std::uint32_t kWsPopup = 0x80000000;
constexpr std::uint32_t kKernelUeventGroup = 1;
constexpr int kUeventBuffer = 8192;
constexpr int kNetlinkReceiveBuffer = 1 << 20;  // a burst of uevents while a rescan runs

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool SameText(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

LParam MakeSize(int width, int height) {
  return static_cast<LParam>((static_cast<std::uint32_t>(height & 0xFFFF) << 16) |
                             static_cast<std::uint32_t>(width & 0xFFFF));
}

// The signals that end a session or stop a service reach the message loop
// through a pipe; the handler does nothing else.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
int signal_pipe[2] = {-1, -1};
struct sigaction previous_actions[3];

void OnEndingSignal(int) {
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
  for (int i = 0; i < 3; ++i) ::sigaction(kEndingSignals[i], &action, &previous_actions[i]);
  return true;
}

void RemoveSignalPipe() {
  for (int i = 0; i < 3; ++i) ::sigaction(kEndingSignals[i], &previous_actions[i], nullptr);
}

void Drain(int fd) {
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
    : base_(std::move(base)), listen_to_kernel_(listen_to_kernel) {
  for (const char* name : {"LISTBOX", "BUTTON", "EDIT", "STATIC"}) {
    classes_[Lower(name)] = name;
    class_procs_[Lower(name)] = nullptr;
  }
}

LinuxWindowing::~LinuxWindowing() {
  if (signals_installed_) RemoveSignalPipe();
  if (netlink_fd_ >= 0) ::close(netlink_fd_);
  for (auto& [hwnd, foreign] : foreign_) {
    if (foreign.fd >= 0) ::close(foreign.fd);
  }
  for (auto& [thread, queue] : queues_) {
    if (queue.wake_fd >= 0) ::close(queue.wake_fd);
  }
}

Instance LinuxWindowing::ProgramInstance() { return kProgramInstance; }

Atom LinuxWindowing::RegisterClassA(const WndClassA* wnd_class) {
  if (wnd_class == nullptr || wnd_class->lpszClassName == nullptr ||
      wnd_class->lpfnWndProc == nullptr) {
    return 0;
  }
  std::lock_guard lock(mutex_);
  std::string key = Lower(wnd_class->lpszClassName);
  if (classes_.count(key)) return 0;
  classes_[key] = wnd_class->lpszClassName;
  class_procs_[key] = wnd_class->lpfnWndProc;
  return next_atom_++;
}

bool LinuxWindowing::IsTopLevel(const Window& window) const {
  return !(window.style & kWsChild) && !window.destroying;
}

bool LinuxWindowing::OwnsTopLevelWindow(std::thread::id thread) const {
  return std::any_of(windows_.begin(), windows_.end(), [&](const auto& entry) {
    return entry.second.thread == thread && IsTopLevel(entry.second);
  });
}

int LinuxWindowing::WakeFd(std::thread::id thread) {
  Queue& queue = queues_[thread];
  if (queue.wake_fd < 0) queue.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return queue.wake_fd;
}

// With mutex_ held.
void LinuxWindowing::TopLevelCame() {
  if (top_level_windows_++ > 0) return;
  if (listen_to_kernel_) netlink_fd_ = OpenKernelEvents();
  signals_installed_ = InstallSignalPipe();
}

// With mutex_ held.
void LinuxWindowing::TopLevelWent() {
  if (--top_level_windows_ > 0) return;
  if (netlink_fd_ >= 0) ::close(netlink_fd_);
  netlink_fd_ = -1;
  if (signals_installed_) RemoveSignalPipe();
  signals_installed_ = false;
}

Hwnd LinuxWindowing::CreateWindowExA(std::uint32_t ex_style, const char* class_name,
                                     const char* window_name, std::uint32_t style, int x, int y,
                                     int width, int height, Hwnd parent, Menu menu,
                                     Instance instance, void* param) {
  if (class_name == nullptr) return 0;
  const bool child = (style & kWsChild) != 0;
  Hwnd hwnd;
  {
    std::lock_guard lock(mutex_);
    auto found = classes_.find(Lower(class_name));
    if (found == classes_.end()) return 0;
    if (child && (parent == 0 || !windows_.count(parent))) return 0;
    if (x == kCwUseDefault) x = y = 0;
    if (width == kCwUseDefault) {
      width = child ? 0 : kDefaultWidth;
      height = child ? 0 : kDefaultHeight;
    }
    hwnd = next_hwnd_;
    next_hwnd_ += 0x10;
    Window window;
    window.class_name = found->second;
    window.title = window_name ? window_name : "";
    window.style = style;
    window.parent = parent;
    window.rect = {x, y, x + width, y + height};
    window.proc = class_procs_[found->first];
    window.thread = std::this_thread::get_id();
    windows_[hwnd] = window;
    // Listening starts before WM_CREATE, so that nothing that happens while
    // the window sets itself up goes unheard.
    if (!child) TopLevelCame();
  }
  CreateStructA create{param,       instance,   menu,
                       parent,      height,     width,
                       y,           x,          static_cast<std::int32_t>(style),
                       window_name, class_name, ex_style};
  if (CallProc(hwnd, kWmCreate, 0, reinterpret_cast<LParam>(&create)) == -1) {
    Forget(hwnd);  // without WM_DESTROY, as Windows lets such a window go
    return 0;
  }
  {
    std::lock_guard lock(mutex_);
    if (!windows_.count(hwnd)) return 0;
  }
  // A child is sized at once; an overlapped window when it is first shown.
  if (child || (style & kWsPopup)) CallProc(hwnd, kWmSize, 0, MakeSize(width, height));
  return hwnd;
}

bool LinuxWindowing::DestroyWindow(Hwnd hwnd) {
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(hwnd);
    if (it == windows_.end() || it->second.destroying) return false;
    it->second.destroying = true;
  }
  CallProc(hwnd, kWmDestroy, 0, 0);
  std::vector<Hwnd> children;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [other, window] : windows_) {
      if (window.parent == hwnd && (window.style & kWsChild) && !window.destroying) {
        children.push_back(other);
      }
    }
  }
  for (Hwnd child : children) DestroyWindow(child);
  Forget(hwnd);
  return true;
}

void LinuxWindowing::Forget(Hwnd hwnd) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(hwnd);
  if (it == windows_.end()) return;
  const bool top_level = !(it->second.style & kWsChild);
  windows_.erase(it);
  for (auto& [thread, queue] : queues_) {
    std::erase_if(queue.posted, [&](const Msg& msg) { return msg.hwnd == hwnd; });
  }
  if (top_level) TopLevelWent();
}

LResult LinuxWindowing::DefWindowProcA(Hwnd window, std::uint32_t message, WParam, LParam) {
  if (message == kWmClose) DestroyWindow(window);
  return 0;
}

LResult LinuxWindowing::CallProc(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam) {
  WndProc proc = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return 0;
    proc = it->second.proc;
  }
  if (proc == nullptr) return DefWindowProcA(window, message, wparam, lparam);
  return proc(window, message, wparam, lparam);
}

void LinuxWindowing::BroadcastDeviceChange() {
  std::vector<Hwnd> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [hwnd, window] : windows_) {
      if (IsTopLevel(window)) targets.push_back(hwnd);
    }
  }
  for (Hwnd hwnd : targets) CallProc(hwnd, kWmDeviceChange, kDbtDevnodesChanged, 0);
}

void LinuxWindowing::CloseTopLevelWindows() {
  std::vector<Hwnd> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [hwnd, window] : windows_) {
      if (IsTopLevel(window)) targets.push_back(hwnd);
    }
  }
  for (Hwnd hwnd : targets) PostMessageA(hwnd, kWmClose, 0, 0);
}

void LinuxWindowing::TakeSystemEvents() {
  int netlink = -1;
  int signals = -1;
  {
    std::lock_guard lock(mutex_);
    if (!OwnsTopLevelWindow(std::this_thread::get_id())) return;
    netlink = netlink_fd_;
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

int LinuxWindowing::GetMessageA(Msg* msg, Hwnd window, std::uint32_t filter_min,
                                std::uint32_t filter_max) {
  if (msg == nullptr) return -1;
  const auto self = std::this_thread::get_id();
  const bool any_message = filter_min == 0 && filter_max == 0;
  for (;;) {
    // What the system sent runs first, as sent messages do on Windows.
    TakeSystemEvents();
    pollfd waits[3];
    nfds_t count = 0;
    {
      std::lock_guard lock(mutex_);
      Queue& queue = queues_[self];
      auto it = std::find_if(queue.posted.begin(), queue.posted.end(), [&](const Msg& m) {
        return (window == 0 || m.hwnd == window) &&
               (any_message || (m.message >= filter_min && m.message <= filter_max));
      });
      if (it != queue.posted.end()) {
        *msg = *it;
        queue.posted.erase(it);
        return 1;
      }
      if (queue.quit) {
        queue.quit = false;
        *msg = Msg{0, kWmQuit, static_cast<WParam>(queue.quit_code), 0, 0, {}};
        return 0;
      }
      int wake = WakeFd(self);
      if (wake < 0) return -1;
      waits[count++] = {wake, POLLIN, 0};
      if (OwnsTopLevelWindow(self)) {
        if (netlink_fd_ >= 0) waits[count++] = {netlink_fd_, POLLIN, 0};
        if (signals_installed_) waits[count++] = {signal_pipe[0], POLLIN, 0};
      }
    }
    if (::poll(waits, count, -1) < 0 && errno != EINTR) return -1;
    if (waits[0].revents & POLLIN) {
      std::uint64_t ignored;
      [[maybe_unused]] ssize_t n = ::read(waits[0].fd, &ignored, sizeof ignored);
    }
  }
}

bool LinuxWindowing::TranslateMessage(const Msg*) { return false; }

LResult LinuxWindowing::DispatchMessageA(const Msg* msg) {
  if (msg == nullptr || msg->hwnd == 0) return 0;
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void LinuxWindowing::PostQuitMessage(int exit_code) {
  std::lock_guard lock(mutex_);
  const auto self = std::this_thread::get_id();
  Queue& queue = queues_[self];
  queue.quit = true;
  queue.quit_code = exit_code;
  int wake = WakeFd(self);
  if (wake >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
  }
}

bool LinuxWindowing::PostMessageA(Hwnd window, std::uint32_t message, WParam wparam,
                                  LParam lparam) {
  std::lock_guard lock(mutex_);
  std::thread::id target = std::this_thread::get_id();
  if (window != 0) {
    auto it = windows_.find(window);
    if (it == windows_.end()) return false;  // also another program's: it takes only data
    target = it->second.thread;
  }
  queues_[target].posted.push_back(Msg{window, message, wparam, lparam, 0, {}});
  int wake = WakeFd(target);
  if (wake >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
  }
  return true;
}

LResult LinuxWindowing::SendMessageA(Hwnd window, std::uint32_t message, WParam wparam,
                                     LParam lparam) {
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    auto it = foreign_.find(window);
    if (it != foreign_.end()) fd = it->second.fd;
  }
  if (fd < 0) return CallProc(window, message, wparam, lparam);
  if (message != kWmCopyData || lparam == 0) return 0;
  const auto* record = reinterpret_cast<const CopyDataStruct*>(lparam);
  panel_wire::Notice notice;
  notice.sender = static_cast<std::uint64_t>(wparam);
  notice.tag = record->dwData;
  if (record->lpData != nullptr) {
    notice.data.assign(static_cast<const char*>(record->lpData), record->cbData);
  }
  return unix_dgram::Send(fd, panel_wire::Encode(notice)) ? 1 : 0;
}

Hwnd LinuxWindowing::FindWindowA(const char* class_name, const char* window_name) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& [hwnd, window] : windows_) {
      if (!IsTopLevel(window)) continue;
      if (class_name != nullptr && !SameText(class_name, window.class_name)) continue;
      if (window_name != nullptr && !SameText(window_name, window.title)) continue;
      return hwnd;
    }
  }
  // Another program's window: a socket named by its title, while someone
  // receives on it.
  if (class_name != nullptr || window_name == nullptr) return 0;
  const std::string title = window_name;
  if (title.empty() || title == "." || title == ".." || title.find('/') != std::string::npos) {
    return 0;
  }
  auto folder = PrivateRuntimeFolder(base_);
  if (!folder) return 0;
  const auto socket = *folder / title;
  int fd = unix_dgram::Connect(socket);
  if (fd < 0) return 0;
  std::lock_guard lock(mutex_);
  for (auto& [hwnd, foreign] : foreign_) {
    if (foreign.socket == socket) {
      if (foreign.fd >= 0) ::close(foreign.fd);
      foreign.fd = fd;
      return hwnd;
    }
  }
  Hwnd hwnd = next_hwnd_;
  next_hwnd_ += 0x10;
  foreign_[hwnd] = Foreign{socket, fd};
  return hwnd;
}

bool LinuxWindowing::GetClientRect(Hwnd window, Rect* rect) {
  if (rect == nullptr) return false;
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  const Rect& r = it->second.rect;
  *rect = {0, 0, r.right - r.left, r.bottom - r.top};
  return true;
}

bool LinuxWindowing::MoveWindow(Hwnd window, int x, int y, int width, int height, bool) {
  bool resized;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return false;
    Rect& r = it->second.rect;
    resized = r.right - r.left != width || r.bottom - r.top != height;
    r = {x, y, x + width, y + height};
  }
  if (resized) CallProc(window, kWmSize, 0, MakeSize(width, height));
  return true;
}

Icon LinuxWindowing::LoadIconA(Instance instance, const char* name) {
  auto id = reinterpret_cast<std::uintptr_t>(name);
  if (instance != 0 || id < kFirstIconId || id > kLastIconId) return 0;
  return static_cast<Icon>(0x00010000 + 2 * (id - kFirstIconId) + 3);
}

Cursor LinuxWindowing::LoadCursorA(Instance instance, const char* name) {
  auto id = reinterpret_cast<std::uintptr_t>(name);
  if (instance != 0 || id < kFirstCursorId || id > kLastCursorId) return 0;
  return static_cast<Cursor>(0x00010100 + 2 * (id - kFirstCursorId) + 1);
}

GdiObject LinuxWindowing::GetStockObject(int object) {
  if (object < 0 || object >= kStockObjects) return 0;
  return static_cast<GdiObject>(0x01900010 + 4 * object);
}

}  // namespace platform
