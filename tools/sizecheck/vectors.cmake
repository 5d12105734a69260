# Checks the vector table of the firmware image: the initial main stack
# pointer, the reset entry, the kernel's exception handlers and the RTC's
# interrupt must be the real functions, not the start-up's default handler
# (which is what an object missing from the link would leave there).
#
#   cmake -DELF=Orvalis.elf -DNM=arm-none-eabi-nm -DOBJDUMP=arm-none-eabi-objdump -P vectors.cmake
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vectors: ${NM} failed on ${ELF}")
endif()
execute_process(COMMAND ${OBJDUMP} -s -j .isr_vector ${ELF} OUTPUT_VARIABLE dump)

# The table's words in order (objdump -s prints them as little-endian bytes).
# The text column beside them may hold any byte: those that would split or
# group a CMake list are taken out first.
set(words)
string(REGEX REPLACE "[][;\\]" "." dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")
foreach(line ${lines})
  if(line MATCHES "^ ([0-9a-f]+) ([0-9a-f ]+)  ")
    string(REGEX MATCHALL "[0-9a-f]+" groups "${CMAKE_MATCH_2}")
    foreach(g ${groups})
      string(SUBSTRING ${g} 0 2 b0)
      string(SUBSTRING ${g} 2 2 b1)
      string(SUBSTRING ${g} 4 2 b2)
      string(SUBSTRING ${g} 6 2 b3)
      math(EXPR w "0x${b3}${b2}${b1}${b0}" OUTPUT_FORMAT DECIMAL)
      list(APPEND words ${w})
    endforeach()
  endif()
endforeach()
list(LENGTH words n)
if(n LESS 59)
  message(FATAL_ERROR "vectors: .isr_vector has ${n} words, 59 expected (16 core + 43 device)")
endif()

function(symbol_value name out)
  if(nm_out MATCHES "([0-9a-f]+) [A-Za-z] ${name}\n")
    math(EXPR v "0x${CMAKE_MATCH_1}" OUTPUT_FORMAT DECIMAL)
    set(${out} ${v} PARENT_SCOPE)
  else()
    message(FATAL_ERROR "vectors: ${name} is not in the image")
  endif()
endfunction()

set(failed 0)
# expect(index symbol thumb): vector `index` holds the symbol (| 1 for code).
function(expect index name thumb)
  symbol_value(${name} v)
  if(thumb)
    math(EXPR v "${v} | 1")
  endif()
  list(GET words ${index} got)
  math(EXPR got_hex "${got}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR v_hex "${v}" OUTPUT_FORMAT HEXADECIMAL)
  if(got EQUAL v)
    message("vectors: ${index} ${name} ${got_hex}")
  else()
    message("vectors: FAIL: vector ${index} is ${got_hex}, ${name} is ${v_hex}")
    set(failed 1 PARENT_SCOPE)
  endif()
endfunction()

expect(0 __main_stack_top__ OFF)
expect(1 Reset_Handler ON)
expect(11 SVC_Handler ON)
expect(14 PendSV_Handler ON)
expect(15 SysTick_Handler ON)
expect(19 RTC_IRQHandler ON)

# None of those may be the default handler.
symbol_value(Default_Handler dflt)
math(EXPR dflt "${dflt} | 1")
foreach(i 1 11 14 15 19)
  list(GET words ${i} w)
  if(w EQUAL dflt)
    message("vectors: FAIL: vector ${i} is the default handler")
    set(failed 1)
  endif()
endforeach()

if(failed)
  message(FATAL_ERROR "vectors: the vector table is wrong")
endif()
message("vectors: the vector table is right")
