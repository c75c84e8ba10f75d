// lockpad-sim: hands world events to a program that runs on a simulated
// world, through the world's control socket ("control_socket": true):
//
//   lockpad-sim worlds/plugmon.json pull flash
//   lockpad-sim worlds/plugmon.json plug flash
//   lockpad-sim worlds/plugmon.json event DBT_CONFIGCHANGED
//   lockpad-sim worlds/plugmon.json panel off
//   lockpad-sim worlds/plugmon.json close
//   lockpad-sim worlds/plugmon.json '{"event": "DBT_DEVICEARRIVAL", "devnode": "00C29A10"}'
//
// The events are those of the world's "device_events" (see sim/desktop.h).
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "common/panel_socket.h"
#include "sim/world.h"

namespace {

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s WORLD.json EVENT...\n"
               "  EVENT: plug DISK | pull DISK | event NAME | panel on|off | close | {json}\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage(argv[0]);
  const std::filesystem::path world_file = argv[1];
  std::ifstream in(world_file);
  nlohmann::json world;
  try {
    world = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "lockpad-sim: %s: %s\n", argv[1], e.what());
    return 1;
  }
  std::filesystem::path folder;
  try {
    folder = sim::World::FolderOf(world_file, world);
  } catch (const sim::WorldError& e) {
    std::fprintf(stderr, "lockpad-sim: %s\n", e.what());
    return 1;
  }

  nlohmann::json events = nlohmann::json::array();
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (word == "plug" || word == "pull") {
      std::string disk = next();
      if (disk.empty()) return Usage(argv[0]);
      events.push_back({{word, disk}});
    } else if (word == "event") {
      std::string name = next();
      if (name.empty()) return Usage(argv[0]);
      events.push_back({{"event", name}});
    } else if (word == "panel") {
      std::string state = next();
      if (state != "on" && state != "off") return Usage(argv[0]);
      events.push_back({{"panel", state == "on"}});
    } else if (word == "close") {
      events.push_back({{"close", true}});
    } else {
      try {
        events.push_back(nlohmann::json::parse(word));
      } catch (const nlohmann::json::exception&) {
        return Usage(argv[0]);
      }
    }
  }
  if (!platform::unix_dgram::SendTo(folder / "control", events.dump())) {
    std::fprintf(stderr,
                 "lockpad-sim: nothing listens at %s: is a program running on the world, and "
                 "does the world say \"control_socket\": true?\n",
                 (folder / "control").c_str());
    return 1;
  }
  return 0;
}
