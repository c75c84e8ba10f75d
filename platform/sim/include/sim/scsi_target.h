// A simulated SCSI target: an opcode dispatch table over one command at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <stdexcept>
#include <vector>

#include "platform/scsi.h"

namespace sim {

enum class Direction { kNone, kIn, kOut };

// Sense key / additional sense code / qualifier.
struct Sense {
  std::uint8_t key = 0, asc = 0, ascq = 0;
};

namespace scsi = platform::scsi;

inline constexpr Sense kInvalidOpcode{scsi::kSenseIllegalRequest, scsi::kAscInvalidOperationCode};
inline constexpr Sense kInvalidFieldInCdb{scsi::kSenseIllegalRequest, scsi::kAscInvalidFieldInCdb};
inline constexpr Sense kLbaOutOfRange{scsi::kSenseIllegalRequest, scsi::kAscLbaOutOfRange};
inline constexpr Sense kParameterListLength{scsi::kSenseIllegalRequest,
                                            scsi::kAscParameterListLengthError};
inline constexpr Sense kMediumNotPresent{scsi::kSenseNotReady, scsi::kAscMediumNotPresent};
inline constexpr Sense kDataProtect{scsi::kSenseDataProtect, scsi::kAscWriteProtected};
inline constexpr Sense kMediumMayHaveChanged{scsi::kSenseUnitAttention,
                                             scsi::kAscMediumMayHaveChanged};
inline constexpr Sense kUnrecoveredReadError{scsi::kSenseMediumError,
                                             scsi::kAscUnrecoveredReadError};
inline constexpr Sense kWriteError{scsi::kSenseMediumError, scsi::kAscWriteError};

// A second handler for an opcode: the one registered first would be lost
// without a word, so it is refused.
class DuplicateCommand : public std::logic_error {
 public:
  explicit DuplicateCommand(std::uint8_t opcode);
  std::uint8_t opcode() const { return opcode_; }

 private:
  std::uint8_t opcode_;
};

struct Command {
  std::span<const std::uint8_t> cdb;
  Direction direction = Direction::kNone;
  // The transfer area: filled by the target for kIn, read from for kOut.
  std::span<std::uint8_t> data;

  std::uint8_t status = 0;  // SCSI status
  std::uint32_t moved = 0;  // bytes actually transferred
  Sense sense;

  void CheckCondition(Sense s) {
    status = platform::kScsiStatusCheckCondition;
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

  // Wraps the handler of an opcode: `gate` runs in its place and decides
  // whether, and how, the handler beneath it runs.
  using Gate = std::function<void(Command&, const Handler& inner)>;

  // Adds the handler of an opcode; throws DuplicateCommand when the opcode
  // has one already.
  void On(std::uint8_t opcode, Handler handler);
  bool Handles(std::uint8_t opcode) const { return handlers_.contains(opcode); }
  // Puts `gate` around the opcode's handler; throws std::logic_error when
  // there is none to wrap.
  void Wrap(std::uint8_t opcode, Gate gate);
  // A test's stand-in takes over an opcode on purpose; throws
  // std::logic_error when there is nothing to replace.
  void Replace(std::uint8_t opcode, Handler handler);
  // Runs one command; an unknown opcode answers CHECK CONDITION, ILLEGAL
  // REQUEST, invalid command operation code.
  virtual void Execute(Command& command);

 private:
  std::map<std::uint8_t, Handler> handlers_;
};

}  // namespace sim
