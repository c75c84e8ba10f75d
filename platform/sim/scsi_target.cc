/*
 * Dispatches SCSI commands to handlers registered by opcode on a ScsiTarget, and builds a
 * command's data reply and its fixed-format sense. A handler is registered once with On, and may
 * then be wrapped by a gate or replaced; Execute routes each command by the first CDB byte.
 */
#include "sim/scsi_target.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace sim {
namespace {

std::string OpcodeName(std::uint8_t opcode) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", unsigned{opcode});
  return text;
}

}  // namespace

DuplicateCommand::DuplicateCommand(std::uint8_t opcode)
    : std::logic_error("opcode " + OpcodeName(opcode) + " has a handler already"),
      opcode_(opcode) {}

// Copies only what fits in the command's buffer and records that count in moved, so a short buffer
// truncates the reply.
void Command::Reply(std::span<const std::uint8_t> bytes) {
  std::size_t n = std::min(bytes.size(), data.size());
  std::copy_n(bytes.begin(), n, data.begin());
  moved = static_cast<std::uint32_t>(n);
}

std::vector<std::uint8_t> Command::SenseBytes() const {
  std::vector<std::uint8_t> sense_bytes(scsi::kFixedSenseSize, 0);
  sense_bytes[0] = scsi::kSenseCurrentFixed;
  sense_bytes[2] = sense.key;
  sense_bytes[7] = 10;  // additional length
  sense_bytes[12] = sense.asc;
  sense_bytes[13] = sense.ascq;
  return sense_bytes;
}

void ScsiTarget::On(std::uint8_t opcode, Handler handler) {
  // Registering a second handler for the same opcode throws DuplicateCommand and keeps the first.
  if (!handlers_.emplace(opcode, std::move(handler)).second) throw DuplicateCommand(opcode);
}

void ScsiTarget::Wrap(std::uint8_t opcode, Gate gate) {
  auto it = handlers_.find(opcode);
  if (it == handlers_.end())
    throw std::logic_error("opcode " + OpcodeName(opcode) + " has no handler to wrap");
  // The gate receives the previous handler and decides whether and how to call it. Wrapping again
  // nests the gates, with the latest one outermost.
  it->second = [inner = std::move(it->second), gate = std::move(gate)](Command& c) {
    gate(c, inner);
  };
}

void ScsiTarget::Replace(std::uint8_t opcode, Handler handler) {
  auto it = handlers_.find(opcode);
  if (it == handlers_.end()) {
    throw std::logic_error("opcode " + OpcodeName(opcode) + " has no handler to replace");
  }
  it->second = std::move(handler);
}

void ScsiTarget::Execute(Command& command) {
  // An empty CDB and an unregistered opcode both end in CHECK CONDITION with kInvalidOpcode.
  if (command.cdb.empty()) {
    command.CheckCondition(kInvalidOpcode);
    return;
  }
  auto it = handlers_.find(command.cdb[0]);
  if (it == handlers_.end()) {
    command.CheckCondition(kInvalidOpcode);
    return;
  }
  it->second(command);
}

}  // namespace sim
