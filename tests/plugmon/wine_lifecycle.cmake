# Runs the plugmon.exe lifecycle check under Wine. Without a display Wine
# makes no windows at all unless its graphics driver is the null one, which
# draws nowhere; the prefix is told so first (only then).
#   -DEMULATOR=<wine> -DCHECK=<plugmon_wine_check.exe>
cmake_minimum_required(VERSION 3.25)
if("$ENV{DISPLAY}" STREQUAL "" AND "$ENV{WAYLAND_DISPLAY}" STREQUAL "")
  execute_process(
    COMMAND ${EMULATOR} reg add "HKCU\\Software\\Wine\\Drivers" /v Graphics /d null /f
    RESULT_VARIABLE code OUTPUT_QUIET ERROR_QUIET)
  if(NOT code STREQUAL "0")
    message(FATAL_ERROR "cannot set Wine's graphics driver to null (${code})")
  endif()
  # The driver is chosen when Wine's session starts: one still running keeps
  # the driver it had.
  list(GET EMULATOR 0 wine)
  get_filename_component(wine_dir "${wine}" DIRECTORY)
  find_program(WINESERVER wineserver HINTS "${wine_dir}")
  if(WINESERVER)
    execute_process(COMMAND ${WINESERVER} -w)
  endif()
endif()
execute_process(COMMAND ${EMULATOR} ${CHECK} RESULT_VARIABLE code)
if(NOT code STREQUAL "0")
  message(FATAL_ERROR "plugmon_wine_check: ${code}")
endif()
