#include "common/process_state.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace platform {
namespace {

// A lock of its own rather than std::mutex: the Windows deliverables are
// built with a thread model whose library has none. It is held only to swap
// a pointer.
class SlotLock {
 public:
  SlotLock() {
    while (Flag().test_and_set(std::memory_order_acquire)) {
    }
  }
  ~SlotLock() { Flag().clear(std::memory_order_release); }
  SlotLock(const SlotLock&) = delete;
  SlotLock& operator=(const SlotLock&) = delete;

 private:
  static std::atomic_flag& Flag() {
    static std::atomic_flag flag;
    return flag;
  }
};

std::shared_ptr<Machine>& MachineSlot() {
  static std::shared_ptr<Machine> machine;
  return machine;
}

Machine& LocalCurrent() {
  {
    SlotLock lock;
    if (MachineSlot()) return *MachineSlot();
  }
  // Made outside the lock; a machine that another thread installed in the
  // meantime wins.
  auto native = MakeNativeMachine();
  SlotLock lock;
  if (!MachineSlot()) MachineSlot() = std::move(native);
  return *MachineSlot();
}

std::shared_ptr<Machine> LocalInstall(std::shared_ptr<Machine> machine) {
  std::shared_ptr<Machine> previous;
  {
    SlotLock lock;
    previous = std::move(MachineSlot());
    MachineSlot() = std::move(machine);
  }
  return previous;
}

// Plain data: a thread-local object with a destructor would make the runtime
// register it at the thread's end, with a call Windows 2000 lacks.
thread_local OsErrorRecord error_record{};

const OsErrorRecord& LocalLastOsError() { return error_record; }

void LocalSetLastOsError(int kind, int code, const char* subject) {
  error_record.kind = kind;
  error_record.code = code;
  std::snprintf(error_record.subject, sizeof error_record.subject, "%s",
                subject != nullptr ? subject : "");
}

BasicRandom& LocalRandom() {
  static BasicRandom random;
  return random;
}

#ifdef _WIN32
constexpr char kSimulatedMachineModule[] = "lockpad_sim.dll";
#endif

// The simulated machine's module, once it is loaded; it stays loaded for the
// rest of the process, so the answer is kept.
const ProcessState* FindOwner() {
  static std::atomic<const ProcessState*> found{nullptr};
  const ProcessState* owner = found.load(std::memory_order_acquire);
  if (owner != nullptr) return owner;
  void* entry = nullptr;
#ifdef _WIN32
  if (HMODULE module = ::GetModuleHandleA(kSimulatedMachineModule); module != nullptr) {
    entry = reinterpret_cast<void*>(::GetProcAddress(module, kProcessStateEntry));
  }
#else
  entry = ::dlsym(RTLD_DEFAULT, kProcessStateEntry);
#endif
  if (entry == nullptr) return nullptr;
  owner = reinterpret_cast<ProcessStateEntry>(entry)();
  found.store(owner, std::memory_order_release);
  return owner;
}

const ProcessState& Shared() {
  const ProcessState* owner = FindOwner();
  return owner != nullptr ? *owner : LocalProcessState();
}

}  // namespace

const ProcessState& LocalProcessState() {
  static const ProcessState state{&LocalCurrent, &LocalInstall, &LocalLastOsError,
                                  &LocalSetLastOsError, &LocalRandom};
  return state;
}

Machine& Current() { return Shared().current(); }

std::shared_ptr<Machine> Install(std::shared_ptr<Machine> machine) {
  return Shared().install(std::move(machine));
}

void SetLastOsError(OsError error) {
  Shared().set_last_os_error(static_cast<int>(error.kind), error.code, error.subject.c_str());
}

void SetLastErrno(int code, std::string subject) {
  SetLastOsError(OsError{OsError::Kind::kErrno, code, std::move(subject)});
}

void ClearLastOsError() { Shared().set_last_os_error(0, 0, ""); }

OsError LastOsError() {
  const OsErrorRecord& record = Shared().last_os_error();
  return OsError{static_cast<OsError::Kind>(record.kind), record.code, record.subject};
}

BasicRandom& ProcessRandom() { return Shared().random(); }

}  // namespace platform
