#include "sim/flash_controller.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "credential_codec/cipher.h"
#include "credential_codec/sectors.h"
#include "platform/scsi.h"
#include "platform/text.h"
#include "platform/wipe.h"
#include "sim/checked_values.h"

namespace sim {
namespace {

namespace codec = credential_codec;

// What a locked medium answers to anything but a read of block 0.
constexpr Sense kAccessDenied = kDataProtect;

// State file keys.
constexpr char kUnlocked[] = "unlocked";
constexpr char kVerdict[] = "verdict";
constexpr char kFailed[] = "failed";
constexpr char kStatusReads[] = "status_reads";
constexpr char kLockedOut[] = "locked_out";
constexpr char kMediumChanged[] = "medium_changed";

}  // namespace

FlashController::FlashController(Disk& disk) : disk_(disk) {
  const nlohmann::json& config = disk.config();
  auto fail = [&](const std::string& what) {
    return WorldError("world file " + disk.world().origin() + ": flash disk \"" + disk.name() +
                      "\" " + what);
  };
  try {
    Fields fields(config, "");
    max_tries_ = fields.Integer<int>("max_tries", 5, 1, std::numeric_limits<int>::max());
    if (config.contains("credential") && !config["credential"].is_null()) {
      const auto& credential = config["credential"];
      // The password as typed ("password"), or as field A carries it
      // ("password_hex").
      if (!credential.is_object() || !credential.contains("user") ||
          credential.contains("password") == credential.contains("password_hex")) {
        throw fail(
            "needs a \"credential\" with \"user\" and one of \"password\" and "
            "\"password_hex\"");
      }
      Fields entry(credential, "\"credential\"");
      credential_.user = entry.Text("user", "");
      if (credential.contains("password")) {
        std::string field_a = codec::EncipherPassword(entry.Text("password", ""));
        credential_.password.assign(field_a.begin(), field_a.end());
      } else if (auto bytes = platform::FromHexText(entry.Text("password_hex", ""))) {
        credential_.password = std::move(*bytes);
      } else {
        throw fail("has a \"password_hex\" that is not pairs of hex digits");
      }
      // Each length travels in one byte, and the whole request within a sector.
      if (credential_.user.size() > 255 || credential_.password.size() > 255 ||
          136 + credential_.user.size() + credential_.password.size() > codec::kSectorSize) {
        throw fail("has a credential too long for a login request");
      }
      has_credential_ = true;
    }
  } catch (const nlohmann::json::exception& e) {
    throw fail(std::string("has a value of the wrong type: ") + e.what());
  } catch (const std::invalid_argument& e) {
    throw fail(e.what());
  }
}

void FlashController::CheckState(const nlohmann::json& state) {
  Fields fields(state, "");
  fields.Bool(kUnlocked, false);
  fields.Integer<int>(kVerdict, 0, 0, 0xFF);
  // One more failure must still be counted.
  fields.Integer<int>(kFailed, 0, 0, std::numeric_limits<int>::max() - 1);
  fields.Integer<int>(kStatusReads, 0, 0, 59);
  fields.Bool(kLockedOut, false);
  fields.Bool(kMediumChanged, false);
}

void FlashController::Install(Disk& disk) {
  auto controller = std::make_shared<FlashController>(disk);
  disk.set_state_check(&FlashController::CheckState);
  disk.On(scsi::kVendorStatusRead, [controller](Command& c) { controller->StatusSector(c); });
  disk.On(scsi::kVendorLoginRequest, [controller](Command& c) { controller->LoginRequest(c); });
  disk.On(scsi::kVendorUnlockRead, [controller](Command& c) { controller->Unlock(c); });
  disk.On(scsi::kVendorCapacity, [controller](Command& c) { controller->Capacity(c); });
  // The disk's own READ(10) and WRITE(10), behind the lock.
  disk.Wrap(scsi::kRead10, [controller](Command& c, const ScsiTarget::Handler& read) {
    if (controller->Admits(c, Direction::kIn)) read(c);
  });
  disk.Wrap(scsi::kWrite10, [controller](Command& c, const ScsiTarget::Handler& write) {
    if (controller->Admits(c, Direction::kOut)) write(c);
  });
  disk.Wrap(scsi::kTestUnitReady, [controller](Command& c, const ScsiTarget::Handler& check) {
    if (controller->ReportsMediumChange(c)) return;
    check(c);
  });
  controller->InstallVendorReplies();
}

// Reported once, to the first medium check after an unlock, as a disk reports
// a medium that came in; other commands leave it pending.
bool FlashController::ReportsMediumChange(Command& c) {
  auto& state = disk_.state();
  if (!state.value(kMediumChanged, false)) return false;
  state[kMediumChanged] = false;
  disk_.SaveState();
  c.CheckCondition(kMediumMayHaveChanged);
  return true;
}

// "vendor_replies": {"0xC6": {"reply_hex": "0102..."}, "0xC7": {"sense": "05/24/00"}}
void FlashController::InstallVendorReplies() {
  const nlohmann::json& config = disk_.config();
  if (!config.contains("vendor_replies")) return;
  auto fail = [&](const std::string& what) {
    return WorldError("world file " + disk_.world().origin() + ": flash disk \"" + disk_.name() +
                      "\" " + what);
  };
  const auto& replies = config["vendor_replies"];
  if (!replies.is_object()) throw fail("needs \"vendor_replies\" as an object of opcodes");
  for (const auto& [name, answer] : replies.items()) {
    std::size_t end = 0;
    unsigned long opcode = 0;
    try {
      opcode = std::stoul(name, &end, 0);
    } catch (const std::exception&) {
      end = 0;
    }
    if (end != name.size() || opcode > 0xFF || !answer.is_object()) {
      throw fail("has a vendor reply \"" + name + "\" that is not an opcode with an object");
    }
    // A fixed reply for a command the disk answers already (the controller's
    // own, a block command, or another entry for the same opcode) would take
    // it over without a word: the world file is wrong.
    if (disk_.Handles(static_cast<std::uint8_t>(opcode))) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(opcode));
      throw fail("has a vendor reply \"" + name + "\" for opcode " + code +
                 ", which the disk already answers");
    }
    if (answer.contains("sense")) {
      unsigned key = 0, asc = 0, ascq = 0;
      std::string text = answer["sense"].is_string() ? answer["sense"].get<std::string>() : "";
      if (std::sscanf(text.c_str(), "%x/%x/%x", &key, &asc, &ascq) != 3) {
        throw fail("has a vendor reply whose \"sense\" is not KEY/ASC/ASCQ in hex");
      }
      Sense sense{static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(asc),
                  static_cast<std::uint8_t>(ascq)};
      disk_.On(static_cast<std::uint8_t>(opcode), [sense](Command& c) { c.CheckCondition(sense); });
      continue;
    }
    std::optional<std::vector<std::uint8_t>> parsed;
    if (answer.contains("reply_hex") && answer["reply_hex"].is_string()) {
      parsed = platform::FromHexText(answer["reply_hex"].get<std::string>());
    }
    if (!parsed) {
      throw fail("has a vendor reply without \"reply_hex\" (pairs of hex digits) or \"sense\"");
    }
    std::vector<std::uint8_t> bytes = std::move(*parsed);
    disk_.On(static_cast<std::uint8_t>(opcode), [bytes](Command& c) {
      if (c.direction == Direction::kOut) {
        c.moved = static_cast<std::uint32_t>(c.data.size());  // taken and kept nowhere
      } else {
        c.Reply(bytes);
      }
    });
  }
}

