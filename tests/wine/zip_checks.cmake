# The release zip as a user gets it: made by cpack from this build, unpacked
# into an empty folder and run from there under Wine, with nothing beside the
# programs but what the zip holds and the checks themselves (each linked
# statically, so that they bring no DLL along).
#   -DEMULATOR=<wine> -DBUILD=<binary dir> -DWORK=<scratch folder>
#   -DHOST=<xferlink_host.exe> -DNO_DISK=<lockpad_no_disk_check.exe>
#   -DPLUGMON_CHECK=<plugmon_wine_check.exe> -DVERSIONS=<Wine versions to report>
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/virtual_display.cmake)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/unpacked")
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP --config "${BUILD}/CPackConfig.cmake"
                        -B "${WORK}/package"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB zips "${WORK}/package/Lockpad-*.zip")
list(LENGTH zips count)
if(NOT code STREQUAL "0" OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack -G ZIP (${code}) made ${count} zips:\n${out}")
endif()
file(ARCHIVE_EXTRACT INPUT "${zips}" DESTINATION "${WORK}/unpacked")

# One folder with exactly the five files.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${WORK}/unpacked" "${WORK}/unpacked/*")
list(SORT files)
get_filename_component(top "${zips}" NAME_WLE)
set(expected Lockpad.exe README.txt plugmon.exe xferlink.dll xferlink.h)
list(TRANSFORM expected PREPEND "${top}/")
list(SORT expected)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the zip holds \"${files}\", not \"${expected}\"")
endif()
set(folder "${WORK}/unpacked/${top}")
message(STATUS "unpacked ${zips} into ${folder}")

file(COPY "${HOST}" "${NO_DISK}" "${PLUGMON_CHECK}" DESTINATION "${folder}")
get_filename_component(host "${HOST}" NAME)
get_filename_component(no_disk "${NO_DISK}" NAME)
get_filename_component(plugmon_check "${PLUGMON_CHECK}" NAME)

set(faults "")
# A host that has only xferlink.dll beside it: all 19 exports.
execute_process(COMMAND ${EMULATOR} "${folder}/${host}" WORKING_DIRECTORY "${folder}"
                RESULT_VARIABLE code)
if(NOT code STREQUAL "0")
  list(APPEND faults "the xferlink host: ${code}")
endif()

# Lockpad.exe with no flash disk, as Wine reports each Windows version.
set(key "HKCU\\Software\\Wine\\AppDefaults\\Lockpad.exe")
set(default_overrides "$ENV{WINEDLLOVERRIDES}")
foreach(version IN LISTS VERSIONS)
  set(arguments "")
  if(version STREQUAL "default")
    execute_process(COMMAND ${EMULATOR} reg delete "${key}" /v Version /f OUTPUT_QUIET ERROR_QUIET)
  else()
    execute_process(COMMAND ${EMULATOR} reg add "${key}" /v Version /d "${version}" /f
                    RESULT_VARIABLE code OUTPUT_QUIET ERROR_QUIET)
    if(NOT code STREQUAL "0")
      message(FATAL_ERROR "cannot make Wine report ${version} to Lockpad.exe (${code})")
    endif()
  endif()
  if(version STREQUAL "win98")
    # The ASPI path on a machine without an ASPI layer: Wine's own
    # WNASPI32.DLL is turned off.
    set(ENV{WINEDLLOVERRIDES} "${default_overrides};wnaspi32=")
    set(arguments --no-aspi-layer)
  endif()
  run_on_virtual_display(result "${folder}/${no_disk}" ${arguments})
  set(ENV{WINEDLLOVERRIDES} "${default_overrides}")
  if(NOT result STREQUAL "0")
    list(APPEND faults "Lockpad.exe with no disk, Wine reporting ${version}: ${result}")
  endif()
endforeach()
execute_process(COMMAND ${EMULATOR} reg delete "${key}" /f OUTPUT_QUIET ERROR_QUIET)

# plugmon.exe stays hidden, and a second start ends with 0.
run_on_virtual_display(result "${folder}/${plugmon_check}")
if(NOT result STREQUAL "0")
  list(APPEND faults "the plugmon check: ${result}")
endif()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "on the unpacked zip:\n  ${text}")
endif()
message(STATUS "the unpacked zip: xferlink host, Lockpad.exe (${VERSIONS}) and plugmon.exe as expected")
