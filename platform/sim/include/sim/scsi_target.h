// A simulated SCSI target: an opcode dispatch table over one command at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

namespace sim {

enum class Direction { kNone, kIn, kOut };

// Sense key / additional sense code / qualifier.
struct Sense {
  std::uint8_t key = 0, asc = 0, ascq = 0;
};

inline constexpr Sense kInvalidOpcode{0x05, 0x20, 0x00};
inline constexpr Sense kInvalidFieldInCdb{0x05, 0x24, 0x00};
inline constexpr Sense kLbaOutOfRange{0x05, 0x21, 0x00};
inline constexpr Sense kMediumNotPresent{0x02, 0x3A, 0x00};
inline constexpr Sense kDataProtect{0x07, 0x27, 0x00};

struct Command {
  std::span<const std::uint8_t> cdb;
  Direction direction = Direction::kNone;
  // The transfer area: filled by the target for kIn, read from for kOut.
  std::span<std::uint8_t> data;

  std::uint8_t status = 0;     // SCSI status
  std::uint32_t moved = 0;     // bytes actually transferred
  Sense sense;

  void CheckCondition(Sense s) {
    status = 0x02;
    sense = s;
    moved = 0;
  }
  // Data-in reply, cut to the requested length.
  void Reply(std::span<const std::uint8_t> bytes);
  // Fixed-format sense data (18 bytes) for the current sense.
  std::vector<std::uint8_t> SenseBytes() const;
};

class ScsiTarget {
 public:
  using Handler = std::function<void(Command&)>;
  virtual ~ScsiTarget() = default;

  void On(std::uint8_t opcode, Handler handler) { handlers_[opcode] = std::move(handler); }
  // Runs one command; an unknown opcode answers CHECK CONDITION, ILLEGAL
  // REQUEST, invalid command operation code.
  virtual void Execute(Command& command);

 private:
  std::map<std::uint8_t, Handler> handlers_;
};

}  // namespace sim
