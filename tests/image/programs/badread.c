// A read of an address where nothing is mapped, planted in a function of its
// own: the chip takes a hard fault, and the board reports it with the PC and
// the function's name.
#include "program.h"

volatile uint32_t before, after, sink;

__attribute__((noinline)) void planted_bad_read(void) { sink = REG(0x60000000); }

PROGRAM_VECTORS(idle_handler, idle_handler, idle_handler, idle_handler)

void program_main(void) {
  before = 1;
  planted_bad_read();
  after = 1;
  for (;;) {
  }
}
