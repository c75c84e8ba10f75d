// Fault injection for the simulated machine. A rule names an operation (and
// optionally a target: a disk, a path, a library) and the calls it hits,
// counted from 1 among the calls that match it: "once" is the first only,
// "always" every one, {"from": n} the n-th and every later one, and
// {"from": n, "count": k} k calls from the n-th. A hit makes the operation
// fail; a pass-through rule can instead end the request with a SCSI status,
// cut the bytes moved, or let the request time out. "errno" names the reason
// the failed call leaves ("EACCES", "EPERM", ...); a pass-through refused
// with a reason never reaches the disk, as a request the kernel refuses.
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct FaultRule {
  std::string op;      // operation name, e.g. "CreateFileA", "DeviceIoControl"
  std::string target;  // empty: any target; compared without regard to case
  std::uint64_t from = 1;
  std::uint64_t count = std::numeric_limits<std::uint64_t>::max();
  // Pass-through outcomes instead of a plain failure.
  std::optional<std::uint8_t> scsi_status;
  std::optional<std::uint32_t> moved;  // at most this many bytes move
  bool timeout = false;                // the request never completes
  std::optional<int> error;            // the reason a failed call leaves

  std::uint64_t seen = 0;  // matching calls so far

  static FaultRule FromJson(const nlohmann::json& rule);  // throws std::invalid_argument
};

class Faults {
 public:
  void Add(FaultRule rule);
  void Clear();
  // Counts the call against every rule for `op`/`target` and returns the
  // first rule that hits it.
  std::optional<FaultRule> Check(const std::string& op, const std::string& target = {});
  // Plain failure: true when a rule without a pass-through outcome hits.
  bool Fails(const std::string& op, const std::string& target = {});
  // The same, with the reason the hit leaves: the rule's own, or `usual`.
  std::optional<int> FailsWith(const std::string& op, const std::string& target, int usual);

 private:
  std::mutex mutex_;
  std::vector<FaultRule> rules_;
};

}  // namespace sim
