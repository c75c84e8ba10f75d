#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>
#include <type_traits>

#include "platform/scsi.h"
#include "sim/world.h"

namespace sim {
namespace {

std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

std::uint16_t Be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::string Hex(const std::uint8_t* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

const char* DirectionName(Direction d) {
  switch (d) {
    case Direction::kIn: return "in";
    case Direction::kOut: return "out";
    default: return "none";
  }
}

// Blocks addressed by a 10-byte READ or WRITE, checked against the disk and
// the transfer area; returns false after setting the CHECK CONDITION.
bool BlockRange(Disk& disk, Command& c, Direction needed, std::uint64_t* lba,
                std::uint32_t* count) {
  if (c.cdb.size() < 10) {
    c.CheckCondition(kInvalidFieldInCdb);
    return false;
  }
  *lba = Be32(&c.cdb[2]);
  *count = Be16(&c.cdb[7]);
  if (*lba + *count > disk.blocks()) {
    c.CheckCondition(kLbaOutOfRange);
    return false;
  }
  if (*count != 0 && c.direction != needed) {
    c.CheckCondition(kInvalidFieldInCdb);
    return false;
  }
  return true;
}

void InstallBlockCommands(Disk& disk) {
  disk.On(0x00, [](Command&) {});  // TEST UNIT READY: the medium check already ran
  disk.On(0x12, [&disk](Command& c) {  // INQUIRY, standard data
    std::uint8_t data[36] = {};
    data[0] = 0x00;  // direct-access block device
    data[1] = 0x80;  // removable
    data[2] = 0x02;
    data[3] = 0x02;
    data[4] = 31;
    auto put = [&](std::size_t at, std::size_t width, const std::string& text) {
      std::memset(data + at, ' ', width);
      std::memcpy(data + at, text.data(), std::min(width, text.size()));
    };
    put(8, 8, disk.config().value("vendor", "SIM"));
    put(16, 16, disk.config().value("product", "DISK"));
    put(32, 4, disk.config().value("revision", "1.00"));
    c.Reply(data);
  });
  disk.On(0x28, [&disk](Command& c) {  // READ(10)
    std::uint64_t lba;
    std::uint32_t count;
    if (!BlockRange(disk, c, Direction::kIn, &lba, &count)) return;
    std::vector<std::uint8_t> blocks(std::size_t{count} * disk.block_size());
    if (!disk.ReadBlocks(lba, count, blocks.data())) {
      c.CheckCondition({0x03, 0x11, 0x00});  // unrecovered read error
      return;
    }
    c.Reply(blocks);
  });
  disk.On(0x2A, [&disk](Command& c) {  // WRITE(10)
    std::uint64_t lba;
    std::uint32_t count;
    if (!BlockRange(disk, c, Direction::kOut, &lba, &count)) return;
    std::vector<std::uint8_t> blocks(std::size_t{count} * disk.block_size(), 0);
    std::size_t given = std::min(blocks.size(), c.data.size());
    std::copy_n(c.data.begin(), given, blocks.begin());
    if (!disk.WriteBlocks(lba, count, blocks.data())) {
      c.CheckCondition({0x03, 0x0C, 0x00});  // write error
      return;
    }
    c.moved = static_cast<std::uint32_t>(given);
  });
  disk.On(0x1A, [&disk](Command& c) {  // MODE SENSE(6)
    if (c.cdb.size() < 6) {
      c.CheckCondition(kInvalidFieldInCdb);
      return;
    }
    bool block_descriptor = (c.cdb[1] & 0x08) == 0;  // DBD clear
    bool changeable = (c.cdb[2] >> 6) == 1;
    std::uint8_t page = c.cdb[2] & 0x3F;
    if (page != 0x1C && page != 0x3F) {  // only informational exceptions control
      c.CheckCondition(kInvalidFieldInCdb);
      return;
    }
    std::vector<std::uint8_t> data(4, 0);
    if (block_descriptor) {
      data[3] = 8;
      std::uint32_t blocks =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(disk.blocks(), 0xFFFFFF));
      std::uint32_t size = disk.block_size();
      data.insert(data.end(), {0, std::uint8_t(blocks >> 16), std::uint8_t(blocks >> 8),
                               std::uint8_t(blocks), 0, std::uint8_t(size >> 16),
                               std::uint8_t(size >> 8), std::uint8_t(size)});
    }
    // No exception reporting; nothing of it can be changed.
    std::uint8_t reporting = changeable ? 0x00 : 0x08;  // DEXCPT
    data.insert(data.end(), {0x1C, 0x0A, reporting, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    data[0] = static_cast<std::uint8_t>(data.size() - 1);
    std::size_t allocation = c.cdb[4];
    c.Reply(std::span<const std::uint8_t>(data.data(), std::min(data.size(), allocation)));
  });
}

// Both forms of the pass-through request, as the port driver carries them:
// the direct form moves data at DataBuffer; the buffered form moves it inside
// the request's own buffers, at DataBufferOffset behind the structure (data
// in lands in the output buffer, data out is read from the input buffer).
template <typename Record>
bool PassThrough(Disk& disk, const std::optional<FaultRule>& fault, void* in,
                 std::uint32_t in_size, void* out, std::uint32_t out_size,
                 std::uint32_t* returned) {
  constexpr bool kBuffered = std::is_same_v<Record, platform::ScsiPassThrough>;
  // The driver's own checks of the record.
  if (in == nullptr || out == nullptr || in_size < sizeof(Record) || out_size < sizeof(Record)) {
    return false;
  }
  Record request;
  std::memcpy(&request, in, sizeof request);
  if (request.Length != sizeof(Record) || request.CdbLength == 0 || request.CdbLength > 16 ||
      request.DataIn > platform::kScsiIoctlDataUnspecified ||
      (request.SenseInfoLength != 0 &&
       std::uint64_t{request.SenseInfoOffset} + request.SenseInfoLength > out_size)) {
    return false;
  }
  std::uint8_t* buffer = nullptr;
  std::uint64_t data_offset = 0;  // buffered form only
  if constexpr (kBuffered) {
    data_offset = request.DataBufferOffset;
    // The data area lies behind the structure, inside the buffer that carries it.
    bool data_in = request.DataIn == platform::kScsiIoctlDataIn;
    std::uint64_t room = data_in ? out_size : in_size;
    if (request.DataTransferLength != 0 &&
        (request.DataIn == platform::kScsiIoctlDataUnspecified || data_offset < sizeof(Record) ||
         data_offset + request.DataTransferLength > room)) {
      return false;
    }
    buffer = static_cast<std::uint8_t*>(data_in ? out : in) + data_offset;
    if (request.SenseInfoLength != 0 && request.SenseInfoOffset < sizeof(Record)) return false;
  } else {
    if (request.DataTransferLength != 0 && request.DataBuffer == nullptr) return false;
    buffer = static_cast<std::uint8_t*>(request.DataBuffer);
  }

  Command command;
  command.cdb = std::span<const std::uint8_t>(request.Cdb, request.CdbLength);
  command.direction = request.DataTransferLength == 0 ? Direction::kNone
                      : request.DataIn == platform::kScsiIoctlDataIn ? Direction::kIn
                      : request.DataIn == platform::kScsiIoctlDataOut ? Direction::kOut
                                                                      : Direction::kNone;
  std::uint32_t length = request.DataTransferLength;
  if (fault && fault->moved) length = std::min(length, *fault->moved);
  command.data = std::span<std::uint8_t>(buffer, length);

  nlohmann::json record = {
      {"disk", disk.name()},
      {"request", kBuffered ? "pass_through" : "pass_through_direct"},
      {"cdb", Hex(request.Cdb, sizeof request.Cdb)},
      {"cdb_length", request.CdbLength},
      {"direction", DirectionName(command.direction)},
      {"data_in", request.DataIn},
      {"length", request.DataTransferLength},
      {"timeout", request.TimeOutValue},
      {"path_id", request.PathId},
      {"target_id", request.TargetId},
      {"lun", request.Lun},
      {"sense_length", request.SenseInfoLength},
      {"sense_offset", request.SenseInfoOffset},
  };
  if (kBuffered) record["data_offset"] = data_offset;
  if (command.direction == Direction::kOut) {
    record["data"] = Hex(command.data.data(), command.data.size());
  }

  bool plain_failure = fault && !fault->scsi_status && !fault->moved && !fault->timeout;
  if (plain_failure || (fault && fault->timeout)) {
    // The driver gave up (or the request never completed within its time-out).
    record["completed"] = false;
    disk.world().Trace(record);
    return false;
  }
  if (fault && fault->scsi_status) {
    command.status = *fault->scsi_status;
  } else {
    disk.Execute(command);
  }

  auto* result = static_cast<Record*>(out);
  if (out != in) std::memcpy(out, in, sizeof request);
  result->ScsiStatus = command.status;
  result->DataTransferLength = command.moved;
  std::uint32_t sense_written = 0;
  if (command.status == platform::kScsiStatusCheckCondition && request.SenseInfoLength != 0) {
    auto sense = command.SenseBytes();
    sense_written = std::min<std::uint32_t>(request.SenseInfoLength,
                                            static_cast<std::uint32_t>(sense.size()));
    std::memcpy(static_cast<std::uint8_t*>(out) + request.SenseInfoOffset, sense.data(),
                sense_written);
  }
  if (returned != nullptr) {
    // The output counts up to the end of what the driver filled in.
    std::uint64_t end = sizeof request;
    if (sense_written != 0) {
      end = std::max<std::uint64_t>(end, request.SenseInfoOffset + sense_written);
    }
    if (kBuffered && command.direction == Direction::kIn && command.moved != 0) {
      end = std::max<std::uint64_t>(end, data_offset + command.moved);
    }
    *returned = static_cast<std::uint32_t>(end);
  }

  record["completed"] = true;
  record["status"] = command.status;
  record["moved"] = command.moved;
  if (command.direction == Direction::kIn) {
    record["data"] = Hex(command.data.data(), command.moved);
  }
  if (command.status == platform::kScsiStatusCheckCondition) {
    record["sense"] = Hex(command.SenseBytes().data(), 18);
  }
  disk.world().Trace(record);
  return true;
}

}  // namespace

Disk::Disk(World& world, std::string name, const nlohmann::json& config)
    : world_(world),
      name_(std::move(name)),
      config_(config),
      kind_(config.value("kind", "disk")),
      block_size_(config.value("block_size", 512u)),
      blocks_(config.value("blocks", std::uint64_t{8192})),
      medium_(config.value("medium", true)),
      held_(config.value("held", false)),
      layout_entries_(config.value("partitions", 1)),
      image_path_(world.folder() / "disks" / (name_ + ".img")),
      state_path_(world.folder() / "disks" / (name_ + ".state.json")) {
  if (block_size_ == 0 || blocks_ == 0) {
    throw std::invalid_argument("disk \"" + name_ + "\" needs blocks and a block size above 0");
  }
  if (layout_entries_ < 0) {
    throw std::invalid_argument("disk \"" + name_ + "\" cannot have a negative partition count");
  }
  std::ifstream state_file(state_path_);
  if (state_file) {
    state_ = nlohmann::json::parse(state_file, nullptr, false);
    if (state_.is_discarded() || !state_.is_object()) state_ = nlohmann::json::object();
  } else {
    state_ = nlohmann::json::object();
  }
  InstallBlockCommands(*this);
}

void Disk::SaveState() {
  std::error_code ec;
  std::filesystem::create_directories(state_path_.parent_path(), ec);
  auto temp = state_path_;
  temp += ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << state_.dump(2) << '\n';
    if (!out) return;
  }
  std::filesystem::rename(temp, state_path_, ec);
}

void Disk::EnsureImage() {
  std::error_code ec;
  if (std::filesystem::exists(image_path_, ec)) return;
  std::filesystem::create_directories(image_path_.parent_path(), ec);
  { std::ofstream create(image_path_, std::ios::binary); }
  std::filesystem::resize_file(image_path_, blocks_ * block_size_, ec);
}

bool Disk::ReadBlocks(std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
  if (lba + count > blocks_) return false;
  EnsureImage();
  std::ifstream in(image_path_, std::ios::binary);
  if (!in) return false;
  in.seekg(static_cast<std::streamoff>(lba * block_size_));
  in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count) * block_size_);
  return static_cast<bool>(in) || count == 0;
}

