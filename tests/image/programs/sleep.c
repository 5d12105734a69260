// Nothing to do but sleep: WFI until each 10 ms tick, counting the ticks.
// The core must not spin through the sleep: a handful of instructions a tick.
#include "program.h"

volatile uint32_t ticks, wakes;

void systick(void) { ++ticks; }

PROGRAM_VECTORS(systick, idle_handler, idle_handler, idle_handler)

void program_main(void) {
  systick_every(720000, 0xF0);
  for (;;) {
    __asm volatile("wfi");
    ++wakes;
  }
}
