// Storage requests: control codes and the records that travel with them.
// Declared from the public documentation of the Windows storage interfaces,
// with the natural layout for the build's pointer width (44 bytes for the
// direct pass-through structure on 32-bit builds, 56 on 64-bit ones).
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
