// Register patterns that must survive context switches.
//
// Each routine fills every general register it can with a pattern derived
// from `seed`, spins `spins` times (long enough for several ticks, so the task
// is switched out in the middle), and then compares every register with its
// pattern. It returns 0 when all kept their values, otherwise the number of
// the first register that changed (14 for lr, 16 for r0).
//
//   regcheck_low:  counter in r0, patterns in r1-r12 and lr
//   regcheck_high: counter in r12, patterns in r0-r11 and lr
// Together they cover r0-r12 and lr: the registers the core stacks on
// exception entry and the ones the context switch saves itself.
#include "regcheck.h"

// Pattern of register k: seed ^ (k << 24); r0 uses 16 << 24.
__attribute__((naked)) uint32_t regcheck_low([[maybe_unused]] uint32_t seed, [[maybe_unused]] uint32_t spins) {
  __asm volatile(
      "  push {r4-r11, lr}                 \n"
      "  push {r0, r1}                     \n"  // [sp] seed, [sp, #4] spins
      "  .irp k, 1,2,3,4,5,6,7,8,9,10,11,12\n"
      "  eor r\\k, r0, #(\\k << 24)        \n"
      "  .endr                             \n"
      "  eor lr, r0, #(14 << 24)           \n"
      "  ldr r0, [sp, #4]                  \n"
      "1:                                  \n"
      "  subs r0, r0, #1                   \n"
      "  bne 1b                            \n"
      "  ldr r0, [sp]                      \n"
      "  eor r0, r0, #(14 << 24)           \n"
      "  cmp lr, r0                        \n"
      "  bne 3f                            \n"
      "  .irp k, 1,2,3,4,5,6,7,8,9,10,11,12\n"
      "  ldr r0, [sp]                      \n"
      "  eor r0, r0, #(\\k << 24)          \n"
      "  mov lr, #\\k                      \n"
      "  cmp r\\k, r0                      \n"
      "  bne 2f                            \n"
      "  .endr                             \n"
      "  movs r0, #0                       \n"
      "  b 4f                              \n"
      "2:                                  \n"
      "  mov r0, lr                        \n"
      "  b 4f                              \n"
      "3:                                  \n"
      "  movs r0, #14                      \n"
      "4:                                  \n"
      "  add sp, sp, #8                    \n"
      "  pop {r4-r11, pc}                  \n");
}

__attribute__((naked)) uint32_t regcheck_high([[maybe_unused]] uint32_t seed, [[maybe_unused]] uint32_t spins) {
  __asm volatile(
      "  push {r4-r11, lr}                 \n"
      "  push {r0, r1}                     \n"
      "  mov r12, r0                       \n"
      "  eor r0, r12, #(16 << 24)          \n"
      "  .irp k, 1,2,3,4,5,6,7,8,9,10,11   \n"
      "  eor r\\k, r12, #(\\k << 24)       \n"
      "  .endr                             \n"
      "  eor lr, r12, #(14 << 24)          \n"
      "  ldr r12, [sp, #4]                 \n"
      "1:                                  \n"
      "  subs r12, r12, #1                 \n"
      "  bne 1b                            \n"
      "  ldr r12, [sp]                     \n"
      "  eor r12, r12, #(14 << 24)         \n"
      "  cmp lr, r12                       \n"
      "  bne 3f                            \n"
      "  ldr r12, [sp]                     \n"
      "  eor r12, r12, #(16 << 24)         \n"
      "  mov lr, #16                       \n"
      "  cmp r0, r12                       \n"
      "  bne 2f                            \n"
      "  .irp k, 1,2,3,4,5,6,7,8,9,10,11   \n"
      "  ldr r12, [sp]                     \n"
      "  eor r12, r12, #(\\k << 24)        \n"
      "  mov lr, #\\k                      \n"
      "  cmp r\\k, r12                     \n"
      "  bne 2f                            \n"
      "  .endr                             \n"
      "  movs r0, #0                       \n"
      "  b 4f                              \n"
      "2:                                  \n"
      "  mov r0, lr                        \n"
      "  b 4f                              \n"
      "3:                                  \n"
      "  movs r0, #14                      \n"
      "4:                                  \n"
      "  add sp, sp, #8                    \n"
      "  pop {r4-r11, pc}                  \n");
}
