#include "sim/desktop.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>
#include <string_view>

#include "common/panel_wire.h"
#include "sim/checked_values.h"
#include "sim/control_channel.h"
#include "sim/world.h"
#include "sim/world_files.h"
#if !defined(_WIN32)
#include "linux/panel_socket.h"
#endif

namespace sim {
namespace {

using platform::Hwnd;
using platform::LParam;
using platform::LResult;
using platform::WParam;

// The image base that Windows gives a program's module.
constexpr platform::Instance kProgramInstance = 0x00400000;
constexpr std::uint16_t kFirstIconId = 32512;  // IDI_APPLICATION .. IDI_WINLOGO
constexpr std::uint16_t kLastIconId = 32517;
constexpr std::uint16_t kFirstCursorId = 32512;  // IDC_ARROW .. IDC_HELP
constexpr std::uint16_t kLastCursorId = 32651;
constexpr int kStockObjects = 20;  // WHITE_BRUSH .. DC_PEN
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
constexpr std::uint32_t kWsPopup = 0x80000000;

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool SameText(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

// The names the system gives its device-change events.
const std::map<std::string, std::uint32_t>& EventCodes() {
  static const std::map<std::string, std::uint32_t> codes = {
      {"DBT_DEVNODES_CHANGED", platform::kDbtDevnodesChanged},
      {"DBT_QUERYCHANGECONFIG", platform::kDbtQueryChangeConfig},
      {"DBT_CONFIGCHANGED", platform::kDbtConfigChanged},
      {"DBT_CONFIGCHANGECANCELED", platform::kDbtConfigChangeCanceled},
      {"DBT_MONITORCHANGE", platform::kDbtMonitorChange},
      {"DBT_DEVICEARRIVAL", platform::kDbtDeviceArrival},
      {"DBT_DEVICEQUERYREMOVE", platform::kDbtDeviceQueryRemove},
      {"DBT_DEVICEQUERYREMOVEFAILED", platform::kDbtDeviceQueryRemoveFailed},
      {"DBT_DEVICEREMOVEPENDING", platform::kDbtDeviceRemovePending},
      {"DBT_DEVICEREMOVECOMPLETE", platform::kDbtDeviceRemoveComplete},
      {"DBT_DEVICETYPESPECIFIC", platform::kDbtDeviceTypeSpecific},
      {"DBT_CUSTOMEVENT", 0x8006},
      {"DBT_USERDEFINED", 0xFFFF},
  };
  return codes;
}

// A number, or a string of hexadecimal digits (how device nodes are written).
std::uint32_t NumberOrHex(const nlohmann::json& value, const std::string& what) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(number);
  } else if (value.is_string()) {
    const auto text = value.get<std::string>();
    if (!text.empty() && text.size() <= 8 &&
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); })) {
      return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
    }
  }
  throw std::invalid_argument(what + " must be a 32-bit number or up to eight hex digits");
}

LParam MakeSize(int width, int height) {
  return static_cast<LParam>((static_cast<std::uint32_t>(height & 0xFFFF) << 16) |
                             static_cast<std::uint32_t>(width & 0xFFFF));
}

}  // namespace

Desktop::Desktop(World& world, const nlohmann::json& config) : world_(world) {
  // The system's own classes, ready before any program runs.
  for (const char* name : {"LISTBOX", "BUTTON", "EDIT", "STATIC"}) {
    Class system_class{};
    system_class.name = name;
    classes_[Lower(name)] = system_class;
  }
  try {
    if (config.contains("drive_panel")) {
      const auto& panel = config["drive_panel"];
      if (panel.is_boolean()) {
        panel_present_ = panel.get<bool>();
      } else if (panel.is_object()) {
        panel_present_ = Fields(panel, "\"drive_panel\"").Bool("present", true);
        if (panel.contains("during_send")) {
          const auto& during = panel["during_send"];
          if (!during.is_object()) {
            throw std::invalid_argument(
                "\"drive_panel\" \"during_send\" must map a send's number to events");
          }
          for (const auto& [nth, events] : during.items()) {
            int number = 0;
            try {
              number = std::stoi(nth);
            } catch (const std::exception&) {
            }
            if (number < 1) {
              throw std::invalid_argument("\"during_send\" counts sends from \"1\", not \"" + nth +
                                          "\"");
            }
            DuringSend(number, events);
          }
        }
      } else {
        throw std::invalid_argument("\"drive_panel\" must be true, false or an object");
      }
    }
    if (config.contains("device_events")) Feed(config["device_events"]);
    control_socket_ = Fields(config, "").Bool("control_socket", false);
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(std::string("a desktop value has the wrong type: ") + e.what());
  }
}

