// The ASPI layer of the simulated machine: the maker's layer "xferlink98"
// and the standard "WNASPI32.DLL", from the world's "aspi" section.
//
//   "aspi": {
//     "adapters": [{"identifier": "NrvPDR", "manager": "ASPI for WIN32", "scsi_id": 7,
//                   "targets": {"0": {"disk": "flash"}, "1": {"type": 5}}}],
//     "latency_ms": 0,        simulated time from a send to the completion
//     "support_info": 257,    what GetASPI32SupportInfoEx answers, if not
//                             SS_COMP and the number of adapters
//     "wnaspi32": true,       false: not installed; or the entry points it has
//     "xferlink98": true      false: not installed
//   }
//
// A world without the section has neither library. Host adapter inquiries
// and device-type requests complete inside the call. An execute request is
// accepted with SS_PENDING and completed on the layer's own thread against
// the same simulated disk that the library path reaches, so the controller
// and the bus trace see the same commands; the thread sets SRB_Status last
// and then signals the event of SRB_PostProc. Fault rules for
// "SendASPI32CommandEx" (target: the disk) change one request: "timeout"
// never completes it, "status" completes it with that SRB_Status without
// reaching the disk, "moved" cuts the bytes moved, and a plain rule makes
// the layer complete it inside the call and answer SS_COMP. A plain rule for
// "GetASPI32SupportInfoEx" answers SS_FAILED_INIT.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/aspi.h"
#include "sim/faults.h"

namespace sim {

class World;
class Disk;
class SimEvents;

class SimAspi {
 public:
  // Registers the libraries with the world (or marks them absent). Throws
  // std::invalid_argument for a malformed section.
  SimAspi(World& world, SimEvents& events, const nlohmann::json& config);
  // Stops the layer's thread: requests it has not completed by then never are.
  ~SimAspi();
  SimAspi(const SimAspi&) = delete;
  SimAspi& operator=(const SimAspi&) = delete;

  std::uint32_t GetSupportInfo();
  std::uint32_t SendCommand(void* srb);

  void set_latency_ms(std::uint32_t latency) { latency_ms_ = latency; }

 private:
  struct Target {
    std::uint8_t type = platform::kDtypeDirectAccess;
    std::string disk;  // empty: nothing answers execute requests
  };
  struct Adapter {
    std::array<std::uint8_t, 16> identifier{};
    std::array<std::uint8_t, 16> manager{};
    std::uint8_t scsi_id = 7;
    std::map<int, Target> targets;
  };
  struct Job {
    platform::SRB_ExecSCSICmd* srb;
    Disk* disk;
    std::optional<FaultRule> fault;
  };

  const Target* FindTarget(std::uint8_t ha, std::uint8_t target, std::uint8_t lun) const;
  std::uint32_t HostAdapterInquiry(platform::SRB_HAInquiry& srb);
  std::uint32_t DeviceType(platform::SRB_GDEVBlock& srb);
  std::uint32_t Execute(platform::SRB_ExecSCSICmd& srb);
  void Enqueue(const Job& job);
  void Run();
  // Completes the request, with an error when anything fails on the way.
  void Complete(const Job& job);
  void Perform(const Job& job);

  World& world_;
  SimEvents& events_;
  std::vector<Adapter> adapters_;
  std::optional<std::uint32_t> support_info_;
  std::atomic<std::uint32_t> latency_ms_{0};

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread thread_;  // started by the first request it completes
};

}  // namespace sim
