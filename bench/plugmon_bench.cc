// The device-arrival monitor's speed goals.
//
// On the simulated machine: how long a configuration event takes to become a
// notification of the companion, and how a storm of 100,000 configuration
// events goes by while the disk stays put. On real Linux: what the monitor
// costs while nothing happens, CPU (goal: none) and resident memory (goal:
// under 4 MB).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>

#include "platform/window_calls.h"
#include "plugmon/monitor.h"
#include "sim/world.h"

#if !defined(_WIN32)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

using json = nlohmann::json;

std::filesystem::path ScratchFolder(const std::string& name) {
  std::random_device random;
  auto folder = std::filesystem::temp_directory_path() /
                ("plugmon-bench-" + name + "-" + std::to_string(random()));
  std::filesystem::create_directories(folder);
  return folder;
}

// An NT-family world: an ordinary disk and the flash disk, the companion
// present.
json BenchWorld(json events) {
  return {
      {"interfaces",
       {{{"path", "\\\\?\\ide#disk_a#0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"}},
        {{"path",
          "\\\\?\\usbstor#disk&ven_usb2.0&prod_flash_disk&rev_7.79#1#{53f56307-b6bf-11d0-94f2-"
          "00a0c91efb8b}"},
         {"disk", "flash"}}}},
      {"disks", {{"flash", {{"blocks", 64}}}}},
      {"drive_panel", true},
      {"bus_trace", false},
      {"device_events", events},
  };
}

// A monitor running on its own thread on a world of the bench's; the bench
// delivers events to its window from the outside, as the system does.
class RunningMonitor {
 public:
  explicit RunningMonitor(const std::string& name) : folder_(ScratchFolder(name)) {
    world_ = sim::World::FromJson(BenchWorld(json::array()), folder_ / "world");
    previous_ = platform::Install(world_);
    thread_ =
        std::thread([this] { exit_code_ = plugmon::MonitorMain(platform::ProgramInstance(), 0); });
    // Idle in its message loop once it has taken an event from there, which
    // it does only after its start-up.
    world_->windowing().Feed({{{"panel", true}}});
    while (world_->windowing().pending_events() > 0) std::this_thread::yield();
  }
  ~RunningMonitor() {
    world_->windowing().Feed({{{"close", true}}});
    thread_.join();
    platform::Install(previous_);
    world_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  sim::Desktop& desktop() { return world_->windowing(); }

 private:
  std::filesystem::path folder_;
  std::shared_ptr<sim::World> world_;
  std::shared_ptr<platform::Machine> previous_;
  std::thread thread_;
  int exit_code_ = -1;
};

// A disk pulled out and plugged in again: each is one configuration event
// that ends in one notification ("EX", then "EN").
void BM_EventToNotification(benchmark::State& state) {
  RunningMonitor monitor("latency");
  const json pull = {{"pull", "flash"}};
  const json plug = {{"plug", "flash"}};
  std::size_t before = monitor.desktop().panel_records().size();
  for (auto _ : state) {
    monitor.desktop().Deliver(pull);
    monitor.desktop().Deliver(plug);
  }
  std::size_t notices = monitor.desktop().panel_records().size() - before;
  if (notices != 2 * static_cast<std::size_t>(state.iterations())) {
    state.SkipWithError("an event went without its notification");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(notices));
  // Seconds per notification.
  state.counters["latency"] = benchmark::Counter(
      static_cast<double>(notices), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EventToNotification)->Unit(benchmark::kMicrosecond);

// 100,000 configuration events through the message loop while the disk
// stays plugged in: one rescan each, nothing sent after the start-up "EN".
void BM_ConfigurationStorm(benchmark::State& state) {
  constexpr int kEvents = 100'000;
  json events = json::array();
  for (int i = 0; i < kEvents; ++i) {
    events.push_back({{"event", i % 2 ? "DBT_DEVNODES_CHANGED" : "DBT_CONFIGCHANGED"}});
  }
  events.push_back({{"close", true}});
  const json document = BenchWorld(events);
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = ScratchFolder("storm");
    auto world = sim::World::FromJson(document, folder / "world");
    auto previous = platform::Install(world);
    state.ResumeTiming();
    int exit_code = plugmon::MonitorMain(platform::ProgramInstance(), 0);
    state.PauseTiming();
    if (exit_code != 0 || world->windowing().panel_records().size() != 1 ||
        world->windowing().broadcasts().size() != kEvents) {
      state.SkipWithError("the storm did not go by as it should");
    }
    platform::Install(previous);
    world.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_ConfigurationStorm)->Unit(benchmark::kMillisecond)->Iterations(3);

#if !defined(_WIN32)

long Ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields 14 and 15 (utime, stime) follow the command's closing parenthesis.
  std::size_t at = text.rfind(')');
  if (at == std::string::npos) return -1;
  long utime = 0, stime = 0;
  std::sscanf(text.c_str() + at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime,
              &stime);
  return utime + stime;
}

struct Memory {
  long resident = 0;      // kB, shared library pages included
  long proportional = 0;  // kB, shared pages divided among their users
  long private_kb = 0;    // kB, the process's alone
};

Memory MemoryOf(pid_t pid) {
  Memory memory;
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    auto value = [&](const char* key) { return std::atol(line.c_str() + std::strlen(key)); };
    if (line.rfind("Rss:", 0) == 0) memory.resident = value("Rss:");
    if (line.rfind("Pss:", 0) == 0) memory.proportional = value("Pss:");
    if (line.rfind("Private_Clean:", 0) == 0) memory.private_kb += value("Private_Clean:");
    if (line.rfind("Private_Dirty:", 0) == 0) memory.private_kb += value("Private_Dirty:");
  }
  return memory;
}

// The real plugmon program on this machine, idle for the measured time:
// the CPU it used meanwhile and what it keeps resident.
void BM_RealLinuxMonitorIdle(benchmark::State& state) {
  auto runtime = ScratchFolder("runtime");
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string variable = *entry;
    if (variable.rfind("XDG_RUNTIME_DIR=", 0) != 0 &&
        variable.rfind("LOCKPAD_SIMULATION=", 0) != 0) {
      variables.push_back(variable);
    }
  }
  variables.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string program = PLUGMON_PROGRAM;
  char* argv[] = {program.data(), nullptr};
  pid_t pid;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
    state.SkipWithError("cannot start plugmon");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past its start-up
  long ticks_before = Ticks(pid);
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(2));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long ticks = Ticks(pid) - ticks_before;
  Memory memory = MemoryOf(pid);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::error_code ec;
  std::filesystem::remove_all(runtime, ec);

  state.counters["idle_cpu_ms_per_s"] =
      1000.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
  // Most of the resident set is libc and libstdc++, shared with every C++
  // program; the private and proportional sizes are the monitor's own share.
  state.counters["rss_kB"] = static_cast<double>(memory.resident);
  state.counters["pss_kB"] = static_cast<double>(memory.proportional);
  state.counters["private_kB"] = static_cast<double>(memory.private_kb);
  state.counters["exit_code"] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
BENCHMARK(BM_RealLinuxMonitorIdle)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

#endif

}  // namespace

BENCHMARK_MAIN();
