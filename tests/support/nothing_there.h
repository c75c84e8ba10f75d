// A machine with nothing in it, installed for one test: no disk, no library,
// no drive C:, no windows. Where the case is "nothing there", this keeps a
// simulated world (or this computer) from answering by accident.
#pragma once

#include <memory>

#include "platform/machine.h"

namespace testing_support {

class NothingThere {
 public:
  NothingThere() : previous_(platform::Install(platform::MakeNullMachine())) {}
  ~NothingThere() { platform::Install(previous_); }
  NothingThere(const NothingThere&) = delete;
  NothingThere& operator=(const NothingThere&) = delete;

 private:
  std::shared_ptr<platform::Machine> previous_;
};

}  // namespace testing_support
