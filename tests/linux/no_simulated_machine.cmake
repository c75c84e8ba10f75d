# Fails when a production binary holds any of the simulated machine: a symbol
# of its namespace sim or one of its library's entries. The programs load it
# only when a simulated world is asked for.
#   -DNM=<nm> -DBINARIES=<binary;...>
cmake_minimum_required(VERSION 3.25)
set(faults "")
foreach(binary IN LISTS BINARIES)
  execute_process(COMMAND "${NM}" -C "${binary}" OUTPUT_VARIABLE symbols
                  ERROR_VARIABLE error RESULT_VARIABLE code)
  if(NOT code STREQUAL "0")
    message(FATAL_ERROR "${NM} ${binary}: ${error}")
  endif()
  string(REGEX MATCHALL "[^\n]*(sim::|lockpad_sim_start|lockpad_process_state)[^\n]*" found
         "${symbols}")
  foreach(symbol IN LISTS found)
    list(APPEND faults "${binary}: ${symbol}")
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "the simulated machine inside production binaries:\n  ${text}")
endif()
