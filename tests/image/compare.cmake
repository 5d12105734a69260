# The chip's image against the host build, screen for screen: the first
# eleven minutes of the reference day (compare.scenario: the default day's
# weather and its taps through every page, the settings menu and the time
# page, from a set clock, with a power cycle), run by the host build and by
# the image on the emulated core. Every screenshot, taken at a quiet instant (half a second after the
# main task's pass, away from the taps' redraws), must be the same pixels,
# and the summaries the same samples, readings, CRC failures, tours, power
# cycles, tasks and faults (none). What the two may differ in is time: the
# pass lengths and the heap (the host's control blocks hold 64-bit
# pointers), and the passes the summary's watch counts, which it finds by
# looking at the main task's state between slices of the run (a pass that
# lasts longer on the chip can be seen as part of the next); those are
# printed side by side as figures, not compared.
#   -DPROGRAM=Orvalis -DIMAGE=Orvalis.elf -DPNG_SAME=png_same -DSCENARIO=compare.scenario -DOUT=<scratch folder>
set(shots 20500ms:start.png 35500ms:outdoor.png 45500ms:indoor.png 55500ms:pressure.png 65500ms:humidity.png
          75500ms:clock.png 85500ms:menu.png 95500ms:back.png 612500ms:time_page.png 632500ms:set.png
          645500ms:outdoor_again.png 660s:end.png)
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/host" "${OUT}/image")

if(NOT EXISTS "${IMAGE}")
  message(FATAL_ERROR "no chip image at ${IMAGE}: `make firmware` builds it")
endif()

foreach(side host image)
  set(args --scenario ${SCENARIO} --stop-at 660s --start-time 2026-12-22T08:30:00 --power-cycle-at 150s
           --summary ${OUT}/${side}/summary.txt)
  if(side STREQUAL image)
    list(APPEND args --image ${IMAGE})
  endif()
  foreach(shot ${shots})
    string(REPLACE ":" ":${OUT}/${side}/" shot "${shot}")
    list(APPEND args --shot ${shot})
  endforeach()
  execute_process(COMMAND ${PROGRAM} ${args} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "the ${side} run exited with ${code}\n${out}${err}")
  endif()
endforeach()

# The summary without what may differ: wall time, the pass lengths, the
# heap, the image's own figures (from their header to the faults).
function(comparable side out_var times_var)
  file(STRINGS "${OUT}/${side}/summary.txt" lines)
  set(kept "")
  set(times "")
  set(in_image OFF)
  foreach(line IN LISTS lines)
    if(line MATCHES "^the chip's image on the emulated")
      set(in_image ON)
    elseif(line MATCHES "^faults:")
      set(in_image OFF)
    endif()
    if(in_image OR line MATCHES "^(Orvalis on the virtual board|virtual time:|files:)" OR line MATCHES "^  /")
      continue()
    endif()
    if(line MATCHES "^main task: (.*)$")
      string(APPEND times "  main task ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  its longest start.*: (.*)$")
      string(APPEND times "  longest start ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^kernel heap: (.*)$")
      string(APPEND times "  kernel heap ${CMAKE_MATCH_1}\n")
    else()
      list(APPEND kept "${line}")
    endif()
  endforeach()
  string(JOIN "\n" kept ${kept})
  set(${out_var} "${kept}" PARENT_SCOPE)
  set(${times_var} "${times}" PARENT_SCOPE)
endfunction()
comparable(host host_summary host_times)
comparable(image image_summary image_times)
message(STATUS "host build:\n${host_times}the chip's image:\n${image_times}")

set(failed "")
if(NOT host_summary STREQUAL image_summary)
  string(APPEND failed "the summaries differ:\n--- host build\n${host_summary}\n--- the chip's image\n${image_summary}\n")
endif()
foreach(shot ${shots})
  string(REGEX REPLACE "^[^:]*:" "" name "${shot}")
  execute_process(COMMAND ${PNG_SAME} "${OUT}/host/${name}" "${OUT}/image/${name}" RESULT_VARIABLE same ERROR_VARIABLE why)
  if(NOT same EQUAL 0)
    string(APPEND failed "${name}: ${why}")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "the chip's image and the host build differ (their files are in ${OUT}):\n${failed}")
endif()
