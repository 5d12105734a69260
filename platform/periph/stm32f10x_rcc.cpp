#include "stm32f10x_rcc.h"

void RCC_APB2PeriphClockCmd(uint32_t RCC_APB2Periph, FunctionalState NewState) {
  if (NewState != DISABLE) {
    RCC->APB2ENR |= RCC_APB2Periph;
  } else {
    RCC->APB2ENR &= ~RCC_APB2Periph;
  }
}

void RCC_APB1PeriphClockCmd(uint32_t RCC_APB1Periph, FunctionalState NewState) {
  if (NewState != DISABLE) {
    RCC->APB1ENR |= RCC_APB1Periph;
  } else {
    RCC->APB1ENR &= ~RCC_APB1Periph;
  }
}

void RCC_LSEConfig(uint8_t RCC_LSE) {
  // Switch the oscillator off (and out of bypass) before choosing the new state.
  RCC->BDCR &= ~(RCC_BDCR_LSEON | RCC_BDCR_LSEBYP);
  if (RCC_LSE == RCC_LSE_ON) {
    RCC->BDCR |= RCC_BDCR_LSEON;
  } else if (RCC_LSE == RCC_LSE_Bypass) {
    RCC->BDCR |= RCC_BDCR_LSEBYP | RCC_BDCR_LSEON;
  }
}

void RCC_RTCCLKConfig(uint32_t RCC_RTCCLKSource) {
  RCC->BDCR = (RCC->BDCR & ~RCC_BDCR_RTCSEL_Msk) | (RCC_RTCCLKSource & RCC_BDCR_RTCSEL_Msk);
}

void RCC_RTCCLKCmd(FunctionalState NewState) {
  if (NewState != DISABLE) {
    RCC->BDCR |= RCC_BDCR_RTCEN;
  } else {
    RCC->BDCR &= ~RCC_BDCR_RTCEN;
  }
}

FlagStatus RCC_GetFlagStatus(uint8_t RCC_FLAG) {
  uint32_t reg = 0;
  switch (RCC_FLAG >> 5) {
    case 1: reg = RCC->CR; break;
    case 2: reg = RCC->BDCR; break;
    default: reg = RCC->CSR; break;
  }
  return (reg & (1u << (RCC_FLAG & 0x1F))) ? SET : RESET;
}

void RCC_ClearFlag() { RCC->CSR |= RCC_CSR_RMVF; }
