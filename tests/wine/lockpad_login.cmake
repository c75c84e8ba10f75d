# Runs the Lockpad.exe login check under Wine on a virtual X display
# (xvfb-run), so that the form and its boxes are real windows of Wine's X11
# driver, on two fresh copies of a world; then checks the worlds' disks.
#   -DEMULATOR=<wine> -DCHECK=<lockpad_login_check.exe> -DWORLD=<world file>
#   -DWORK=<scratch folder>
cmake_minimum_required(VERSION 3.25)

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

# Fresh worlds: a world keeps its disks' state in a folder beside its file.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(READ "${WORLD}" world)
file(WRITE "${WORK}/login.json" "${world}")
file(WRITE "${WORK}/cancel.json" "${world}")
# As Windows paths: Wine's drive Z: is the root of the Unix file system.
string(REPLACE "/" "\\" login_world "Z:${WORK}/login.json")
string(REPLACE "/" "\\" cancel_world "Z:${WORK}/cancel.json")

# A prefix may have been told to use the null driver (tests without a display
# do so); that one draws nowhere. The X11 driver for this run, the prefix's
# own choice back afterwards.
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
          sh ${WINESERVER} ${EMULATOR} ${CHECK} ${login_world} ${cancel_world}
  RESULT_VARIABLE result)

if(had_driver)
  execute_process(COMMAND ${EMULATOR} reg add ${key} /v Graphics /d "${old_driver}" /f
                  OUTPUT_QUIET ERROR_QUIET)
else()
  execute_process(COMMAND ${EMULATOR} reg delete ${key} /v Graphics /f OUTPUT_QUIET ERROR_QUIET)
endif()
execute_process(COMMAND ${WINESERVER} -w)

if(NOT result STREQUAL "0")
  message(FATAL_ERROR "lockpad_login_check under xvfb-run: ${result}")
endif()

# The flash disk's state as the controller left it: unlocked by the login,
# still locked after Cancel (a disk never unlocked may have no such entry).
function(unlocked world out)
  set(state "${WORK}/${world}/disks/flash.state.json")
  set(${out} "OFF" PARENT_SCOPE)
  if(EXISTS "${state}")
    file(READ "${state}" text)
    string(JSON value ERROR_VARIABLE error GET "${text}" unlocked)
    if(NOT error)
      set(${out} "${value}" PARENT_SCOPE)
    endif()
  endif()
endfunction()
unlocked(login after_login)
if(NOT after_login STREQUAL "ON")
  message(FATAL_ERROR "the flash disk is not unlocked after the login "
                      "(${WORK}/login/disks/flash.state.json)")
endif()
unlocked(cancel after_cancel)
if(after_cancel STREQUAL "ON")
  message(FATAL_ERROR "the flash disk is unlocked after Cancel")
endif()
message(STATUS "the flash disk: unlocked after the login, locked after Cancel")
