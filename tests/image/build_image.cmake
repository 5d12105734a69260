# The image tests' fixture: the chip's images they run are built from the
# sources as they are now, in the chip's build tree (configured with the
# chip's toolchain when it is not there yet), so that no test runs an image
# older than its sources. `make firmware` builds the same tree; after it this
# is a look at the files and no more. With STACK_REPORT it writes the shipped
# image's static stack check there, for the comparison's summaries.
#   -DSOURCE=<source tree> -DBUILD=<the chip's build tree> -DTARGETS=<target,...> [-DSTACK_REPORT=<file>]
# A tree configured before one of the targets existed has no rule for it: it
# is configured again (its cache kept) and the build tried once more.
function(configure_chip_tree)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BUILD}
                          -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/arm-none-eabi.cmake -DCMAKE_BUILD_TYPE=MinSizeRel
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "the chip's build tree ${BUILD} could not be configured:\n${out}")
  endif()
endfunction()
function(build_chip_images result output)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --parallel 2 --target ${TARGETS}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${code} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${BUILD}/CMakeCache.txt")
  configure_chip_tree()
endif()
string(REPLACE "," ";" TARGETS "${TARGETS}")
build_chip_images(code out)
if(NOT code EQUAL 0 AND out MATCHES "No rule to make target")
  configure_chip_tree()
  build_chip_images(code out)
endif()
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the chip's images (${TARGETS}) could not be built in ${BUILD}:\n${out}")
endif()
if(STACK_REPORT)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target stack_report
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "the stack check of ${BUILD}/Orvalis.elf failed:\n${out}${err}")
  endif()
  file(WRITE "${STACK_REPORT}" "${out}")
endif()
message(STATUS "the chip's images are those of the sources: ${TARGETS} in ${BUILD}")