void FlashController::Replug() {
  Disk::StateScope scope(disk_);
  auto& state = disk_.state();
  state[kUnlocked] = false;
  state[kVerdict] = 0;
  state[kFailed] = 0;
  state[kLockedOut] = false;
  state[kMediumChanged] = false;
  disk_.SaveState();
}

bool FlashController::locked() const {
  return has_credential_ && !disk_.state().value(kUnlocked, false);
}

int FlashController::failed_tries() const { return disk_.state().value(kFailed, 0); }

void FlashController::StatusSector(Command& c) {
  if (!has_credential_) {
    c.Reply(codec::BuildVerdictSector(codec::kStatusNoPassword));
    return;
  }
  auto& state = disk_.state();
  int verdict = state.value(kVerdict, 0);
  std::uint8_t status = state.value(kLockedOut, false) ? codec::kStatusNoVerdict
                        : verdict != 0                 ? static_cast<std::uint8_t>(verdict)
                                                       : codec::kStatusAccepted;
  // A fresh key byte for every reply, in the range of the clock's seconds.
  int reads = state.value(kStatusReads, 0);
  auto key = static_cast<std::uint8_t>((reads * 17 + 5) % 60);
  state[kStatusReads] = (reads + 1) % 60;
  disk_.SaveState();
  c.Reply(codec::BuildStatusSector(status, key, credential_.user));
}

