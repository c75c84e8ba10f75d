/*
 * Simulates an ASPI layer in the world. The constructor reads the "aspi" configuration into
 * adapters and targets and registers entry points that reach the layer through the current world.
 * SendCommand dispatches a request block by its command byte. Inquiries answer at once. An execute
 * request is checked, then failed, left pending or delayed by the latency, and queued for one
 * worker thread. That thread runs it against the world's disk under the world mutex, writes the
 * status last and signals the caller's event if asked. BeginWork and EndWork bracket every queued
 * job.
 */
#include "sim/aspi_layer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/machine.h"
#include "platform/text.h"
#include "sim/checked_values.h"
#include "sim/events.h"
#include "sim/world.h"

namespace sim {
namespace {

// Target numbers accepted in the configuration run from 0 to this minus one, and host adapter
// inquiry reports this count in HA_Unique[3].
constexpr int kTargetsPerAdapter = 8;
constexpr std::uint32_t kMaxTransfer = 0x10000;

// The layer that a call reaches: the one of the world the process runs on.
SimAspi* CurrentLayer() {
  // Null when the current machine is not a World; both entry points then answer with a failed
  // initialisation.
  auto* world = dynamic_cast<World*>(&platform::Current());
  return world == nullptr ? nullptr : &world->aspi();
}

std::uint32_t LOCKPAD_ASPI_CALL GetSupportInfoEntry() {
  SimAspi* layer = CurrentLayer();
  // The status sits in the second byte of the answer, so a failed initialisation is shifted left
  // by 8 and leaves a zero adapter count in the low byte.
  return layer == nullptr ? std::uint32_t{platform::kSsFailedInit} << 8 : layer->GetSupportInfo();
}

std::uint32_t LOCKPAD_ASPI_CALL SendCommandEntry(void* srb) {
  SimAspi* layer = CurrentLayer();
  return layer == nullptr ? platform::kSsFailedInit : layer->SendCommand(srb);
}

// A 16-byte text field, padded with zero bytes.
std::array<std::uint8_t, 16> Field(const Fields& config, const char* key,
                                   const std::string& fallback) {
  std::string text = config.Text(key, fallback);
  // Exactly 16 bytes still fit, with no zero after them; a shorter text such as "ASPI for WIN32"
  // (14 bytes) ends in two zero bytes.
  if (text.size() > 16) {
    throw std::invalid_argument(std::string("\"aspi\" adapter \"") + key +
                                "\" is longer than 16 bytes");
  }
  std::array<std::uint8_t, 16> field{};
  std::memcpy(field.data(), text.data(), text.size());
  return field;
}

// A rule setting none of status, moved count or timeout only changes timing: Execute then runs the
// request in the caller's thread instead of leaving it pending.
bool PlainFailure(const FaultRule& rule) {
  return !rule.scsi_status && !rule.moved && !rule.timeout;
}

}  // namespace

SimAspi::SimAspi(World& world, SimEvents& events, const nlohmann::json& config)
    : world_(world), events_(events) {
  // A null "aspi" section means no adapters and neither library.
  if (config.is_null()) {
    // A machine without ASPI: neither layer can be loaded.
    world.MarkLibraryAbsent(platform::kWnaspi32Library);
    world.MarkLibraryAbsent(platform::kXferlink98Library);
    return;
  }
  if (!config.is_object()) throw std::invalid_argument("\"aspi\" must be an object");
  Fields fields(config, "\"aspi\"");
  // Without "adapters" there are none, so the computed support info reports zero adapters.
  const auto& adapters = config.value("adapters", nlohmann::json::array());
  if (!adapters.is_array()) throw std::invalid_argument("\"aspi\" \"adapters\" must be an array");
  for (const auto& entry : adapters) {
    if (!entry.is_object()) throw std::invalid_argument("an \"aspi\" adapter must be an object");
    // The adapter's name uses its position in the list, e.g. "\"aspi\" adapter 0" for the first.
    Fields adapter_fields(entry, "\"aspi\" adapter " + std::to_string(adapters_.size()));
    Adapter adapter;
    adapter.identifier = Field(adapter_fields, "identifier", "");
    adapter.manager = Field(adapter_fields, "manager", "ASPI for WIN32");
    adapter.scsi_id = adapter_fields.Integer<std::uint8_t>("scsi_id", 7, 0, 15);
    const auto& targets = entry.value("targets", nlohmann::json::object());
    if (!targets.is_object()) {
      throw std::invalid_argument("\"aspi\" adapter \"targets\" must map target numbers");
    }
    for (const auto& [key, value] : targets.items()) {
      int id = -1;
      try {
        std::size_t used = 0;
        // The whole key must be digits: "3x" stops after one character and is rejected, and a
        // non-number throws here and stays -1.
        id = std::stoi(key, &used);
        if (used != key.size()) id = -1;
      } catch (const std::exception&) {
      }
      if (id < 0 || id >= kTargetsPerAdapter || !value.is_object()) {
        throw std::invalid_argument("\"aspi\" target \"" + key +
                                    "\" must be a number from 0 to 7 with an object");
      }
      Fields target_fields(value, "\"aspi\" target " + key);
      Target target;
      target.type =
          target_fields.Integer<std::uint8_t>("type", platform::kDtypeDirectAccess, 0, 0x1F);
      target.disk = target_fields.Text("disk", "");
      // The disk must already exist in the world. An empty name is allowed: the target answers
      // device type queries but Execute reports no device.
      if (!target.disk.empty() && world.disk(target.disk) == nullptr) {
        throw std::invalid_argument("\"aspi\" target " + key + " names the unknown disk \"" +
                                    target.disk + "\"");
      }
      // Keys that spell the same number, such as "1" and "01", share one slot, and the last one
      // read wins.
      adapter.targets[id] = target;
    }
    adapters_.push_back(adapter);
  }
  // Left unset, GetSupportInfo computes the value from the adapter count.
  if (fields.Has("support_info")) support_info_ = fields.Integer<std::uint32_t>("support_info", 0);
  latency_ms_ = fields.Integer<std::uint32_t>("latency_ms", 0);

  // Absent means true: the library with both standard entry points.
  const auto& wnaspi32 = config.value("wnaspi32", nlohmann::json(true));
  if (!wnaspi32.is_array() && !wnaspi32.is_boolean()) {
    throw fields.Error("wnaspi32", "must be true, false or a list of entry points");
  }
  std::map<std::string, void*> standard = {
      {platform::kGetAspi32SupportInfo, reinterpret_cast<void*>(&GetSupportInfoEntry)},
      {platform::kSendAspi32Command, reinterpret_cast<void*>(&SendCommandEntry)}};
  if (wnaspi32.is_array()) {
    // Only the entry points it names.
    std::map<std::string, void*> some;
    // Names other than the two standard ones are skipped; a non-text entry throws. An empty list
    // still registers a library that exports nothing.
    for (const auto& name : wnaspi32) {
      auto it = standard.find(CheckedText(name, fields.Name("wnaspi32") + " entry"));
      if (it != standard.end()) some.insert(*it);
    }
    world.AddLibrary(platform::kWnaspi32Library, some);
  } else if (wnaspi32.get<bool>()) {
    world.AddLibrary(platform::kWnaspi32Library, standard);
  } else {
    world.MarkLibraryAbsent(platform::kWnaspi32Library);
  }
  // The Ex entry points of this library reach the same two handlers as wnaspi32's.
  if (fields.Bool("xferlink98", true)) {
    world.AddLibrary(
        platform::kXferlink98Library,
        {{platform::kGetAspi32SupportInfoEx, reinterpret_cast<void*>(&GetSupportInfoEntry)},
         {platform::kSendAspi32CommandEx, reinterpret_cast<void*>(&SendCommandEntry)}});
  } else {
    world.MarkLibraryAbsent(platform::kXferlink98Library);
  }
}

// Cancelling timers first keeps a delayed Enqueue from starting a thread after the join. Each job
// still queued had its BeginWork, so it gets its EndWork here.
SimAspi::~SimAspi() {
  events_.Cancel(this);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  for (std::size_t i = 0; i < queue_.size(); ++i) events_.EndWork();
}

std::uint32_t SimAspi::GetSupportInfo() {
  std::uint32_t value;
  // Both libraries' support calls go through this one fault name.
  if (world_.faults().Fails(platform::kGetAspi32SupportInfoEx)) {
    value = std::uint32_t{platform::kSsFailedInit} << 8;
  } else if (support_info_) {
    value = *support_info_;
  } else {
    // With two adapters the answer is kSsComp << 8 | 2; more than 255 adapters report 255.
    value = (std::uint32_t{platform::kSsComp} << 8) |
            static_cast<std::uint32_t>(std::min<std::size_t>(adapters_.size(), 0xFF));
  }
  world_.LogCall({{"call", platform::kGetAspi32SupportInfoEx}, {"result", value}});
  return value;
}

std::uint32_t SimAspi::SendCommand(void* srb) {
  // A null block gets no status written, only the return value.
  if (srb == nullptr) return platform::kSsInvalidSrb;
  auto* header = static_cast<std::uint8_t*>(srb);
  // The first byte of every request block is its command code; an unknown code is answered in the
  // second byte, the status.
  switch (header[0]) {
    case platform::kScHaInquiry:
      return HostAdapterInquiry(*static_cast<platform::SRB_HAInquiry*>(srb));
    case platform::kScGetDevType:
      return DeviceType(*static_cast<platform::SRB_GDEVBlock*>(srb));
    case platform::kScExecScsiCmd:
      return Execute(*static_cast<platform::SRB_ExecSCSICmd*>(srb));
    default:
      header[1] = platform::kSsInvalidCmd;
      return platform::kSsInvalidCmd;
  }
}

const SimAspi::Target* SimAspi::FindTarget(std::uint8_t ha, std::uint8_t target,
                                           std::uint8_t lun) const {
  // Only LUN 0 exists on any target.
  if (ha >= adapters_.size() || lun != 0) return nullptr;
  auto it = adapters_[ha].targets.find(target);
  return it == adapters_[ha].targets.end() ? nullptr : &it->second;
}

std::uint32_t SimAspi::HostAdapterInquiry(platform::SRB_HAInquiry& srb) {
  if (srb.SRB_HaId >= adapters_.size()) {
    srb.SRB_Status = platform::kSsInvalidHa;
  } else {
    const Adapter& adapter = adapters_[srb.SRB_HaId];
    srb.HA_Count = static_cast<std::uint8_t>(adapters_.size());
    srb.HA_SCSI_ID = adapter.scsi_id;
    std::memcpy(srb.HA_ManagerId, adapter.manager.data(), 16);
    std::memcpy(srb.HA_Identifier, adapter.identifier.data(), 16);
    std::memset(srb.HA_Unique, 0, sizeof srb.HA_Unique);
    // HA_Unique carries the target count in byte 3 and the maximum transfer, 0x10000, in bytes 4
    // to 7.
    srb.HA_Unique[3] = kTargetsPerAdapter;
    std::memcpy(srb.HA_Unique + 4, &kMaxTransfer, 4);  // little-endian, as the interface has it
    srb.SRB_Status = platform::kSsComp;
  }
  world_.LogCall({{"call", platform::kSendAspi32CommandEx},
                  {"command", "host_adapter_inquiry"},
                  {"ha_id", srb.SRB_HaId},
                  {"status", srb.SRB_Status}});
  return srb.SRB_Status;
}

std::uint32_t SimAspi::DeviceType(platform::SRB_GDEVBlock& srb) {
  if (srb.SRB_HaId >= adapters_.size()) {
    srb.SRB_Status = platform::kSsInvalidHa;
  } else if (const Target* target = FindTarget(srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun)) {
    srb.SRB_DeviceType = target->type;
    srb.SRB_Status = platform::kSsComp;
  } else {
    srb.SRB_Status = platform::kSsNoDevice;
  }
  world_.LogCall({{"call", platform::kSendAspi32CommandEx},
                  {"command", "get_device_type"},
                  {"ha_id", srb.SRB_HaId},
                  {"target", srb.SRB_Target},
                  {"lun", srb.SRB_Lun},
                  {"status", srb.SRB_Status}});
  return srb.SRB_Status;
}

std::uint32_t SimAspi::Execute(platform::SRB_ExecSCSICmd& srb) {
  if (srb.SRB_HaId >= adapters_.size()) {
    srb.SRB_Status = platform::kSsInvalidHa;
    return srb.SRB_Status;
  }
  const Target* target = FindTarget(srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun);
  // A target configured without a disk answers device type queries but cannot execute.
  if (target == nullptr || target->disk.empty()) {
    srb.SRB_Status = platform::kSsNoDevice;
    return srb.SRB_Status;
  }
  // The CDB length must be from 1 to the size of CDBByte, and a non-empty buffer needs a pointer.
  if (srb.SRB_CDBLen == 0 || srb.SRB_CDBLen > sizeof srb.CDBByte ||
      (srb.SRB_BufLen != 0 && srb.SRB_BufPointer == nullptr)) {
    srb.SRB_Status = platform::kSsInvalidSrb;
    return srb.SRB_Status;
  }
  // The job keeps a pointer to the caller's block, which must stay valid until its status leaves
  // pending.
  Job job{&srb, world_.disk(target->disk),
          world_.faults().Check(platform::kSendAspi32CommandEx, target->disk)};
  // Pending is written first, so a synchronous completion overwrites it and the timeout path
  // leaves it in place.
  srb.SRB_Status = platform::kSsPending;
  if (job.fault && PlainFailure(*job.fault)) {
    // This layer finishes the request before it returns, and says so.
    job.fault.reset();
    Complete(job);
    return srb.SRB_Status;
  }
  // A timed-out request is never queued: it gets no BeginWork, no status change and no event.
  if (job.fault && job.fault->timeout) {
    // Accepted, and then forgotten: the request stays pending for good.
    world_.Trace({{"disk", target->disk},
                  {"request", "aspi_exec"},
                  {"cdb", platform::HexText(srb.CDBByte, sizeof srb.CDBByte)},
                  {"completed", false}});
    return platform::kSsPending;
  }
  // With no latency the job is queued now. Otherwise a timer tagged with this layer queues it
  // later, and the destructor's Cancel can drop that timer.
  std::uint32_t latency = latency_ms_;
  if (latency == 0) {
    Enqueue(job);
  } else {
    events_.At(world_.clock().now() + latency, this, [this, job] { Enqueue(job); });
  }
  return platform::kSsPending;
}

void SimAspi::Enqueue(const Job& job) {
  events_.BeginWork();
  std::lock_guard lock(mutex_);
  queue_.push_back(job);
  // The single worker starts with the first job, so jobs complete one at a time in the order
  // queued.
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  wake_.notify_all();
}

void SimAspi::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      // On stopping the worker leaves even with jobs queued; the destructor ends their work.
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = queue_.front();
      queue_.pop_front();
    }
    Complete(job);
    // Work ends only after the status and event are set, so anyone waiting for idle work sees the
    // request finished.
    events_.EndWork();
  }
}

