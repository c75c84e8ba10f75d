# xferdemo on copies of the demo world: with the flash disk's interface
# refused it says the disk was found but cannot be opened, and why; without
# the flash disk it says none was found. Both end with status 1.
#   cmake -DXFERDEMO=... -DDEMO_WORLD=... -DWORK=... -P xferdemo_check.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(READ "${DEMO_WORLD}" demo)
string(JSON flash_path GET "${demo}" interfaces 2 path)

function(run_demo name world expect_regex refuse_regex)
  file(WRITE "${WORK}/${name}.json" "${world}")
  execute_process(COMMAND "${XFERDEMO}" --world "${WORK}/${name}.json"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 1)
    message(FATAL_ERROR "${name}: status ${status}, not 1\n${out}${err}")
  endif()
  if(NOT out MATCHES "${expect_regex}")
    message(FATAL_ERROR "${name}: no match for ${expect_regex} in\n${out}${err}")
  endif()
  if(out MATCHES "${refuse_regex}")
    message(FATAL_ERROR "${name}: ${refuse_regex} should not be there:\n${out}${err}")
  endif()
endfunction()

# The flash disk's interface refused, as a node without access is.
string(REPLACE "\\" "\\\\" flash_json "${flash_path}")
string(JSON rule SET "{}" op "\"CreateFileA\"")
string(JSON rule SET "${rule}" target "\"${flash_json}\"")
string(JSON refused SET "${demo}" faults "[${rule}]")
run_demo(refused "${refused}"
  "flash disk found but cannot be opened: [^\n]*rev_7\\.79[^\n]*: Permission denied\nNo access to [^\n]*udev rule"
  "no flash disk")

# No flash disk at all: its interface now names an ordinary disk.
string(JSON absent SET "${demo}" interfaces 2 path "\"usbstor#disk&ven_x&prod_y&rev_1.00#1\"")
run_demo(absent "${absent}" "no flash disk \\(revision 7\\.78 or 7\\.79\\) found\n"
  "cannot be opened")
