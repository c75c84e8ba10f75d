// ASPI for Win32: the request blocks (SRBs) in their published byte layout,
// the codes they carry, and the two libraries that offer the interface. The
// libraries are loaded by name at run time (platform/loader.h); this header
// only gives their shape.
//
// The blocks are packed to bytes, as the interface requires, so the two
// pointers of the execute block take the build's pointer width: 4 bytes in
// a 32-bit build, 8 in a 64-bit one.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define LOCKPAD_ASPI_CALL __stdcall
#else
#define LOCKPAD_ASPI_CALL
#endif

namespace platform {

// The standard layer, which is only checked for, and the maker's layer of
// the same interface, through which every request goes.
inline constexpr char kWnaspi32Library[] = "WNASPI32.DLL";
inline constexpr char kGetAspi32SupportInfo[] = "GetASPI32SupportInfo";
inline constexpr char kSendAspi32Command[] = "SendASPI32Command";
inline constexpr char kXferlink98Library[] = "xferlink98";
inline constexpr char kGetAspi32SupportInfoEx[] = "GetASPI32SupportInfoEx";
inline constexpr char kSendAspi32CommandEx[] = "SendASPI32CommandEx";

// Bits 8 to 15: the status; bits 0 to 7: the number of host adapters.
using GetAspi32SupportInfoEntry = std::uint32_t(LOCKPAD_ASPI_CALL*)();
// The address of an SRB; the status of the request.
using SendAspi32CommandEntry = std::uint32_t(LOCKPAD_ASPI_CALL*)(void* srb);

// SRB_Cmd.
inline constexpr std::uint8_t kScHaInquiry = 0x00;
inline constexpr std::uint8_t kScGetDevType = 0x01;
inline constexpr std::uint8_t kScExecScsiCmd = 0x02;

// SRB_Status, and the status byte of the support information.
inline constexpr std::uint8_t kSsPending = 0x00;
inline constexpr std::uint8_t kSsComp = 0x01;
inline constexpr std::uint8_t kSsAborted = 0x02;
inline constexpr std::uint8_t kSsErr = 0x04;
inline constexpr std::uint8_t kSsInvalidCmd = 0x80;
inline constexpr std::uint8_t kSsInvalidHa = 0x81;
inline constexpr std::uint8_t kSsNoDevice = 0x82;
inline constexpr std::uint8_t kSsInvalidSrb = 0xE0;
inline constexpr std::uint8_t kSsFailedInit = 0xE4;

// SRB_Flags.
inline constexpr std::uint8_t kSrbDirIn = 0x08;
inline constexpr std::uint8_t kSrbDirOut = 0x10;
inline constexpr std::uint8_t kSrbEventNotify = 0x40;

// SRB_DeviceType: the peripheral device types of INQUIRY.
inline constexpr std::uint8_t kDtypeDirectAccess = 0x00;
inline constexpr std::uint8_t kDtypeCdrom = 0x05;

// The sense bytes that the program asks for; the block keeps two more.
inline constexpr std::uint8_t kAspiSenseLength = 18;

#pragma pack(push, 1)

// SC_HA_INQUIRY.
struct SRB_HAInquiry {
  std::uint8_t SRB_Cmd;
  std::uint8_t SRB_Status;
  std::uint8_t SRB_HaId;
  std::uint8_t SRB_Flags;
  std::uint32_t SRB_Hdr_Rsvd;
  std::uint8_t HA_Count;
  std::uint8_t HA_SCSI_ID;
  std::uint8_t HA_ManagerId[16];
  std::uint8_t HA_Identifier[16];
  std::uint8_t HA_Unique[16];
  std::uint16_t HA_Rsvd1;
};

// SC_GET_DEV_TYPE.
struct SRB_GDEVBlock {
  std::uint8_t SRB_Cmd;
  std::uint8_t SRB_Status;
  std::uint8_t SRB_HaId;
  std::uint8_t SRB_Flags;
  std::uint32_t SRB_Hdr_Rsvd;
  std::uint8_t SRB_Target;
  std::uint8_t SRB_Lun;
  std::uint8_t SRB_DeviceType;
  std::uint8_t SRB_Rsvd1;
};

// SC_EXEC_SCSI_CMD.
struct SRB_ExecSCSICmd {
  std::uint8_t SRB_Cmd;
  std::uint8_t SRB_Status;
  std::uint8_t SRB_HaId;
  std::uint8_t SRB_Flags;
  std::uint32_t SRB_Hdr_Rsvd;
  std::uint8_t SRB_Target;
  std::uint8_t SRB_Lun;
  std::uint16_t SRB_Rsvd1;
  std::uint32_t SRB_BufLen;
  std::uint8_t* SRB_BufPointer;
  std::uint8_t SRB_SenseLen;
  std::uint8_t SRB_CDBLen;
  std::uint8_t SRB_HaStat;
  std::uint8_t SRB_TargStat;
  void* SRB_PostProc;  // with kSrbEventNotify: the event (a handle) to signal
  std::uint8_t SRB_Rsvd2[20];
  std::uint8_t CDBByte[16];
  std::uint8_t SenseArea[kAspiSenseLength + 2];
};

#pragma pack(pop)

static_assert(sizeof(SRB_HAInquiry) == 60);
static_assert(offsetof(SRB_HAInquiry, HA_Identifier) == 26);
static_assert(sizeof(SRB_GDEVBlock) == 12);
static_assert(offsetof(SRB_GDEVBlock, SRB_DeviceType) == 10);

inline constexpr std::size_t kAspiPointer = sizeof(void*);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 12);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_SenseLen) == 16 + kAspiPointer);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 20 + kAspiPointer);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Rsvd2) == 20 + 2 * kAspiPointer);
static_assert(offsetof(SRB_ExecSCSICmd, CDBByte) == 40 + 2 * kAspiPointer);
static_assert(offsetof(SRB_ExecSCSICmd, SenseArea) == 56 + 2 * kAspiPointer);
static_assert(sizeof(SRB_ExecSCSICmd) == 76 + 2 * kAspiPointer);  // 84 in a 32-bit build

}  // namespace platform
