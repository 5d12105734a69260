// Core intrinsics of the Cortex-M3 that the kernel port and the drivers use.
// On the chip they are single instructions; on the host they act on the
// virtual MCU's exception state and clock.
#pragma once

#include <cstdint>

#if defined(ORVALIS_TARGET)

inline void __disable_irq() { __asm volatile("cpsid i" ::: "memory"); }
inline void __enable_irq() { __asm volatile("cpsie i" ::: "memory"); }
inline uint32_t __get_PRIMASK() {
  uint32_t v;
  __asm volatile("mrs %0, primask" : "=r"(v));
  return v;
}
inline void __set_PRIMASK(uint32_t v) { __asm volatile("msr primask, %0" ::"r"(v) : "memory"); }
inline uint32_t __get_BASEPRI() {
  uint32_t v;
  __asm volatile("mrs %0, basepri" : "=r"(v));
  return v;
}
inline void __set_BASEPRI(uint32_t v) { __asm volatile("msr basepri, %0" ::"r"(v) : "memory"); }
inline void __DSB() { __asm volatile("dsb" ::: "memory"); }
inline void __ISB() { __asm volatile("isb" ::: "memory"); }
inline void __WFI() { __asm volatile("wfi"); }
inline void __NOP() { __asm volatile("nop"); }

#else

void __disable_irq();
void __enable_irq();
uint32_t __get_PRIMASK();
void __set_PRIMASK(uint32_t v);
uint32_t __get_BASEPRI();
void __set_BASEPRI(uint32_t v);
inline void __DSB() {}
inline void __ISB() {}
void __WFI();  // the clock jumps to the next event
inline void __NOP() {}

#endif

// Busy-waits `cycles` core clock cycles. On the chip it counts on the DWT cycle
// counter (enabled on first use), so a pre-empted wait ends on time; on the host
// it spends exactly that much virtual time, during which interrupts and task
// switches happen as they would on the chip.
void busy_wait_cycles(uint32_t cycles);
// The core cycle count the busy waits count on (the DWT cycle counter on the
// chip), and a busy wait until `cycles` after such a count: for a phase timed
// from an instant, whatever the code in between took.
uint32_t cycle_count();
void busy_wait_cycles_since(uint32_t start, uint32_t cycles);
