#include "stm32f10x.h"

// The core clock as reset leaves it (HSI); SystemInit sets it to 72 MHz. Kept
// apart from SystemInit, so that the host runs SystemInit against its own
// virtual chip, which has its own.
uint32_t SystemCoreClock = 8'000'000u;
