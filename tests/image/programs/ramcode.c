// Code run from the RAM, then changed there and run again: the core must run
// the new instructions each time, never what it translated of the old ones.
#include "program.h"

volatile uint32_t results[3];
static uint16_t code[4] __attribute__((aligned(4)));  // in the RAM

typedef uint32_t (*function_t)(void);

static uint32_t run_code(uint16_t first) {
  code[0] = first;   // movs r0, #n
  code[1] = 0x4770;  // bx lr
  __asm volatile("dsb\n isb" ::: "memory");
  return ((function_t)((uint32_t)code | 1u))();
}

PROGRAM_VECTORS(idle_handler, idle_handler, idle_handler, idle_handler)

void program_main(void) {
  for (int i = 0; i < 1000; ++i) results[0] += run_code(0x2001);
  results[1] = run_code(0x2002);
  results[2] = run_code(0x2003);
}