Desktop::~Desktop() {
  // Its thread calls into the desktop: it goes first.
  control_.reset();
}

Desktop::Event Desktop::Parse(const nlohmann::json& event) const {
  if (!event.is_object()) throw std::invalid_argument("a device event must be an object");
  Event parsed;
  if (event.contains("event")) {
    const auto& code = event["event"];
    if (code.is_string()) {
      auto it = EventCodes().find(code.get<std::string>());
      if (it == EventCodes().end()) {
        throw std::invalid_argument("unknown device event \"" + code.get<std::string>() + "\"");
      }
      parsed.code = it->second;
    } else {
      parsed.code = NumberOrHex(code, "\"event\"");
    }
    int headers = 0;
    if (event.contains("devnode")) {
      parsed.header = Event::Header::kDevnode;
      parsed.header_value = NumberOrHex(event["devnode"], "\"devnode\"");
      ++headers;
    }
    if (event.contains("volume")) {
      parsed.header = Event::Header::kVolume;
      for (char letter : CheckedText(event["volume"], "\"volume\"")) {
        int bit = std::toupper(static_cast<unsigned char>(letter)) - 'A';
        if (bit < 0 || bit >= 26) throw std::invalid_argument("\"volume\" holds drive letters");
        parsed.header_value |= 1u << bit;
      }
      ++headers;
    }
    if (event.contains("devicetype")) {
      parsed.header = Event::Header::kBare;
      parsed.header_value = NumberOrHex(event["devicetype"], "\"devicetype\"");
      ++headers;
    }
    if (headers > 1) throw std::invalid_argument("a device event carries at most one header");
    return parsed;
  }
  if (event.contains("plug") || event.contains("pull")) {
    parsed.kind = event.contains("plug") ? Event::Kind::kPlug : Event::Kind::kPull;
    const auto& target = event.contains("plug") ? event["plug"] : event["pull"];
    std::lock_guard lock(world_.mutex());
    const auto& interfaces = world_.interfaces();
    if (target.is_string()) {
      parsed.disk = target.get<std::string>();  // a text, as asked above
      bool known = std::any_of(interfaces.begin(), interfaces.end(), [&](const auto& entry) {
        return entry && entry->disk == parsed.disk;
      });
      if (!known) throw std::invalid_argument("no interface leads to disk \"" + parsed.disk + "\"");
    } else {
      parsed.index = CheckedInteger<std::size_t>(target, "an interface to plug or pull");
      if (*parsed.index >= interfaces.size() || !interfaces[*parsed.index]) {
        throw std::invalid_argument("there is no interface " + std::to_string(*parsed.index));
      }
    }
    parsed.broadcast = Fields(event, "a device event").Bool("broadcast", true);
    return parsed;
  }
  if (event.contains("panel")) {
    parsed.kind = Event::Kind::kPanel;
    parsed.panel = CheckedBool(event["panel"], "\"panel\"");
    return parsed;
  }
  if (event.contains("close")) {
    parsed.kind = Event::Kind::kClose;
    return parsed;
  }
  if (event.contains("resize")) {
    parsed.kind = Event::Kind::kResize;
    const auto& size = event["resize"];
    if (!size.is_array() || size.size() != 2) {
      throw std::invalid_argument("\"resize\" is [width, height]");
    }
    // A window's size travels as two 16-bit halves of one message word.
    parsed.width = CheckedInteger<int>(size[0], "\"resize\" width", 0, 0xFFFF);
    parsed.height = CheckedInteger<int>(size[1], "\"resize\" height", 0, 0xFFFF);
    return parsed;
  }
  throw std::invalid_argument(
      "a device event needs \"event\", \"plug\", \"pull\", \"panel\", \"close\" or "
      "\"resize\"");
}

void Desktop::Feed(const nlohmann::json& events) {
  if (!events.is_array()) throw std::invalid_argument("device events must be an array");
  std::vector<Event> parsed;
  try {
    for (const auto& event : events) parsed.push_back(Parse(event));
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(std::string("a device event has a value of the wrong type: ") +
                                e.what());
  }
  std::lock_guard lock(mutex_);
  pending_.insert(pending_.end(), parsed.begin(), parsed.end());
  wake_.notify_all();
}

