// plugmon, the device-arrival monitor: a hidden window that hears the
// system's device-change broadcasts, recognises the flash disk by its
// controller's revision marks, and tells the companion tool "Drive Panel"
// with "EN" when the disk has arrived and "EX" when it is leaving or gone.
// Only one monitor runs at a time.
//
// Everything here is platform-free; the machine is reached only through the
// platform layer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "platform/device_change.h"
#include "platform/types.h"
#include "platform/windowing.h"

namespace plugmon {

// The names by which the monitor can be found.
inline constexpr const char* kMutexName = "7150usb";
inline constexpr const char* kClassName = "DEVCHANGE5051";
inline constexpr const char* kWindowTitle = "USB Plug and Play pid 7150";
inline constexpr const char* kPanelTitle = "Drive Panel";

// The dwData of every notification. The companion does not read it; it is
// fixed so that a record from the monitor can be told at a glance.
inline constexpr std::uintptr_t kNotificationTag = 0x7150;

// How the first eight disk interfaces are looked at.
inline constexpr std::uint32_t kScannedInterfaces = 8;

enum class Handling { kRescan, kDeviceEvent };

struct DeviceEventRow {
  std::uint32_t code;
  const char* name;
  Handling handling;
};

// The device-change events the monitor acts on, searched in this order:
// the configuration events rescan, the device events (0x8000 and up) look
// at their record first.
inline constexpr auto kDeviceEventTable = [] {
  std::array<DeviceEventRow, std::size(platform::kDeviceChangeEvents)> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const platform::DeviceChangeEvent& event = platform::kDeviceChangeEvents[i];
    rows[i] = {
        event.code, event.name,
        event.code >= platform::kDbtDeviceArrival ? Handling::kDeviceEvent : Handling::kRescan};
  }
  return rows;
}();
static_assert(kDeviceEventTable.size() == 11);

// The row of an event code, or null.
const DeviceEventRow* FindDeviceEvent(platform::WParam code);

// The two letters for a kind of notification and the state of its flag.
const char* NotificationCode(int flag, int kind);

// The flash disk's marks in a disk interface path ("7.78" or "7.79").
bool IsFlashInterfacePath(std::string_view path);
// ...and in a device node's hardware key: "SCSI" and one of "7.78", "7.79",
// "7150", "7151". All case-sensitive.
bool IsFlashHardwareKey(std::string_view hardware_key);

// Compares a fresh scan with the present flag and notifies on a change; 1.
int RescanAndNotify();
// 1 when one of the first eight present disk interfaces is the flash disk.
int ScanInterfaces();
// 1 when disk interface `index` of the class is the flash disk.
int ProbeInterface(const platform::Guid* class_guid, std::uint32_t index);
// Sends one code to the companion window, if there is one.
void NotifyPanel(int flag, int kind);

platform::LResult PLATFORM_CALLBACK MonitorWndProc(platform::Hwnd window, std::uint32_t message,
                                                   platform::WParam wparam,
                                                   platform::LParam lparam);

// The program: start-up, then the message loop. Its exit code, 0 on every
// way out.
int MonitorMain(platform::Instance instance, platform::Instance previous_instance);

}  // namespace plugmon
