# Runs the Lockpad.exe login check under Wine on a virtual X display, on two
# fresh copies of a world; then checks the worlds' disks.
#   -DEMULATOR=<wine> -DCHECK=<lockpad_login_check.exe> -DWORLD=<world file>
#   -DWORK=<scratch folder>
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/virtual_display.cmake)

# Fresh worlds: a world keeps its disks' state in a folder beside its file.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(READ "${WORLD}" world)
file(WRITE "${WORK}/login.json" "${world}")
file(WRITE "${WORK}/cancel.json" "${world}")
# As Windows paths: Wine's drive Z: is the root of the Unix file system.
string(REPLACE "/" "\\" login_world "Z:${WORK}/login.json")
string(REPLACE "/" "\\" cancel_world "Z:${WORK}/cancel.json")

# The programs in a folder of their own: the check names each world in a
# file beside the simulated machine's library, which is a test build's and
# sits beside Lockpad.exe only here.
get_filename_component(bin "${CHECK}" DIRECTORY)
get_filename_component(check_name "${CHECK}" NAME)
file(GLOB libraries "${bin}/*.dll")
file(MAKE_DIRECTORY "${WORK}/bin")
file(COPY ${libraries} "${bin}/Lockpad.exe" "${CHECK}" DESTINATION "${WORK}/bin")

run_on_virtual_display(result "${WORK}/bin/${check_name}" ${login_world} ${cancel_world})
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
