// Interrupt controller set-up: one interrupt's priority and enable.
#pragma once

#include "stm32f10x.h"

struct NVIC_InitTypeDef {
  uint8_t NVIC_IRQChannel;
  uint8_t NVIC_IRQChannelPreemptionPriority;
  uint8_t NVIC_IRQChannelSubPriority;
  FunctionalState NVIC_IRQChannelCmd;
};

// The priority is split into pre-emption and sub-priority by the grouping in
// SCB_AIRCR (PRIGROUP); this chip implements the upper four priority bits.
void NVIC_Init(const NVIC_InitTypeDef* NVIC_InitStruct);
