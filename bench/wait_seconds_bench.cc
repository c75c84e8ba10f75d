// What a wait of WaitSeconds costs in CPU, on the real machine: the share of
// one core (process CPU time over wall time) that WaitSeconds(1.0) keeps
// busy. The goal is below 1%. For comparison, the same loop of clock
// readings and message runs without the sleep between them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include "platform/platform.h"
#include "wait.h"

namespace {

// Runs `wait` once per iteration and reports the CPU share in percent.
template <typename Wait>
void MeasureCpuShare(benchmark::State& state, Wait wait) {
  auto previous = platform::Install(platform::MakeNativeMachine());
  double cpu_seconds = 0, wall_seconds = 0;
  for (auto _ : state) {
    std::clock_t cpu_start = std::clock();
    auto wall_start = std::chrono::steady_clock::now();
    wait();
    cpu_seconds += static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    wall_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  }
  state.counters["cpu_share_%"] = wall_seconds > 0 ? 100.0 * cpu_seconds / wall_seconds : 0;
  platform::Install(previous);
}

void BM_WaitSecondsOneSecond(benchmark::State& state) {
  MeasureCpuShare(state, [] { lockpad::WaitSeconds(1.0f); });
}
BENCHMARK(BM_WaitSecondsOneSecond)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ReadingLoopWithoutSleep(benchmark::State& state) {
  MeasureCpuShare(state, [] {
    float t0 = lockpad::Timer();
    for (;;) {
      float t = lockpad::Timer();
      if (t < t0) t += 86400.0f;
      if (t - t0 > 1.0f) return;
      platform::DoEvents();
    }
  });
}
BENCHMARK(BM_ReadingLoopWithoutSleep)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
