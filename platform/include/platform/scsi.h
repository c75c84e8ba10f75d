// Storage requests: control codes and the records that travel with them.
// Declared from the public documentation of the Windows storage interfaces,
// with the natural layout for the build's pointer width (44 bytes for the
// direct pass-through structure on 32-bit builds, 56 on 64-bit ones).
//
// And the SCSI vocabulary that every side speaks: operation codes, sense
// values and the big-endian fields of command blocks and replies.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr std::uint32_t kIoctlScsiPassThrough = 0x4D004;
inline constexpr std::uint32_t kIoctlScsiPassThroughDirect = 0x4D014;
inline constexpr std::uint32_t kIoctlScsiRescanBus = 0x4101C;
inline constexpr std::uint32_t kIoctlDiskGetDriveLayout = 0x7400C;

inline constexpr std::uint8_t kScsiIoctlDataOut = 0;
inline constexpr std::uint8_t kScsiIoctlDataIn = 1;
inline constexpr std::uint8_t kScsiIoctlDataUnspecified = 2;

inline constexpr std::uint8_t kScsiStatusGood = 0x00;
inline constexpr std::uint8_t kScsiStatusCheckCondition = 0x02;

namespace scsi {

// Operation codes.
inline constexpr std::uint8_t kTestUnitReady = 0x00;
inline constexpr std::uint8_t kRequestSense = 0x03;
inline constexpr std::uint8_t kInquiry = 0x12;
inline constexpr std::uint8_t kModeSense6 = 0x1A;
inline constexpr std::uint8_t kPreventAllowMediumRemoval = 0x1E;
inline constexpr std::uint8_t kReadCapacity10 = 0x25;
inline constexpr std::uint8_t kRead10 = 0x28;
inline constexpr std::uint8_t kWrite10 = 0x2A;
// The flash disk controller's vendor codes; each of the first three moves
// one 512-byte credential sector.
inline constexpr std::uint8_t kVendorLoginRequest = 0x74;
inline constexpr std::uint8_t kVendorStatusRead = 0x75;
inline constexpr std::uint8_t kVendorUnlockRead = 0x97;
inline constexpr std::uint8_t kVendorCapacity = 0x9A;

// Sense keys.
inline constexpr std::uint8_t kSenseNotReady = 0x02;
inline constexpr std::uint8_t kSenseMediumError = 0x03;
inline constexpr std::uint8_t kSenseIllegalRequest = 0x05;
inline constexpr std::uint8_t kSenseUnitAttention = 0x06;
inline constexpr std::uint8_t kSenseDataProtect = 0x07;

// Additional sense codes (each with qualifier 0 here).
inline constexpr std::uint8_t kAscWriteError = 0x0C;
inline constexpr std::uint8_t kAscUnrecoveredReadError = 0x11;
inline constexpr std::uint8_t kAscParameterListLengthError = 0x1A;
inline constexpr std::uint8_t kAscInvalidOperationCode = 0x20;
inline constexpr std::uint8_t kAscLbaOutOfRange = 0x21;
inline constexpr std::uint8_t kAscInvalidFieldInCdb = 0x24;
inline constexpr std::uint8_t kAscWriteProtected = 0x27;
// Not ready to ready change: the medium may have changed.
inline constexpr std::uint8_t kAscMediumMayHaveChanged = 0x28;
inline constexpr std::uint8_t kAscMediumNotPresent = 0x3A;

// Fixed-format sense data: its response code, and where the key, the
// additional length and the codes sit.
inline constexpr std::uint8_t kSenseCurrentFixed = 0x70;
inline constexpr std::size_t kFixedSenseSize = 18;

// Big-endian fields.
constexpr std::uint16_t Be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
constexpr std::uint32_t Be24(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}
constexpr std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
constexpr void PutBe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
constexpr void PutBe24(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 16);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v);
}
constexpr void PutBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace scsi

struct ScsiPassThroughDirect {
  std::uint16_t Length;
  std::uint8_t ScsiStatus;
  std::uint8_t PathId;
  std::uint8_t TargetId;
  std::uint8_t Lun;
  std::uint8_t CdbLength;
  std::uint8_t SenseInfoLength;
  std::uint8_t DataIn;
  std::uint32_t DataTransferLength;
  std::uint32_t TimeOutValue;
  void* DataBuffer;
  std::uint32_t SenseInfoOffset;
  std::uint8_t Cdb[16];
};

struct ScsiPassThrough {
  std::uint16_t Length;
  std::uint8_t ScsiStatus;
  std::uint8_t PathId;
  std::uint8_t TargetId;
  std::uint8_t Lun;
  std::uint8_t CdbLength;
  std::uint8_t SenseInfoLength;
  std::uint8_t DataIn;
  std::uint32_t DataTransferLength;
  std::uint32_t TimeOutValue;
  std::uintptr_t DataBufferOffset;  // ULONG_PTR
  std::uint32_t SenseInfoOffset;
  std::uint8_t Cdb[16];
};

static_assert(offsetof(ScsiPassThroughDirect, DataTransferLength) == 12);
static_assert(sizeof(void*) != 4 || sizeof(ScsiPassThroughDirect) == 44);
static_assert(sizeof(void*) != 8 || sizeof(ScsiPassThroughDirect) == 56);
static_assert(sizeof(ScsiPassThrough) == sizeof(ScsiPassThroughDirect));

// DRIVE_LAYOUT_INFORMATION with its PARTITION_INFORMATION entries.
struct PartitionInformation {
  std::int64_t StartingOffset;
  std::int64_t PartitionLength;
  std::uint32_t HiddenSectors;
  std::uint32_t PartitionNumber;
  std::uint8_t PartitionType;
  std::uint8_t BootIndicator;
  std::uint8_t RecognizedPartition;
  std::uint8_t RewritePartition;
};
static_assert(sizeof(PartitionInformation) == 32);

struct DriveLayoutInformationHeader {
  std::uint32_t PartitionCount;
  std::uint32_t Signature;
};
inline constexpr std::size_t kDriveLayoutHeaderSize = 8;

inline constexpr std::size_t DriveLayoutSize(std::size_t entries) {
  return kDriveLayoutHeaderSize + sizeof(PartitionInformation) * (entries == 0 ? 1 : entries);
}

}  // namespace platform
