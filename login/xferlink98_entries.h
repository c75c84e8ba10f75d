// Declarations of the module mASPI: the entry points of the maker's ASPI
// layer "xferlink98", bound by that name at the first call of each, and the
// request blocks that complete inside the call, as the program keeps them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/aspi.h"

namespace lockpad {

// SRB_HAInquiry as the program keeps it: the identifier is a text of 16
// characters, which becomes 16 bytes of the block for the call and 16
// characters again after it (a zero byte becomes a zero character).
struct HaInquiryRecord {
  std::uint8_t SRB_Cmd = platform::kScHaInquiry;
  std::uint8_t SRB_Status = 0;
  std::uint8_t SRB_HaId = 0;
  std::uint8_t SRB_Flags = 0;
  std::uint32_t SRB_Hdr_Rsvd = 0;
  std::uint8_t HA_Count = 0;
  std::uint8_t HA_SCSI_ID = 0;
  std::array<std::uint8_t, 16> HA_ManagerId{};
  std::string HA_Identifier = std::string(16, '\0');
  std::array<std::uint8_t, 16> HA_Unique{};
  std::uint16_t HA_Rsvd1 = 0;
};

// The two requests that complete inside the call. Each returns what the
// layer returns; the results are in the record. A layer that cannot be
// bound raises a run-time error.
std::uint32_t SendHostAdapterInquiry(HaInquiryRecord& inquiry);
std::uint32_t SendDeviceTypeRequest(platform::SRB_GDEVBlock& request);

// The entry points of xferlink98, bound at the first call of each.
namespace xferlink98_dll {

std::uint32_t GetASPI32SupportInfoEx();
std::uint32_t SendASPI32CommandEx(void* srb);

}  // namespace xferlink98_dll

}  // namespace lockpad
