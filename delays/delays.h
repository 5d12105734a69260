// Delays in milliseconds and microseconds: busy waits that count core cycles
// (delays.cpp), and a wait that lets the other tasks run.
#pragma once

void delay_ms(unsigned long nTime);
void delay_us(unsigned long nTime);

// Waits nTime milliseconds without holding the processor when it can: under
// the scheduler the calling task blocks (tick by tick, so about nTime ms),
// other tasks and the idle task run meanwhile; before the scheduler starts,
// and with it suspended, it is delay_ms.
void wait_ms(unsigned long nTime);
