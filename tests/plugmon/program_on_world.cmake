# The plugmon program as a whole on simulated worlds: it runs to the WM_CLOSE
# at the end of the world's events and ends with exit code 0, and the
# companion's record shows what it sent. Under a cross build the program runs
# in the emulator (wine).
#   -DPLUGMON=<program> -DEMULATOR=<emulator or empty> -DWORK=<scratch folder>
cmake_minimum_required(VERSION 3.25)

function(run_world name world expected)
  set(folder ${WORK}/${name})
  file(REMOVE_RECURSE ${folder})
  file(MAKE_DIRECTORY ${folder})
  file(WRITE ${folder}/world.json "${world}")
  if(EMULATOR)
    # A Windows program reads no variable: the test build's simulated
    # machine, copied beside it, starts the world that lockpad_sim.world names.
    get_filename_component(bin "${PLUGMON}" DIRECTORY)
    get_filename_component(program_name "${PLUGMON}" NAME)
    file(GLOB libraries "${bin}/*.dll")
    file(COPY ${libraries} "${PLUGMON}" DESTINATION "${folder}/bin")
    string(REPLACE "/" "\\" world_path "Z:${folder}/world.json")
    file(WRITE "${folder}/bin/lockpad_sim.world" "${world_path}\n")
    set(command ${EMULATOR} "${folder}/bin/${program_name}")
  else()
    set(command ${CMAKE_COMMAND} -E env LOCKPAD_SIMULATION=${folder}/world.json ${PLUGMON})
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code STREQUAL "0")
    message(SEND_ERROR "${name}: exit code ${code}\n${out}${err}")
  endif()
  set(codes "")
  if(EXISTS ${folder}/world/drive-panel.jsonl)
    file(STRINGS ${folder}/world/drive-panel.jsonl lines)
    foreach(line IN LISTS lines)
      string(JSON code GET "${line}" code)
      list(APPEND codes ${code})
    endforeach()
  endif()
  if(NOT codes STREQUAL expected)
    message(SEND_ERROR "${name}: the companion received \"${codes}\", not \"${expected}\"")
  endif()
endfunction()

set(flash "\\\\\\\\?\\\\usbstor#disk&ven_usb2.0&prod_flash_disk&rev_7.79#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}")
set(hdd "\\\\\\\\?\\\\ide#disk_a#0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}")
set(interfaces "[{\"path\": \"${hdd}\", \"disk\": \"hdd\"}, {\"path\": \"${flash}\", \"disk\": \"flash\"}]")
set(disks "{\"hdd\": {\"blocks\": 64}, \"flash\": {\"blocks\": 64}}")

run_world(plug_and_pull "{
  \"interfaces\": ${interfaces}, \"disks\": ${disks}, \"drive_panel\": true,
  \"device_events\": [{\"pull\": \"flash\"}, {\"plug\": \"flash\"}, {\"close\": true}]
}" "EN;EX;EN")

run_world(second_start "{
  \"interfaces\": ${interfaces}, \"disks\": ${disks}, \"drive_panel\": true,
  \"mutexes\": [\"7150usb\"],
  \"device_events\": [{\"pull\": \"flash\"}]
}" "")
