# Size report of the firmware image against the chip's flash and RAM.
#
#   cmake -DELF=Orvalis.elf -DNM=arm-none-eabi-nm -DSIZE=arm-none-eabi-size
#         -DFLASH_BYTES=65536 -DRAM_BYTES=20480 [-DCHECK=ON]
#         [-DMAP=Orvalis.map -DMODULES=main,tftpanel,...] -P sizecheck.cmake
#
# With a link map and the names of the object modules (modules/<name>.o), the
# report lists what each module keeps in the image after unused sections are
# dropped: its flash (code, constants, .data image) and its RAM (.data, .bss).
#
# Flash used: vectors, code, constants and the load image of .data (up to the
# linker's __image_end__). RAM used: .data, .bss (kernel heap and every task
# stack in it) and the reserved main stack (up to __ram_used_end__). With
# CHECK=ON the script fails when either is over its budget.
cmake_minimum_required(VERSION 3.20)

foreach(v ELF NM SIZE FLASH_BYTES RAM_BYTES)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "sizecheck: ${v} not given")
  endif()
endforeach()
if(NOT EXISTS "${ELF}")
  message(FATAL_ERROR "sizecheck: ${ELF} does not exist (build the firmware first)")
endif()

execute_process(COMMAND ${NM} -S ${ELF} OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "sizecheck: ${NM} failed on ${ELF}")
endif()
string(REPLACE "\n" ";" nm_lines "${nm_out}")

# Value (and size, when nm gives one) of a symbol.
function(symbol name out_value)
  foreach(line ${nm_lines})
    if(line MATCHES "^([0-9a-fA-F]+) ([0-9a-fA-F]+ )?[A-Za-z] ${name}$")
      math(EXPR v "0x${CMAKE_MATCH_1}" OUTPUT_FORMAT DECIMAL)
      set(${out_value} ${v} PARENT_SCOPE)
      if(CMAKE_MATCH_2)
        string(STRIP "${CMAKE_MATCH_2}" s)
        math(EXPR s "0x${s}" OUTPUT_FORMAT DECIMAL)
        set(${out_value}_SIZE ${s} PARENT_SCOPE)
      endif()
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "sizecheck: symbol ${name} missing in ${ELF}")
endfunction()

symbol(__image_end__ image_end)
symbol(__ram_used_end__ ram_end)
symbol(__main_stack_limit__ stack_lo)
symbol(__main_stack_top__ stack_hi)
set(flash_used 0)
math(EXPR flash_used "${image_end} - 0x08000000")
math(EXPR ram_used "${ram_end} - 0x20000000")
math(EXPR main_stack "${stack_hi} - ${stack_lo}")

# Section sizes for the breakdown.
execute_process(COMMAND ${SIZE} -A -d ${ELF} OUTPUT_VARIABLE size_out)
string(REPLACE "\n" ";" size_lines "${size_out}")
set(text 0)
set(data 0)
set(bss 0)
foreach(line ${size_lines})
  if(line MATCHES "^(\\.[A-Za-z0-9_.]+) +([0-9]+) +([0-9]+)")
    set(sec ${CMAKE_MATCH_1})
    set(sz ${CMAKE_MATCH_2})
    if(sec STREQUAL ".data")
      math(EXPR data "${data} + ${sz}")
    elseif(sec STREQUAL ".bss")
      math(EXPR bss "${bss} + ${sz}")
    elseif(sec MATCHES "^\\.(isr_vector|text|rodata|ARM\\.extab|ARM\\.exidx|init_array)")
      math(EXPR text "${text} + ${sz}")
    endif()
  endif()
endforeach()

set(heap_note "")
foreach(line ${nm_lines})
  if(line MATCHES "^[0-9a-fA-F]+ ([0-9a-fA-F]+) [bBdD] [^ ]*ucHeap[^ ]*$")
    math(EXPR heap "0x${CMAKE_MATCH_1}" OUTPUT_FORMAT DECIMAL)
    set(heap_note " (kernel heap ${heap})")
  endif()
endforeach()

function(percent part whole out)
  math(EXPR pm "(${part} * 1000 + ${whole} / 2) / ${whole}")
  math(EXPR i "${pm} / 10")
  math(EXPR f "${pm} % 10")
  set(${out} "${i}.${f} %" PARENT_SCOPE)