void Desktop::Deliver(const nlohmann::json& event) {
  Event parsed;
  try {
    parsed = Parse(event);
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(std::string("a device event has a value of the wrong type: ") +
                                e.what());
  }
  Apply(parsed);
}

void Desktop::DuringSend(int nth, const nlohmann::json& events) {
  if (!events.is_array()) throw std::invalid_argument("device events must be an array");
  std::vector<Event> parsed;
  for (const auto& event : events) parsed.push_back(Parse(event));
  std::lock_guard lock(mutex_);
  auto& list = during_send_[nth];
  list.insert(list.end(), parsed.begin(), parsed.end());
}

void Desktop::Apply(const Event& event) {
  switch (event.kind) {
    case Event::Kind::kBroadcast:
      Broadcast(event);
      break;
    case Event::Kind::kPlug:
    case Event::Kind::kPull:
      SetPresence(event, event.kind == Event::Kind::kPlug);
      break;
    case Event::Kind::kPanel:
      SetPanelPresent(event.panel);
      break;
    case Event::Kind::kClose: {
      std::vector<Hwnd> top_level;
      {
        std::lock_guard lock(mutex_);
        for (const auto& [hwnd, window] : windows_) {
          if (!(window.style & platform::kWsChild) && !window.destroying) top_level.push_back(hwnd);
        }
      }
      for (Hwnd hwnd : top_level) PostMessageA(hwnd, platform::kWmClose, 0, 0);
      break;
    }
    case Event::Kind::kResize: {
      std::vector<std::pair<Hwnd, platform::Rect>> top_level;
      {
        std::lock_guard lock(mutex_);
        for (const auto& [hwnd, window] : windows_) {
          if (!(window.style & platform::kWsChild) && !window.destroying) {
            top_level.emplace_back(hwnd, window.rect);
          }
        }
      }
      for (const auto& [hwnd, rect] : top_level) {
        MoveWindow(hwnd, rect.left, rect.top, event.width, event.height, true);
      }
      break;
    }
  }
}

void Desktop::Broadcast(const Event& event) {
  platform::DevBroadcastDevnode devnode{sizeof devnode, platform::kDbtDevtypDevnode, 0,
                                        event.header_value};
  platform::DevBroadcastVolume volume{sizeof volume, platform::kDbtDevtypVolume, 0,
                                      event.header_value, 0};
  platform::DevBroadcastHdr bare{sizeof bare, event.header_value, 0};
  LParam lparam = 0;
  switch (event.header) {
    case Event::Header::kNone:
      break;
    case Event::Header::kDevnode:
      lparam = reinterpret_cast<LParam>(&devnode);
      break;
    case Event::Header::kVolume:
      lparam = reinterpret_cast<LParam>(&volume);
      break;
    case Event::Header::kBare:
      lparam = reinterpret_cast<LParam>(&bare);
      break;
  }
  std::vector<Hwnd> targets;
  bool during_send;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [hwnd, window] : windows_) {
      if (!(window.style & platform::kWsChild) && !window.destroying) targets.push_back(hwnd);
    }
    during_send = sends_in_progress_ > 0;
  }
  for (Hwnd hwnd : targets) {
    {
      std::lock_guard lock(mutex_);
      if (!windows_.count(hwnd)) continue;  // gone while an earlier one answered
    }
    LResult answer = CallProc(hwnd, platform::kWmDeviceChange, event.code, lparam);
    std::lock_guard lock(mutex_);
    broadcasts_.push_back({hwnd, event.code, answer, during_send});
  }
}

void Desktop::SetPresence(const Event& event, bool present) {
  {
    std::lock_guard lock(world_.mutex());
    auto& interfaces = world_.interfaces();
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
      auto& entry = interfaces[i];
      if (!entry) continue;
      if (event.index ? *event.index == i : entry->disk == event.disk) entry->present = present;
    }
  }
  // The system tells every top-level window that its device tree changed.
  if (event.broadcast) {
    Event changed;
    changed.code = platform::kDbtDevnodesChanged;
    Broadcast(changed);
  }
}

LResult Desktop::CallProc(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam) {
  platform::WndProc proc = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return 0;
    proc = it->second.proc;
  }
  if (proc == nullptr) return DefWindowProcA(window, message, wparam, lparam);
  return proc(window, message, wparam, lparam);
}

platform::Instance Desktop::ProgramInstance() { return kProgramInstance; }

