// A machine installed for one scope of a test and the previous one put back
// when the scope ends, however it ends (a failed ASSERT returns early), so
// that no test leaves its machine to the next.
#pragma once

#include <memory>
#include <utility>

#include "platform/machine.h"

namespace testing_support {

class InstalledMachine {
 public:
  explicit InstalledMachine(std::shared_ptr<platform::Machine> machine)
      : previous_(platform::Install(std::move(machine))) {}
  ~InstalledMachine() { platform::Install(previous_); }
  InstalledMachine(const InstalledMachine&) = delete;
  InstalledMachine& operator=(const InstalledMachine&) = delete;

 private:
  std::shared_ptr<platform::Machine> previous_;
};

// A machine with nothing in it: no disk, no library, no drive C:, no windows.
// Where the case is "nothing there", this keeps a simulated world (or this
// computer) from answering by accident.
class NothingThere : public InstalledMachine {
 public:
  NothingThere() : InstalledMachine(platform::MakeNullMachine()) {}
};

}  // namespace testing_support