void SimAspi::Complete(const Job& job) {
  // Any exception from the disk or the trace becomes kSsErr plus the event, so the caller never
  // waits forever.
  try {
    Perform(job);
  } catch (const std::exception& e) {
    // Whatever went wrong, the caller waits for a status and maybe its
    // event: it gets an error, not a layer that stops.
    std::fprintf(stderr, "xferlink98: a request to disk \"%s\" failed: %s\n",
                 job.disk->name().c_str(), e.what());
    platform::SRB_ExecSCSICmd& srb = *job.srb;
    const std::uint8_t flags = srb.SRB_Flags;
    const auto event = reinterpret_cast<platform::Handle>(srb.SRB_PostProc);
    srb.SRB_Status = platform::kSsErr;
    if ((flags & platform::kSrbEventNotify) != 0) events_.SetEvent(event);
  }
}

void SimAspi::Perform(const Job& job) {
  platform::SRB_ExecSCSICmd& srb = *job.srb;
  // What the caller asked for is read now, as a layer reads the block when it
  // gets to the request.
  const std::uint8_t flags = srb.SRB_Flags;
  const platform::Handle event = reinterpret_cast<platform::Handle>(srb.SRB_PostProc);
  std::uint8_t srb_status;
  {
    // The world mutex covers the disk command and the trace record. The status is written after it
    // is released.
    std::lock_guard lock(world_.mutex());
    Command command;
    command.cdb = std::span<const std::uint8_t>(srb.CDBByte, srb.SRB_CDBLen);
    std::uint8_t dir = flags & (platform::kSrbDirIn | platform::kSrbDirOut);
    // Zero length, or both or neither direction bits, means no data phase: flags with both bits
    // and a 512-byte buffer give kNone and length 0.
    command.direction = srb.SRB_BufLen == 0           ? Direction::kNone
                        : dir == platform::kSrbDirIn  ? Direction::kIn
                        : dir == platform::kSrbDirOut ? Direction::kOut
                                                      : Direction::kNone;
    std::uint32_t length = command.direction == Direction::kNone ? 0 : srb.SRB_BufLen;
    // A moved fault caps what the disk sees: a 4096-byte buffer with moved 512 exposes 512 bytes.
    if (job.fault && job.fault->moved) length = std::min(length, *job.fault->moved);
    command.data = std::span<std::uint8_t>(srb.SRB_BufPointer, length);

    nlohmann::json record = {
        {"disk", job.disk->name()},
        {"request", "aspi_exec"},
        {"cdb", platform::HexText(srb.CDBByte, sizeof srb.CDBByte)},
        {"cdb_length", srb.SRB_CDBLen},
        {"direction", command.direction == Direction::kIn    ? "in"
                      : command.direction == Direction::kOut ? "out"
                                                             : "none"},
        {"flags", flags},
        {"length", srb.SRB_BufLen},
        {"ha_id", srb.SRB_HaId},
        {"target_id", srb.SRB_Target},
        {"lun", srb.SRB_Lun},
        {"sense_length", srb.SRB_SenseLen},
    };
    // Outgoing data is traced as sent, before the disk sees it.
    if (command.direction == Direction::kOut) {
      record["data"] = platform::HexText(command.data.data(), command.data.size());
    }
    // A faulted status stands in for the SRB status as it is: the disk is not asked, and HaStat
    // and TargStat stay as the caller left them.
    if (job.fault && job.fault->scsi_status) {
      srb_status = *job.fault->scsi_status;
    } else {
      job.disk->Execute(command);
      srb.SRB_HaStat = 0;
      srb.SRB_TargStat = command.status;
      // Only a target status of 0x02 has sense data copied back.
      if (command.status == 0x02) {
        auto sense = command.SenseBytes();
        // The copy takes the smallest of SenseLen, SenseArea and the sense itself: SenseLen 14
        // with 18 sense bytes copies 14.
        std::size_t room = std::min<std::size_t>(srb.SRB_SenseLen, sizeof srb.SenseArea);
        std::memcpy(srb.SenseArea, sense.data(), std::min(room, sense.size()));
        record["sense"] = platform::HexText(sense.data(), sense.size());
      }
      // Any non-zero target status makes the request fail with kSsErr.
      srb_status = command.status == 0 ? platform::kSsComp : platform::kSsErr;
      record["status"] = command.status;
      record["moved"] = command.moved;
      if (command.direction == Direction::kIn) {
        // Incoming data is traced only as far as the disk moved it.
        record["data"] = platform::HexText(command.data.data(), command.moved);
      }
    }
    record["completed"] = true;
    record["srb_status"] = srb_status;
    world_.Trace(record);
  }
  // The status is the layer's last word on the block: the caller may take it
  // back as soon as it sees it, or as soon as the event is signalled.
  srb.SRB_Status = srb_status;
  if ((flags & platform::kSrbEventNotify) != 0) events_.SetEvent(event);
}

}  // namespace sim