platform::Atom Desktop::RegisterClassA(const platform::WndClassA* wnd_class) {
  if (wnd_class == nullptr || wnd_class->lpszClassName == nullptr ||
      wnd_class->lpfnWndProc == nullptr) {
    return 0;
  }
  if (world_.faults().Fails("RegisterClassA", wnd_class->lpszClassName)) return 0;
  std::lock_guard lock(mutex_);
  std::string key = Lower(wnd_class->lpszClassName);
  if (classes_.count(key)) return 0;  // the class exists
  Class& entry = classes_[key];
  entry.record = *wnd_class;
  entry.name = wnd_class->lpszClassName;
  entry.menu_name = wnd_class->lpszMenuName ? wnd_class->lpszMenuName : "";
  // The record keeps the desktop's copies, not the caller's strings.
  entry.record.lpszClassName = entry.name.c_str();
  entry.record.lpszMenuName = wnd_class->lpszMenuName ? entry.menu_name.c_str() : nullptr;
  class_order_.push_back(key);
  return next_atom_++;
}

Hwnd Desktop::CreateWindowExA(std::uint32_t ex_style, const char* class_name,
                              const char* window_name, std::uint32_t style, int x, int y, int width,
                              int height, Hwnd parent, platform::Menu menu,
                              platform::Instance instance, void* param) {
  if (class_name == nullptr) return 0;
  if (world_.faults().Fails("CreateWindowExA", class_name)) return 0;
  const bool child = (style & platform::kWsChild) != 0;
  Hwnd hwnd;
  {
    std::lock_guard lock(mutex_);
    auto found = classes_.find(Lower(class_name));
    if (found == classes_.end()) return 0;
    if (child && (parent == 0 || !windows_.count(parent))) return 0;
    if (x == platform::kCwUseDefault) x = y = 0;
    if (width == platform::kCwUseDefault) {
      // A child has no default size.
      width = child ? 0 : kDefaultWidth;
      height = child ? 0 : kDefaultHeight;
    }
    hwnd = next_hwnd_;
    next_hwnd_ += 0x10;
    Window window;
    window.class_name = found->second.name;
    window.title = window_name ? window_name : "";
    window.style = style;
    window.ex_style = ex_style;
    window.parent = parent;
    window.rect = {x, y, x + width, y + height};
    window.proc = found->second.record.lpfnWndProc;
    window.thread = std::this_thread::get_id();
    windows_[hwnd] = window;
    history_.push_back({hwnd, window.class_name, window.title, style, parent, window.rect, true});
  }
  if (!child) StartControlChannel();
  platform::CreateStructA create{param,       instance,   menu,
                                 parent,      height,     width,
                                 y,           x,          static_cast<std::int32_t>(style),
                                 window_name, class_name, ex_style};
  if (CallProc(hwnd, platform::kWmCreate, 0, reinterpret_cast<LParam>(&create)) == -1) {
    // Gone without a WM_DESTROY, as Windows lets such a window go.
    Forget(hwnd);
    return 0;
  }
  {
    std::lock_guard lock(mutex_);
    if (!windows_.count(hwnd)) return 0;
  }
  // A child is sized at once; an overlapped window when it is first shown.
  if (child || (style & kWsPopup)) CallProc(hwnd, platform::kWmSize, 0, MakeSize(width, height));
  return hwnd;
}

bool Desktop::DestroyWindow(Hwnd hwnd) {
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(hwnd);
    if (it == windows_.end() || it->second.destroying) return false;
    it->second.destroying = true;
  }
  CallProc(hwnd, platform::kWmDestroy, 0, 0);
  std::vector<Hwnd> children;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [other, window] : windows_) {
      if (window.parent == hwnd && (window.style & platform::kWsChild) && !window.destroying) {
        children.push_back(other);
      }
    }
  }
  for (Hwnd child : children) DestroyWindow(child);
  Forget(hwnd);
  return true;
}

void Desktop::Forget(Hwnd hwnd) {
  std::lock_guard lock(mutex_);
  windows_.erase(hwnd);
  for (auto& info : history_) {
    if (info.hwnd == hwnd) info.alive = false;
  }
  for (auto& [thread, queue] : queues_) {
    std::erase_if(queue.posted, [&](const platform::Msg& msg) { return msg.hwnd == hwnd; });
  }
}

LResult Desktop::DefWindowProcA(Hwnd window, std::uint32_t message, WParam, LParam) {
  if (message == platform::kWmClose) DestroyWindow(window);
  return 0;
}

