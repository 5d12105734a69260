# Runs the host program through the reference hour and compares its summary
# and screenshots with the ones kept in this folder; with -DUPDATE=ON writes
# them here instead (`make references`).
#   -DPROGRAM=Orvalis -DPNG_SAME=png_same -DREFERENCE=<this folder> -DOUT=<scratch folder> [-DUPDATE=ON]
#
# The wall-clock part of the summary is left out of the comparison: only what
# the virtual board did is compared.
# drawing.png falls in the middle of the start page's first frame, after the
# first start's calibration; the others on pages the default day's taps visit.
include(${CMAKE_CURRENT_LIST_DIR}/screenshots.cmake)
set(shots 6650ms:drawing.png 65s:humidity.png 612s:time_page.png 1h:hour.png)
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
screenshot_options(shot_options "${OUT}" ${shots})
execute_process(COMMAND ${PROGRAM} --stop-at 1h --start-time 2026-12-22T08:30:00 ${shot_options}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "Orvalis exited with ${code}\n${out}${err}")
endif()
string(REPLACE "${OUT}/" "" out "${out}")
string(REGEX REPLACE "virtual time: ([^ ]*) \\([^)]*\\)" "virtual time: \\1" out "${out}")
file(WRITE "${OUT}/summary.txt" "${out}")

screenshot_names(names ${shots})
set(files summary.txt ${names})

if(UPDATE)
  foreach(f ${files})
    file(COPY_FILE "${OUT}/${f}" "${REFERENCE}/${f}")
  endforeach()
  message(STATUS "references written to ${REFERENCE}: ${files}")
  return()
endif()

set(failed "")
file(READ "${REFERENCE}/summary.txt" expected)
if(NOT expected STREQUAL out)
  string(APPEND failed "summary differs:\n--- expected\n${expected}--- got\n${out}")
endif()
screenshots_differ(differences ${PNG_SAME} "${REFERENCE}" "${OUT}" ${shots})
string(APPEND failed "${differences}")
if(failed)
  message(FATAL_ERROR "the reference hour changed (if the change is meant, run `make references`):\n${failed}")
endif()
