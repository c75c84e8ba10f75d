# The MinGW runtime DLLs go beside the programs, so Wine (and Windows) finds them.
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
    file(COPY "${path}" DESTINATION ${CMAKE_BINARY_DIR}/bin)
    install(FILES "${path}" DESTINATION bin)
  endif()
endforeach()
