// WM_DEVICECHANGE: the broadcast that the system sends to every top-level
// window when devices or the configuration change. wParam is the event
// code; for the device events (0x8000 and up) lParam points to a broadcast
// header whose device type says which record follows, or is 0.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::uint32_t kWmDeviceChange = 0x0219;

inline constexpr std::uint32_t kDbtDevnodesChanged = 0x0007;
inline constexpr std::uint32_t kDbtQueryChangeConfig = 0x0017;
inline constexpr std::uint32_t kDbtConfigChanged = 0x0018;
inline constexpr std::uint32_t kDbtConfigChangeCanceled = 0x0019;
inline constexpr std::uint32_t kDbtMonitorChange = 0x001B;
inline constexpr std::uint32_t kDbtDeviceArrival = 0x8000;
inline constexpr std::uint32_t kDbtDeviceQueryRemove = 0x8001;
inline constexpr std::uint32_t kDbtDeviceQueryRemoveFailed = 0x8002;
inline constexpr std::uint32_t kDbtDeviceRemovePending = 0x8003;
inline constexpr std::uint32_t kDbtDeviceRemoveComplete = 0x8004;
inline constexpr std::uint32_t kDbtDeviceTypeSpecific = 0x8005;

// The event codes by the names that logs and world files use for them.
struct DeviceChangeEvent {
  std::uint32_t code;
  const char* name;
};
inline constexpr DeviceChangeEvent kDeviceChangeEvents[] = {
    {kDbtDevnodesChanged, "DBT_DEVNODES_CHANGED"},
    {kDbtQueryChangeConfig, "DBT_QUERYCHANGECONFIG"},
    {kDbtConfigChanged, "DBT_CONFIGCHANGED"},
    {kDbtConfigChangeCanceled, "DBT_CONFIGCHANGECANCELED"},
    {kDbtMonitorChange, "DBT_MONITORCHANGE"},
    {kDbtDeviceArrival, "DBT_DEVICEARRIVAL"},
    {kDbtDeviceQueryRemove, "DBT_DEVICEQUERYREMOVE"},
    {kDbtDeviceQueryRemoveFailed, "DBT_DEVICEQUERYREMOVEFAILED"},
    {kDbtDeviceRemovePending, "DBT_DEVICEREMOVEPENDING"},
    {kDbtDeviceRemoveComplete, "DBT_DEVICEREMOVECOMPLETE"},
    {kDbtDeviceTypeSpecific, "DBT_DEVICETYPESPECIFIC"},
};

inline constexpr std::uint32_t kDbtDevtypDevnode = 1;
inline constexpr std::uint32_t kDbtDevtypVolume = 2;
inline constexpr std::uint32_t kDbtDevtypPort = 3;

// DEV_BROADCAST_HDR.
struct DevBroadcastHdr {
  std::uint32_t dbch_size;
  std::uint32_t dbch_devicetype;
  std::uint32_t dbch_reserved;
};

// DEV_BROADCAST_DEVNODE: a device node of Windows 9x.
struct DevBroadcastDevnode {
  std::uint32_t dbcd_size;
  std::uint32_t dbcd_devicetype;
  std::uint32_t dbcd_reserved;
  std::uint32_t dbcd_devnode;
};

// DEV_BROADCAST_VOLUME: drive letters, bit 0 for A:.
struct DevBroadcastVolume {
  std::uint32_t dbcv_size;
  std::uint32_t dbcv_devicetype;
  std::uint32_t dbcv_reserved;
  std::uint32_t dbcv_unitmask;
  std::uint16_t dbcv_flags;
};

}  // namespace platform
