#include "m_aspi.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "aspi_requests.h"
#include "platform/event_calls.h"
#include "platform/platform.h"
#include "platform/scsi.h"
#include "runtime_error.h"
#include "security_ap.h"

namespace lockpad {
namespace {

constexpr char kDumpFile[] = "c:\\xferlink98.bin";
constexpr char kCreateEventFailed[] = "CreateEvent function failed! Please re-try again. ";
constexpr int kErrPathFileAccess = 75;

constexpr float kPreWaitSeconds = 0.01f;
constexpr std::uint32_t kCompletionWaitMs = 10000;

constexpr std::uint8_t kCdbLength = 10;
constexpr std::int32_t kBlockBytes = 512;
constexpr std::int32_t kCountLimit = 256;  // the count has one byte of the CDB

template <typename Fn>
Fn Entry(const char* name) {
  return reinterpret_cast<Fn>(Program().xferlink98.Entry(name));
}

// Binary access: the file is created when absent and never shortened; the
// data goes to its start.
void WriteDump(const std::uint8_t* data, std::int32_t length) {
  platform::CFile* file = platform::FOpen(kDumpFile, "r+b");
  if (file == nullptr) {
    // "ab" creates a missing file and leaves an existing one as it is.
    if (platform::CFile* created = platform::FOpen(kDumpFile, "ab")) platform::FClose(created);
    file = platform::FOpen(kDumpFile, "r+b");
  }
  if (file == nullptr) throw NumberedError(kErrPathFileAccess, "Path/File access error");
  std::size_t size = static_cast<std::size_t>(length);
  std::size_t written = platform::FWrite(data, size, file);
  bool closed = platform::FClose(file) == 0;
  if (written != size || !closed) {
    throw NumberedError(kErrPathFileAccess, "Path/File access error");
  }
}

}  // namespace

AspiRequestStore::~AspiRequestStore() {
  if (held_.empty()) return;
  // The layer may still write to these at any time until the process ends.
  // A flag rather than std::mutex, which the Windows program's runtime lacks.
  static std::atomic_flag busy;
  static auto* lifelong = new std::vector<std::unique_ptr<AspiRequest>>();
  while (busy.test_and_set(std::memory_order_acquire)) {
  }
  struct Release {
    ~Release() { busy.clear(std::memory_order_release); }
  } release;
  for (auto& request : held_) lifelong->push_back(std::move(request));
}

void AspiRequestStore::Keep(std::unique_ptr<AspiRequest> request) {
  held_.push_back(std::move(request));
}

void AspiRequestStore::Reclaim() {
  std::erase_if(held_, [](const std::unique_ptr<AspiRequest>& request) {
    // The layer signals last: once the event is set, it is done with the
    // block and the data.
    std::uint32_t state = platform::kWaitFailed;
    SkipFailingStep([&] { state = platform::WaitForSingleObject(request->event, 0); });
    if (state != platform::kWaitObject0) return false;
    SkipFailingStep([&] { platform::CloseHandle(request->event); });
    return true;
  });
}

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
  inquiry.HA_Identifier.assign(reinterpret_cast<const char*>(block.HA_Identifier),
                               sizeof block.HA_Identifier);
  std::copy(std::begin(block.HA_Unique), std::end(block.HA_Unique), inquiry.HA_Unique.begin());
  inquiry.HA_Rsvd1 = block.HA_Rsvd1;
  return result;
}

std::uint32_t SendDeviceTypeRequest(platform::SRB_GDEVBlock& request) {
  return xferlink98_dll::SendASPI32CommandEx(&request);
}

Bool16 AspiLayerPresent() {
  platform::Module module = platform::LoadLibraryA(platform::kWnaspi32Library);
  bool both = false;
  if (module != nullptr) {
    both = platform::GetProcAddress(module, platform::kGetAspi32SupportInfo) != nullptr &&
           platform::GetProcAddress(module, platform::kSendAspi32Command) != nullptr;
    platform::FreeLibrary(module);
  }
  return both ? kTrue : kFalse;
}

std::int16_t AspiAdapterCount() {
  std::uint32_t v = xferlink98_dll::GetASPI32SupportInfoEx();
  // Status byte SS_COMP, a count byte below 0x80, nothing above: the values
  // whose v / 256 rounds to 1. A status byte of 0 with a count of 0x81 or
  // more would round to 1 as well, but it is not a success.
  if (v < 0x0100 || v > 0x017F) return 0;
  return static_cast<std::int16_t>(v & 0x0F);
}