bool FlashController::Proves(std::span<const std::uint8_t> sector) const {
  auto request = codec::ReadLoginRequest(sector);
  if (!request || request->field_a.size() != credential_.password.size() ||
      request->user.size() != credential_.user.size()) {
    return false;
  }
  // Compare every byte, so that the time taken tells nothing of where a
  // wrong password first differs.
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < request->field_a.size(); ++i) {
    difference |= request->field_a[i] ^ credential_.password[i];
  }
  for (std::size_t j = 0; j < request->user.size(); ++j) {
    difference |= static_cast<std::uint8_t>(request->user[j] ^ credential_.user[j]);
  }
  platform::Wipe(request->field_a);
  return difference == 0;
}

void FlashController::LoginRequest(Command& c) {
  if (c.direction != Direction::kOut || c.data.size() != codec::kSectorSize) {
    c.CheckCondition(kParameterListLength);
    return;
  }
  c.moved = static_cast<std::uint32_t>(codec::kSectorSize);
  if (!has_credential_) return;  // nothing to judge
  auto& state = disk_.state();
  int failed = state.value(kFailed, 0);
  if (failed >= max_tries_) {
    // Locked out: no verdict, and nothing to unlock with, until a replug.
    state[kLockedOut] = true;
    state[kVerdict] = 0;
  } else if (Proves(c.data)) {
    state[kVerdict] = codec::kStatusAccepted;
    state[kFailed] = 0;
  } else {
    state[kVerdict] = codec::kStatusRejected;
    state[kFailed] = failed + 1;
  }
  disk_.SaveState();
}

void FlashController::Unlock(Command& c) {
  if (has_credential_) {
    auto& state = disk_.state();
    if (state.value(kVerdict, 0) != codec::kStatusAccepted) {
      c.CheckCondition(kAccessDenied);
      return;
    }
    // The host's view of a locked medium (its first block only) is out of
    // date: the next medium check hears that the medium may have changed,
    // so that the host reads the disk afresh.
    if (!state.value(kUnlocked, false)) state[kMediumChanged] = true;
    state[kUnlocked] = true;
    disk_.SaveState();
  }
  c.Reply(codec::BuildVerdictSector(has_credential_ ? codec::kStatusAccepted
                                                    : codec::kStatusNoPassword));
}

void FlashController::Capacity(Command& c) {
  std::array<std::uint8_t, codec::kSectorSize> answer{};
  auto last = static_cast<std::uint32_t>(std::min<std::uint64_t>(disk_.blocks() - 1, 0xFFFFFFFF));
  scsi::PutBe32(answer.data(), last);
  answer[4] = static_cast<std::uint8_t>(disk_.block_size());  // little-endian, unlike the rest
  answer[5] = static_cast<std::uint8_t>(disk_.block_size() >> 8);
  c.Reply(answer);
}

bool FlashController::Admits(Command& c, Direction direction) {
  auto range = AddressedBlocks(disk_, c, direction);
  if (!range) return false;
  // Locked, the medium shows its first block, so that the host still finds
  // a partition table, and nothing else; nothing can be written.
  bool first_block_only = range->lba + range->count <= 1;
  if (range->count != 0 && locked() && (direction == Direction::kOut || !first_block_only)) {
    c.CheckCondition(kAccessDenied);
    return false;
  }
  return true;
}

namespace {
[[maybe_unused]] const bool kRegistered =
    (World::RegisterDiskKind("flash", &FlashController::Install), true);
}  // namespace

}  // namespace sim
