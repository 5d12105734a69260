// The RTC's second interrupt, held off by BASEPRI: the second flag rises
// while the mask is up (the interrupt pending, not taken), and the interrupt
// is taken as soon as BASEPRI drops, before the next instruction that reads
// the count.
#include "program.h"

#define RCC_APB1ENR REG(0x4002101C)
#define RCC_BDCR REG(0x40021020)
#define PWR_CR REG(0x40007000)
#define RTC_CRH REG(0x40002800)
#define RTC_CRL REG(0x40002804)
#define RTC_PRLL REG(0x4000280C)
#define RTC_CNTL REG(0x4000281C)
#define NVIC_ISPR0 REG(0xE000E200)

volatile uint32_t irqs, irqs_while_masked, pending_while_masked, irqs_right_after, seconds_masked;

void rtc(void) {
  RTC_CRL &= ~1u;  // SECF
  ++irqs;
}

PROGRAM_VECTORS(idle_handler, idle_handler, idle_handler, rtc)

static void wait_rtoff(void) {
  while (!(RTC_CRL & (1u << 5))) {
  }
}

void program_main(void) {
  RCC_APB1ENR |= (1u << 28) | (1u << 27);  // PWR, BKP
  PWR_CR |= 1u << 8;                       // DBP: the backup domain writable
  RCC_BDCR |= 1u;                          // LSEON
  while (!(RCC_BDCR & 2u)) {
  }
  RCC_BDCR |= (1u << 8) | (1u << 15);  // LSE as the RTC clock, RTC on
  RTC_CRL &= ~(1u << 3);               // RSF
  while (!(RTC_CRL & (1u << 3))) {
  }
  wait_rtoff();
  RTC_CRL |= 1u << 4;  // CNF
  RTC_PRLL = 0x7FFF;
  RTC_CRL &= ~(1u << 4);
  wait_rtoff();
  RTC_CRH = 1u;  // SECIE
  wait_rtoff();
  NVIC_IPR0 = 0x40u << 24;  // IRQ 3 (RTC) at priority 0x40
  __asm volatile("mov r0, #0x20\n  msr basepri, r0\n  isb" ::: "r0");
  NVIC_ISER0 = 1u << 3;
  // Two seconds go by with the interrupt masked.
  const uint32_t start = RTC_CNTL;
  while (RTC_CNTL - start < 2) {
  }
  seconds_masked = RTC_CNTL - start;
  irqs_while_masked = irqs;
  pending_while_masked = (NVIC_ISPR0 >> 3) & 1u;
  __asm volatile("mov r0, #0\n  msr basepri, r0\n  isb" ::: "r0");
  irqs_right_after = irqs;
  for (;;) {
  }
}
