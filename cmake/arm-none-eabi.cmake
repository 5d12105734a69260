# Cross toolchain for the station's microcontroller: Debian's arm-none-eabi GCC
# with newlib-nano, code for the Cortex-M3 in Thumb-2, soft float.
#
#   cmake -S . -B build/target -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR cortex-m3)
set(CMAKE_CROSSCOMPILING TRUE)

set(ORVALIS_TRIPLE arm-none-eabi)
find_program(CMAKE_C_COMPILER ${ORVALIS_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER ${ORVALIS_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_ASM_COMPILER ${ORVALIS_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_OBJCOPY ${ORVALIS_TRIPLE}-objcopy REQUIRED)
find_program(CMAKE_OBJDUMP ${ORVALIS_TRIPLE}-objdump REQUIRED)
find_program(CMAKE_SIZE ${ORVALIS_TRIPLE}-size REQUIRED)
find_program(CMAKE_NM ${ORVALIS_TRIPLE}-nm REQUIRED)
find_program(CMAKE_READELF ${ORVALIS_TRIPLE}-readelf REQUIRED)

# No operating system to run a test program on: the compiler checks build a
# static library instead of linking an executable.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(ORVALIS_CPU_FLAGS "-mcpu=cortex-m3 -mthumb -mfloat-abi=soft")
set(ORVALIS_COMMON_FLAGS
    "${ORVALIS_CPU_FLAGS} -Os -g -ffunction-sections -fdata-sections -DORVALIS_TARGET -fexec-charset=CP1251")
set(CMAKE_C_FLAGS_INIT "${ORVALIS_COMMON_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT
    "${ORVALIS_COMMON_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "${ORVALIS_CPU_FLAGS}")

# newlib-nano, our own start-up code instead of crt0, unused sections dropped.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "${ORVALIS_CPU_FLAGS} --specs=nano.specs -nostartfiles -Wl,--gc-sections")

# Libraries and headers come from the cross toolchain only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
