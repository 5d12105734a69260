// The C++ run-time's data, laid out before any constructor runs: initialised
// data copied from its load image in the flash, zero-initialised data (the
// kernel heap among it) cleared. RAM holds anything at power-on.
#pragma once

#include <cstdint>

inline void init_data_and_bss(const uint32_t* load, uint32_t* data, const uint32_t* data_end, uint32_t* bss,
                              const uint32_t* bss_end) {
  while (data < data_end) *data++ = *load++;
  while (bss < bss_end) *bss++ = 0;
}
