/*
 * Keeps the one ProgramState in a static slot, created on first use and replaced whole on reset.
 */
#include "program_state.h"

#include <memory>

namespace lockpad {
namespace {

std::unique_ptr<ProgramState>& Slot() {
  static std::unique_ptr<ProgramState> state = std::make_unique<ProgramState>();
  return state;
}

}  // namespace

ProgramState& Program() { return *Slot(); }

// References taken from Program() before this refer to the destroyed state.
void ResetProgramState() { Slot() = std::make_unique<ProgramState>(); }

}  // namespace lockpad
