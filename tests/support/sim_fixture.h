// A simulated world in a temporary folder, installed as the process's machine
// for the length of one test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/world.h"

namespace testing_support {

inline std::filesystem::path MakeTempFolder() {
  static std::atomic<int> counter{0};
  std::random_device random;
  auto folder = std::filesystem::temp_directory_path() /
                ("lockpad-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(folder);
  return folder;
}

inline std::string FlashPath(const std::string& revision = "7.79") {
  return "\\\\?\\usbstor#disk&ven_usb2.0&prod_flash_disk&rev_" + revision +
         "#0000001234&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

inline std::string DiskPath(int n) {
  return "\\\\?\\ide#disk_model_" + std::to_string(n) +
         "#5&0&0&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

// The demo-like world: two ordinary disks and the flash disk at interface 2.
inline nlohmann::json ThreeDiskWorld() {
  return nlohmann::json{
      {"interfaces",
       {{{"path", DiskPath(0)}, {"disk", "hdd0"}},
        {{"path", DiskPath(1)}, {"disk", "hdd1"}},
        {{"path", FlashPath()}, {"disk", "flash"}}}},
      {"disks",
       {{"hdd0", {{"blocks", 1024}}}, {"hdd1", {{"blocks", 1024}}}, {"flash", {{"blocks", 2048}}}}},
  };
}

class SimWorld {
 public:
  explicit SimWorld(const nlohmann::json& document) : folder_(MakeTempFolder()) {
    file_ = folder_ / "world.json";
    std::ofstream(file_) << document.dump(2);
    world_ = sim::World::Load(file_);
    // The trace file keeps no password; the tests of what the login program
    // sends read the requests as they went over the bus.
    world_->set_trace_listener([this](const nlohmann::json& record) {
      std::lock_guard lock(*heard_mutex_);
      heard_.push_back(record);
    });
    previous_ = platform::Install(world_);
  }
  ~SimWorld() {
    platform::Install(previous_);
    world_->set_trace_listener(nullptr);
    world_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  SimWorld(const SimWorld&) = delete;
  SimWorld& operator=(const SimWorld&) = delete;

  sim::World& operator*() { return *world_; }
  sim::World* operator->() { return world_.get(); }
  const std::filesystem::path& file() const { return file_; }
  const std::filesystem::path& folder() const { return folder_; }

  // A file of drive C:, or nothing when it is absent.
  std::optional<std::string> DriveCFile(const std::string& name) const {
    auto path = world_->drive_c_folder() / name;
    if (!std::filesystem::exists(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void WriteDriveCFile(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(world_->drive_c_folder());
    std::ofstream(world_->drive_c_folder() / name, std::ios::binary) << bytes;
  }

  // The bus trace, one record a command.
  std::vector<nlohmann::json> Trace() const {
    std::vector<nlohmann::json> records;
    std::ifstream in(world_->bus_trace_path());
    std::string line;
    while (std::getline(in, line)) records.push_back(nlohmann::json::parse(line));
    return records;
  }

  // The commands of this process, as they went over the bus: the login
  // request's password field as sent, which the trace file keeps as zeros.
  std::vector<nlohmann::json> TraceAsSent() const {
    std::lock_guard lock(*heard_mutex_);
    return heard_;
  }

  // Forgets the commands so far, in the file and as sent.
  void ClearTrace() {
    std::filesystem::remove(world_->bus_trace_path());
    std::lock_guard lock(*heard_mutex_);
    heard_.clear();
  }

  void AddFault(const nlohmann::json& rule) {
    world_->faults().Add(sim::FaultRule::FromJson(rule));
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::shared_ptr<sim::World> world_;
  std::shared_ptr<platform::Machine> previous_;
  std::unique_ptr<std::mutex> heard_mutex_ = std::make_unique<std::mutex>();
  std::vector<nlohmann::json> heard_;
};

}  // namespace testing_support
