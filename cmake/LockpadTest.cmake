# lockpad_test(<name> SOURCES ... LIBS ...): one GoogleTest program, one CTest entry.
# Cross builds run it through the emulator (wine) that the toolchain file names.
function(lockpad_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # Every test runs on a simulated machine.
  target_link_libraries(${name} PRIVATE ${T_LIBS} lockpad_sim GTest::gmock GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "LOCKPAD_SOURCE_DIR=${CMAKE_SOURCE_DIR};LOCKPAD_BINARY_DIR=${CMAKE_BINARY_DIR}"
    TIMEOUT 600)
endfunction()
