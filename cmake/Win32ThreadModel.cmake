# The Windows deliverables are compiled and linked by MinGW-w64's compilers
# of the win32 thread model, with their runtime linked in statically: that
# runtime calls nothing later than Windows 2000, where the posix model's
# thread library needs GetTickCount64 (Vista) and AddVectoredExceptionHandler
# (XP). The rest of the build (the simulated machine, the tests and tools)
# keeps the posix model, whose std::thread and std::mutex it uses. A launcher
# swaps the compiler for the deliverables and for copies of the static
# libraries they link; the code they are built from uses neither std::thread
# nor std::mutex.
set(LOCKPAD_WIN32_THREADS_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/win32-threads)

function(_lockpad_win32_threads_links links out)
  set(mapped "")
  foreach(item IN LISTS links)
    set(wrapped FALSE)
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(wrapped TRUE)
      set(item "${CMAKE_MATCH_1}")
    endif()
    if(TARGET "${item}")
      get_target_property(type "${item}" TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        _lockpad_win32_threads_copy("${item}" item)
      endif()
    endif()
    if(wrapped)
      set(item "$<LINK_ONLY:${item}>")
    endif()
    list(APPEND mapped "${item}")
  endforeach()
  set(${out} "${mapped}" PARENT_SCOPE)
endfunction()

function(_lockpad_win32_threads_copy library out)
  get_target_property(aliased "${library}" ALIASED_TARGET)
  if(aliased)
    set(library "${aliased}")
  endif()
  set(copy "${library}_win32_threads")
  set(${out} "${copy}" PARENT_SCOPE)
  if(TARGET "${copy}")
    return()
  endif()
  get_target_property(dir "${library}" SOURCE_DIR)
  get_target_property(sources "${library}" SOURCES)
  set(paths "")
  foreach(source IN LISTS sources)
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${dir}/${source}")
    endif()
    list(APPEND paths "${source}")
  endforeach()
  add_library("${copy}" STATIC EXCLUDE_FROM_ALL ${paths})
  foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES
                   INTERFACE_SYSTEM_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS
                   INTERFACE_COMPILE_DEFINITIONS COMPILE_OPTIONS INTERFACE_COMPILE_OPTIONS
                   COMPILE_FEATURES CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN)
    get_target_property(value "${library}" ${property})
    if(NOT value STREQUAL "value-NOTFOUND")
      set_property(TARGET "${copy}" PROPERTY ${property} "${value}")
    endif()
  endforeach()
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(links "${library}" ${property})
    if(NOT links STREQUAL "links-NOTFOUND")
      _lockpad_win32_threads_links("${links}" mapped)
      set_property(TARGET "${copy}" PROPERTY ${property} "${mapped}")
    endif()
  endforeach()
  set_target_properties("${copy}" PROPERTIES
    CXX_COMPILER_LAUNCHER "${LOCKPAD_WIN32_THREADS_LAUNCHER}"
    C_COMPILER_LAUNCHER "${LOCKPAD_WIN32_THREADS_LAUNCHER}")
endfunction()

# lockpad_build_with_win32_threads(<target>...): called once every target
# and its links are defined.
function(lockpad_build_with_win32_threads)
  foreach(target IN LISTS ARGN)
    get_target_property(links "${target}" LINK_LIBRARIES)
    if(NOT links STREQUAL "links-NOTFOUND")
      _lockpad_win32_threads_links("${links}" mapped)
      set_property(TARGET "${target}" PROPERTY LINK_LIBRARIES "${mapped}")
    endif()
    set_target_properties("${target}" PROPERTIES
      CXX_COMPILER_LAUNCHER "${LOCKPAD_WIN32_THREADS_LAUNCHER}"
      C_COMPILER_LAUNCHER "${LOCKPAD_WIN32_THREADS_LAUNCHER}"
      CXX_LINKER_LAUNCHER "${LOCKPAD_WIN32_THREADS_LAUNCHER}")
  endforeach()
endfunction()
