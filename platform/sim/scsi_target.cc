#include "sim/scsi_target.h"

#include <algorithm>

namespace sim {

void Command::Reply(std::span<const std::uint8_t> bytes) {
  std::size_t n = std::min(bytes.size(), data.size());
  std::copy_n(bytes.begin(), n, data.begin());
  moved = static_cast<std::uint32_t>(n);
}

std::vector<std::uint8_t> Command::SenseBytes() const {
  std::vector<std::uint8_t> sense_bytes(18, 0);
  sense_bytes[0] = 0x70;  // current error, fixed format
  sense_bytes[2] = sense.key;
  sense_bytes[7] = 10;  // additional length
  sense_bytes[12] = sense.asc;
  sense_bytes[13] = sense.ascq;
  return sense_bytes;
}

void ScsiTarget::Execute(Command& command) {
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
