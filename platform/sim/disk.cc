/*
 * Simulates a removable SCSI block disk. Its blocks live in an image file under the world folder's
 * "disks" directory, and its state lives in a JSON file beside it, guarded by a lock file. Host
 * requests arrive through IoControl, which checks the world's fault rules once per call. SCSI
 * pass-through requests go on to PassThrough, where they are decoded, shaped by any fault,
 * executed and written to the bus trace. Execute refuses most commands when there is no medium,
 * then holds a StateScope while ScsiTarget dispatches the opcode to a handler registered in the
 * constructor from kDiskCommands. Block handlers go through AddressedBlocks, ReadBlocks and
 * WriteBlocks, which reopen and size the image on each access.
 */
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "platform/os_error.h"
#include "platform/pass_through_record.h"
#include "platform/scsi.h"
#include "platform/text.h"
#include "sim/checked_values.h"
#include "sim/world.h"
#include "sim/world_files.h"

namespace sim {
namespace {

// Block sizes the constructor accepts are powers of two between these two bounds, e.g. 512, 4096
// or 65536.
constexpr std::uint32_t kMinBlockSize = 512;
constexpr std::uint32_t kMaxBlockSize = 65536;
// More than a drive layout request of the 32-bit system can carry.
constexpr int kMaxPartitions = 1024;

const char* DirectionName(Direction d) {
  switch (d) {
    case Direction::kIn:
      return "in";
    case Direction::kOut:
      return "out";
    default:
      return "none";
  }
}

void TestUnitReady(Disk&, Command&) {}  // the medium check already ran

void Inquiry(Disk& disk, Command& c) {  // standard data
  std::uint8_t data[36] = {};
  data[0] = 0x00;  // direct-access block device
  data[1] = 0x80;  // removable
  data[2] = 0x02;
  data[3] = 0x02;
  // The count of bytes that follow byte 4, so the reply is 36 bytes in all.
  data[4] = 31;
  // Each field is space-padded and longer text is cut, e.g. vendor "SIM" fills bytes 8 to 10 and
  // spaces fill bytes 11 to 15.
  auto put = [&](std::size_t at, std::size_t width, const std::string& text) {
    std::memset(data + at, ' ', width);
    std::memcpy(data + at, text.data(), std::min(width, text.size()));
  };
  put(8, 8, disk.vendor());
  put(16, 16, disk.product());
  put(32, 4, disk.revision());
  c.Reply(data);
}

void Read10(Disk& disk, Command& c) {
  auto range = AddressedBlocks(disk, c, Direction::kIn);
  if (!range) return;
  // Sized for exactly count blocks; a count of 0 gives an empty reply.
  std::vector<std::uint8_t> blocks(std::size_t{range->count} * disk.block_size());
  if (!disk.ReadBlocks(range->lba, range->count, blocks.data())) {
    c.CheckCondition(kUnrecoveredReadError);
    return;
  }
  c.Reply(blocks);
}

void Write10(Disk& disk, Command& c) {
  auto range = AddressedBlocks(disk, c, Direction::kOut);
  if (!range) return;
  std::vector<std::uint8_t> blocks(std::size_t{range->count} * disk.block_size(), 0);
  // Data shorter than the blocks is padded with zeros and data beyond them is ignored, e.g. 300
  // bytes for one 512-byte block writes 300 bytes and 212 zeros and reports 300 moved.
  std::size_t given = std::min(blocks.size(), c.data.size());
  std::copy_n(c.data.begin(), given, blocks.begin());
  if (!disk.WriteBlocks(range->lba, range->count, blocks.data())) {
    c.CheckCondition(kWriteError);
    return;
  }
  c.moved = static_cast<std::uint32_t>(given);
}

void ModeSense6(Disk& disk, Command& c) {
  if (c.cdb.size() < 6) {
    c.CheckCondition(kInvalidFieldInCdb);
    return;
  }
  // The block descriptor is included unless the host sets DBD (bit 3 of byte 1); a page control
  // field (bits 6-7 of byte 2) of 1 asks for changeable values.
  bool block_descriptor = (c.cdb[1] & 0x08) == 0;  // DBD clear
  bool changeable = (c.cdb[2] >> 6) == 1;
  std::uint8_t page = c.cdb[2] & 0x3F;
  // 0x3F asks for all pages, which here is the same single page.
  if (page != 0x1C && page != 0x3F) {  // only informational exceptions control
    c.CheckCondition(kInvalidFieldInCdb);
    return;
  }
  std::vector<std::uint8_t> data(4, 0);
  if (block_descriptor) {
    // Block descriptor length in the 4-byte header; the descriptor holds a 24-bit block count
    // capped at 0xFFFFFF, then the block size.
    data[3] = 8;
    std::uint8_t descriptor[8] = {};
    scsi::PutBe24(descriptor + 1,
                  static_cast<std::uint32_t>(std::min<std::uint64_t>(disk.blocks(), 0xFFFFFF)));
    scsi::PutBe24(descriptor + 5, disk.block_size());
    data.insert(data.end(), std::begin(descriptor), std::end(descriptor));
  }
  // No exception reporting; nothing of it can be changed.
  std::uint8_t reporting = changeable ? 0x00 : 0x08;  // DEXCPT
  data.insert(data.end(), {0x1C, 0x0A, reporting, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // Mode data length excludes its own byte: 4 + 8 + 12 = 24 bytes give 23, or 15 without the
  // descriptor.
  data[0] = static_cast<std::uint8_t>(data.size() - 1);
  std::size_t allocation = c.cdb[4];
  // The reply is cut to the allocation length in byte 4, e.g. 16 gives the header, the descriptor
  // and the first 4 bytes of the page.
  c.Reply(std::span<const std::uint8_t>(data.data(), std::min(data.size(), allocation)));
}

// The last block's address and the block size. A disk past the 32-bit
// range answers all ones, which tells the host to ask the 16-byte form.
void ReadCapacity10(Disk& disk, Command& c) {
  if (c.cdb.size() < 10) {
    c.CheckCondition(kInvalidFieldInCdb);
    return;
  }
  std::uint8_t data[8] = {};
  scsi::PutBe32(
      data, static_cast<std::uint32_t>(std::min<std::uint64_t>(disk.blocks() - 1, 0xFFFFFFFFu)));
  scsi::PutBe32(data + 4, disk.block_size());
  c.Reply(data);
}

// A host locks the medium in while it holds the disk open; a flash disk has
// no tray to lock, so both requests are taken and change nothing.
void PreventAllowMediumRemoval(Disk&, Command& c) {
  if (c.cdb.size() < 6) c.CheckCondition(kInvalidFieldInCdb);
}

// What every disk answers; a controller adds its own opcodes and wraps
// these, and anything else is an invalid operation code.
struct DiskCommand {
  std::uint8_t opcode;
  void (*handler)(Disk&, Command&);
};
// Registered on every disk by the constructor, keyed by the CDB's first byte.
constexpr DiskCommand kDiskCommands[] = {
    {scsi::kTestUnitReady, TestUnitReady},
    {scsi::kInquiry, Inquiry},
    {scsi::kModeSense6, ModeSense6},
    {scsi::kReadCapacity10, ReadCapacity10},
    {scsi::kPreventAllowMediumRemoval, PreventAllowMediumRemoval},
    {scsi::kRead10, Read10},
    {scsi::kWrite10, Write10},
};

// A pass-through request of either form, decoded as every machine decodes
// it, run on the disk's SCSI target and recorded on the bus trace.
bool PassThrough(Disk& disk, const std::optional<FaultRule>& fault,
                 platform::pass_through::Form form, void* in, std::uint32_t in_size, void* out,
                 std::uint32_t out_size, std::uint32_t* returned) {
  namespace pt = platform::pass_through;
  // A request that does not decode fails with EINVAL, and nothing is traced.
  auto request = pt::Decode(form, in, in_size, out, out_size);
  if (!request) {
    platform::SetLastErrno(EINVAL, disk.name());
    return false;
  }

  Command command;
  command.cdb = std::span<const std::uint8_t>(request->cdb.data(), request->cdb_length);
  command.direction = request->direction == pt::Direction::kIn    ? Direction::kIn
                      : request->direction == pt::Direction::kOut ? Direction::kOut
                                                                  : Direction::kNone;
  std::size_t length = request->data.size();
  // A fault's moved caps how much of the host's buffer the command sees, e.g. moved 512 on a
  // 4096-byte transfer exposes only the first 512 bytes.
  if (fault && fault->moved) length = std::min<std::size_t>(length, *fault->moved);
  command.data = request->data.first(length);

  const bool buffered = form == pt::Form::kBuffered;
  nlohmann::json record = {
      {"disk", disk.name()},
      {"request", buffered ? "pass_through" : "pass_through_direct"},
      // All 16 bytes as sent: a bus analyser sees what lies past the CDB's length too.
      {"cdb", platform::HexText(
                  request->structure.data() + offsetof(platform::ScsiPassThroughDirect, Cdb), 16)},
      {"cdb_length", request->cdb_length},
      {"direction", DirectionName(command.direction)},
      {"data_in", request->data_in},
      {"length", request->data.size()},
      {"timeout", request->timeout_seconds},
      {"path_id", request->path_id},
      {"target_id", request->target_id},
      {"lun", request->lun},
      {"sense_length", request->sense_length},
      {"sense_offset", request->sense_offset},
  };
  if (buffered) record["data_offset"] = request->data_offset;
  // Out data is traced as sent, before the command runs; in data is added after it, only as far as
  // moved.
  if (command.direction == Direction::kOut) {
    record["data"] = platform::HexText(command.data.data(), command.data.size());
  }

  // A fault with none of scsi_status, moved or timeout fails the call itself: with an error it is
  // refused before the bus; otherwise it gets EIO after a trace of an incomplete request. A
  // timeout gives ETIMEDOUT even when other fields are set.
  bool plain_failure = fault && !fault->scsi_status && !fault->moved && !fault->timeout;
  if (plain_failure && fault->error) {
    // Refused by the system before anything was sent: the bus sees nothing.
    platform::SetLastErrno(*fault->error, disk.name());
    return false;
  }
  if (plain_failure || (fault && fault->timeout)) {
    // The driver gave up (or the request never completed within its time-out).
    record["completed"] = false;
    disk.world().Trace(record);
    platform::SetLastErrno(plain_failure ? EIO : ETIMEDOUT, disk.name());
    return false;
  }
  if (fault && fault->scsi_status) {
    // A faulted status takes the place of running the command, so the disk never executes it.
    command.status = *fault->scsi_status;
  } else {
    disk.Execute(command);
  }

  pt::Outcome outcome;
  outcome.status = command.status;
  outcome.moved = command.moved;
  std::vector<std::uint8_t> sense;
  // Sense bytes go back only with CHECK CONDITION status.
  if (command.status == platform::kScsiStatusCheckCondition) sense = command.SenseBytes();
  outcome.sense = sense;
  // Encode fills out according to the request's form, and its count goes to returned when the
  // caller gave a place for it.
  std::uint32_t count = pt::Encode(*request, outcome, out);
  if (returned != nullptr) *returned = count;

  record["completed"] = true;
  record["status"] = command.status;
  record["moved"] = command.moved;
  if (command.direction == Direction::kIn) {
    record["data"] = platform::HexText(command.data.data(), command.moved);
  }
  if (!sense.empty()) record["sense"] = platform::HexText(sense.data(), scsi::kFixedSenseSize);
  disk.world().Trace(record);
  return true;
}

}  // namespace

// Reads a 10-byte CDB's 32-bit block address (bytes 2-5) and 16-bit count (bytes 7-8); e.g. on
// 8192 blocks, address 8190 with count 2 passes and count 3 is out of range.
std::optional<BlockRange> AddressedBlocks(const Disk& disk, Command& c, Direction needed) {
  if (c.cdb.size() < 10) {
    c.CheckCondition(kInvalidFieldInCdb);
    return std::nullopt;
  }
  BlockRange range{scsi::Be32(&c.cdb[2]), scsi::Be16(&c.cdb[7])};
  if (range.lba + range.count > disk.blocks()) {
    c.CheckCondition(kLbaOutOfRange);
    return std::nullopt;
  }
  // A count of 0 moves nothing, so its direction is not checked.
  if (range.count != 0 && c.direction != needed) {
    c.CheckCondition(kInvalidFieldInCdb);
    return std::nullopt;
  }
  return range;
}

Disk::Disk(World& world, std::string name, const nlohmann::json& config)
    : world_(world),
      name_(std::move(name)),
      config_(config),
      image_path_(world.folder() / "disks" / (name_ + ".img")),
      state_path_(world.folder() / "disks" / (name_ + ".state.json")),
      state_lock_path_(world.folder() / "disks" / (name_ + ".state.lock")) {
  // Each setting below takes the default shown when the config leaves it out.
  Fields fields(config, "disk \"" + name_ + "\"");
  kind_ = fields.Text("kind", "disk");
  // READ(10) addresses 32-bit block numbers.
  block_size_ = fields.Integer<std::uint32_t>("block_size", 512, 0, kMaxBlockSize);
  // Up to 2^32 blocks, so the last block address, 2^32 - 1, still fits in 32 bits.
  blocks_ = fields.Integer<std::uint64_t>("blocks", 8192, 0, std::uint64_t{1} << 32);
  if (block_size_ == 0 || blocks_ == 0) {
    throw std::invalid_argument("disk \"" + name_ + "\" needs blocks and a block size above 0");
  }
  // Zero was refused above; here e.g. 4096 passes while 1000 and 256 fail.
  if (block_size_ < kMinBlockSize || !std::has_single_bit(block_size_)) {
    throw fields.Error("block_size", "must be a power of two from " +
                                         std::to_string(kMinBlockSize) + " to " +
                                         std::to_string(kMaxBlockSize));
  }
  medium_ = fields.Bool("medium", true);
  held_ = fields.Bool("held", false);
  layout_entries_ = fields.Integer<int>("partitions", 1, 0, kMaxPartitions);
  vendor_ = fields.Text("vendor", "SIM");
  product_ = fields.Text("product", "DISK");
  revision_ = fields.Text("revision", "1.00");
  signature_ = fields.Integer<std::uint32_t>("signature", 0x4C4F434Bu);
  rescan_returns_ = fields.Integer<std::uint32_t>("rescan_returns", 0);
  for (const DiskCommand& command : kDiskCommands) {
    // Each handler is bound to this disk, so one table serves every Disk.
    On(command.opcode, [this, handler = command.handler](Command& c) { handler(*this, c); });
  }
}

Disk::~Disk() = default;

// Only the outermost scope on a disk marks the cached state stale and takes the file lock; nested
// scopes only count depth and keep the mutex held.
Disk::StateScope::StateScope(Disk& disk) : disk_(disk) {
  disk_.state_mutex_.lock();
  if (disk_.state_depth_++ != 0) return;
  disk_.state_current_ = false;
  // The lock file is opened once and kept; if the folder or the file cannot be made, state_lock_
  // stays empty and the next outermost scope tries again.
  if (!disk_.state_lock_ && MakePrivateFolder(disk_.state_lock_path_.parent_path())) {
    disk_.state_lock_ = WorldFile::Open(disk_.state_lock_path_, WorldFile::Mode::kReadWrite);
  }
  // Without its lock file (a link planted there, a folder that cannot be
  // written) the state is still read and written, only unguarded.
  if (disk_.state_lock_ && !disk_.state_lock_->Lock()) disk_.state_lock_.reset();
}

Disk::StateScope::~StateScope() {
  // The file lock is released only when the outermost scope ends.
  if (--disk_.state_depth_ == 0 && disk_.state_lock_) disk_.state_lock_->Unlock();
  disk_.state_mutex_.unlock();
}

void Disk::set_state_check(std::function<void(const nlohmann::json&)> check) {
  std::lock_guard lock(state_mutex_);
  state_check_ = std::move(check);
  // Forgetting the text makes the next RefreshState parse the file even if it has not changed.
  state_text_.reset();  // read again under the new check
}

nlohmann::json& Disk::state() {
  std::lock_guard lock(state_mutex_);
  // Outside a scope the file is checked on every call; inside one it is read once and reused until
  // the outermost scope ends.
  if (state_depth_ == 0 || !state_current_) {
    RefreshState();
    state_current_ = state_depth_ != 0;
  }
  // The reference is used after the lock is released; changes made through it reach the file only
  // through SaveState.
  return state_;
}

void Disk::RefreshState() {
  // Only a warning; the read itself still goes through ReadWorldFile.
  if (IsLink(state_path_)) {
    std::fprintf(stderr, "disk \"%s\": the state file %s is a symbolic link; it is not followed\n",
                 name_.c_str(), state_path_.string().c_str());
  }
  auto text = ReadWorldFile(state_path_);
  // Unchanged text keeps state_ as it is, including changes not yet saved.
  if (text == state_text_) return;  // nobody else wrote it since
  // Stored before parsing, so a broken file is reported once and not again until its text changes.
  state_text_ = text;
  state_ = nlohmann::json::object();
  if (!text) return;  // no state yet: a disk never used
  std::string problem;
  nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded()) {
    problem = "it is not JSON";
  } else {
    try {
      Fields fields(parsed, "");
      // The check rejects a file by throwing std::invalid_argument or a json exception, which
      // leaves the fresh empty object in place.
      if (state_check_) state_check_(parsed);
      state_ = std::move(parsed);
      return;
    } catch (const std::invalid_argument& e) {
      problem = e.what();
    } catch (const nlohmann::json::exception& e) {
      problem = e.what();
    }
  }
  std::fprintf(stderr,
               "disk \"%s\": the state file %s cannot be used (%s); the disk starts "
               "from a fresh state\n",
               name_.c_str(), state_path_.string().c_str(), problem.c_str());
}

void Disk::SaveState() {
  StateScope scope(*this);
  // Without its folder nothing is written and state_text_ is unchanged.
  if (!MakePrivateFolder(state_path_.parent_path())) return;
  std::string text = state_.dump(2) + "\n";
  // Remembering the written text lets the next refresh skip reparsing this process's own write; if
  // the replace fails, the old text stays and the file is read again.
  if (ReplaceWorldFile(state_path_, text)) state_text_ = std::move(text);
}

std::unique_ptr<WorldFile> Disk::OpenImage() {
  if (!MakePrivateFolder(image_path_.parent_path())) return nullptr;
  auto image = WorldFile::Open(image_path_, WorldFile::Mode::kReadWrite);
  if (!image) return nullptr;
  // A new image, or one from a world with fewer blocks: the rest reads as zeros.
  auto size = image->Size();
  // A short image grows to blocks * block_size, e.g. 8192 * 512 = 4194304 bytes; a longer one is
  // left as it is.
  if (!size || (*size < blocks_ * block_size_ && !image->Resize(blocks_ * block_size_))) {
    return nullptr;
  }
  return image;
}

bool Disk::ReadBlocks(std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
  // A range past the end fails before the image is opened, and a count of 0 succeeds without
  // opening it.
  if (lba + count > blocks_) return false;
  if (count == 0) return true;
  auto image = OpenImage();
  return image && image->ReadAt(lba * block_size_, out, std::size_t{count} * block_size_);
}

bool Disk::WriteBlocks(std::uint64_t lba, std::uint32_t count, const std::uint8_t* in) {
  if (lba + count > blocks_) return false;
  if (count == 0) return true;
  auto image = OpenImage();
  return image && image->WriteAt(lba * block_size_, in, std::size_t{count} * block_size_);
}

void Disk::Execute(Command& command) {
  // Without a medium only these two opcodes run; every other one gets CHECK CONDITION with medium
  // not present, while an empty CDB goes on to the target.
  static constexpr std::uint8_t kWithoutMedium[] = {scsi::kInquiry, scsi::kRequestSense};
  if (!medium_ && !command.cdb.empty() &&
      std::find(std::begin(kWithoutMedium), std::end(kWithoutMedium), command.cdb[0]) ==
          std::end(kWithoutMedium)) {
    command.CheckCondition(kMediumNotPresent);
    return;
  }
  // The scope spans the whole command, so a handler's state reads and writes share one file lock.
  StateScope scope(*this);
  ScsiTarget::Execute(command);
}

bool Disk::IoControl(std::uint32_t code, void* in, std::uint32_t in_size, void* out,
                     std::uint32_t out_size, std::uint32_t* returned) {
  // Consulted once for every control code, keyed by "DeviceIoControl" and this disk's name;
  // unknown codes return false without setting an error.
  auto fault = world_.faults().Check("DeviceIoControl", name_);
  switch (code) {
    case platform::kIoctlScsiPassThroughDirect:
      return PassThroughDirect(fault, in, in_size, out, out_size, returned);
    case platform::kIoctlScsiPassThrough:
      return PassThrough(*this, fault, platform::pass_through::Form::kBuffered, in, in_size, out,
                         out_size, returned);
    case platform::kIoctlDiskGetDriveLayout:
      // Any fault makes the layout request fail, with no error number set.
      return !fault && DriveLayout(out, out_size, returned);
    case platform::kIoctlScsiRescanBus:
      if (fault) {
        // A fault without its own error number fails with EIO.
        platform::SetLastErrno(fault->error.value_or(EIO), name_);
        return false;
      }
      return RescanBus(*this, in_size, out, out_size, returned);
    default:
      return false;
  }
}

bool Disk::PassThroughDirect(const std::optional<FaultRule>& fault, void* in, std::uint32_t in_size,
                             void* out, std::uint32_t out_size, std::uint32_t* returned) {
  return PassThrough(*this, fault, platform::pass_through::Form::kDirect, in, in_size, out,
                     out_size, returned);
}

bool Disk::DriveLayout(void* out, std::uint32_t out_size, std::uint32_t* returned) {
  std::size_t entries = static_cast<std::size_t>(layout_entries_);
  std::size_t needed = platform::DriveLayoutSize(entries);
  // A buffer that is too small is left untouched and returned is not set.
  if (out == nullptr || out_size < needed) return false;  // buffer too small
  std::memset(out, 0, needed);
  platform::DriveLayoutInformationHeader header{static_cast<std::uint32_t>(entries), signature_};
  std::memcpy(out, &header, sizeof header);
  std::int64_t disk_bytes = static_cast<std::int64_t>(blocks_ * block_size_);
  // Partitions start 63 blocks in and share the rest equally, with any remainder unused: 8192
  // blocks of 512 bytes give disk_bytes 4194304 and start 32256, then one partition of 4162048
  // bytes or two of 2081024.
  std::int64_t start = 63LL * block_size_;
  // With 0 entries, only the zeroed header with count 0 and the signature is written.
  std::int64_t share = entries == 0 ? 0 : (disk_bytes - start) / static_cast<std::int64_t>(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    platform::PartitionInformation part{};
    part.StartingOffset = start + share * static_cast<std::int64_t>(i);
    part.PartitionLength = share;
    // HiddenSectors counts the blocks before the partition, e.g. 63 for the first.
    part.HiddenSectors = static_cast<std::uint32_t>(part.StartingOffset / block_size_);
    part.PartitionNumber = static_cast<std::uint32_t>(i + 1);
    part.PartitionType = 0x0C;  // FAT32 LBA
    part.RecognizedPartition = 1;
    // Entries follow the header back to back from kDriveLayoutHeaderSize on.
    std::memcpy(
        static_cast<std::uint8_t*>(out) + platform::kDriveLayoutHeaderSize + i * sizeof part, &part,
        sizeof part);
  }
  if (returned != nullptr) *returned = static_cast<std::uint32_t>(needed);
  return true;
}

}  // namespace sim
