// Busy waits counted in core cycles on the DWT cycle counter. The counter
// runs on while a task is pre-empted, so a wait that is interrupted still ends
// on time (or later, never earlier).
#include "cortex_m3.h"
#include "stm32f10x.h"

namespace {
constexpr uint32_t DEMCR_TRCENA = 1u << 24;
constexpr uint32_t DWT_CTRL_CYCCNTENA = 1u << 0;
}  // namespace

namespace {
// Switched on at the first use (and again should a debugger switch it off).
inline __attribute__((always_inline)) void count_cycles() {
  if (!(DWT->CTRL & DWT_CTRL_CYCCNTENA)) {
    CoreDebug->DEMCR |= DEMCR_TRCENA;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA;
  }
}
}  // namespace

void busy_wait_cycles(uint32_t cycles) {
  count_cycles();
  const uint32_t start = DWT->CYCCNT;
  // Unsigned difference: right across the counter's wrap-around.
  while (DWT->CYCCNT - start < cycles) {
  }
}

uint32_t cycle_count() {
  count_cycles();
  return DWT->CYCCNT;
}

void busy_wait_cycles_since(uint32_t start, uint32_t cycles) {
  while (DWT->CYCCNT - start < cycles) {
  }
}
