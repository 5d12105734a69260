// A task that never yields (a counting loop) and a SysTick every millisecond:
// the tick must pre-empt it, and the loop must go on between ticks.
#include "program.h"

volatile uint32_t ticks, spins, spins_at_tick[8];

void systick(void) {
  if (ticks < 8) spins_at_tick[ticks] = spins;
  ++ticks;
}

PROGRAM_VECTORS(systick, idle_handler, idle_handler, idle_handler)

void program_main(void) {
  systick_every(72000, 0xF0);
  for (;;) ++spins;
}