bool Disk::WriteBlocks(std::uint64_t lba, std::uint32_t count, const std::uint8_t* in) {
  if (lba + count > blocks_) return false;
  EnsureImage();
  std::fstream out(image_path_, std::ios::binary | std::ios::in | std::ios::out);
  if (!out) return false;
  out.seekp(static_cast<std::streamoff>(lba * block_size_));
  out.write(reinterpret_cast<const char*>(in), static_cast<std::streamsize>(count) * block_size_);
  return static_cast<bool>(out);
}

void Disk::Execute(Command& command) {
  static constexpr std::uint8_t kWithoutMedium[] = {0x12, 0x03};  // INQUIRY, REQUEST SENSE
  if (!medium_ && !command.cdb.empty() &&
      std::find(std::begin(kWithoutMedium), std::end(kWithoutMedium), command.cdb[0]) ==
          std::end(kWithoutMedium)) {
    command.CheckCondition(kMediumNotPresent);
    return;
  }
  ScsiTarget::Execute(command);
}

bool Disk::IoControl(std::uint32_t code, void* in, std::uint32_t in_size, void* out,
                     std::uint32_t out_size, std::uint32_t* returned) {
  auto fault = world_.faults().Check("DeviceIoControl", name_);
  switch (code) {
    case platform::kIoctlScsiPassThroughDirect:
      return PassThroughDirect(fault, in, in_size, out, out_size, returned);
    case platform::kIoctlScsiPassThrough:
      return PassThrough<platform::ScsiPassThrough>(*this, fault, in, in_size, out, out_size,
                                                    returned);
    case platform::kIoctlDiskGetDriveLayout:
      return !fault && DriveLayout(out, out_size, returned);
    case platform::kIoctlScsiRescanBus:
      return !fault && RescanBus(*this, in_size, out, out_size, returned);
    default:
      return false;
  }
}

