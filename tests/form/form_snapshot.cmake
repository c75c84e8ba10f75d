# Renders the form on a copy of the demo world (the demo's own folder stays
# as it is) and checks the picture is the form's client area, 243 x 131.
#   -DSNAPSHOT=<form-snapshot> -DWORLD=<demo.json> -DWORK=<folder>
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${WORLD} DESTINATION ${WORK})
get_filename_component(name ${WORLD} NAME)
execute_process(COMMAND ${SNAPSHOT} ${WORK}/${name} ${WORK}/form.png demo RESULT_VARIABLE code)
if(NOT code STREQUAL "0")
  message(FATAL_ERROR "form-snapshot ended with ${code}")
endif()
# PNG: the signature, then the IHDR chunk with width and height (big-endian).
file(READ ${WORK}/form.png header HEX LIMIT 24)
string(SUBSTRING "${header}" 0 16 signature)
string(SUBSTRING "${header}" 32 16 size)
if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT size STREQUAL "000000f300000083")
  message(FATAL_ERROR "not a 243 x 131 PNG: ${header}")
endif()
file(REMOVE_RECURSE ${WORK})