bool Desktop::OwnsTopLevelWindow(std::thread::id thread) const {
  return std::any_of(windows_.begin(), windows_.end(), [&](const auto& entry) {
    const Window& window = entry.second;
    return window.thread == thread && !(window.style & platform::kWsChild) && !window.destroying;
  });
}

int Desktop::GetMessageA(platform::Msg* msg, Hwnd window, std::uint32_t filter_min,
                         std::uint32_t filter_max) {
  if (msg == nullptr) return -1;
  const auto self = std::this_thread::get_id();
  const bool any_message = filter_min == 0 && filter_max == 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    Queue& queue = queues_[self];
    auto it = std::find_if(queue.posted.begin(), queue.posted.end(), [&](const platform::Msg& m) {
      return (window == 0 || m.hwnd == window) &&
             (any_message || (m.message >= filter_min && m.message <= filter_max));
    });
    if (it != queue.posted.end()) {
      *msg = *it;
      queue.posted.erase(it);
      return msg->message == platform::kWmQuit ? 0 : 1;
    }
    if (queue.quit) {
      queue.quit = false;
      *msg = platform::Msg{0, platform::kWmQuit, static_cast<WParam>(queue.quit_code), 0, 0, {}};
      return 0;
    }
    // Nothing posted: the system's turn. Broadcasts run here, as sent
    // messages do, and GetMessageA goes on waiting.
    if (!pending_.empty() && OwnsTopLevelWindow(self)) {
      Event event = pending_.front();
      pending_.pop_front();
      lock.unlock();
      Apply(event);
      lock.lock();
      continue;
    }
    wake_.wait(lock);
  }
}

bool Desktop::TranslateMessage(const platform::Msg*) { return false; }  // no keyboard

