#include "delays.h"

#include "cortex_m3.h"
#include "stm32f10x.h"

// The delays last their nominal time: they count core cycles (the DWT cycle
// counter on the chip, virtual time on the host) instead of loop passes, so a
// microsecond is a microsecond at 72 MHz. They neither block nor yield and
// leave interrupts enabled: a tick or a pre-empting task lengthens the wait
// only beyond its end, never shortens it. A count of 0 returns at once.

void delay_us(unsigned long nTime) {
  const uint32_t cycles_per_us = SystemCoreClock / 1000000u;
  // Split long waits so the cycle count stays inside 32 bits.
  while (nTime > 0) {
    const unsigned long chunk = nTime > 50000u ? 50000u : nTime;
    busy_wait_cycles(static_cast<uint32_t>(chunk) * cycles_per_us);
    nTime -= chunk;
  }
}

void delay_ms(unsigned long nTime) {
  while (nTime > 0) {
    delay_us(1000);
    --nTime;
  }
}
