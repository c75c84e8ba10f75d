// A disk reply that the input scripts: any SCSI status, and for a good one
// any number of bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "sim/scsi_target.h"

namespace fuzz {

// One scripted reply of the disk: its SCSI status, and for a GOOD one the
// bytes that reach the host (as many as `moved`, at most what was asked).
struct Reply {
  std::uint8_t status = 0;
  std::string bytes;

  static Reply From(Input& in, std::size_t usual_length) {
    Reply reply;
    std::uint8_t shape = in.U8();
    reply.status = shape < 200 ? 0x00 : shape < 240 ? 0x02 : static_cast<std::uint8_t>(shape);
    std::size_t length = in.Bool() ? usual_length : in.U16() % (usual_length + 1);
    reply.bytes = in.Bytes(length);
    reply.bytes.resize(length, '\0');
    return reply;
  }

  bool good() const { return status == 0; }

  // Answers `c` with this reply; returns the bytes that reached the host.
  std::string Answer(sim::Command& c) const {
    if (status == 0x02) {
      c.CheckCondition({0x05, 0x24, 0x00});
      return {};
    }
    if (status != 0) {
      c.status = status;
      c.moved = 0;
      return {};
    }
    if (c.direction == sim::Direction::kOut) {
      // A write takes as many bytes as the reply is long.
      c.moved = static_cast<std::uint32_t>(std::min(c.data.size(), bytes.size()));
      return std::string(reinterpret_cast<const char*>(c.data.data()), c.moved);
    }
    c.Reply(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          bytes.size()));
    return std::string(reinterpret_cast<const char*>(c.data.data()), c.moved);
  }
};

}  // namespace fuzz
