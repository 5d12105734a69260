// What every test program of the emulated core shares: register addresses,
// the vector table and a reset that zeroes the RAM it uses (RAM is garbage
// at power-on).
#pragma once

#include <stdint.h>

#define REG(a) (*(volatile uint32_t*)(a))
#define SYST_CSR REG(0xE000E010)
#define SYST_RVR REG(0xE000E014)
#define SYST_CVR REG(0xE000E018)
#define ICSR REG(0xE000ED04)
#define SHPR3 REG(0xE000ED20)
#define NVIC_ISER0 REG(0xE000E100)
#define NVIC_IPR0 REG(0xE000E400)

typedef void (*handler_t)(void);
void program_main(void);
void reset(void);
void idle_handler(void);
extern uint32_t stack_top, bss_start, bss_end;

#define PROGRAM_VECTORS(systick, pendsv, svc, rtc)                                                     \
  __attribute__((section(".vectors"), used)) const handler_t vectors[16 + 4] = {(handler_t)&stack_top, \
                                                                                reset,                 \
                                                                                idle_handler,          \
                                                                                idle_handler,          \
                                                                                idle_handler,          \
                                                                                idle_handler,          \
                                                                                idle_handler,          \
                                                                                0,                     \
                                                                                0,                     \
                                                                                0,                     \
                                                                                0,                     \
                                                                                svc,                   \
                                                                                idle_handler,          \
                                                                                0,                     \
                                                                                pendsv,                \
                                                                                systick,               \
                                                                                idle_handler,          \
                                                                                idle_handler,          \
                                                                                idle_handler,          \
                                                                                rtc};                  \
  void reset(void) {                                                                                   \
    for (uint32_t* p = &bss_start; p < &bss_end; ++p) *p = 0;                                          \
    program_main();                                                                                    \
    for (;;) {                                                                                         \
    }                                                                                                  \
  }                                                                                                    \
  void idle_handler(void) {                                                                            \
    for (;;) {                                                                                         \
    }                                                                                                  \
  }

// SysTick every `cycles` core cycles, its interrupt on, priority `prio`.
static inline void systick_every(uint32_t cycles, uint32_t prio) {
  SHPR3 = (SHPR3 & 0x00FFFFFFu) | (prio << 24);
  SYST_RVR = cycles - 1;
  SYST_CVR = 0;
  SYST_CSR = 7;
}
