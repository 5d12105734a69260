# The screenshots of a run and their comparison, for the scripts that run the
# program and compare what it drew: the reference hour (reference.cmake) and
# the chip's image against the host build (tests/image/compare.cmake). A shot
# is TIME:NAME.png, TIME as the program's --shot takes it.

# screenshot_options(out dir shots...): the program's --shot options that write
# each shot into `dir`.
function(screenshot_options out dir)
  set(options)
  foreach(shot ${ARGN})
    string(REPLACE ":" ":${dir}/" shot "${shot}")
    list(APPEND options --shot ${shot})
  endforeach()
  set(${out} ${options} PARENT_SCOPE)
endfunction()

# screenshot_names(out shots...): NAME.png of each shot.
function(screenshot_names out)
  set(names)
  foreach(shot ${ARGN})
    string(REGEX REPLACE "^[^:]*:" "" name "${shot}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# screenshots_differ(out png_same expected_dir actual_dir shots...): for each
# shot whose pixels differ between the two folders, png_same's line naming the
# two files, how many pixels differ and the first; empty when all are the same.
function(screenshots_differ out png_same expected actual)
  screenshot_names(names ${ARGN})
  set(differences "")
  foreach(name ${names})
    execute_process(COMMAND ${png_same} "${expected}/${name}" "${actual}/${name}" RESULT_VARIABLE same
                    ERROR_VARIABLE why)
    if(NOT same EQUAL 0)
      string(APPEND differences "${why}")
    endif()
  endforeach()
  set(${out} "${differences}" PARENT_SCOPE)
endfunction()
