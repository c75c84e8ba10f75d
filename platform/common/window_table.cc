/*
 * Keeps a table of window classes, windows and per-thread posted-message queues for one process,
 * guarded by a single mutex, and answers the Win32 window calls against it. Classes are keyed by
 * their lowercased name. Windows are keyed by handles from a counter, and each window records the
 * thread that created it; messages posted to a window go to that thread's queue, which GetMessageA
 * drains. CallProc runs each window procedure with the mutex released, so a procedure may call
 * back into the table, and callers look the window up again afterwards. A count of top-level
 * windows calls FirstTopLevelCame on going from 0 to 1 and LastTopLevelWent on going from 1 to 0.
 */
#include "platform/window_table.h"

#include <algorithm>
#include <cctype>

#include "platform/text.h"

namespace platform {
namespace {

// The image base that Windows gives a program's module.
constexpr Instance kProgramInstance = 0x00400000;
constexpr std::uint16_t kFirstIconId = 32512;  // IDI_APPLICATION .. IDI_WINLOGO
constexpr std::uint16_t kLastIconId = 32517;
constexpr std::uint16_t kFirstCursorId = 32512;  // IDC_ARROW .. IDC_HELP
constexpr std::uint16_t kLastCursorId = 32651;
constexpr int kStockObjects = 20;  // WHITE_BRUSH .. DC_PEN
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
constexpr std::uint32_t kWsPopup = 0x80000000;

// Class keys are case-folded, so "Button" and "BUTTON" name one class.
std::string Lower(std::string_view text) { return FoldLower(std::string(text)); }

bool SameText(std::string_view a, std::string_view b) { return EqualIgnoringCase(a, b); }

// Packs WM_SIZE's lParam with the width in the low 16 bits and the height in the high 16 bits; 640
// by 480 gives 0x01E00280.
LParam MakeSize(int width, int height) {
  return static_cast<LParam>((static_cast<std::uint32_t>(height & 0xFFFF) << 16) |
                             static_cast<std::uint32_t>(width & 0xFFFF));
}

}  // namespace

// The four system classes get only a name. They are not added to class_order_, so
// registered_classes never lists them, and RegisterClassA fails for their names.
WindowTable::WindowTable(bool keep_history) : keep_history_(keep_history) {
  // The system's own classes, ready before any program runs.
  for (const char* name : {"LISTBOX", "BUTTON", "EDIT", "STATIC"}) {
    classes_[Lower(name)].name = name;
  }
}

// As defined here, this refuses nothing; RegisterClassA, CreateWindowExA and FindWindowA ask it
// first, passing the call's name and a string.
bool WindowTable::Refuses(std::string_view, std::string_view) { return false; }

// Reports no idle event, so GetMessageA goes straight to waiting.
bool WindowTable::TakeIdleEvent(std::unique_lock<std::mutex>&) { return false; }

// The other-program hooks answer "not found" or nullopt, which makes FindWindowA, SendMessageA and
// PostMessageA use this table.
Hwnd WindowTable::FindOtherProgramsWindow(const char*, const char*) { return 0; }

std::optional<LResult> WindowTable::SendToOtherProgram(Hwnd, std::uint32_t, WParam, LParam) {
  return std::nullopt;
}

std::optional<bool> WindowTable::PostToOtherProgram(Hwnd, std::uint32_t, WParam, LParam) {
  return std::nullopt;
}

// Each call returns the counter and advances it by 0x10. It runs under mutex_ inside
// CreateWindowExA.
Hwnd WindowTable::NewHandle() {
  Hwnd hwnd = next_hwnd_;
  next_hwnd_ += 0x10;
  return hwnd;
}

// A window being destroyed stops counting as top-level at once, so enumeration and FindWindowA
// skip it while WM_DESTROY runs.
bool WindowTable::IsTopLevel(const Window& window) {
  return !(window.style & kWsChild) && !window.destroying;
}

// Takes no lock, so it is meant for callers already holding mutex_, as GetMessageA does.
bool WindowTable::OwnsTopLevelWindow(std::thread::id thread) const {
  return std::any_of(windows_.begin(), windows_.end(), [&](const auto& entry) {
    return entry.second.thread == thread && IsTopLevel(entry.second);
  });
}

// Takes no lock of its own.
bool WindowTable::Exists(Hwnd window) const { return windows_.count(window) != 0; }

// Returns a snapshot, so callers can run window procedures without holding the lock.
std::vector<Hwnd> WindowTable::TopLevelWindows() const {
  std::lock_guard lock(mutex_);
  std::vector<Hwnd> list;
  for (const auto& [hwnd, window] : windows_) {
    if (IsTopLevel(window)) list.push_back(hwnd);
  }
  return list;
}

Instance WindowTable::ProgramInstance() { return kProgramInstance; }

// Returns 0 for a null record, a null name or a null procedure, for a refusal, or for a name
// already present in any case. Atoms come from next_atom_ in registration order.
Atom WindowTable::RegisterClassA(const WndClassA* wnd_class) {
  if (wnd_class == nullptr || wnd_class->lpszClassName == nullptr ||
      wnd_class->lpfnWndProc == nullptr) {
    return 0;
  }
  if (Refuses("RegisterClassA", wnd_class->lpszClassName)) return 0;
  std::lock_guard lock(mutex_);
  std::string key = Lower(wnd_class->lpszClassName);
  if (classes_.count(key)) return 0;  // the class exists
  Class& entry = classes_[key];
  entry.record = *wnd_class;
  entry.name = wnd_class->lpszClassName;
  entry.menu_name = wnd_class->lpszMenuName ? wnd_class->lpszMenuName : "";
  // The record keeps the table's copies, not the caller's strings.
  entry.record.lpszClassName = entry.name.c_str();
  entry.record.lpszMenuName = wnd_class->lpszMenuName ? entry.menu_name.c_str() : nullptr;
  // class_order_ keeps registration order for registered_classes.
  class_order_.push_back(key);
  return next_atom_++;
}

Hwnd WindowTable::CreateWindowExA(std::uint32_t ex_style, const char* class_name,
                                  const char* window_name, std::uint32_t style, int x, int y,
                                  int width, int height, Hwnd parent, Menu menu, Instance instance,
                                  void* param) {
  if (class_name == nullptr) return 0;
  if (Refuses("CreateWindowExA", class_name)) return 0;
  const bool child = (style & kWsChild) != 0;
  Hwnd hwnd;
  {
    std::lock_guard lock(mutex_);
    auto found = classes_.find(Lower(class_name));
    if (found == classes_.end()) return 0;
    // A child needs a parent that still exists; a top-level window's parent is stored unchecked.
    if (child && (parent == 0 || !windows_.count(parent))) return 0;
    // When x is kCwUseDefault, the window goes to the origin and y is ignored.
    if (x == kCwUseDefault) x = y = 0;
    // Only width is tested, and height is replaced with it. A top-level window created with both
    // set to kCwUseDefault gets the rect {0, 0, 640, 480}.
    if (width == kCwUseDefault) {
      // A child has no default size.
      width = child ? 0 : kDefaultWidth;
      height = child ? 0 : kDefaultHeight;
    }
    hwnd = NewHandle();
    Window window;
    window.class_name = found->second.name;
    window.title = window_name ? window_name : "";
    window.style = style;
    window.parent = parent;
    window.rect = {x, y, x + width, y + height};
    window.proc = found->second.record.lpfnWndProc;
    window.thread = std::this_thread::get_id();
    windows_[hwnd] = window;
    if (keep_history_) {
      history_.push_back({hwnd, window.class_name, window.title, style, parent, window.rect, true});
    }
    // The machine starts listening before WM_CREATE, so that nothing that
    // happens while the window sets itself up goes unheard.
    if (!child && top_level_windows_++ == 0) FirstTopLevelCame();
  }
  // The fields follow CREATESTRUCTA's layout, which lists CreateWindowExA's arguments in reverse
  // order.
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
    // The procedure may have destroyed the window during WM_CREATE; the caller then gets 0.
    if (!windows_.count(hwnd)) return 0;
  }
  // A child is sized at once; an overlapped window when it is first shown.
  if (child || (style & kWsPopup)) CallProc(hwnd, kWmSize, 0, MakeSize(width, height));
  return hwnd;
}

