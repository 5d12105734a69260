# Checks that the C library of the image can print what the firmware asks it
# to print. newlib-nano leaves out floating-point conversions unless the
# image is linked with them (-u _printf_float): without them "%1.10f" prints
# nothing at all, silently. The firmware's objects are searched for format
# strings (the string literals of their objects) with a floating-point
# conversion; when there is one, the image must contain _printf_float.
#
#   cmake -DELF=Orvalis.elf -DNM=arm-none-eabi-nm -DREADELF=arm-none-eabi-readelf
#         -DLIST=modules.txt -P formats.cmake
#   (modules.txt: one static library of the firmware a line)
cmake_minimum_required(VERSION 3.20)

file(STRINGS ${LIST} libs)
set(found "")
foreach(lib ${libs})
  if(NOT EXISTS ${lib})
    continue()
  endif()
  # The string literals of every object: its merged string sections
  # (.rodata.str1.1, or .rodata.<function>.str1.1 with -fdata-sections).
  execute_process(COMMAND ${READELF} -W -S ${lib} OUTPUT_VARIABLE sections ERROR_QUIET)
  string(REGEX MATCHALL "\\.rodata[^ \n]*\\.str1\\.[0-9]+" names "${sections}")
  if(NOT names)
    continue()
  endif()
  list(REMOVE_DUPLICATES names)
  set(args)
  foreach(n ${names})
    list(APPEND args -p ${n})
  endforeach()
  execute_process(COMMAND ${READELF} -W ${args} ${lib} OUTPUT_VARIABLE dump ERROR_QUIET)
  string(REPLACE "\n" ";" strings "${dump}")
  # Format strings: a % with flags, width and precision, then f, e or g.
  list(FILTER strings INCLUDE REGEX "^ +\\[ *[0-9a-f]+\\] +.*%[-+ #0]*[0-9*]*(\\.[0-9*]+)?[lL]?[fFeEgG]")
  list(TRANSFORM strings REPLACE "^ +\\[ *[0-9a-f]+\\] +" "")
  foreach(s ${strings})
    get_filename_component(name ${lib} NAME)
    list(APPEND found "${name}: \"${s}\"")
  endforeach()
endforeach()

execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE nm_out)
set(has_float OFF)
if(nm_out MATCHES " [TtW] _printf_float\n")
  set(has_float ON)
endif()

if(found)
  list(REMOVE_DUPLICATES found)
  foreach(f ${found})
    message("formats: floating-point format ${f}")
  endforeach()
  if(NOT has_float)
    message(FATAL_ERROR "formats: the firmware prints floating-point numbers but the image has no "
                        "floating-point printing: they would come out empty. Configure with "
                        "-DORVALIS_PRINTF_FLOAT=ON (costs flash and RAM), or format them without printf.")
  endif()
  message("formats: the image prints floating-point numbers")
else()
  message("formats: no floating-point format in the firmware")
endif()
