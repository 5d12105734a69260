// Output and exit of the kernel test image through semihosting (QEMU's
// -semihosting): the debugger side of the angel interface does the I/O.
#pragma once

#include <cstdint>

void semihost_write(const char* text);
void semihost_write_uint(uint32_t value);
[[noreturn]] void semihost_exit(int status);
