// Clock tree of the station: 72 MHz from the 8 MHz crystal.
//
//   HSE 8 MHz -> PLL x9 -> SYSCLK 72 MHz -> AHB /1 (HCLK 72 MHz, core and SysTick)
//                                        -> APB1 /2 (36 MHz, its limit; its timers run at 72 MHz)
//                                        -> APB2 /1 (72 MHz) -> ADC /6 (12 MHz, below its 14 MHz limit)
//   flash: two wait states (48 MHz < SYSCLK <= 72 MHz) with the prefetch buffer on.
//
// Waits on the oscillators have no time-out: without its crystal the station
// does not run.
#include "stm32f10x.h"

namespace {

// RCC_CR
constexpr uint32_t CR_HSION = 1u << 0;
constexpr uint32_t CR_HSEON = 1u << 16;
constexpr uint32_t CR_HSERDY = 1u << 17;
constexpr uint32_t CR_HSEBYP = 1u << 18;
constexpr uint32_t CR_CSSON = 1u << 19;
constexpr uint32_t CR_PLLON = 1u << 24;
constexpr uint32_t CR_PLLRDY = 1u << 25;

// RCC_CFGR
constexpr uint32_t CFGR_SW_Msk = 3u << 0;
constexpr uint32_t CFGR_SW_HSI = 0u << 0;
constexpr uint32_t CFGR_SW_PLL = 2u << 0;
constexpr uint32_t CFGR_SWS_Msk = 3u << 2;
constexpr uint32_t CFGR_SWS_HSI = 0u << 2;
constexpr uint32_t CFGR_SWS_PLL = 2u << 2;
constexpr uint32_t CFGR_HPRE_DIV1 = 0u << 4;
constexpr uint32_t CFGR_PPRE1_DIV2 = 4u << 8;
constexpr uint32_t CFGR_PPRE2_DIV1 = 0u << 11;
constexpr uint32_t CFGR_ADCPRE_DIV6 = 2u << 14;
constexpr uint32_t CFGR_PLLSRC_HSE = 1u << 16;
constexpr uint32_t CFGR_PLLXTPRE_DIV1 = 0u << 17;
constexpr uint32_t CFGR_PLLMUL9 = 7u << 18;

// FLASH_ACR
constexpr uint32_t ACR_LATENCY_Msk = 7u << 0;
constexpr uint32_t ACR_LATENCY_2 = 2u << 0;
constexpr uint32_t ACR_PRFTBE = 1u << 4;

constexpr uint32_t kFlashBase = 0x08000000u;

}  // namespace

extern "C" void SystemInit() {
  // Start from the reset state even after a debugger's reset that left the
  // PLL running: HSI as the system clock, PLL off, all dividers /1.
  RCC->CR |= CR_HSION;
  RCC->CFGR = (RCC->CFGR & ~CFGR_SW_Msk) | CFGR_SW_HSI;
  while ((RCC->CFGR & CFGR_SWS_Msk) != CFGR_SWS_HSI) {
  }
  RCC->CR &= ~(CR_PLLON | CR_CSSON | CR_HSEON);
  while (RCC->CR & CR_PLLRDY) {
  }
  RCC->CR &= ~CR_HSEBYP;
  RCC->CFGR = 0;
  RCC->CIR = 0x009F0000u;  // no clock interrupts, their flags cleared

  // The crystal.
  RCC->CR |= CR_HSEON;
  while (!(RCC->CR & CR_HSERDY)) {
  }

  // The flash must be slowed down before the clock speeds up.
  FLASH->ACR = (FLASH->ACR & ~ACR_LATENCY_Msk) | ACR_LATENCY_2 | ACR_PRFTBE;

  RCC->CFGR = CFGR_HPRE_DIV1 | CFGR_PPRE1_DIV2 | CFGR_PPRE2_DIV1 | CFGR_ADCPRE_DIV6 | CFGR_PLLSRC_HSE |
              CFGR_PLLXTPRE_DIV1 | CFGR_PLLMUL9;
  RCC->CR |= CR_PLLON;
  while (!(RCC->CR & CR_PLLRDY)) {
  }

  RCC->CFGR = (RCC->CFGR & ~CFGR_SW_Msk) | CFGR_SW_PLL;
  while ((RCC->CFGR & CFGR_SWS_Msk) != CFGR_SWS_PLL) {
  }

  SCB->VTOR = kFlashBase;  // the vector table at the start of the flash
  SystemCoreClock = 72'000'000u;
}
