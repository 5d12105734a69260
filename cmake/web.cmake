# The web build: the virtual board compiled to WebAssembly with emscripten,
# and the page that runs it (sim/web/). `make web` configures it with
# emscripten's toolchain; the page goes to ORVALIS_WEB_PAGE (build/web/).
#
# The firmware's libraries are compiled through cmake/web/firmware_cc.py: it
# stores the texts in Windows-1251 and puts the firmware's writable globals
# into the sections fw_data and fw_bss, which each power-on lays out again.
# There is no SDL and no libpng here: the page draws the screen's pixels on a
# canvas itself.

set(ORVALIS_WEB_PAGE ${CMAKE_SOURCE_DIR}/build/web CACHE PATH "Where the page's files go")
set(ORVALIS_NATIVE_PROGRAM ${CMAKE_SOURCE_DIR}/build/host/Orvalis CACHE FILEPATH
    "The native host program, which the browser test compares the page with")
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()
list(APPEND FIRMWARE_INCLUDES ${CMAKE_SOURCE_DIR}/platform/kernel/port/host)
# clang finds fields only one platform uses; gcc, which builds the others, does not look.
add_compile_options(-Wall -Wextra -Wno-unused-private-field)

find_program(PYTHON3 python3 REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(FIRMWARE_CC ${PYTHON3} ${CMAKE_SOURCE_DIR}/cmake/web/firmware_cc.py)

# The virtual MCU, with the watchdog of this build.
file(GLOB VMCU_SOURCES CONFIGURE_DEPENDS platform/host/*.cpp)
list(FILTER VMCU_SOURCES EXCLUDE REGEX ".*/watchdog\\.cpp$")
add_library(vmcu STATIC ${VMCU_SOURCES} sim/web/watchdog.cpp)
target_include_directories(vmcu PUBLIC platform/host platform/periph)

# A library of the firmware's RAM: its sources compiled through firmware_cc.py.
function(web_firmware_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${FIRMWARE_INCLUDES})
  set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${FIRMWARE_CC}")
endfunction()

file(GLOB PERIPH_SOURCES CONFIGURE_DEPENDS platform/periph/*.cpp)
web_firmware_library(periph ${PERIPH_SOURCES})
target_link_libraries(periph PUBLIC vmcu)

file(GLOB KERNEL_SOURCES CONFIGURE_DEPENDS platform/kernel/core/*.cpp platform/kernel/port/host/*.cpp)
web_firmware_library(kernel ${KERNEL_SOURCES})
target_link_libraries(kernel PUBLIC periph vmcu)

set(FIRMWARE_MODULES)
foreach(module ${FIRMWARE_MODULE_SOURCES})
  string(REPLACE "=" ";" module ${module})
  list(POP_FRONT module name)
  orvalis_module_sources(srcs ${name} ${module})
  web_firmware_library(${name} ${srcs})
  target_link_libraries(${name} PUBLIC periph)
  list(APPEND FIRMWARE_MODULES ${name})
endforeach()
set_source_files_properties(${CMAKE_SOURCE_DIR}/User/main.cpp PROPERTIES COMPILE_DEFINITIONS main=orvalis_firmware_main)

# The board as the host program has it, without what needs libpng or SDL (PNG
# files, the window) and without the program itself.
file(GLOB BOARD_SOURCES CONFIGURE_DEPENDS sim/*.cpp sim/devices/*.cpp sim/world/*.cpp)
list(FILTER BOARD_SOURCES EXCLUDE REGEX ".*/sim/(orvalis_main|window|png_image|screenshot)\\.cpp$")
add_library(board STATIC ${BOARD_SOURCES} sim/program/page_shown.cpp sim/program/host_probe.cpp)
target_include_directories(board PUBLIC sim sim/devices sim/world sim/program ${FIRMWARE_INCLUDES})
target_link_libraries(board PUBLIC vmcu)

# The start-up finds the firmware's RAM by the bounds wasm-ld gives the two
# sections.
add_library(host_startup STATIC platform/host/startup/host_startup.cpp)
target_include_directories(host_startup PUBLIC platform/host/startup ${FIRMWARE_INCLUDES})
target_compile_definitions(host_startup PRIVATE
  __orvalis_fw_data_start=__start_fw_data __orvalis_fw_data_end=__stop_fw_data
  __orvalis_fw_bss_start=__start_fw_bss __orvalis_fw_bss_end=__stop_fw_bss)
# The bounds are arrays to the compiler, which clang warns of when compared.
target_compile_options(host_startup PRIVATE -Wno-deprecated-array-compare)
target_link_libraries(host_startup PUBLIC vmcu)

# The module the page's worker runs.
add_executable(orvalis sim/web/web_board.cpp)
target_link_libraries(orvalis PRIVATE board host_startup -Wl,--start-group ${FIRMWARE_MODULES} kernel periph -Wl,--end-group)
set(WEB_EXPORTS
  _orv_create _orv_run _orv_now_ms _orv_frame _orv_press _orv_move _orv_release _orv_set _orv_world
  _orv_pass_by _orv_power_cut _orv_page _orv_duty _orv_faults _orv_save_state _orv_log _orv_error
  _orv_powered _orv_held _orv_heap_used _malloc _free)
string(REPLACE ";" "," WEB_EXPORTS "${WEB_EXPORTS}")
target_link_options(orvalis PRIVATE
  -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432
  -sMODULARIZE=1 -sEXPORT_NAME=createOrvalis -sENVIRONMENT=worker,node
  -sEXPORTED_FUNCTIONS=${WEB_EXPORTS}
  -sEXPORTED_RUNTIME_METHODS=FS,UTF8ToString,stringToUTF8,lengthBytesUTF8
  -sFILESYSTEM=1 -sEXIT_RUNTIME=0)
set_target_properties(orvalis PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ORVALIS_WEB_PAGE})

# The page's own files beside the module.
file(GLOB WEB_PAGE_FILES CONFIGURE_DEPENDS sim/web/*.html sim/web/*.js sim/web/*.css)
set(page_copies)
foreach(f ${WEB_PAGE_FILES})
  get_filename_component(n ${f} NAME)
  add_custom_command(OUTPUT ${ORVALIS_WEB_PAGE}/${n} COMMAND ${CMAKE_COMMAND} -E copy ${f} ${ORVALIS_WEB_PAGE}/${n}
                     DEPENDS ${f} VERBATIM)
  list(APPEND page_copies ${ORVALIS_WEB_PAGE}/${n})
endforeach()
add_custom_target(page ALL DEPENDS ${page_copies})

enable_testing()

# ---- tests: run with `ctest --test-dir build/wasm` (make test) ----

# Every writable global of the firmware's libraries lies in the sections a
# power-on lays out again; the fixture, a library built without
# firmware_cc.py, shows that the check finds a global outside them.
find_program(LLVM_READOBJ NAMES llvm-readobj-14 llvm-readobj REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(firmware_libs)
foreach(lib ${FIRMWARE_MODULES} kernel periph)
  list(APPEND firmware_libs $<TARGET_FILE:${lib}>)
endforeach()
add_test(NAME Web.FirmwareGlobalsAreInTheRestoredRam
         COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tests/web/firmware_ram_check.py ${LLVM_READOBJ} ${firmware_libs})
add_library(ram_fixture STATIC tests/web/ram_fixture.cpp)
add_test(NAME Web.GlobalOutsideTheRestoredRamIsFound
         COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tests/web/firmware_ram_check.py ${LLVM_READOBJ} $<TARGET_FILE:ram_fixture>)
set_tests_properties(Web.GlobalOutsideTheRestoredRamIsFound PROPERTIES WILL_FAIL TRUE)

# The page in headless chromium, against the native program's screenshots;
# and with every tap 40 px off, where every one of its checks must fail.
find_program(NODE node REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(page_test ${NODE} ${CMAKE_SOURCE_DIR}/tests/web/page_test.js --page ${ORVALIS_WEB_PAGE} --native ${ORVALIS_NATIVE_PROGRAM})
add_test(NAME Web.PageInChromium COMMAND ${page_test} --out ${CMAKE_BINARY_DIR}/tests/web/page)
add_test(NAME Web.PageChecksFailWithTheTaps40PxOff
         COMMAND ${page_test} --out ${CMAKE_BINARY_DIR}/tests/web/taps_off --tap-offset 40 --expect-all-to-fail)
set_tests_properties(Web.PageInChromium Web.PageChecksFailWithTheTaps40PxOff PROPERTIES TIMEOUT 600)
