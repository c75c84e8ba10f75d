// The flash disk's state file, as a disk finds it when a program starts and
// as another program leaves it while this one runs. Whatever the file holds,
// a login on either path ends (no abort, no undefined behaviour) and a wrong
// password is never accepted. A well-formed state is honoured command by
// command: a lockout stands, and the count of failed tries goes on from the
// file's. A file that is no state (not JSON, not an object, a value of the
// wrong type) counts as none.
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "credential.h"
#include "login_support.h"
#include "platform/platform.h"
#include "support/sim_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMaxTries = 3;
constexpr char kUser[] = "owner";
constexpr char kPassword[] = "lockpad";

nlohmann::json Document() {
  return {
      {"interfaces", {{{"path", testing_support::FlashPath()}, {"disk", "flash"}}}},
      {"disks",
       {{"flash",
         {{"kind", "flash"},
          {"blocks", 64},
          {"credential", {{"user", kUser}, {"password", kPassword}}},
          {"max_tries", kMaxTries}}}}},
      {"aspi",
       {{"adapters", {{{"identifier", "NrvPDR"}, {"targets", {{"1", {{"disk", "flash"}}}}}}}}}},
      {"bus_trace", false},
      {"call_log", false},
  };
}

// How a state file reads: a state whose every known value has its type and a
// sane range; no state at all; or values whose reading is a matter of taste
// (null, a float, a number out of range), of which only survival is asked.
enum class Kind { kWellFormed, kNone, kUnclear };

struct State {
  Kind kind = Kind::kNone;
  bool locked_out = false;
  std::int64_t failed = 0;
};

State Read(const std::string& text) {
  State state;
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return state;
  state.kind = Kind::kWellFormed;
  for (const auto& [key, value] : document.items()) {
    bool flag = key == "unlocked" || key == "locked_out";
    bool number = key == "verdict" || key == "failed" || key == "status_reads";
    if (!flag && !number) {
      state.kind = Kind::kUnclear;
      continue;
    }
    if (value.is_null() || value.is_number_float()) {
      state.kind = Kind::kUnclear;
      continue;
    }
    bool right_type = flag ? value.is_boolean() : value.is_number_integer();
    if (!right_type) return State{Kind::kNone};  // a value of the wrong type: no state
    if (flag) {
      if (key == "locked_out") state.locked_out = value.get<bool>();
      continue;
    }
    // Non-negative numbers parse as unsigned; those past int64 are out of range anyway.
    std::int64_t n = !value.is_number_unsigned() ? value.get<std::int64_t>()
                     : value.get<std::uint64_t>() > std::uint64_t{INT64_MAX}
                         ? -1
                         : static_cast<std::int64_t>(value.get<std::uint64_t>());
    std::int64_t top = key == "verdict" ? 255 : key == "status_reads" ? 59 : 1000;
    if (n < 0 || n > top) {
      if (state.kind == Kind::kWellFormed) state.kind = Kind::kUnclear;
      continue;
    }
    // A verdict is one the controller gives, or none yet.
    if (key == "verdict" && n != 0 && n != 0xA0 && n != 0xB0 && state.kind == Kind::kWellFormed) {
      state.kind = Kind::kUnclear;
    }
    if (key == "failed") state.failed = n;
  }
  return state;
}

struct Outcome {
  std::int32_t status_read = 0;
  std::string user;
  std::uint8_t wrong = 0;
  std::uint8_t right = 0;
};

Outcome Login(bool library_path) {
  Outcome outcome;
  fuzz::StartProgram(library_path);
  outcome.status_read = lockpad::ReadCredentialRecord();
  outcome.user = lockpad::Program().gsUserName;
  // A run-time error ends a login without a verdict, as the form's handler
  // does (0xEE marks it: no verdict, and no outcome any state allows).
  auto verify = [](const char* password) -> std::uint8_t {
    try {
      std::uint8_t verdict = lockpad::VerifyPassword(password, kUser);
      lockpad::CloseDiskHandle();
      return verdict;
    } catch (const platform::RuntimeError&) {
      lockpad::CloseDiskHandle();
      return 0xEE;
    }
  };
  outcome.wrong = verify("not it");
  outcome.right = verify(kPassword);
  return outcome;
}

void Check(const State& state, const Outcome& got, const std::string& how) {
  fuzz::Require(got.wrong != 0xA0 && got.right != 0xB0 && got.wrong != 0xC0 && got.right != 0xC0,
                "a wrong password is never accepted, a right one never rejected (" + how + ")",
                "wrong " + std::to_string(got.wrong) + ", right " + std::to_string(got.right));
  if (state.kind == Kind::kUnclear) return;
  // No state reads as a fresh disk: nothing failed, nothing locked out.
  bool locked_out = state.kind == Kind::kWellFormed && state.locked_out;
  std::int64_t failed = state.kind == Kind::kWellFormed ? state.failed : 0;
  std::uint8_t wrong = locked_out || failed >= kMaxTries ? 0x00 : 0xB0;
  std::uint8_t right = !locked_out && failed + 1 < kMaxTries ? 0xA0 : 0x00;
  fuzz::Require(
      got.wrong == wrong && got.right == right,
      "the state file is honoured: its lockout and its count of failed tries (" + how + ")",
      "wrong " + std::to_string(got.wrong) + " (expected " + std::to_string(wrong) + "), right " +
          std::to_string(got.right) + " (expected " + std::to_string(right) + ")");
  if (!locked_out) {
    fuzz::Require(got.status_read == 1 && got.user == kUser,
                  "the status read names the owner (" + how + ")");
  }
}

// A program started while the file was already there.
void AtStart(const std::string& text, const State& state, bool library_path) {
  const fs::path base = fuzz::Scratch::Path() / "fresh";
  std::error_code ec;
  fs::remove_all(base, ec);
  fs::create_directories(base / "world" / "disks", ec);
  std::ofstream(base / "world.json") << Document().dump();
  std::ofstream(base / "world" / "disks" / "flash.state.json", std::ios::binary) << text;
  auto world = sim::World::Load(base / "world.json");
  auto previous = platform::Install(world);
  Outcome got = Login(library_path);
  platform::Install(previous);
  Check(state, got, library_path ? "found at start, library path" : "found at start, ASPI path");
}

// A program that was running when another one left the file.
void WhileRunning(const std::string& text, const State& state, bool library_path) {
  static testing_support::SimWorld world(Document());
  const fs::path disks = world->folder() / "disks";
  std::error_code ec;
  fs::create_directories(disks, ec);
  std::ofstream(disks / "flash.state.json", std::ios::binary | std::ios::trunc) << text;
  Outcome got = Login(library_path);
  Check(state, got,
        library_path ? "changed while running, library path" : "changed while running, ASPI path");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  State state = Read(text);
  for (bool library_path : {false, true}) AtStart(text, state, library_path);
  for (bool library_path : {false, true}) WhileRunning(text, state, library_path);
  return 0;
}
