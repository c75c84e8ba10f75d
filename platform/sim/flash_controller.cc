#include "sim/flash_controller.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "nerov_cipher.h"
#include "platform/basic_random.h"
#include "sim/checked_values.h"

namespace sim {
namespace {

constexpr std::size_t kSector = 512;
constexpr std::uint8_t kMark1 = 0xAA;
constexpr std::uint8_t kMark2 = 0x55;
constexpr std::size_t kStatusOffset = 128;

// What a locked medium answers to anything but a read of block 0.
constexpr Sense kAccessDenied = kDataProtect;
constexpr Sense kParameterListLength{0x05, 0x1A, 0x00};

// State file keys.
constexpr char kUnlocked[] = "unlocked";
constexpr char kVerdict[] = "verdict";
constexpr char kFailed[] = "failed";
constexpr char kStatusReads[] = "status_reads";
constexpr char kLockedOut[] = "locked_out";

std::uint32_t Be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// Field B of both sectors: byte j (from 1) carries bit (j-1) mod 7 of the key.
std::uint8_t UserMask(std::uint8_t key, std::size_t j) {
  return static_cast<std::uint8_t>((key >> ((j - 1) % 7)) & 1);
}

// Field A of the login request: byte i (from 1) is masked with bit (i-1) mod 8
// of the key, kept in its place.
std::uint8_t PasswordMask(std::uint8_t key, std::size_t i) {
  return static_cast<std::uint8_t>(key & (1u << ((i - 1) % 8)));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool FromHex(const std::string& text, std::vector<std::uint8_t>* bytes) {
  if (text.size() % 2 != 0) return false;
  bytes->clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = HexDigit(text[i]);
    int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return true;
}

// Field A as the login program sends it for a typed password: the password
// and its fixed suffix, enciphered under the program's key. A generator of
// its own leaves the process's sequence where it was.
std::vector<std::uint8_t> EncipheredPassword(const std::string& password) {
  std::string text;
  platform::BasicRandom random;
  lockpad::NerovCipher cipher(text, random);
  cipher.KeyString("Tavon");
  cipher.Text(password + "Kest");
  cipher.Nerov_DoXor();
  cipher.Nerov_Stretch();
  return {text.begin(), text.end()};
}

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
        credential_.password = EncipheredPassword(entry.Text("password", ""));
      } else if (!FromHex(entry.Text("password_hex", ""), &credential_.password)) {
        throw fail("has a \"password_hex\" that is not pairs of hex digits");
      }
      // Each length travels in one byte, and the whole request within a sector.
      if (credential_.user.size() > 255 || credential_.password.size() > 255 ||
          136 + credential_.user.size() + credential_.password.size() > kSector) {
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
}

void FlashController::Install(Disk& disk) {
  auto controller = std::make_shared<FlashController>(disk);
  disk.set_state_check(&FlashController::CheckState);
  disk.On(0x75, [controller](Command& c) { controller->StatusSector(c); });
  disk.On(0x74, [controller](Command& c) { controller->LoginRequest(c); });
  disk.On(0x97, [controller](Command& c) { controller->Unlock(c); });
  disk.On(0x9A, [controller](Command& c) { controller->Capacity(c); });
  disk.On(0x28, [controller](Command& c) { controller->Blocks(c, false); });
  disk.On(0x2A, [controller](Command& c) { controller->Blocks(c, true); });
  controller->InstallVendorReplies();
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
    std::vector<std::uint8_t> bytes;
    if (!answer.contains("reply_hex") || !answer["reply_hex"].is_string() ||
        !FromHex(answer["reply_hex"].get<std::string>(), &bytes)) {
      throw fail("has a vendor reply without \"reply_hex\" (pairs of hex digits) or \"sense\"");
    }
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
  disk_.SaveState();
}

bool FlashController::locked() const {
  return has_credential_ && !disk_.state().value(kUnlocked, false);
}

int FlashController::failed_tries() const { return disk_.state().value(kFailed, 0); }

void FlashController::StatusSector(Command& c) {
  std::array<std::uint8_t, kSector> sector{};
  if (!has_credential_) {
    sector[kStatusOffset] = kFlashStatusNoPassword;
    c.Reply(sector);
    return;
  }
  auto& state = disk_.state();
  int verdict = state.value(kVerdict, 0);
  sector[kStatusOffset] = state.value(kLockedOut, false) ? kFlashStatusNoVerdict
                          : verdict != 0                 ? static_cast<std::uint8_t>(verdict)
                                                         : kFlashStatusAccepted;
  // A fresh key byte for every reply, in the range of the clock's seconds.
  int reads = state.value(kStatusReads, 0);
  auto key = static_cast<std::uint8_t>((reads * 17 + 5) % 60);
  state[kStatusReads] = (reads + 1) % 60;
  disk_.SaveState();

  // The layout of a login request with an empty password field.
  const std::string& user = credential_.user;
  std::size_t at = kStatusOffset + 1;
  sector[at++] = 0;
  sector[at++] = kMark1;
  sector[at++] = kMark2;
  sector[at++] = static_cast<std::uint8_t>(user.size());
  for (std::size_t j = 1; j <= user.size(); ++j) {
    sector[at++] = static_cast<std::uint8_t>(user[j - 1]) ^ UserMask(key, j);
  }
  sector[at++] = kMark1;
  sector[at++] = kMark2;
  sector[at] = key;
  c.Reply(sector);
}

bool FlashController::Proves(const std::uint8_t* r) const {
  std::uint8_t key = r[kStatusOffset];
  std::size_t password_length = r[129];
  if (132 + password_length >= kSector) return false;
  std::size_t user_length = r[132 + password_length];
  if (136 + password_length + user_length > kSector) return false;
  if (r[130 + password_length] != kMark1 || r[131 + password_length] != kMark2 ||
      r[133 + password_length + user_length] != kMark1 ||
      r[134 + password_length + user_length] != kMark2 ||
      r[135 + password_length + user_length] != key) {
    return false;
  }
  if (password_length != credential_.password.size() || user_length != credential_.user.size()) {
    return false;
  }
  // Compare every byte, so that the time taken tells nothing of where a
  // wrong password first differs.
  std::uint8_t difference = 0;
  for (std::size_t i = 1; i <= password_length; ++i) {
    difference |= (r[129 + i] ^ PasswordMask(key, i)) ^ credential_.password[i - 1];
  }
  for (std::size_t j = 1; j <= user_length; ++j) {
    difference |= (r[132 + password_length + j] ^ UserMask(key, j)) ^
                  static_cast<std::uint8_t>(credential_.user[j - 1]);
  }
  return difference == 0;
}

void FlashController::LoginRequest(Command& c) {
  if (c.direction != Direction::kOut || c.data.size() != kSector) {
    c.CheckCondition(kParameterListLength);
    return;
  }
  c.moved = static_cast<std::uint32_t>(kSector);
  if (!has_credential_) return;  // nothing to judge
  auto& state = disk_.state();
  int failed = state.value(kFailed, 0);
  if (failed >= max_tries_) {
    // Locked out: no verdict, and nothing to unlock with, until a replug.
    state[kLockedOut] = true;
    state[kVerdict] = 0;
  } else if (Proves(c.data.data())) {
    state[kVerdict] = kFlashStatusAccepted;
    state[kFailed] = 0;
  } else {
    state[kVerdict] = kFlashStatusRejected;
    state[kFailed] = failed + 1;
  }
  disk_.SaveState();
}

void FlashController::Unlock(Command& c) {
  if (has_credential_) {
    auto& state = disk_.state();
    if (state.value(kVerdict, 0) != kFlashStatusAccepted) {
      c.CheckCondition(kAccessDenied);
      return;
    }
    state[kUnlocked] = true;
    disk_.SaveState();
  }
  std::array<std::uint8_t, kSector> reply{};
  reply[kStatusOffset] = has_credential_ ? kFlashStatusAccepted : kFlashStatusNoPassword;
  c.Reply(reply);
}

void FlashController::Capacity(Command& c) {
  std::array<std::uint8_t, kSector> answer{};
  auto last = static_cast<std::uint32_t>(std::min<std::uint64_t>(disk_.blocks() - 1, 0xFFFFFFFF));
  answer[0] = static_cast<std::uint8_t>(last >> 24);
  answer[1] = static_cast<std::uint8_t>(last >> 16);
  answer[2] = static_cast<std::uint8_t>(last >> 8);
  answer[3] = static_cast<std::uint8_t>(last);
  answer[4] = static_cast<std::uint8_t>(disk_.block_size());
  answer[5] = static_cast<std::uint8_t>(disk_.block_size() >> 8);
  c.Reply(answer);
}

void FlashController::Blocks(Command& c, bool write) {
  if (c.cdb.size() < 10) {
    c.CheckCondition(kInvalidFieldInCdb);
    return;
  }
  std::uint64_t lba = Be32(&c.cdb[2]);
  std::uint32_t count = (std::uint32_t{c.cdb[7]} << 8) | c.cdb[8];
  if (lba + count > disk_.blocks()) {
    c.CheckCondition(kLbaOutOfRange);
    return;
  }
  if (count != 0 && c.direction != (write ? Direction::kOut : Direction::kIn)) {
    c.CheckCondition(kInvalidFieldInCdb);
    return;
  }
  // Locked, the medium shows its first block, so that the host still finds
  // a partition table, and nothing else; nothing can be written.
  bool first_block_only = lba + count <= 1;
  if (count != 0 && locked() && (write || !first_block_only)) {
    c.CheckCondition(kAccessDenied);
    return;
  }
  std::vector<std::uint8_t> blocks(std::size_t{count} * disk_.block_size(), 0);
  if (write) {
    std::size_t given = std::min(blocks.size(), c.data.size());
    std::copy_n(c.data.begin(), given, blocks.begin());
    if (!disk_.WriteBlocks(lba, count, blocks.data())) {
      c.CheckCondition({0x03, 0x0C, 0x00});  // write error
      return;
    }
    c.moved = static_cast<std::uint32_t>(given);
    return;
  }
  if (!disk_.ReadBlocks(lba, count, blocks.data())) {
    c.CheckCondition({0x03, 0x11, 0x00});  // unrecovered read error
    return;
  }
  c.Reply(blocks);
}

namespace {
[[maybe_unused]] const bool kRegistered =
    (World::RegisterDiskKind("flash", &FlashController::Install), true);
}  // namespace

}  // namespace sim
