cmake_minimum_required(VERSION 3.25)
# Reads the export table of a Windows DLL with objdump and checks that it
# names exactly the declared exports, each by its plain name, each once, and
# nothing outside the library's published interface.
#   cmake -DOBJDUMP=... -DLIBRARY=xferlink.dll -DDECLARED=a,b,c -P check_exports.cmake

# Every export the library may have, as hosts know them.
set(published
  fnDskcmd_GetDiskHandle fnDskcmd_TestUnitReady fnDskcmd_Inquiry Address
  fnDskcmd_Read fnDskcmd_ReadS fnDskcmd_Write fnDskcmd_ReadCapacity fnDskcmd_ModeSense
  fnDskcmd_VendorR fnDskcmd_VendorW fnDskcmd_Vendor fnDskcmd_VendorScan
  fnDskcmd_1mRead fnDskcmd_1mWrite
  fnDskcmd_ScsiReScan fnDskcmd_SetConfiguration fnDskcmd_GetDriverName fnDskcmd_FormatEx)

foreach(var OBJDUMP LIBRARY DECLARED)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_exports: ${var} is not given")
  endif()
endforeach()
string(REPLACE "," ";" declared "${DECLARED}")

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY}
                OUTPUT_VARIABLE dump RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_exports: ${OBJDUMP} -p ${LIBRARY} failed: ${errors}")
endif()

# The names are the lines "[   n] name" under "[Ordinal/Name Pointer] Table",
# up to the next empty line.
string(REPLACE "\r" "" dump "${dump}")
string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")
set(exported "")
set(in_table FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_table TRUE)
  elseif(in_table)
    if(line MATCHES "^[ \t]*$")
      break()
    elseif(line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
      list(APPEND exported "${CMAKE_MATCH_1}")
    else()
      message(FATAL_ERROR "check_exports: unexpected line in the name table: '${line}'")
    endif()
  endif()
endforeach()
if(NOT exported)
  message(FATAL_ERROR "check_exports: ${LIBRARY} has no named exports")
endif()

set(problems "")
set(seen "")
foreach(name IN LISTS exported)
  if(name IN_LIST seen)
    list(APPEND problems "'${name}' is exported twice")
  endif()
  list(APPEND seen "${name}")
  if(NOT name IN_LIST published)
    list(APPEND problems "'${name}' is not one of the library's exports (decorated or internal?)")
  elseif(NOT name IN_LIST declared)
    list(APPEND problems "'${name}' is exported but not declared")
  endif()
endforeach()
foreach(name IN LISTS declared)
  if(NOT name IN_LIST exported)
    list(APPEND problems "'${name}' is declared but not exported by that name")
  endif()
endforeach()

list(LENGTH exported count)
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "check_exports: ${LIBRARY} exports ${exported}:\n  ${text}")
endif()
message(STATUS "${LIBRARY}: ${count} exports, all by their plain names: ${exported}")
