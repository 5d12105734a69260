# The chip's image against the host build, screen for screen: the reference
# hour (compare.scenario: the built-in day's first hour with its visitor's
# taps through every page, the settings menu and the time page, from a set
# clock), then a power cycle and a minute of the next life with a tap, run by
# the host build and by the image on the emulated core. Every screenshot,
# taken at a quiet instant (half a second after the main task's pass, away
# from the taps' redraws), must be the same pixels, and the summaries the same
# samples, readings, CRC failures, tours, power cycles, tasks and faults
# (none).
#
# What the two may differ in is time, within the tolerances below; the
# figures are printed side by side (ctest -V) whether they hold or not:
# - the main task's passes the summary's watch counts: it finds them by
#   looking at the main task between slices of the run, and a pass that
#   lasts longer on the chip can be seen as part of the next. Within 1 %.
# - the longest pass and the longest start (frame, thermometer warm-up, the
#   passes catching up): on the host the code between two register accesses
#   takes no time, so the chip's are at least the host's; a pass stays within
#   its one-second budget, a start at most a quarter longer than the host's.
# - the kernel heap: the host's task control blocks hold 64-bit pointers, so
#   the chip uses no more than the host.
# The image's own figures (CPU load, stacks, chip-select and one-wire timing)
# are printed beside them.
#
#   -DPROGRAM=Orvalis -DIMAGE=Orvalis.elf -DPNG_SAME=png_same -DSCENARIO=compare.scenario -DOUT=<scratch folder>
#   [-DSTOP_AT=SECONDS]: only the run's first SECONDS, with the screenshots before then
#   [-DSTACK_REPORT=<file>]: the image's static stack check, for both summaries
include(${CMAKE_CURRENT_LIST_DIR}/../reference/screenshots.cmake)

set(end_s 3660)
set(power_cycle_s 3610)
# The reference hour's screenshots (the reference points, tests/reference,
# each moved to its quiet instant: humidity, the time page, the hour's end),
# then the start after the power cycle and the indoor page it is tapped to.
set(shots 20500ms:start.png 35500ms:outdoor.png 45500ms:indoor.png 55500ms:pressure.png 65500ms:humidity.png
          75500ms:clock.png 85500ms:menu.png 95500ms:back.png 300500ms:clock_5min.png 602500ms:menu_again.png
          607500ms:time_page_opened.png 612500ms:time_page.png 622500ms:hour_round.png 632500ms:set.png
          645500ms:outdoor_again.png 900500ms:outdoor_15min.png 1200500ms:outdoor_20min.png
          1500500ms:outdoor_25min.png 1800500ms:outdoor_30min.png 2100500ms:outdoor_35min.png
          2400500ms:outdoor_40min.png 2700500ms:outdoor_45min.png 3000500ms:outdoor_50min.png
          3300500ms:outdoor_55min.png 3600500ms:hour.png 3625500ms:start_again.png 3645500ms:indoor_again.png
          3659500ms:end.png)
set(events --power-cycle-at ${power_cycle_s}s --tap 3640400ms:117,16)
set(stack_check)
if(STACK_REPORT)
  set(stack_check --stack-report ${STACK_REPORT})
endif()
if(DEFINED STOP_AT)
  set(end_s ${STOP_AT})
  set(kept)
  foreach(shot ${shots})
    string(REGEX MATCH "^[0-9]+" ms "${shot}")
    if(ms LESS_EQUAL ${end_s}000)
      list(APPEND kept ${shot})
    endif()
  endforeach()
  set(shots ${kept})
  if(end_s LESS_EQUAL power_cycle_s)
    set(events)
  endif()
endif()

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/host" "${OUT}/image")
if(NOT EXISTS "${IMAGE}")
  message(FATAL_ERROR "no chip image at ${IMAGE}: `make firmware` builds it")
endif()

foreach(side host image)
  set(args --scenario ${SCENARIO} --stop-at ${end_s}s --start-time 2026-12-22T08:30:00 ${events} ${stack_check}
           --summary ${OUT}/${side}/summary.txt)
  if(side STREQUAL image)
    list(APPEND args --image ${IMAGE})
  endif()
  screenshot_options(shot_options "${OUT}/${side}" ${shots})
  string(TIMESTAMP started "%s")
  execute_process(COMMAND ${PROGRAM} ${args} ${shot_options} RESULT_VARIABLE code OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  string(TIMESTAMP ended "%s")
  math(EXPR ${side}_wall "${ended} - ${started}")
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "the ${side} run exited with ${code}\n${out}${err}")
  endif()
endforeach()

# "12.3" as tenths, 123.
function(tenths text out)
  string(REGEX MATCH "^([0-9]+)\\.([0-9])" _ "${text}")
  math(EXPR v "${CMAKE_MATCH_1} * 10 + ${CMAKE_MATCH_2}")
  set(${out} ${v} PARENT_SCOPE)
endfunction()

