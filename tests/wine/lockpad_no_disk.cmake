# Runs the Lockpad.exe no-disk check under Wine on a virtual X display.
#   -DEMULATOR=<wine> -DCHECK=<lockpad_no_disk_check.exe>
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/virtual_display.cmake)

run_on_virtual_display(result ${CHECK})
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "lockpad_no_disk_check under xvfb-run: ${result}")
endif()
