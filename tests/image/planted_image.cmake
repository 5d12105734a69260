# Included by the chip's build (cmake/target.cmake): a second image, the
# station's with one bug planted that only the chip shows (plant_bug.cmake),
# planted/Orvalis_planted.elf. The host tree's image tests run the comparison
# with the host build on it and require that it fails, naming what differs.
# Only the main module is built anew, from the copy; the other modules are
# the shipped image's.
set(planted_dir ${CMAKE_BINARY_DIR}/planted)
set(planted_graph ${planted_dir}/main_graph.cpp)
add_custom_command(OUTPUT ${planted_graph}
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/User/main_graph.cpp -DOUT=${planted_graph}
          -P ${CMAKE_CURRENT_LIST_DIR}/plant_bug.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/User/main_graph.cpp ${CMAKE_CURRENT_LIST_DIR}/plant_bug.cmake
  COMMENT "The planted bug's copy of main_graph.cpp"
  VERBATIM)
# The compiler sees the bug for what it is (a char compared with 0); it is meant.
set_source_files_properties(${planted_graph} PROPERTIES COMPILE_OPTIONS -Wno-type-limits)
orvalis_module_sources(planted_main_sources main User/main*.cpp)
list(REMOVE_ITEM planted_main_sources ${CMAKE_SOURCE_DIR}/User/main_graph.cpp)
add_library(main_planted STATIC ${planted_main_sources} ${planted_graph})
target_include_directories(main_planted PUBLIC ${ORVALIS_TARGET_INCLUDES})

set(planted_objects ${ORVALIS_MODULE_OBJECTS})
list(REMOVE_ITEM planted_objects ${CMAKE_BINARY_DIR}/modules/main.o)
add_executable(Orvalis_planted $<TARGET_OBJECTS:startup> ${planted_objects})
add_dependencies(Orvalis_planted object_modules)
set_target_properties(Orvalis_planted PROPERTIES SUFFIX ".elf" RUNTIME_OUTPUT_DIRECTORY ${planted_dir}
                                                 LINK_DEPENDS ${ORVALIS_LINKER_SCRIPT})
target_link_libraries(Orvalis_planted PRIVATE -Wl,--whole-archive main_planted ${ORVALIS_IMAGE_LIBS} -Wl,--no-whole-archive)
target_link_options(Orvalis_planted PRIVATE -T${ORVALIS_LINKER_SCRIPT} -Wl,-Map=${planted_dir}/Orvalis_planted.map)
if(ORVALIS_PRINTF_FLOAT)
  target_link_options(Orvalis_planted PRIVATE -Wl,-u,_printf_float -Wl,--defsym=LIBC_HEAP_MIN=320)
endif()