# The summary without what may differ (wall time, the pass figures, the heap,
# the image's own section from its header to the faults), and those figures:
# <side>_passes, _longest (tenths of ms), _budget_word (within or OVER),
# _start (tenths of ms), _heap (bytes), _own (the image's section).
function(read_summary side)
  file(STRINGS "${OUT}/${side}/summary.txt" lines)
  set(kept "")
  set(own "")
  set(in_image OFF)
  foreach(line IN LISTS lines)
    if(line MATCHES "^the chip's image on the emulated")
      set(in_image ON)
    elseif(line MATCHES "^faults:")
      set(in_image OFF)
    endif()
    if(in_image)
      string(APPEND own "  ${line}\n")
    elseif(line MATCHES "^(Orvalis on the virtual board|virtual time:|files:)" OR line MATCHES "^  /")
    elseif(line MATCHES "^main task: ([0-9]+) passes; the longest ([0-9.]+) ms at [^,]*, ([A-Za-z]+) its")
      set(${side}_passes ${CMAKE_MATCH_1} PARENT_SCOPE)
      set(${side}_budget_word ${CMAKE_MATCH_3} PARENT_SCOPE)
      tenths(${CMAKE_MATCH_2} v)
      set(${side}_longest ${v} PARENT_SCOPE)
    elseif(line MATCHES "^  its longest start.*: ([0-9.]+) ms$")
      tenths(${CMAKE_MATCH_1} v)
      set(${side}_start ${v} PARENT_SCOPE)
    elseif(line MATCHES "^kernel heap: ([0-9]+) of")
      set(${side}_heap ${CMAKE_MATCH_1} PARENT_SCOPE)
    else()
      list(APPEND kept "${line}")
    endif()
  endforeach()
  string(JOIN "\n" kept ${kept})
  set(${side}_summary "${kept}" PARENT_SCOPE)
  set(${side}_own "${own}" PARENT_SCOPE)
endfunction()
read_summary(host)
read_summary(image)

# Figures as text: 1234 tenths is "123.4".
function(ms_text v out)
  math(EXPR whole "${v} / 10")
  math(EXPR tenth "${v} % 10")
  set(${out} "${whole}.${tenth} ms" PARENT_SCOPE)
endfunction()
# image against host in per mille of the host's, as "+12.3 %".
function(change_text host image out)
  math(EXPR d "(${image} - ${host}) * 1000 / ${host}")
  set(sign "+")
  if(d LESS 0)
    set(sign "-")
    math(EXPR d "-${d}")
  endif()
  math(EXPR whole "${d} / 10")
  math(EXPR tenth "${d} % 10")
  set(${out} "${sign}${whole}.${tenth} %" PARENT_SCOPE)
endfunction()

set(failed "")
set(figures "")
# One figure's line, and its tolerance's breach among the failures.
macro(figure name host_text image_text change held tolerance)
  string(APPEND figures "  ${name}: host ${host_text}, image ${image_text} (${change}), ${tolerance}")
  if(${held})
    string(APPEND figures ": holds\n")
  else()
    string(APPEND figures ": BREACHED\n")
    string(APPEND failed "${name} outside its tolerance (${tolerance}): host ${host_text}, image ${image_text}\n")
  endif()
endmacro()

math(EXPR pass_diff "${image_passes} - ${host_passes}")
if(pass_diff LESS 0)
  math(EXPR pass_diff "-${pass_diff}")
endif()
math(EXPR pass_limit "${host_passes} / 100")
change_text(${host_passes} ${image_passes} pass_change)
set(held OFF)
if(pass_diff LESS_EQUAL pass_limit OR pass_diff LESS_EQUAL 1)
  set(held ON)
endif()
figure("main task passes" "${host_passes}" "${image_passes}" "${pass_change}" held "within 1 % or one pass")

ms_text(${host_longest} host_text)
ms_text(${image_longest} image_text)
change_text(${host_longest} ${image_longest} change)
set(held OFF)
if(image_longest GREATER_EQUAL host_longest AND host_budget_word STREQUAL "within" AND image_budget_word STREQUAL "within")
  set(held ON)
endif()
figure("longest pass" "${host_text}" "${image_text}" "${change}" held "the image's at least the host's, both within the 1000 ms budget")

ms_text(${host_start} host_text)
ms_text(${image_start} image_text)
change_text(${host_start} ${image_start} change)
math(EXPR start_limit "${host_start} * 5 / 4")
set(held OFF)
if(image_start GREATER_EQUAL host_start AND image_start LESS_EQUAL start_limit)
  set(held ON)
endif()
figure("longest start" "${host_text}" "${image_text}" "${change}" held "the image's from the host's to a quarter longer")

math(EXPR heap_diff "${image_heap} - ${host_heap}")
set(held OFF)
if(image_heap LESS_EQUAL host_heap)
  set(held ON)
endif()
figure("kernel heap used" "${host_heap} bytes" "${image_heap} bytes" "${heap_diff} bytes" held "the image's at most the host's")

message(STATUS "the chip's image against the host build, ${end_s} s of virtual time (${host_wall} s and "
               "${image_wall} s of wall time):\n${figures}the image's own figures:\n${image_own}")

if(NOT host_summary STREQUAL image_summary)
  string(APPEND failed "the summaries differ:\n--- host build\n${host_summary}\n--- the chip's image\n${image_summary}\n")
endif()
screenshots_differ(differences ${PNG_SAME} "${OUT}/host" "${OUT}/image" ${shots})
string(APPEND failed "${differences}")
# Said unwrapped, one difference a line, before the error.
if(failed)
  message(NOTICE "the chip's image and the host build differ:\n${failed}")
  message(FATAL_ERROR "the chip's image and the host build differ; their files are in ${OUT}")
endif()
