/*
 * Copies the program's inquiry record into a fixed-layout ASPI block, passes it to the layer's
 * SendASPI32CommandEx, and copies each field back, so the record holds what the call wrote. The
 * device-type request needs no conversion and goes to the same entry directly. Each entry is
 * looked up by name through Program().xferlink98 and cast to its function type.
 */
#include "xferlink98_entries.h"

#include <algorithm>
#include <cstring>

#include "program_state.h"

namespace lockpad {
namespace {

// Fn must be the pointer type that matches the named entry's signature.
template <typename Fn>
Fn Entry(const char* name) {
  return reinterpret_cast<Fn>(Program().xferlink98.Entry(name));
}

}  // namespace

std::uint32_t SendHostAdapterInquiry(HaInquiryRecord& inquiry) {
  platform::SRB_HAInquiry block{};
  block.SRB_Cmd = inquiry.SRB_Cmd;
  block.SRB_Status = inquiry.SRB_Status;
  block.SRB_HaId = inquiry.SRB_HaId;
  block.SRB_Flags = inquiry.SRB_Flags;
  block.SRB_Hdr_Rsvd = inquiry.SRB_Hdr_Rsvd;
  block.HA_Count = inquiry.HA_Count;
  block.HA_SCSI_ID = inquiry.HA_SCSI_ID;
  std::copy(inquiry.HA_ManagerId.begin(), inquiry.HA_ManagerId.end(), block.HA_ManagerId);
  // A text of fixed length: what is missing is spaces.
  std::memset(block.HA_Identifier, ' ', sizeof block.HA_Identifier);
  // At most the block's length is copied, so a longer identifier is cut and a shorter one keeps
  // the spaces set above: 5 characters give 5 bytes and 11 spaces.
  std::memcpy(block.HA_Identifier, inquiry.HA_Identifier.data(),
              std::min(inquiry.HA_Identifier.size(), sizeof block.HA_Identifier));
  std::copy(inquiry.HA_Unique.begin(), inquiry.HA_Unique.end(), block.HA_Unique);
  block.HA_Rsvd1 = inquiry.HA_Rsvd1;

  std::uint32_t result = xferlink98_dll::SendASPI32CommandEx(&block);

  inquiry.SRB_Cmd = block.SRB_Cmd;
  inquiry.SRB_Status = block.SRB_Status;
  inquiry.SRB_HaId = block.SRB_HaId;
  inquiry.SRB_Flags = block.SRB_Flags;
  inquiry.SRB_Hdr_Rsvd = block.SRB_Hdr_Rsvd;
  inquiry.HA_Count = block.HA_Count;
  inquiry.HA_SCSI_ID = block.HA_SCSI_ID;
  std::copy(std::begin(block.HA_ManagerId), std::end(block.HA_ManagerId),
            inquiry.HA_ManagerId.begin());
  // All bytes come back, zeros included, so after the call the identifier always has the block's
  // full length.
  inquiry.HA_Identifier.assign(reinterpret_cast<const char*>(block.HA_Identifier),
                               sizeof block.HA_Identifier);
  std::copy(std::begin(block.HA_Unique), std::end(block.HA_Unique), inquiry.HA_Unique.begin());
  inquiry.HA_Rsvd1 = block.HA_Rsvd1;
  return result;
}

std::uint32_t SendDeviceTypeRequest(platform::SRB_GDEVBlock& request) {
  return xferlink98_dll::SendASPI32CommandEx(&request);
}

namespace xferlink98_dll {

std::uint32_t GetASPI32SupportInfoEx() {
  return Entry<platform::GetAspi32SupportInfoEntry>(platform::kGetAspi32SupportInfoEx)();
}

std::uint32_t SendASPI32CommandEx(void* srb) {
  return Entry<platform::SendAspi32CommandEntry>(platform::kSendAspi32CommandEx)(srb);
}

}  // namespace xferlink98_dll

}  // namespace lockpad