// The destroying flag is set before WM_DESTROY, so a nested DestroyWindow on the same window, from
// WM_DESTROY or from WM_CLOSE through DefWindowProcA, returns false. Children are collected after
// the parent's WM_DESTROY, so any created during it are included; each is destroyed recursively
// before the parent is forgotten.
bool WindowTable::DestroyWindow(Hwnd hwnd) {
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

// Erases the window, marks its history entries dead, and drops its posted messages from every
// thread's queue. The top-level test uses the style alone, as CreateWindowExA's count does, so the
// increments and decrements balance.
void WindowTable::Forget(Hwnd hwnd) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(hwnd);
  if (it == windows_.end()) return;
  const bool top_level = !(it->second.style & kWsChild);
  windows_.erase(it);
  for (auto& info : history_) {
    if (info.hwnd == hwnd) info.alive = false;
  }
  for (auto& [thread, queue] : queues_) {
    std::erase_if(queue.posted, [&](const Msg& msg) { return msg.hwnd == hwnd; });
  }
  if (top_level && --top_level_windows_ == 0) LastTopLevelWent();
}

// Acts only on WM_CLOSE; every other message answers 0.
LResult WindowTable::DefWindowProcA(Hwnd window, std::uint32_t message, WParam, LParam) {
  if (message == kWmClose) DestroyWindow(window);
  return 0;
}

