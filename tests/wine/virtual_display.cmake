# Runs a Windows program under Wine on a virtual X display (xvfb-run), so that
# its windows are real windows of Wine's X11 driver. Included by the scripts
# of the tests that need one; EMULATOR is the Wine command.
#
#   run_on_virtual_display(<result variable> <program> [arguments...])

find_program(XVFB_RUN xvfb-run)
if(NOT XVFB_RUN)
  message(FATAL_ERROR "xvfb-run is missing: install the xvfb and xauth packages "
                      "(scripts/setup windows)")
endif()
list(GET EMULATOR 0 wine)
get_filename_component(wine_dir "${wine}" DIRECTORY)
find_program(WINESERVER wineserver HINTS "${wine_dir}")
if(NOT WINESERVER)
  message(FATAL_ERROR "wineserver not found beside ${wine} nor on the PATH")
endif()

function(run_on_virtual_display result)
  # A prefix may have been told to use the null driver (tests without a
  # display do so); that one draws nowhere. The X11 driver for this run, the
  # prefix's own choice back afterwards.
  set(key "HKCU\\Software\\Wine\\Drivers")
  execute_process(COMMAND ${EMULATOR} reg query ${key} /v Graphics
                  OUTPUT_VARIABLE query RESULT_VARIABLE queried ERROR_QUIET)
  set(had_driver FALSE)
  if(queried STREQUAL "0" AND query MATCHES "Graphics[ \t]+REG_SZ[ \t]+([^\r\n]*)")
    set(had_driver TRUE)
    set(old_driver "${CMAKE_MATCH_1}")
  endif()
  execute_process(COMMAND ${EMULATOR} reg add ${key} /v Graphics /d x11 /f
                  RESULT_VARIABLE code OUTPUT_QUIET ERROR_QUIET)
  if(NOT code STREQUAL "0")
    message(FATAL_ERROR "cannot set Wine's graphics driver to x11 (${code})")
  endif()
  # The driver is chosen when Wine's desktop starts: a session still running
  # keeps the one it had, so it ends first. Inside the display, the session
  # ends before the display goes.
  execute_process(COMMAND ${WINESERVER} -w)
  execute_process(
    COMMAND ${XVFB_RUN} -a -s "-screen 0 1024x768x24"
            sh -c "server=$1; shift; \"$@\"; code=$?; \"$server\" -w; exit $code"
            sh ${WINESERVER} ${EMULATOR} ${ARGN}
    RESULT_VARIABLE code)

  if(had_driver)
    execute_process(COMMAND ${EMULATOR} reg add ${key} /v Graphics /d "${old_driver}" /f
                    OUTPUT_QUIET ERROR_QUIET)
  else()
    execute_process(COMMAND ${EMULATOR} reg delete ${key} /v Graphics /f
                    OUTPUT_QUIET ERROR_QUIET)
  endif()
  execute_process(COMMAND ${WINESERVER} -w)
  set(${result} "${code}" PARENT_SCOPE)
endfunction()