endfunction()

percent(${flash_used} ${FLASH_BYTES} flash_pc)
percent(${ram_used} ${RAM_BYTES} ram_pc)
math(EXPR flash_free "${FLASH_BYTES} - ${flash_used}")
math(EXPR ram_free "${RAM_BYTES} - ${ram_used}")

message("Orvalis image size:")
message("  flash ${flash_used} of ${FLASH_BYTES} bytes, ${flash_pc}, ${flash_free} free"
        "  (code and constants ${text}, .data image ${data})")
message("  RAM   ${ram_used} of ${RAM_BYTES} bytes, ${ram_pc}, ${ram_free} free"
        "  (.data ${data}, .bss ${bss}${heap_note}, main stack ${main_stack})")

if(MAP AND MODULES)
  file(READ "${MAP}" map_text)
  # Only what was placed; the discarded input sections are listed before.
  string(FIND "${map_text}" "Linker script and memory map" placed)
  if(placed LESS 0)
    message(FATAL_ERROR "sizecheck: ${MAP} is not a link map")
  endif()
  string(SUBSTRING "${map_text}" ${placed} -1 map_text)
  string(REPLACE "," ";" modules "${MODULES}")
  message("  by module:            flash      RAM")
  foreach(m ${modules})
    # An input section line: name (wrapped onto its own line when long),
    # address, size, the object it comes from.
    string(REGEX MATCHALL "\n (\\.[^ \n]+|COMMON)[ \n]+0x[0-9a-f]+ +0x[0-9a-f]+[^\n]*[ /]modules/${m}\\.o"
           sections "${map_text}")
    set(m_flash 0)
    set(m_ram 0)
    foreach(sec ${sections})
      string(REGEX MATCH "^\n (\\.[^ \n]+|COMMON)[ \n]+0x[0-9a-f]+ +0x([0-9a-f]+)" _ "${sec}")
      set(name ${CMAKE_MATCH_1})
      math(EXPR sz "0x${CMAKE_MATCH_2}" OUTPUT_FORMAT DECIMAL)
      if(name MATCHES "^\\.(text|rodata|ARM|init_array|glue|vfp11|v4_bx|iplt|rel)")
        math(EXPR m_flash "${m_flash} + ${sz}")
      elseif(name MATCHES "^\\.data")
        math(EXPR m_flash "${m_flash} + ${sz}")
        math(EXPR m_ram "${m_ram} + ${sz}")
      elseif(name MATCHES "^\\.bss" OR name STREQUAL "COMMON")
        math(EXPR m_ram "${m_ram} + ${sz}")
      endif()
    endforeach()
    string(LENGTH "${m}" len)
    math(EXPR pad "18 - ${len}")
    string(REPEAT " " ${pad} spaces)
    string(LENGTH "${m_flash}" lf)
    math(EXPR pf "8 - ${lf}")
    string(REPEAT " " ${pf} fpad)
    string(LENGTH "${m_ram}" lr)
    math(EXPR pr "8 - ${lr}")
    string(REPEAT " " ${pr} rpad)
    message("    ${m}${spaces}${fpad}${m_flash} ${rpad}${m_ram}")
  endforeach()
endif()

if(CHECK)
  set(fail "")
  if(flash_used GREATER FLASH_BYTES)
    math(EXPR over "${flash_used} - ${FLASH_BYTES}")
    string(APPEND fail " flash over budget by ${over} bytes;")
  endif()
  if(ram_used GREATER RAM_BYTES)
    math(EXPR over "${ram_used} - ${RAM_BYTES}")
    string(APPEND fail " RAM over budget by ${over} bytes;")
  endif()
  if(fail)
    message(FATAL_ERROR "sizecheck:${fail}")
  endif()
  message("sizecheck: flash and RAM within budget")
endif()

# A provisional image (linked while functions are still missing) says so.
execute_process(COMMAND ${NM} -u ${ELF} OUTPUT_VARIABLE undef_out)
string(REGEX MATCHALL "U [^\n]+" undef "${undef_out}")
if(undef)
  list(LENGTH undef n)
  string(REPLACE "U " "" undef "${undef}")
  string(REPLACE ";" " " undef "${undef}")
  message("  PROVISIONAL image, not for flashing: ${n} functions still missing: ${undef}")
endif()
