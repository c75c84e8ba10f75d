// The login program on the simulated demo world:
// - start-up until the form is ready for a password (the world loaded, the
//   flash disk found, its status read, the form shown and activated), with the
//   recording view and with the real Qt window (offscreen platform);
// - a whole login with the right password on the library path. The simulated
//   clock takes the waits the program must make (1 s for the verdict, 0.5 s in
//   the unlock, 0.5 s at the end of OK) without spending wall time on them, so
//   the wall time is the program's own overhead; overhead_% sets it against
//   those waits. The goal is below 1%.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "program_state.h"
#include "security_ap.h"
#include "sim/world.h"
#include "support/recording_view.h"

#if defined(LOCKPAD_HAVE_QT)
#include <QApplication>

#include "views/qt/qt_view.h"
#endif

namespace {

// A copy of the demo world in a folder of its own; Fresh() forgets the
// disk's state (the tries, the unlock) as deleting worlds/demo/ does.
class DemoWorld {
 public:
  DemoWorld()
      : folder_(std::filesystem::temp_directory_path() /
                ("lockpad-bench-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(folder_);
    std::filesystem::copy_file(LOCKPAD_DEMO_WORLD, folder_ / "demo.json",
                               std::filesystem::copy_options::overwrite_existing);
  }
  ~DemoWorld() {
    platform::Install(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  void Fresh() {
    platform::Install(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(folder_ / "demo", ec);
  }

  // What a start of the program does first: the world becomes its machine.
  std::shared_ptr<sim::World> Start() {
    auto world = sim::World::Load(folder_ / "demo.json");
    platform::Install(world);
    lockpad::ResetProgramState();
    return world;
  }

 private:
  std::filesystem::path folder_;
};

void BM_StartUpToFormReady_RecordingView(benchmark::State& state) {
  DemoWorld demo;
  for (auto _ : state) {
    auto world = demo.Start();
    testing_support::RecordingView view;
    lockpad::SecurityAP form(view);
    view.form = &form;
    form.Form_Load();
    form.Form_Activate();
    if (form.ended() || view.user != "owner") {
      state.SkipWithError("the demo world's form did not come up");
      break;
    }
  }
}
BENCHMARK(BM_StartUpToFormReady_RecordingView)->Unit(benchmark::kMillisecond)->UseRealTime();

#if defined(LOCKPAD_HAVE_QT)
void BM_StartUpToFormReady_QtWindow(benchmark::State& state) {
  DemoWorld demo;
  for (auto _ : state) {
    auto world = demo.Start();
    lockpad::QtView view;
    lockpad::SecurityAP form(view);
    form.Form_Load();
    if (form.ended()) {
      state.SkipWithError("the demo world's form did not come up");
      break;
    }
    view.Attach(&form);
    view.window().show();
    form.Form_Activate();
    QApplication::processEvents();  // laid out and painted
    if (!view.window().isVisible() || view.UserText() != "owner") {
      state.SkipWithError("the form is not showing the stored user name");
      break;
    }
    view.Attach(nullptr);
  }
}
BENCHMARK(BM_StartUpToFormReady_QtWindow)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void BM_WholeLoginLibraryPath(benchmark::State& state) {
  DemoWorld demo;
  double simulated_seconds = 0, wall_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    demo.Fresh();  // locked again, no tries counted
    state.ResumeTiming();

    auto wall_start = std::chrono::steady_clock::now();
    auto world = demo.Start();
    std::int64_t start = world->clock().now();
    testing_support::RecordingView view;
    lockpad::SecurityAP form(view);
    view.form = &form;
    form.Form_Load();
    form.Form_Activate();
    view.SetPasswordText("demo");
    form.OKCmd_Click();
    simulated_seconds += static_cast<double>(world->clock().now() - start) / 1000.0;
    wall_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

    if (view.messages.empty() || view.messages.back().text != "Password verify successfully !!!" ||
        !form.unloaded()) {
      state.SkipWithError("the demo login was not accepted");
      break;
    }
  }
  // The simulated time a login spent waiting, and the wall time it took over that.
  state.counters["simulated_s"] =
      benchmark::Counter(simulated_seconds, benchmark::Counter::kAvgIterations);
  state.counters["overhead_%"] =
      simulated_seconds > 0 ? 100.0 * wall_seconds / simulated_seconds : 0;
}
BENCHMARK(BM_WholeLoginLibraryPath)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
#if defined(LOCKPAD_HAVE_QT)
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
