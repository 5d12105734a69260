# The firmware image for the STM32F103: Orvalis.elf, Orvalis.hex, Orvalis.bin,
# a size report against the chip's 64 KiB of flash and 20 KiB of RAM, and the
# checks that run on this build's CTest: the kernel on a Cortex-M3 under QEMU,
# the static stack check and the size budget.
#
# Included by the top-level CMakeLists.txt when cross-compiling with
# cmake/arm-none-eabi.cmake; FIRMWARE_INCLUDES, FIRMWARE_MODULE_SOURCES and
# orvalis_module_sources come from there.

enable_testing()

set(ORVALIS_TARGET_DIR ${CMAKE_SOURCE_DIR}/platform/target)
set(ORVALIS_PORT_DIR ${CMAKE_SOURCE_DIR}/platform/kernel/port/cortex-m3)
set(ORVALIS_LINKER_SCRIPT ${ORVALIS_TARGET_DIR}/stm32f103.ld)
set(ORVALIS_FLASH_BYTES 65536)
set(ORVALIS_RAM_BYTES 20480)

# Every object records its stack frames and its calls for tools/stackcheck:
# a .su and a .ci file beside the object.
add_compile_options(-Wall -Wextra -fstack-usage -fcallgraph-info=su)

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE MinSizeRel CACHE STRING "Build type" FORCE)
endif()

# The objects of each library and the .ci files they leave, for the stack check.
set_property(GLOBAL PROPERTY ORVALIS_CALLGRAPH_FILES "")

function(orvalis_collect_callgraph lib)
  get_target_property(srcs ${lib} SOURCES)
  foreach(src ${srcs})
    if(src MATCHES "\\.(c|cpp|cc)$")
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
      set_property(GLOBAL APPEND PROPERTY ORVALIS_CALLGRAPH_FILES
                   ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${lib}.dir/${rel}.ci)
    endif()
  endforeach()
endfunction()

set(ORVALIS_TARGET_INCLUDES ${FIRMWARE_INCLUDES} ${ORVALIS_PORT_DIR} ${ORVALIS_TARGET_DIR})

# orvalis_target_module(name globs...): one static library per object module.
function(orvalis_target_module name)
  orvalis_module_sources(srcs ${name} ${ARGN})
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${ORVALIS_TARGET_INCLUDES})
  set_property(GLOBAL APPEND PROPERTY ORVALIS_TARGET_MODULES ${name})
  orvalis_collect_callgraph(${name})
endfunction()

