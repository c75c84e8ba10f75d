// One export against the kernel call it stands on, on a real disk:
// fnDskcmd_Read of one block through libxferlink (its pass-through record,
// its working buffer, its dump file) against a bare SG_IO of the same
// READ(10) on the same generic SCSI node. The two run in alternating rounds
// so that a drift of the machine falls on both; the figure is the ratio of
// their median times per call. The goal is 1.2 or less.
//
//   export_vs_sg_io_bench --disk INDEX --node /dev/sgN [--lba L] [--rounds R] [--calls N]
//
// INDEX is the disk's interface index in the library's list (xfercmd --real
// list); NODE must be the generic node of that same disk.
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/loaded_library.h"
#include "platform/machine.h"
#include "platform/platform.h"
#include "xferlink.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int disk = -1;
  std::string node;
  std::uint32_t lba = 0;
  int rounds = 21;
  int calls = 40;
};

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return false;
    std::string v = argv[++i];
    if (a == "--disk") {
      o.disk = std::atoi(v.c_str());
    } else if (a == "--node") {
      o.node = v;
    } else if (a == "--lba") {
      o.lba = static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 0));
    } else if (a == "--rounds") {
      o.rounds = std::atoi(v.c_str());
    } else if (a == "--calls") {
      o.calls = std::atoi(v.c_str());
    } else {
      return false;
    }
  }
  return o.disk >= 0 && !o.node.empty() && o.rounds > 0 && o.calls > 0;
}

// The READ(10) of one block that fnDskcmd_Read sends, as a bare request.
class BareRead {
 public:
  BareRead(const std::string& node, std::uint32_t lba) : fd_(::open(node.c_str(), O_RDWR)) {
    cdb_ = {0x28,
            0,
            static_cast<std::uint8_t>(lba >> 24),
            static_cast<std::uint8_t>(lba >> 16),
            static_cast<std::uint8_t>(lba >> 8),
            static_cast<std::uint8_t>(lba),
            0,
            0,
            1,
            0};
  }
  ~BareRead() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool open() const { return fd_ >= 0; }

  bool Run() {
    sg_io_hdr_t hdr{};
    hdr.interface_id = 'S';
    hdr.dxfer_direction = SG_DXFER_FROM_DEV;
    hdr.cmd_len = static_cast<unsigned char>(cdb_.size());
    hdr.cmdp = cdb_.data();
    hdr.dxfer_len = static_cast<unsigned>(data_.size());
    hdr.dxferp = data_.data();
    hdr.mx_sb_len = static_cast<unsigned char>(sense_.size());
    hdr.sbp = sense_.data();
    hdr.timeout = 150'000;
    return ::ioctl(fd_, SG_IO, &hdr) == 0 && hdr.status == 0 && hdr.host_status == 0 &&
           (hdr.driver_status & 0x07) == 0 && hdr.resid == 0;
  }
  const std::vector<std::uint8_t>& data() const { return data_; }

 private:
  int fd_;
  std::array<std::uint8_t, 10> cdb_{};
  std::array<std::uint8_t, 32> sense_{};
  std::vector<std::uint8_t> data_ = std::vector<std::uint8_t>(512);
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Seconds per call of `calls` calls of `call`; a failed call ends the run.
template <typename Call>
double PerCall(int calls, Call call) {
  auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    if (!call()) throw std::runtime_error("a call failed");
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: export_vs_sg_io_bench --disk INDEX --node /dev/sgN [--lba L] "
                 "[--rounds R] [--calls N]\n");
    return 2;
  }
  try {
    platform::Install(platform::MakeNativeMachine());
    platform::LoadedLibrary lib("xferlink.dll");
    auto get_handle = lib.Get<fnDskcmd_GetDiskHandle_t>("fnDskcmd_GetDiskHandle");
    auto read = lib.Get<fnDskcmd_Read_t>("fnDskcmd_Read");
    std::int32_t handle = get_handle(o.disk);
    if (handle == 0) {
      std::fprintf(stderr, "export_vs_sg_io_bench: no disk opens at interface %d\n", o.disk);
      return 1;
    }
    BareRead bare(o.node, o.lba);
    if (!bare.open()) {
      std::perror(o.node.c_str());
      return 1;
    }
    auto lba = static_cast<std::int32_t>(o.lba);
    // Both must read the same block of the same disk, or the ratio compares
    // two different things.
    if (read(handle, 1, lba) != 1 || !bare.Run()) {
      std::fprintf(stderr, "export_vs_sg_io_bench: the block cannot be read\n");
      return 1;
    }
    std::vector<std::uint8_t> dumped(bare.data().size() + 1);
    platform::CFile* dump = platform::FOpen("C:\\xferlink.bin", "rb");
    std::size_t got = dump != nullptr ? platform::FRead(dumped.data(), dumped.size(), dump) : 0;
    if (dump != nullptr) platform::FClose(dump);
    if (got != bare.data().size() ||
        !std::equal(bare.data().begin(), bare.data().end(), dumped.begin())) {
      std::fprintf(stderr, "export_vs_sg_io_bench: the export and SG_IO read different bytes\n");
      return 1;
    }
    std::vector<double> export_times, bare_times;
    for (int round = 0; round < o.rounds; ++round) {
      auto by_export = [&] { return read(handle, 1, lba) == 1; };
      auto by_bare = [&] { return bare.Run(); };
      if (round % 2 == 0) {
        bare_times.push_back(PerCall(o.calls, by_bare));
        export_times.push_back(PerCall(o.calls, by_export));
      } else {
        export_times.push_back(PerCall(o.calls, by_export));
        bare_times.push_back(PerCall(o.calls, by_bare));
      }
    }
    platform::CloseHandle(handle);
    double e = Median(export_times), b = Median(bare_times);
    std::printf("fnDskcmd_Read of one block: %.1f us a call (median of %d rounds of %d)\n", e * 1e6,
                o.rounds, o.calls);
    std::printf("bare SG_IO READ(10) on %s:  %.1f us a call\n", o.node.c_str(), b * 1e6);
    std::printf("ratio export/SG_IO: %.3f (goal <= 1.2)\n", e / b);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "export_vs_sg_io_bench: %s\n", error.what());
    return 1;
  }
}
