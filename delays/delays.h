// Busy-wait delays in milliseconds and microseconds.
#pragma once

// Nominal clock figure and divisor the pass counts of the delays are formed from.
constexpr unsigned long CPU_CLOCK = 48000000;
constexpr unsigned long K_Const = 4000;

void delay_ms(unsigned long nTime);
void delay_us(unsigned long nTime);
