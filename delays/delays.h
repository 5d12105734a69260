// Busy-wait delays in milliseconds and microseconds.
#pragma once

// Nominal clock figure and divisor the pass counts of the delays are formed from.
constexpr unsigned long CPU_CLOCK = 48000000;
constexpr unsigned long K_Const = 4000;

void delay_ms(unsigned long nTime);
void delay_us(unsigned long nTime);

// Waits nTime milliseconds without holding the processor when it can: under
// the scheduler the calling task blocks (tick by tick, so about nTime ms),
// other tasks and the idle task run meanwhile; before the scheduler starts,
// and with it suspended, it is delay_ms.
void wait_ms(unsigned long nTime);
