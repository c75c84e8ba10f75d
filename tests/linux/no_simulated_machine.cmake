# Fails when a production binary holds any of the simulated machine: a symbol
# of its namespace sim or its library's start entry. The programs load it
# only when a simulated world is asked for. Also fails when one needs a
# shared library of the project: each links the platform layer itself.
#   -DNM=<nm> -DOBJDUMP=<objdump> -DBINARIES=<binary;...>
cmake_minimum_required(VERSION 3.25)
set(faults "")
foreach(binary IN LISTS BINARIES)
  execute_process(COMMAND "${NM}" -C "${binary}" OUTPUT_VARIABLE symbols
                  ERROR_VARIABLE error RESULT_VARIABLE code)
  if(NOT code STREQUAL "0")
    message(FATAL_ERROR "${NM} ${binary}: ${error}")
  endif()
  string(REGEX MATCHALL "[^\n]*(sim::|lockpad_sim_start)[^\n]*" found
         "${symbols}")
  foreach(symbol IN LISTS found)
    list(APPEND faults "${binary}: ${symbol}")
  endforeach()
  execute_process(COMMAND "${OBJDUMP}" -p "${binary}" OUTPUT_VARIABLE headers
                  ERROR_VARIABLE error RESULT_VARIABLE code)
  if(NOT code STREQUAL "0")
    message(FATAL_ERROR "${OBJDUMP} ${binary}: ${error}")
  endif()
  string(REGEX MATCHALL "NEEDED +liblockpad[^\n]*" needed "${headers}")
  foreach(library IN LISTS needed)
    list(APPEND faults "${binary}: ${library}")
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "production binaries that hold the simulated machine or need a project library:\n  ${text}")
endif()
