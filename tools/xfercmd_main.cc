// xfercmd: one command to a disk through xferlink, by hand.
//
//   xfercmd [--world FILE | --real] [--disk N] COMMAND [ARGUMENTS]
//
// Without a machine option it runs on LOCKPAD_SIMULATION when that is set,
// otherwise on the demo world that ships with the project.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/world.h"
#include "xfercmd.h"

int main(int argc, char** argv) {
  std::string world;
  bool real = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--world") == 0 && i + 1 < argc) {
      world = argv[++i];
    } else if (std::strcmp(argv[i], "--real") == 0) {
      real = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << xfercmd::Usage();
      return 0;
    } else {
      args.emplace_back(argv[i]);
    }
  }
  if (args.empty()) {
    std::cerr << xfercmd::Usage();
    return 2;
  }
  const char* env = std::getenv("LOCKPAD_SIMULATION");
  if (world.empty() && !real && (env == nullptr || *env == '\0')) world = LOCKPAD_DEMO_WORLD;
  try {
    if (!world.empty()) {
      sim::Install(world);
    } else if (real) {
      platform::Install(platform::MakeNativeMachine());
    } else {
      platform::StartMachine(env);
    }
  } catch (const std::exception& e) {
    std::cerr << "xfercmd: " << e.what() << "\n";
    return 2;
  }
  return xfercmd::Run(args, std::cout, std::cerr);
}
