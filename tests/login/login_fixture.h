// A simulated world installed for one test, and the login program's state
// as it is at program start, before and after.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "program_state.h"
#include "support/sim_fixture.h"

namespace login_testing {

class LoginTest : public ::testing::Test {
 protected:
  explicit LoginTest(const nlohmann::json& world = testing_support::ThreeDiskWorld())
      : world_(world) {
    lockpad::ResetProgramState();
    lockpad::Program().message_box = [this](const std::string& text, std::uint32_t style,
                                            const std::string& title) {
      boxes_.emplace_back(text, style, title);
    };
  }
  ~LoginTest() override { lockpad::ResetProgramState(); }

  lockpad::ProgramState& program() { return lockpad::Program(); }

  // Milliseconds since local midnight on the simulated clock, and the day.
  std::int64_t ClockMs() {
    platform::SystemTime now{};
    platform::GetLocalTime(&now);
    return ((now.wHour * 60 + now.wMinute) * 60 + now.wSecond) * std::int64_t{1000} +
           now.wMilliseconds;
  }

  testing_support::SimWorld world_;
  std::vector<std::tuple<std::string, std::uint32_t, std::string>> boxes_;
};

}  // namespace login_testing
