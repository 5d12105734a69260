// General-purpose timers: time base, output compare channel 2 and its PWM,
// the preload of the compare and auto-reload registers, the counter enable.
#pragma once

#include "stm32f10x.h"

// ---- time base ----
constexpr uint16_t TIM_CounterMode_Up = 0x0000;    // CR1 DIR 0, CMS 00
constexpr uint16_t TIM_CounterMode_Down = 0x0010;  // CR1 DIR 1

constexpr uint16_t TIM_CKD_DIV1 = 0x0000;  // CR1 CKD: dead-time and filter clock
constexpr uint16_t TIM_CKD_DIV2 = 0x0100;
constexpr uint16_t TIM_CKD_DIV4 = 0x0200;

struct TIM_TimeBaseInitTypeDef {
  uint16_t TIM_Prescaler;  // counter clock = timer clock / (TIM_Prescaler + 1)
  uint16_t TIM_CounterMode;
  uint16_t TIM_Period;  // auto-reload value: the counter runs 0..TIM_Period
  uint16_t TIM_ClockDivision;
  uint8_t TIM_RepetitionCounter;  // advanced timers only
};

// ---- output compare ----
// OCxM field values (CCMR1 bits 6:4 for channel 1, 14:12 for channel 2).
constexpr uint16_t TIM_OCMode_Timing = 0x0000;
constexpr uint16_t TIM_OCMode_Active = 0x0010;
constexpr uint16_t TIM_OCMode_Inactive = 0x0020;
constexpr uint16_t TIM_OCMode_Toggle = 0x0030;
constexpr uint16_t TIM_OCMode_PWM1 = 0x0060;  // active while the counter is below the compare value
constexpr uint16_t TIM_OCMode_PWM2 = 0x0070;

constexpr uint16_t TIM_OutputState_Disable = 0x0000;
constexpr uint16_t TIM_OutputState_Enable = 0x0001;
constexpr uint16_t TIM_OCPolarity_High = 0x0000;
constexpr uint16_t TIM_OCPolarity_Low = 0x0002;

constexpr uint16_t TIM_OCPreload_Disable = 0x0000;
constexpr uint16_t TIM_OCPreload_Enable = 0x0008;

struct TIM_OCInitTypeDef {
  uint16_t TIM_OCMode;
  uint16_t TIM_OutputState;
  uint16_t TIM_OutputNState;  // advanced timers only
  uint16_t TIM_Pulse;         // compare value
  uint16_t TIM_OCPolarity;
  uint16_t TIM_OCNPolarity;   // advanced timers only
  uint16_t TIM_OCIdleState;   // advanced timers only
  uint16_t TIM_OCNIdleState;  // advanced timers only
};

// Sets the prescaler, counting mode, period and clock division, and makes an
// update event so that the prescaler takes effect at once.
void TIM_TimeBaseInit(TIM_TypeDef* TIMx, const TIM_TimeBaseInitTypeDef* TIM_TimeBaseInitStruct);
// Channel 2 as an output compare: mode, output enable, polarity and compare value.
void TIM_OC2Init(TIM_TypeDef* TIMx, const TIM_OCInitTypeDef* TIM_OCInitStruct);
// With the preload on, a new channel 2 compare value waits for the next update event.
void TIM_OC2PreloadConfig(TIM_TypeDef* TIMx, uint16_t TIM_OCPreload);
// With the preload on, a new auto-reload value waits for the next update event.
void TIM_ARRPreloadConfig(TIM_TypeDef* TIMx, FunctionalState NewState);
void TIM_Cmd(TIM_TypeDef* TIMx, FunctionalState NewState);
void TIM_SetCompare2(TIM_TypeDef* TIMx, uint16_t Compare2);
