// Two tasks on process stacks of their own, switched by PendSV at every
// SysTick. Each fills r0-r12 with values of its own and checks them, over and
// over, in a loop that never calls anything: a register the switch (the
// core's frame, or the handler's r4-r11) loses or mixes up shows as a
// failure counted by the task that sees it.
#include "program.h"

volatile uint32_t switches, failures[2], rounds[2];
uint32_t task_sp[2];
uint32_t current;
uint32_t stacks[2][128] __attribute__((aligned(8)));

void systick(void) { ICSR = 1u << 28; }

// Saves r4-r11 of the task on its process stack, takes the other's.
__attribute__((naked)) void pendsv(void) {
  __asm volatile(
      "  mrs r0, psp\n"
      "  stmdb r0!, {r4-r11}\n"
      "  ldr r1, =current\n"
      "  ldr r2, [r1]\n"
      "  ldr r3, =task_sp\n"
      "  str r0, [r3, r2, lsl #2]\n"
      "  eor r2, r2, #1\n"
      "  str r2, [r1]\n"
      "  ldr r0, [r3, r2, lsl #2]\n"
      "  ldmia r0!, {r4-r11}\n"
      "  msr psp, r0\n"
      "  ldr r1, =switches\n"
      "  ldr r2, [r1]\n"
      "  add r2, r2, #1\n"
      "  str r2, [r1]\n"
      "  bx lr\n"
      "  .ltorg\n");
}

// r0 = the task's number; r1 = its base value. Loops forever.
__attribute__((naked, noreturn)) void task(void) {
  __asm volatile(
      "  mov r12, r0\n"  // keep the number
      "1:\n"
      "  add r2, r1, #2\n"
      "  add r3, r1, #3\n"
      "  add r4, r1, #4\n"
      "  add r5, r1, #5\n"
      "  add r6, r1, #6\n"
      "  add r7, r1, #7\n"
      "  add r8, r1, #8\n"
      "  add r9, r1, #9\n"
      "  add r10, r1, #10\n"
      "  add r11, r1, #11\n"
      "  movs r0, #100\n"  // spin a while with every register live
      "2:\n"
      "  subs r0, r0, #1\n"
      "  bne 2b\n"
      "  movs r0, #0\n"
      "  sub r0, r2, r1\n  cmp r0, #2\n  bne 3f\n"
      "  sub r0, r3, r1\n  cmp r0, #3\n  bne 3f\n"
      "  sub r0, r4, r1\n  cmp r0, #4\n  bne 3f\n"
      "  sub r0, r5, r1\n  cmp r0, #5\n  bne 3f\n"
      "  sub r0, r6, r1\n  cmp r0, #6\n  bne 3f\n"
      "  sub r0, r7, r1\n  cmp r0, #7\n  bne 3f\n"
      "  sub r0, r8, r1\n  cmp r0, #8\n  bne 3f\n"
      "  sub r0, r9, r1\n  cmp r0, #9\n  bne 3f\n"
      "  sub r0, r10, r1\n  cmp r0, #10\n  bne 3f\n"
      "  sub r0, r11, r1\n  cmp r0, #11\n  bne 3f\n"
      "  ldr r0, =rounds\n"
      "  b 4f\n"
      "3:\n"
      "  ldr r0, =failures\n"
      "4:\n"
      "  ldr r2, [r0, r12, lsl #2]\n"
      "  add r2, r2, #1\n"
      "  str r2, [r0, r12, lsl #2]\n"
      "  mov r0, r12\n"
      "  b 1b\n"
      "  .ltorg\n");
}

// Starts task 0 from its first frame, as the kernel starts its first task.
__attribute__((naked)) void svc(void) {
  __asm volatile(
      "  ldr r0, =task_sp\n"
      "  ldr r0, [r0]\n"
      "  ldmia r0!, {r4-r11}\n"
      "  msr psp, r0\n"
      "  mvn lr, #2\n"  // 0xFFFFFFFD: thread mode, process stack
      "  bx lr\n"
      "  .ltorg\n");
}

PROGRAM_VECTORS(systick, pendsv, svc, idle_handler)

// A task's first frame, as a switch-out would have left it.
static uint32_t first_frame(uint32_t n, uint32_t base) {
  uint32_t* sp = &stacks[n][128];
  *--sp = 1u << 24;                       // xPSR: Thumb
  *--sp = (uint32_t)&task & ~1u;          // pc
  *--sp = 0xFFFFFFFFu;                    // lr
  *--sp = 0;                              // r12
  *--sp = 0;                              // r3
  *--sp = 0;                              // r2
  *--sp = base;                           // r1
  *--sp = n;                              // r0
  for (int r = 0; r < 8; ++r) *--sp = 0;  // r4-r11
  return (uint32_t)sp;
}

void program_main(void) {
  task_sp[0] = first_frame(0, 0x10000000u);
  task_sp[1] = first_frame(1, 0x70000000u);
  current = 0;
  SHPR3 = 0xF0F00000u;  // PendSV and SysTick lowest
  systick_every(72000, 0xF0);
  __asm volatile("svc 0");
  for (;;) {
  }
}