# The platform: peripheral library (the same sources as on the host), the
# kernel core with the Cortex-M3 port.
orvalis_target_module(periph platform/periph/*.cpp)
orvalis_target_module(kernel platform/kernel/core/*.cpp platform/kernel/port/cortex-m3/*.cpp)

# The firmware's object modules.
foreach(module ${FIRMWARE_MODULE_SOURCES})
  string(REPLACE "=" ";" module ${module})
  orvalis_target_module(${module})
endforeach()
get_property(ORVALIS_MODULES GLOBAL PROPERTY ORVALIS_TARGET_MODULES)

# Start-up, vector table, clock tree and the C library glue: objects linked
# into the image as they are (the vector table is referenced by no code).
orvalis_module_sources(ORVALIS_STARTUP_SOURCES startup platform/target/*.cpp)
add_library(startup OBJECT ${ORVALIS_STARTUP_SOURCES})
target_include_directories(startup PRIVATE ${ORVALIS_TARGET_INCLUDES})
orvalis_collect_callgraph(startup)
get_property(ORVALIS_IMAGE_CALLGRAPH GLOBAL PROPERTY ORVALIS_CALLGRAPH_FILES)

# ---------------- the image ----------------

# newlib-nano prints floating-point numbers only when linked with its float
# conversion; it costs about 16 KiB of flash, 460 bytes of .data (locale and
# re-entrancy records) and a few hundred bytes of C library heap, which the
# link then requires to be free (LIBC_HEAP_MIN). The orvalis_float_formats
# test fails when the firmware uses such a format without it.
option(ORVALIS_PRINTF_FLOAT "Link newlib-nano's floating-point printf conversions" OFF)

# The deliverable object modules: each is one relocatable object file, a
# partial link of its sources (build/target/modules/<name>.o), and the image is
# linked from them. The other modules and the platform go in as libraries.
set(ORVALIS_OBJECT_MODULES main tftpanel memstore Tsens pulsebus serlink)
set(ORVALIS_MODULE_OBJECTS)
set(ORVALIS_IMAGE_LIBS)
foreach(m ${ORVALIS_MODULES})
  if(m IN_LIST ORVALIS_OBJECT_MODULES)
    set(obj ${CMAKE_BINARY_DIR}/modules/${m}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/modules
      COMMAND ${CMAKE_LINKER} -r --whole-archive $<TARGET_FILE:${m}> -o ${obj}
      DEPENDS ${m}
      COMMENT "Relocatable module ${m}.o"
      VERBATIM)
    list(APPEND ORVALIS_MODULE_OBJECTS ${obj})
  else()
    list(APPEND ORVALIS_IMAGE_LIBS ${m})
  endif()
endforeach()
set_source_files_properties(${ORVALIS_MODULE_OBJECTS} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
add_custom_target(object_modules DEPENDS ${ORVALIS_MODULE_OBJECTS})

add_executable(Orvalis $<TARGET_OBJECTS:startup> ${ORVALIS_MODULE_OBJECTS})
add_dependencies(Orvalis object_modules)
set_target_properties(Orvalis PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${ORVALIS_LINKER_SCRIPT})
# Whole archives: an interrupt handler that no code calls (RTC_IRQHandler,
# the kernel's exception handlers) replaces the start-up's weak default
# only when its object is in the link; --gc-sections drops what is unused.
target_link_libraries(Orvalis PRIVATE
  -Wl,--whole-archive ${ORVALIS_IMAGE_LIBS} -Wl,--no-whole-archive)
target_link_options(Orvalis PRIVATE
  -T${ORVALIS_LINKER_SCRIPT}
  -Wl,-Map=${CMAKE_BINARY_DIR}/Orvalis.map
  -Wl,--cref)
if(ORVALIS_PRINTF_FLOAT)
  target_link_options(Orvalis PRIVATE -Wl,-u,_printf_float -Wl,--defsym=LIBC_HEAP_MIN=320)
endif()

set(ORVALIS_ELF ${CMAKE_BINARY_DIR}/Orvalis.elf)
string(JOIN "," ORVALIS_MODULES_JOINED ${ORVALIS_OBJECT_MODULES})
add_custom_command(TARGET Orvalis POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O ihex ${ORVALIS_ELF} ${CMAKE_BINARY_DIR}/Orvalis.hex
  COMMAND ${CMAKE_OBJCOPY} -O binary ${ORVALIS_ELF} ${CMAKE_BINARY_DIR}/Orvalis.bin
  COMMAND ${CMAKE_COMMAND} -DELF=${ORVALIS_ELF} -DNM=${CMAKE_NM} -DSIZE=${CMAKE_SIZE}
          -DFLASH_BYTES=${ORVALIS_FLASH_BYTES} -DRAM_BYTES=${ORVALIS_RAM_BYTES}
          -DMAP=${CMAKE_BINARY_DIR}/Orvalis.map -DMODULES=${ORVALIS_MODULES_JOINED}
          -P ${CMAKE_SOURCE_DIR}/tools/sizecheck/sizecheck.cmake
  BYPRODUCTS ${CMAKE_BINARY_DIR}/Orvalis.hex ${CMAKE_BINARY_DIR}/Orvalis.bin
  COMMENT "Orvalis.hex, Orvalis.bin and the size report"
  VERBATIM)

add_test(NAME orvalis_size_budget
  COMMAND ${CMAKE_COMMAND} -DELF=${ORVALIS_ELF} -DNM=${CMAKE_NM} -DSIZE=${CMAKE_SIZE}
          -DFLASH_BYTES=${ORVALIS_FLASH_BYTES} -DRAM_BYTES=${ORVALIS_RAM_BYTES} -DCHECK=ON
          -P ${CMAKE_SOURCE_DIR}/tools/sizecheck/sizecheck.cmake)
# The same check must fail against a budget the image does not fit.
add_test(NAME orvalis_size_budget_overflow
  COMMAND ${CMAKE_COMMAND} -DELF=${ORVALIS_ELF} -DNM=${CMAKE_NM} -DSIZE=${CMAKE_SIZE}
          -DFLASH_BYTES=1024 -DRAM_BYTES=1024 -DCHECK=ON
          -P ${CMAKE_SOURCE_DIR}/tools/sizecheck/sizecheck.cmake)
set_tests_properties(orvalis_size_budget_overflow PROPERTIES
  PASS_REGULAR_EXPRESSION "flash over budget by [0-9]+ bytes; RAM over budget by [0-9]+ bytes")
add_test(NAME orvalis_object_modules
  COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DDIR=${CMAKE_BINARY_DIR}/modules
          -DMAP=${CMAKE_BINARY_DIR}/Orvalis.map -DMODULES=${ORVALIS_MODULES_JOINED}
          -P ${CMAKE_SOURCE_DIR}/tools/sizecheck/modules.cmake)
add_test(NAME orvalis_vector_table
  COMMAND ${CMAKE_COMMAND} -DELF=${ORVALIS_ELF} -DNM=${CMAKE_NM} -DOBJDUMP=${CMAKE_OBJDUMP}
          -P ${CMAKE_SOURCE_DIR}/tools/sizecheck/vectors.cmake)
set(module_files)
foreach(m ${ORVALIS_MODULES})
  list(APPEND module_files $<TARGET_FILE:${m}>)
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/orvalis_modules.txt CONTENT "$<JOIN:${module_files},\n>\n")
add_test(NAME orvalis_float_formats
  COMMAND ${CMAKE_COMMAND} -DELF=${ORVALIS_ELF} -DNM=${CMAKE_NM} -DLIST=${CMAKE_BINARY_DIR}/orvalis_modules.txt
          -DREADELF=${CMAKE_READELF}
          -P ${CMAKE_SOURCE_DIR}/tools/sizecheck/formats.cmake)

# The image with a bug planted for the comparison's own test.
include(${CMAKE_SOURCE_DIR}/tests/image/planted_image.cmake)

# ---------------- checks ----------------

add_subdirectory(${CMAKE_SOURCE_DIR}/tools/stackcheck ${CMAKE_BINARY_DIR}/tools/stackcheck)
add_subdirectory(${CMAKE_SOURCE_DIR}/tests/qemu ${CMAKE_BINARY_DIR}/tests/qemu)
