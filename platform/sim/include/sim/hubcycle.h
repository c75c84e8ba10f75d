// The stand-in for the maker's reset library "hubcycle.dll".
//
// Its calls answer from a script in the world's "hubcycle" section:
//
//   "hubcycle": {"results": [1, 1, 0, 0, 1], "then": 1}
//
// The n-th call of either entry answers the n-th value of "results"; once
// they are used up, every call answers "then". Without the section the first
// call answers 0 and every later one 1: the library does at once what the
// login program waits for. The count starts again in every process that
// loads the world. Each call is written to the world's call log. A world
// without the library lists "hubcycle.dll" in "absent_libraries".
#pragma once

namespace sim {

class World;

// Makes "hubcycle.dll" loadable in the world. Throws std::invalid_argument
// for a malformed "hubcycle" section.
void InstallResetLibrary(World& world);

}  // namespace sim