// An unknown window answers 0. The procedure is copied under the lock and called without it,
// because std::mutex is not recursive and procedures call back in. A null procedure falls back to
// DefWindowProcA.
LResult WindowTable::CallProc(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam) {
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

// answered may be empty; when set, it receives each window's result in snapshot order.
void WindowTable::SendToTopLevelWindows(std::uint32_t message, WParam wparam, LParam lparam,
                                        const std::function<void(Hwnd, LResult)>& answered) {
  for (Hwnd hwnd : TopLevelWindows()) {
    {
      std::lock_guard lock(mutex_);
      if (!windows_.count(hwnd)) continue;  // gone while an earlier one answered
    }
    LResult answer = CallProc(hwnd, message, wparam, lparam);
    if (answered) answered(hwnd, answer);
  }
}

void WindowTable::CloseTopLevelWindows() {
  // The close is posted, not sent, so each window closes when its own thread pumps its queue.
  for (Hwnd hwnd : TopLevelWindows()) PostMessageA(hwnd, kWmClose, 0, 0);
}

// Keeps each window's position and sets its size. MoveWindow sends WM_SIZE only to windows whose
// size actually changes.
void WindowTable::ResizeTopLevelWindows(int width, int height) {
  std::vector<std::pair<Hwnd, Rect>> top_level;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [hwnd, window] : windows_) {
      if (IsTopLevel(window)) top_level.emplace_back(hwnd, window.rect);
    }
  }
  for (const auto& [hwnd, rect] : top_level) {
    MoveWindow(hwnd, rect.left, rect.top, width, height, true);
  }
}

// Returns 1 for a message, 0 for WM_QUIT, and -1 for a null msg or a failed wait. A filter of 0, 0
// accepts every message.
int WindowTable::GetMessageA(Msg* msg, Hwnd window, std::uint32_t filter_min,
                             std::uint32_t filter_max) {
  if (msg == nullptr) return -1;
  const auto self = std::this_thread::get_id();
  const bool any_message = filter_min == 0 && filter_max == 0;
  for (;;) {
    TakeSentEvents();
    std::unique_lock lock(mutex_);
    // A thread's queue is created on its first use.
    Queue& queue = queues_[self];
    auto it = std::find_if(queue.posted.begin(), queue.posted.end(), [&](const Msg& m) {
      return (window == 0 || m.hwnd == window) &&
             (any_message || (m.message >= filter_min && m.message <= filter_max));
    });
    if (it != queue.posted.end()) {
      *msg = *it;
      queue.posted.erase(it);
      // A WM_QUIT that someone posted ends the loop as PostQuitMessage does.
      return msg->message == kWmQuit ? 0 : 1;
    }
    // A pending quit is delivered only when no posted message matches the filter, and it ignores
    // the filter itself.
    if (queue.quit) {
      queue.quit = false;
      *msg = Msg{0, kWmQuit, static_cast<WParam>(queue.quit_code), 0, 0, {}};
      return 0;
    }
    // Nothing posted: the machine's turn, and GetMessageA goes on waiting.
    if (OwnsTopLevelWindow(self) && TakeIdleEvent(lock)) continue;
    // TakeSentEvents runs again on each pass, after the wait.
    if (!WaitForMessages(lock, self)) return -1;
  }
}

bool WindowTable::TranslateMessage(const Msg*) { return false; }  // no keyboard

