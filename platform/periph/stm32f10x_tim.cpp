#include "stm32f10x_tim.h"

namespace {

// CR1
constexpr uint32_t CR1_CEN = 1u << 0;
constexpr uint32_t CR1_DIR_CMS_Msk = 0x70u;  // DIR and CMS
constexpr uint32_t CR1_ARPE = 1u << 7;
constexpr uint32_t CR1_CKD_Msk = 3u << 8;
// EGR
constexpr uint32_t EGR_UG = 1u << 0;
// CCMR1, channel 2
constexpr uint32_t CCMR1_CC2S_Msk = 3u << 8;
constexpr uint32_t CCMR1_OC2PE = 1u << 11;
constexpr uint32_t CCMR1_OC2M_Msk = 7u << 12;
// CCER, channel 2
constexpr uint32_t CCER_CC2E = 1u << 4;
constexpr uint32_t CCER_CC2P = 1u << 5;

}  // namespace

void TIM_TimeBaseInit(TIM_TypeDef* TIMx, const TIM_TimeBaseInitTypeDef* TIM_TimeBaseInitStruct) {
  uint32_t cr1 = TIMx->CR1 & ~(CR1_DIR_CMS_Msk | CR1_CKD_Msk);
  cr1 |= (TIM_TimeBaseInitStruct->TIM_CounterMode & CR1_DIR_CMS_Msk) |
         (TIM_TimeBaseInitStruct->TIM_ClockDivision & CR1_CKD_Msk);
  TIMx->CR1 = cr1;
  TIMx->ARR = TIM_TimeBaseInitStruct->TIM_Period;
  TIMx->PSC = TIM_TimeBaseInitStruct->TIM_Prescaler;
  // The prescaler is always buffered: only an update event loads it.
  TIMx->EGR = EGR_UG;
}

void TIM_OC2Init(TIM_TypeDef* TIMx, const TIM_OCInitTypeDef* TIM_OCInitStruct) {
  // The channel is switched off while it is set up.
  TIMx->CCER = TIMx->CCER & ~CCER_CC2E;
  // Output mode (CC2S 00) with the mode bits shifted to channel 2's place.
  uint32_t ccmr1 = TIMx->CCMR1 & ~(CCMR1_CC2S_Msk | CCMR1_OC2M_Msk);
  ccmr1 |= (static_cast<uint32_t>(TIM_OCInitStruct->TIM_OCMode) << 8) & CCMR1_OC2M_Msk;
  TIMx->CCMR1 = ccmr1;
  TIMx->CCR2 = TIM_OCInitStruct->TIM_Pulse;
  uint32_t ccer = TIMx->CCER & ~(CCER_CC2E | CCER_CC2P);
  if (TIM_OCInitStruct->TIM_OutputState == TIM_OutputState_Enable) ccer |= CCER_CC2E;
  if (TIM_OCInitStruct->TIM_OCPolarity == TIM_OCPolarity_Low) ccer |= CCER_CC2P;
  TIMx->CCER = ccer;
}

void TIM_OC2PreloadConfig(TIM_TypeDef* TIMx, uint16_t TIM_OCPreload) {
  uint32_t ccmr1 = TIMx->CCMR1 & ~CCMR1_OC2PE;
  if (TIM_OCPreload == TIM_OCPreload_Enable) ccmr1 |= CCMR1_OC2PE;
  TIMx->CCMR1 = ccmr1;
}

void TIM_ARRPreloadConfig(TIM_TypeDef* TIMx, FunctionalState NewState) {
  if (NewState != DISABLE) {
    TIMx->CR1 = TIMx->CR1 | CR1_ARPE;
  } else {
    TIMx->CR1 = TIMx->CR1 & ~CR1_ARPE;
  }
}

void TIM_Cmd(TIM_TypeDef* TIMx, FunctionalState NewState) {
  if (NewState != DISABLE) {
    TIMx->CR1 = TIMx->CR1 | CR1_CEN;
  } else {
    TIMx->CR1 = TIMx->CR1 & ~CR1_CEN;
  }
}

void TIM_SetCompare2(TIM_TypeDef* TIMx, uint16_t Compare2) { TIMx->CCR2 = Compare2; }
