# Checks that a built library exports exactly the expected names, undecorated.
#   cmake -DLIBRARY=<file> -DEXPECTED=<a;b;c> -DTOOL=<nm or objdump> -P check_exports.cmake
if(LIBRARY MATCHES "\\.dll$")
  execute_process(COMMAND ${TOOL} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  # The name table runs up to the next empty line; base relocations follow.
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(.*)" table "${dump}")
  string(REGEX REPLACE "\n[ \t]*\n.*" "" table "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "\\] [A-Za-z_@0-9]+" found "${table}")
  # No "^" here: list(TRANSFORM REPLACE) anchors it to the first element only.
  list(TRANSFORM found REPLACE "\\] " "")
else()
  execute_process(COMMAND ${TOOL} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE dump
                  RESULT_VARIABLE rc)
  string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z_@0-9]+" found "${dump}")
  list(TRANSFORM found REPLACE "[0-9a-f]+ T " "")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot read the exports of ${LIBRARY}")
endif()
list(SORT found)
list(SORT EXPECTED)
if(NOT found STREQUAL EXPECTED)
  message(FATAL_ERROR "${LIBRARY} exports\n  ${found}\nbut should export\n  ${EXPECTED}")
endif()
message(STATUS "${LIBRARY}: ${found}")