LResult WindowTable::DispatchMessageA(const Msg* msg) {
  // Messages posted with window 0 are not dispatched; they answer 0.
  if (msg == nullptr || msg->hwnd == 0) return 0;
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// The quit is a flag, not a queued message. Calling this again before GetMessageA sees it only
// replaces the exit code.
void WindowTable::PostQuitMessage(int exit_code) {
  std::lock_guard lock(mutex_);
  const auto self = std::this_thread::get_id();
  Queue& queue = queues_[self];
  queue.quit = true;
  queue.quit_code = exit_code;
  Wake(self);
}

bool WindowTable::PostMessageA(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam) {
  if (auto taken = PostToOtherProgram(window, message, wparam, lparam)) return *taken;
  std::lock_guard lock(mutex_);
  std::thread::id target = std::this_thread::get_id();
  // Window 0 posts to the calling thread's own queue; an unknown window fails.
  if (window != 0) {
    auto it = windows_.find(window);
    if (it == windows_.end()) return false;
    target = it->second.thread;
  }
  queues_[target].posted.push_back(Msg{window, message, wparam, lparam, 0, {}});
  Wake(target);
  return true;
}

LResult WindowTable::SendMessageA(Hwnd window, std::uint32_t message, WParam wparam,
                                  LParam lparam) {
  if (auto answer = SendToOtherProgram(window, message, wparam, lparam)) return *answer;
  // The procedure runs on the calling thread, even when another thread created the window.
  return CallProc(window, message, wparam, lparam);
}

// A null class name or null title matches any. Comparisons ignore case. The first top-level match
// in the table's iteration order wins. Other programs are asked only when nothing local matches.
Hwnd WindowTable::FindWindowA(const char* class_name, const char* window_name) {
  if (Refuses("FindWindowA", window_name ? window_name : "")) return 0;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [hwnd, window] : windows_) {
      if (!IsTopLevel(window)) continue;
      if (class_name != nullptr && !SameText(class_name, window.class_name)) continue;
      if (window_name != nullptr && !SameText(window_name, window.title)) continue;
      return hwnd;
    }
  }
  return FindOtherProgramsWindow(class_name, window_name);
}

bool WindowTable::GetClientRect(Hwnd window, Rect* rect) {
  if (rect == nullptr) return false;
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  const Rect& r = it->second.rect;
  *rect = {0, 0, r.right - r.left, r.bottom - r.top};  // no frame: the window is all client
  return true;
}

// The repaint flag is ignored. The history entry takes the new rect even when the size is
// unchanged.
bool WindowTable::MoveWindow(Hwnd window, int x, int y, int width, int height, bool) {
  bool resized;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return false;
    Rect& r = it->second.rect;
    resized = r.right - r.left != width || r.bottom - r.top != height;
    r = {x, y, x + width, y + height};
    for (auto& info : history_) {
      if (info.hwnd == window) info.rect = r;
    }
  }
  if (resized) CallProc(window, kWmSize, 0, MakeSize(width, height));
  return true;
}

Icon WindowTable::LoadIconA(Instance instance, const char* name) {
  // The id is the integer form of the name pointer. Only instance 0 with an id in range gives a
  // handle, and each id gets a distinct odd one: the first id gives 0x00010003.
  auto id = reinterpret_cast<std::uintptr_t>(name);
  if (instance != 0 || id < kFirstIconId || id > kLastIconId) return 0;
  return static_cast<Icon>(0x00010000 + 2 * (id - kFirstIconId) + 3);
}

Cursor WindowTable::LoadCursorA(Instance instance, const char* name) {
  // Same scheme as LoadIconA, offset by 0x100: the first id gives 0x00010101, and the last gives
  // 0x00010217.
  auto id = reinterpret_cast<std::uintptr_t>(name);
  if (instance != 0 || id < kFirstCursorId || id > kLastCursorId) return 0;
  return static_cast<Cursor>(0x00010100 + 2 * (id - kFirstCursorId) + 1);
}

GdiObject WindowTable::GetStockObject(int object) {
  // Index 0 gives 0x01900010, and index 19 gives 0x0190005C.
  if (object < 0 || object >= kStockObjects) return 0;
  return static_cast<GdiObject>(0x01900010 + 4 * object);
}

std::vector<WindowTable::WindowInfo> WindowTable::windows() const {
  std::lock_guard lock(mutex_);
  // Includes windows already destroyed, with alive false. The list is empty unless the table was
  // built with keep_history.
  return history_;
}

std::vector<WndClassA> WindowTable::registered_classes() const {
  std::lock_guard lock(mutex_);
  std::vector<WndClassA> list;
  // Lists classes in registration order.
  for (const auto& key : class_order_) list.push_back(classes_.at(key).record);
  return list;
}

}  // namespace platform
