// Work for about half of each 1 ms tick, then sleep until the next: a run
// stopped in the middle of the work or of the sleep must go on exactly where
// it stood.
#include "program.h"

volatile uint32_t ticks, rounds, spins;

void systick(void) { ++ticks; }

PROGRAM_VECTORS(systick, idle_handler, idle_handler, idle_handler)

void program_main(void) {
  systick_every(72000, 0xF0);
  for (;;) {
    for (uint32_t i = 0; i < 5000; ++i) spins = spins + 1;
    ++rounds;
    __asm volatile("wfi");
  }
}
