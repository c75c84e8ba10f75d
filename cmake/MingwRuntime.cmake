# The MinGW runtime DLLs go beside the test programs and the simulated
# machine's library, so Wine finds them. The deliverables link the runtime
# statically (LOCKPAD_STATIC_RUNTIME) and are installed without these.
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
    file(COPY "${path}" DESTINATION ${CMAKE_BINARY_DIR}/bin)
  endif()
endforeach()

# The C++ runtime, libgcc and the thread library inside the module itself.
set(LOCKPAD_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

include(${CMAKE_CURRENT_LIST_DIR}/VersionResource.cmake)