std::int32_t AspiExecCommand(std::uint8_t direction, std::uint8_t* data, std::int32_t length,
                             std::uint8_t opcode, std::uint8_t cdb_length,
                             const std::array<std::uint8_t, 9>& cdb_tail) {
  ProgramState& program = Program();
  program.aspi_requests.Reclaim();
  if (length < 0 || (length > 0 && data == nullptr)) return 0;  // no transfer area to give

  platform::Handle event = 0;
  SkipFailingStep([&] { event = platform::CreateEventA(nullptr, true, false, nullptr); });
  if (event == 0) {
    ShowMessageBox(kCreateEventFailed, kMbIconHand);
    return 0;
  }
  WaitSeconds(kPreWaitSeconds);

  // A new block for every command, and a transfer area of the request's own
  // that starts as the caller's bytes.
  auto request = std::make_unique<AspiRequest>();
  request->event = event;
  if (length > 0) request->data.assign(data, data + length);
  platform::SRB_ExecSCSICmd& srb = request->srb;
  srb.SRB_Cmd = platform::kScExecScsiCmd;
  srb.SRB_HaId = static_cast<std::uint8_t>(program.giHaId);
  srb.SRB_Flags = static_cast<std::uint8_t>(direction | platform::kSrbEventNotify);
  srb.SRB_Target = static_cast<std::uint8_t>(program.giTargetId);
  srb.SRB_BufLen = static_cast<std::uint32_t>(length);
  srb.SRB_BufPointer = request->data.data();
  srb.SRB_SenseLen = platform::kAspiSenseLength;
  srb.SRB_CDBLen = cdb_length;
  srb.SRB_PostProc = reinterpret_cast<void*>(event);
  srb.CDBByte[0] = opcode;
  std::copy(cdb_tail.begin(), cdb_tail.end(), srb.CDBByte + 1);

  SkipFailingStep([&] { platform::ResetEvent(event); });
  std::uint32_t r = platform::kSsPending;
  bool accepted = false;
  SkipFailingStep([&] {
    r = xferlink98_dll::SendASPI32CommandEx(&srb);
    accepted = r == platform::kSsPending;
  });
  if (r == platform::kSsPending) {
    std::uint32_t waited = platform::kWaitFailed;  // a wait that cannot be made has failed
    SkipFailingStep([&] { waited = platform::WaitForSingleObject(event, kCompletionWaitMs); });
    r = waited;
  }

  std::int32_t result = 0;
  if (r == platform::kWaitObject0) {
    // Signalled: the layer has finished with the request.
    result =
        srb.SRB_Status == platform::kSsComp || opcode == platform::scsi::kTestUnitReady ? 1 : 0;
    if ((direction & platform::kSrbDirIn) != 0 && length > 0) {
      std::copy(request->data.begin(), request->data.end(), data);
    }
  }
  if (accepted && r != platform::kWaitObject0) {
    // Still the layer's: block, data and event stay as they are.
    program.aspi_requests.Keep(std::move(request));
  } else {
    SkipFailingStep([&] { platform::CloseHandle(event); });
  }
  return result;
}

std::int32_t AspiVendorRead(std::uint8_t op, std::int32_t length, std::uint8_t* data) {
  std::int32_t result = AspiExecCommand(platform::kSrbDirIn, data, length, op, kCdbLength, {});
  if (result == 1) WriteDump(data, length);
  return result;
}

std::int32_t AspiVendorWrite(std::uint8_t op, std::int32_t length, std::uint8_t* data) {
  return AspiExecCommand(platform::kSrbDirOut, data, length, op, kCdbLength, {});
}

std::int32_t AspiReadSectors(std::int32_t count, std::int32_t lba, std::uint8_t* data) {
  if (count >= kCountLimit || count < 0) return 0;
  auto address = static_cast<std::uint32_t>(lba);
  std::array<std::uint8_t, 9> tail{};
  platform::scsi::PutBe32(&tail[1], address);  // CDB bytes 2 to 5
  tail[7] = static_cast<std::uint8_t>(count);
  return AspiExecCommand(platform::kSrbDirIn, data, count * kBlockBytes, platform::scsi::kRead10,
                         kCdbLength, tail);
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