LResult Desktop::DispatchMessageA(const platform::Msg* msg) {
  if (msg == nullptr || msg->hwnd == 0) return 0;
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void Desktop::PostQuitMessage(int exit_code) {
  std::lock_guard lock(mutex_);
  Queue& queue = queues_[std::this_thread::get_id()];
  queue.quit = true;
  queue.quit_code = exit_code;
  wake_.notify_all();
}

bool Desktop::PostMessageA(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam) {
  if (window == kPanelWindow) return panel_present();  // another program's: it takes it
  std::lock_guard lock(mutex_);
  std::thread::id target = std::this_thread::get_id();
  if (window != 0) {
    auto it = windows_.find(window);
    if (it == windows_.end()) return false;
    target = it->second.thread;
  }
  queues_[target].posted.push_back(platform::Msg{window, message, wparam, lparam, 0, {}});
  wake_.notify_all();
  return true;
}

LResult Desktop::SendMessageA(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam) {
  if (window == kPanelWindow) {
    return panel_present() ? PanelReceives(message, wparam, lparam) : 0;
  }
  return CallProc(window, message, wparam, lparam);
}

LResult Desktop::PanelReceives(std::uint32_t message, WParam wparam, LParam lparam) {
  if (message != platform::kWmCopyData || lparam == 0) return 0;
  const auto* record = reinterpret_cast<const platform::CopyDataStruct*>(lparam);
  PanelRecord received;
  if (record->lpData != nullptr) {
    received.data.assign(static_cast<const char*>(record->lpData), record->cbData);
  }
  received.sender = static_cast<Hwnd>(wparam);
  received.tag = record->dwData;
  std::vector<Event> during;
  {
    std::lock_guard lock(mutex_);
    panel_records_.push_back(received);
    auto it = during_send_.find(static_cast<int>(panel_records_.size()));
    if (it != during_send_.end()) during = it->second;
  }
  nlohmann::json line = {
      {"code", received.data}, {"sender", received.sender}, {"dwData", received.tag}};
  if (MakePrivateFolder(world_.folder())) {
    AppendWorldFile(panel_log_path(),
                    line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n');
  }
#if !defined(_WIN32)
  // A companion program may listen in the world folder (drive-panel-listen).
  platform::unix_dgram::SendTo(
      world_.folder() / kPanelTitle,
      platform::panel_wire::Encode({static_cast<std::uint64_t>(received.sender),
                                    static_cast<std::uint64_t>(received.tag), received.data}));
#endif
  // The sender waits in its send until the companion answers; what the
  // system sends it meanwhile runs now, inside the send.
  {
    std::lock_guard lock(mutex_);
    ++sends_in_progress_;
  }
  struct Done {
    Desktop* desktop;
    ~Done() {
      std::lock_guard lock(desktop->mutex_);
      --desktop->sends_in_progress_;
    }
  } done{this};
  for (const Event& event : during) Apply(event);
  return 1;
}

Hwnd Desktop::FindWindowA(const char* class_name, const char* window_name) {
  if (world_.faults().Fails("FindWindowA", window_name ? window_name : "")) return 0;
  std::lock_guard lock(mutex_);
  for (const auto& [hwnd, window] : windows_) {
    if ((window.style & platform::kWsChild) || window.destroying) continue;
    if (class_name != nullptr && !SameText(class_name, window.class_name)) continue;
    if (window_name != nullptr && !SameText(window_name, window.title)) continue;
    return hwnd;
  }
  if (panel_present_ && (class_name == nullptr || SameText(class_name, kPanelClass)) &&
      (window_name == nullptr || SameText(window_name, kPanelTitle))) {
    return kPanelWindow;
  }
  return 0;
}

bool Desktop::GetClientRect(Hwnd window, platform::Rect* rect) {
  if (rect == nullptr) return false;
  std::lock_guard lock(mutex_);
  auto it = windows_.find(window);
  if (it == windows_.end()) return false;
  const platform::Rect& r = it->second.rect;
  *rect = {0, 0, r.right - r.left, r.bottom - r.top};  // no frame on the simulated desktop
  return true;
}

bool Desktop::MoveWindow(Hwnd window, int x, int y, int width, int height, bool) {
  bool resized;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return false;
    platform::Rect& r = it->second.rect;
    resized = r.right - r.left != width || r.bottom - r.top != height;
    r = {x, y, x + width, y + height};
    for (auto& info : history_) {
      if (info.hwnd == window) info.rect = r;
    }
  }
  if (resized) CallProc(window, platform::kWmSize, 0, MakeSize(width, height));
  return true;
}

platform::Icon Desktop::LoadIconA(platform::Instance instance, const char* name) {
  auto id = reinterpret_cast<std::uintptr_t>(name);
  if (instance != 0 || id < kFirstIconId || id > kLastIconId) return 0;
  return static_cast<platform::Icon>(0x00010000 + 2 * (id - kFirstIconId) + 3);
}

platform::Cursor Desktop::LoadCursorA(platform::Instance instance, const char* name) {
  auto id = reinterpret_cast<std::uintptr_t>(name);
  if (instance != 0 || id < kFirstCursorId || id > kLastCursorId) return 0;
  return static_cast<platform::Cursor>(0x00010100 + 2 * (id - kFirstCursorId) + 1);
}

platform::GdiObject Desktop::GetStockObject(int object) {
  if (object < 0 || object >= kStockObjects) return 0;
  return static_cast<platform::GdiObject>(0x01900010 + 4 * object);
}

bool Desktop::panel_present() const {
  std::lock_guard lock(mutex_);
  return panel_present_;
}

void Desktop::SetPanelPresent(bool present) {
  std::lock_guard lock(mutex_);
  panel_present_ = present;
}

std::vector<PanelRecord> Desktop::panel_records() const {
  std::lock_guard lock(mutex_);
  return panel_records_;
}

std::vector<BroadcastRecord> Desktop::broadcasts() const {
  std::lock_guard lock(mutex_);
  return broadcasts_;
}

std::size_t Desktop::pending_events() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::vector<Desktop::WindowInfo> Desktop::windows() const {
  std::lock_guard lock(mutex_);
  return history_;
}

std::vector<platform::WndClassA> Desktop::registered_classes() const {
  std::lock_guard lock(mutex_);
  std::vector<platform::WndClassA> list;
  for (const auto& key : class_order_) list.push_back(classes_.at(key).record);
  return list;
}

std::filesystem::path Desktop::panel_log_path() const {
  return world_.folder() / "drive-panel.jsonl";
}

void Desktop::StartControlChannel() {
  std::lock_guard lock(mutex_);
  if (!control_socket_ || control_) return;
  control_ = std::make_unique<ControlChannel>(
      world_.folder() / "control", [this](const std::string& text) {
        // What another program sends is checked like the world file; what
        // does not parse is dropped, since there is nobody to tell.
        try {
          auto document = nlohmann::json::parse(text);
          Feed(document.is_array() ? document : nlohmann::json::array({document}));
        } catch (const std::exception&) {
        }
      });
}

}  // namespace sim
