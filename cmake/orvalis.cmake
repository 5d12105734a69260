# Helpers both builds (the host's and the chip's) use.

# orvalis_module_sources(out name patterns...): the sources of the firmware's
# object module `name`, every file the globs (relative to the source tree)
# match, in name order. A module that matches nothing is a mistake in its list.
function(orvalis_module_sources out name)
  set(srcs)
  foreach(pattern ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${pattern})
    list(APPEND srcs ${found})
  endforeach()
  if(NOT srcs)
    message(FATAL_ERROR "module ${name}: no source matches ${ARGN}")
  endif()
  list(SORT srcs)
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# orvalis_add_folders(parent): every folder of `parent` that has a
# CMakeLists.txt, in name order (the tests, the benchmarks, the tools).
function(orvalis_add_folders parent)
  file(GLOB lists CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${parent}/*/CMakeLists.txt)
  foreach(f ${lists})
    get_filename_component(d ${f} DIRECTORY)
    add_subdirectory(${d})
  endforeach()
endfunction()