bool Disk::PassThroughDirect(const std::optional<FaultRule>& fault, void* in, std::uint32_t in_size, void* out, std::uint32_t out_size,
                             std::uint32_t* returned) {
  return PassThrough<platform::ScsiPassThroughDirect>(*this, fault, in, in_size, out, out_size,
                                                      returned);
}

bool Disk::DriveLayout(void* out, std::uint32_t out_size, std::uint32_t* returned) {
  std::size_t entries = static_cast<std::size_t>(layout_entries_);
  std::size_t needed = platform::DriveLayoutSize(entries);
  if (out == nullptr || out_size < needed) return false;  // buffer too small
  std::memset(out, 0, needed);
  platform::DriveLayoutInformationHeader header{static_cast<std::uint32_t>(entries),
                                                config_.value("signature", 0x4C4F434Bu)};
  std::memcpy(out, &header, sizeof header);
  std::int64_t disk_bytes = static_cast<std::int64_t>(blocks_ * block_size_);
  std::int64_t start = 63LL * block_size_;
  std::int64_t share = entries == 0 ? 0 : (disk_bytes - start) / static_cast<std::int64_t>(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    platform::PartitionInformation part{};
    part.StartingOffset = start + share * static_cast<std::int64_t>(i);
    part.PartitionLength = share;
    part.HiddenSectors = static_cast<std::uint32_t>(part.StartingOffset / block_size_);
    part.PartitionNumber = static_cast<std::uint32_t>(i + 1);
    part.PartitionType = 0x0C;  // FAT32 LBA
    part.RecognizedPartition = 1;
    std::memcpy(static_cast<std::uint8_t*>(out) + platform::kDriveLayoutHeaderSize +
                    i * sizeof part,
                &part, sizeof part);
  }
  if (returned != nullptr) *returned = static_cast<std::uint32_t>(needed);
  return true;
}

}  // namespace sim
