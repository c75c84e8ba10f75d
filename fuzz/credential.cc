// The credential sectors on both paths. The login request is exactly what a
// plain reading of its framing gives: the block-0 sector as template, the key
// byte at 128, field A's length and its bytes masked in place, 0xAA 0x55,
// field B's length and its bytes each carrying one key bit, 0xAA 0x55 and the
// key again; a byte that falls past the sector, or a length that does not fit
// its byte, is left out. A status sector with status 0 changes nothing; one
// framed as the controller frames it gives back the user name it carries.
#include "credential.h"

#include <array>
#include <vector>

#include "credential_codec/cipher.h"
#include "credential_codec/sectors.h"
#include "login_support.h"
#include "platform/basic_random.h"
#include "platform/platform.h"
#include "support/sim_fixture.h"

namespace {

constexpr std::size_t kSector = 512;

struct Disk {
  std::string block_zero;
  std::string status_sector;
  std::vector<std::string> requests;
};
Disk disk;

testing_support::SimWorld& World() {
  static testing_support::SimWorld world([] {
    nlohmann::json document = {
        {"interfaces", {{{"path", testing_support::FlashPath()}, {"disk", "flash"}}}},
        {"disks", {{"flash", {{"blocks", 64}}}}},
        {"aspi",
         {{"adapters", {{{"identifier", "NrvPDR"}, {"targets", {{"1", {{"disk", "flash"}}}}}}}}}},
        {"bus_trace", false},
        {"call_log", false},
    };
    return document;
  }());
  static bool handlers = [] {
    sim::Disk& flash = *world->disk("flash");
    auto reply = [](sim::Command& c, const std::string& bytes) {
      c.Reply(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            bytes.size()));
    };
    flash.Replace(0x28, [reply](sim::Command& c) { reply(c, disk.block_zero); });
    flash.On(0x75, [reply](sim::Command& c) { reply(c, disk.status_sector); });
    flash.On(0x74, [](sim::Command& c) {
      disk.requests.emplace_back(reinterpret_cast<const char*>(c.data.data()), c.data.size());
      c.moved = static_cast<std::uint32_t>(c.data.size());
    });
    return true;
  }();
  (void)handlers;
  return world;
}

std::string Enciphered(const std::string& text) {
  platform::BasicRandom random;
  return credential_codec::Encipher(credential_codec::kCipherKey, text, random);
}

// The framing, from the shared codec, on the template `sector`.
std::string Framed(const std::string& sector, std::uint8_t key, const std::string& field_a,
                   const std::string& user) {
  namespace codec = credential_codec;
  auto request =
      codec::BuildLoginRequest(codec::AsBytes(sector), key, codec::AsBytes(field_a), user);
  return {request.begin(), request.end()};
}

void LoginRequest(fuzz::Input& in, testing_support::SimWorld& world) {
  const int second = in.U8() % 60;
  disk.block_zero = in.Bytes(kSector);
  disk.block_zero.resize(kSector, '\0');
  std::string password = in.Bool() ? in.Bytes(in.U16() % 400) : in.Text();
  std::string user = in.Bool() ? in.Bytes(in.U16() % 400) : in.Text();
  // Half a second into the second before: the writer's one-second wait ends
  // in `second`.
  world->clock().SetTimeOfDay(9, 30, (second + 59) % 60, 500);
  disk.requests.clear();

  lockpad::WriteLoginRecord(password, user, 0x74);

  platform::SystemTime now{};
  platform::GetLocalTime(&now);
  fuzz::Require(now.wSecond == second, "the writer waits one second before it takes the key");
  fuzz::Require(disk.requests.size() == 1, "one login request is sent");
  const std::string& request = disk.requests.front();
  fuzz::Require(request.size() == kSector, "a login request is one sector");
  std::string expected =
      Framed(disk.block_zero, static_cast<std::uint8_t>(second), Enciphered(password), user);
  fuzz::Require(request == expected, "the login request is framed as the rules say",
                "sent     " + fuzz::Hex(request) + "\nexpected " + fuzz::Hex(expected));
  fuzz::Require(lockpad::Program().gsCipherText.empty(), "the cipher text is not kept once sent");
}

void StatusSector(fuzz::Input& in) {
  auto& program = lockpad::Program();
  const lockpad::Bool16 had_password = in.Bool() ? lockpad::kTrue : lockpad::kFalse;
  program.gbHasPassword = had_password;
  program.gsUserName = "before";
  static const std::uint8_t kStatuses[] = {0x00, 0xC0, 0xB0, 0xA0};
  std::uint8_t pick = in.U8();
  std::uint8_t status = pick < 200 ? kStatuses[pick % 4] : in.U8();
  std::string sector = in.Bytes(kSector);
  sector.resize(kSector, '\0');
  const bool framed = in.Bool();
  std::string user;
  if (framed) {
    // As the controller frames it: an empty field A, then the user name.
    user = in.Bytes(in.U8() % 141);
    sector = Framed(sector, in.U8(), "", user);
  }
  sector[128] = static_cast<char>(status);
  disk.status_sector = sector;

  std::int32_t read = lockpad::ReadCredentialRecord();

  fuzz::Require(read == 0 || read == 1, "a status read answers 0 or 1");
  fuzz::Require(program.gsUserName.size() <= 129, "a user name is at most 129 bytes");
  if (status == 0x00) {
    fuzz::Require(
        read == 0 && program.gbHasPassword == had_password && program.gsUserName == "before",
        "a status sector without a reply changes nothing");
  } else if (status == 0xC0) {
    fuzz::Require(read == 1 && program.gbHasPassword == lockpad::kFalse,
                  "status 0xC0 says the disk has no password");
  } else {
    fuzz::Require(program.gbHasPassword == lockpad::kTrue, "any other status says it has one");
    if (framed) {
      fuzz::Require(read == (user.size() <= 129 ? 1 : 0),
                    "a framed user name is taken up to 129 bytes");
      if (read == 1) {
        fuzz::Require(program.gsUserName == user, "a framed user name reads back",
                      fuzz::Hex(user) + " / " + fuzz::Hex(program.gsUserName));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& world = World();
  fuzz::Input in(data, size);
  fuzz::StartProgram(in.Bool());
  LoginRequest(in, world);
  StatusSector(in);
  lockpad::CloseDiskHandle();
  return 0;
}
