# Fails when a built Windows binary imports a DLL or a function that its list
# does not hold, or one whose list entry says it came with a later Windows
# than the binary is made for.
#   -DOBJDUMP=<cross objdump> -DBINARY=<exe or dll> -DLIST=<import list>
# or, to check a saved `objdump -p` output instead of a binary:
#   -DDUMP=<file> -DLIST=<import list>
#
# A list has one import per line, "DLL FUNCTION WINDOWS [runtime]", WINDOWS
# being the first Windows whose documentation lists the function as
# supported: 95, 98, 98SE, ME (the Win32 references of their time) or 2000,
# XP, Vista, 7 (a function of the NT line alone, or one that 9x has only as a
# stub that fails, counts from 2000). "runtime" marks an import that the
# C++ runtime or libgcc brings, not the program's own code. A line
# "target WINDOWS" names the oldest Windows the binary is for; a line
# "own-target WINDOWS", an older one that the imports of the program's own
# code (those without "runtime") must already allow.
# '#' starts a comment.
cmake_minimum_required(VERSION 3.25)

set(order 95 98 98SE ME 2000 XP Vista 7)

file(STRINGS "${LIST}" lines)
set(allowed "")
set(since "")
set(from_runtime "")
set(target "")
set(own_target "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(LENGTH fields count)
  list(GET fields 0 first)
  if(first STREQUAL "target" AND count EQUAL 2)
    list(GET fields 1 target)
    continue()
  endif()
  if(first STREQUAL "own-target" AND count EQUAL 2)
    list(GET fields 1 own_target)
    continue()
  endif()
  set(runtime FALSE)
  if(count EQUAL 4)
    list(GET fields 3 mark)
    if(NOT mark STREQUAL "runtime")
      message(FATAL_ERROR "${LIST}: not \"DLL FUNCTION WINDOWS [runtime]\": ${line}")
    endif()
    set(runtime TRUE)
  elseif(NOT count EQUAL 3)
    message(FATAL_ERROR "${LIST}: not \"DLL FUNCTION WINDOWS [runtime]\": ${line}")
  endif()
  list(GET fields 1 function)
  list(GET fields 2 windows)
  if(NOT windows IN_LIST order)
    message(FATAL_ERROR "${LIST}: unknown Windows \"${windows}\" for ${function}")
  endif()
  string(TOLOWER "${first}" dll)
  list(APPEND allowed "${dll}:${function}")
  list(APPEND since "${windows}")
  list(APPEND from_runtime "${runtime}")
endforeach()
if(NOT target IN_LIST order)
  message(FATAL_ERROR "${LIST}: no \"target WINDOWS\" line")
endif()
list(FIND order "${target}" target_rank)
if(own_target STREQUAL "")
  set(own_target "${target}")
elseif(NOT own_target IN_LIST order)
  message(FATAL_ERROR "${LIST}: unknown Windows \"${own_target}\" in \"own-target\"")
endif()
list(FIND order "${own_target}" own_rank)

if(DEFINED DUMP)
  file(READ "${DUMP}" dump)
  set(BINARY "${DUMP}")
else()
  execute_process(COMMAND "${OBJDUMP}" -p "${BINARY}"
                  OUTPUT_VARIABLE dump RESULT_VARIABLE code ERROR_VARIABLE error)
  if(NOT code STREQUAL "0")
    message(FATAL_ERROR "${OBJDUMP} -p ${BINARY}: ${error}")
  endif()
endif()
string(REPLACE ";" "," dump "${dump}")
string(REGEX REPLACE "\r?\n" ";" dump "${dump}")

# The import tables: "DLL Name: X" and then "<vma> <hint> <name>" rows until a
# blank line. Functions imported by ordinal only have no name, and are faults
# of their own.
set(dll "")
set(found 0)
set(faults "")
foreach(line IN LISTS dump)
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    string(STRIP "${dll}" dll)
    continue()
  endif()
  if(dll STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^[ \t]*$")
    set(dll "")
  elseif(line MATCHES "^[ \t]*[0-9a-fA-F]+[ \t]+([0-9]+)[ \t]+([A-Za-z_][A-Za-z0-9_@]*)[ \t]*$")
    set(function "${CMAKE_MATCH_2}")
    math(EXPR found "${found} + 1")
    list(FIND allowed "${dll}:${function}" at)
    if(at LESS 0)
      list(APPEND faults "${dll} ${function}: not on the list")
    else()
      list(GET since ${at} windows)
      list(GET from_runtime ${at} runtime)
      list(FIND order "${windows}" rank)
      if(rank GREATER target_rank)
        list(APPEND faults "${dll} ${function}: Windows ${windows}, later than the target, "
                           "Windows ${target}")
      elseif(NOT runtime AND rank GREATER own_rank)
        list(APPEND faults "${dll} ${function}: Windows ${windows}, later than the program's "
                           "own code may need, Windows ${own_target}")
      endif()
    endif()
  elseif(line MATCHES "^[ \t]*[0-9a-fA-F]+[ \t]+<none>")
    list(APPEND faults "${dll}: an import by ordinal")
  endif()
endforeach()

if(found EQUAL 0)
  message(FATAL_ERROR "${BINARY}: no imports found in the output of ${OBJDUMP} -p")
endif()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${BINARY} (list ${LIST}):\n  ${text}")
endif()
message(STATUS "${BINARY}: ${found} imports, all on ${LIST}")
