/*
 * Answers the hubcycle library's two entry points from a per-world script read from the world's
 * "hubcycle" section. InstallResetLibrary stores each world's script in a process-wide binding
 * list and registers plain functions for the entries. Each call finds the script of the current
 * world, takes the next scripted result, and logs the call with its running number.
 */
#include "sim/hubcycle.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "platform/hubcycle.h"
#include "sim/checked_values.h"
#include "sim/world.h"

namespace sim {
namespace {

// Results are answered in turn, and `then` for every call after them; `calls` is shared by both
// entries. By default the first call gets 0 and every later one gets 1.
struct Script {
  std::vector<std::int16_t> results{0};
  std::int16_t then = 1;
  std::size_t calls = 0;
};

// The entries are plain functions without a context of their own: each
// finds the script of the world it runs in. A world that is gone drops out.
struct Binding {
  std::weak_ptr<World> world;
  std::shared_ptr<Script> script;
};

std::mutex& BindingsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<Binding>& Bindings() {
  static std::vector<Binding> bindings;
  return bindings;
}

std::int16_t Result(const nlohmann::json& value, const char* what) {
  try {
    return CheckedInteger<std::int16_t>(value, what);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument(std::string("\"hubcycle\" needs ") + what +
                                " of 16-bit whole numbers");
  }
}

// A null section keeps the defaults. A present "results" array replaces the default list; an empty
// array makes every call answer `then`.
Script ReadScript(const nlohmann::json& section) {
  Script script;
  if (section.is_null()) return script;
  if (!section.is_object()) {
    throw std::invalid_argument(
        "\"hubcycle\" must be an object such as {\"results\": [1, 1, 0], \"then\": 1}");
  }
  if (section.contains("results")) {
    const auto& results = section["results"];
    if (!results.is_array())
      throw std::invalid_argument("\"hubcycle\" needs \"results\" as an array");
    script.results.clear();
    for (const auto& value : results) script.results.push_back(Result(value, "\"results\""));
  }
  if (section.contains("then")) script.then = Result(section["then"], "a \"then\"");
  return script;
}

// With "results": [1, 1, 0] and "then": 1, calls 1 to 3 answer 1, 1 and 0, and every later call
// answers 1. Outside a simulated world, or with no binding for it, the answer is 0 and nothing is
// logged. If several bindings match, the last one wins.
std::int16_t Answer(const char* entry) {
  auto* world = dynamic_cast<World*>(&platform::Current());
  if (world == nullptr) return 0;
  std::shared_ptr<Script> script;
  {
    std::lock_guard lock(BindingsMutex());
    for (const auto& binding : Bindings()) {
      if (binding.world.lock().get() == world) script = binding.script;
    }
  }
  if (!script) return 0;
  std::int16_t result = 0;
  std::size_t number = 0;
  {
    // The read and the increment happen together under the world's lock, so concurrent calls each
    // take their own place in the script.
    std::lock_guard lock(world->mutex());
    result = script->calls < script->results.size() ? script->results[script->calls] : script->then;
    number = ++script->calls;
  }
  world->LogCall({{"library", platform::kHubcycleLibrary},
                  {"call", entry},
                  {"number", number},
                  {"result", result}});
  return result;
}

// Nothing may be thrown back into the caller's frames.
std::int16_t LOCKPAD_HUBCYCLE_CALL KillExe2000() {
  try {
    return Answer(platform::kKillExe2000Entry);
  } catch (...) {
    return 0;
  }
}

std::int16_t LOCKPAD_HUBCYCLE_CALL KillExeMe() {
  try {
    return Answer(platform::kKillExeMeEntry);
  } catch (...) {
    return 0;
  }
}

}  // namespace

void InstallResetLibrary(World& world) {
  auto script =
      std::make_shared<Script>(ReadScript(world.config().value("hubcycle", nlohmann::json())));
  {
    std::lock_guard lock(BindingsMutex());
    auto& bindings = Bindings();
    // Bindings of worlds already destroyed are dropped before the new one is added, so the list
    // does not grow across worlds.
    std::erase_if(bindings, [](const Binding& binding) { return binding.world.expired(); });
    bindings.push_back({world.weak_from_this(), std::move(script)});
  }
  world.AddLibrary(platform::kHubcycleLibrary,
                   {{platform::kKillExe2000Entry, reinterpret_cast<void*>(&KillExe2000)},
                    {platform::kKillExeMeEntry, reinterpret_cast<void*>(&KillExeMe)}});
}

}  // namespace sim
