#include "stm32f10x_adc.h"

namespace {

// CR1
constexpr uint32_t CR1_DUALMOD_Msk = 0xFu << 16;
constexpr uint32_t CR1_SCAN = 1u << 8;
// CR2
constexpr uint32_t CR2_ADON = 1u << 0;
constexpr uint32_t CR2_CONT = 1u << 1;
constexpr uint32_t CR2_CAL = 1u << 2;
constexpr uint32_t CR2_RSTCAL = 1u << 3;
constexpr uint32_t CR2_ALIGN = 1u << 11;
constexpr uint32_t CR2_EXTSEL_Msk = 7u << 17;
constexpr uint32_t CR2_EXTTRIG = 1u << 20;
constexpr uint32_t CR2_SWSTART = 1u << 22;
// SQR1: length of the regular sequence, minus one.
constexpr unsigned SQR1_L_Pos = 20;
constexpr uint32_t SQR1_L_Msk = 0xFu << SQR1_L_Pos;
// RCC_CFGR
constexpr uint32_t CFGR_ADCPRE_Msk = 3u << 14;

// Replaces the `width` bits at `pos` of a register with `value`.
void set_field(IoReg& reg, unsigned pos, unsigned width, uint32_t value) {
  const uint32_t mask = ((1u << width) - 1u) << pos;
  reg = (reg & ~mask) | ((value << pos) & mask);
}

}  // namespace

void RCC_ADCCLKConfig(uint32_t RCC_PCLK2) {
  RCC->CFGR = (RCC->CFGR & ~CFGR_ADCPRE_Msk) | (RCC_PCLK2 & CFGR_ADCPRE_Msk);
}

void ADC_Init(ADC_TypeDef* ADCx, const ADC_InitTypeDef* ADC_InitStruct) {
  uint32_t cr1 = ADCx->CR1 & ~(CR1_DUALMOD_Msk | CR1_SCAN);
  cr1 |= (ADC_InitStruct->ADC_Mode & CR1_DUALMOD_Msk);
  if (ADC_InitStruct->ADC_ScanConvMode != DISABLE) cr1 |= CR1_SCAN;
  ADCx->CR1 = cr1;

  uint32_t cr2 = ADCx->CR2 & ~(CR2_CONT | CR2_ALIGN | CR2_EXTSEL_Msk);
  cr2 |= (ADC_InitStruct->ADC_ExternalTrigConv & CR2_EXTSEL_Msk) | (ADC_InitStruct->ADC_DataAlign & CR2_ALIGN);
  if (ADC_InitStruct->ADC_ContinuousConvMode != DISABLE) cr2 |= CR2_CONT;
  ADCx->CR2 = cr2;

  ADCx->SQR1 = (ADCx->SQR1 & ~SQR1_L_Msk) |
               ((static_cast<uint32_t>(ADC_InitStruct->ADC_NbrOfChannel - 1u) << SQR1_L_Pos) & SQR1_L_Msk);
}

void ADC_Cmd(ADC_TypeDef* ADCx, FunctionalState NewState) {
  if (NewState != DISABLE) {
    ADCx->CR2 |= CR2_ADON;
  } else {
    ADCx->CR2 &= ~CR2_ADON;
  }
}

void ADC_RegularChannelConfig(ADC_TypeDef* ADCx, uint8_t ADC_Channel, uint8_t Rank, uint8_t ADC_SampleTime) {
  // Sampling time: three bits per channel, channels 10..17 in SMPR1, 0..9 in SMPR2.
  if (ADC_Channel > 9) {
    set_field(ADCx->SMPR1, 3u * (ADC_Channel - 10u), 3, ADC_SampleTime);
  } else {
    set_field(ADCx->SMPR2, 3u * ADC_Channel, 3, ADC_SampleTime);
  }
  // Rank: five bits per position, ranks 1..6 in SQR3, 7..12 in SQR2, 13..16 in SQR1.
  if (Rank < 7) {
    set_field(ADCx->SQR3, 5u * (Rank - 1u), 5, ADC_Channel);
  } else if (Rank < 13) {
    set_field(ADCx->SQR2, 5u * (Rank - 7u), 5, ADC_Channel);
  } else {
    set_field(ADCx->SQR1, 5u * (Rank - 13u), 5, ADC_Channel);
  }
}

void ADC_SoftwareStartConvCmd(ADC_TypeDef* ADCx, FunctionalState NewState) {
  if (NewState != DISABLE) {
    ADCx->CR2 |= CR2_EXTTRIG | CR2_SWSTART;
  } else {
    ADCx->CR2 &= ~(CR2_EXTTRIG | CR2_SWSTART);
  }
}

uint16_t ADC_GetConversionValue(ADC_TypeDef* ADCx) { return static_cast<uint16_t>(ADCx->DR); }

FlagStatus ADC_GetFlagStatus(ADC_TypeDef* ADCx, uint8_t ADC_FLAG) { return (ADCx->SR & ADC_FLAG) ? SET : RESET; }

// The status bits are cleared by writing 0; the 1s written leave the others as they are.
void ADC_ClearFlag(ADC_TypeDef* ADCx, uint8_t ADC_FLAG) { ADCx->SR = ~static_cast<uint32_t>(ADC_FLAG); }

void ADC_ResetCalibration(ADC_TypeDef* ADCx) { ADCx->CR2 |= CR2_RSTCAL; }

FlagStatus ADC_GetResetCalibrationStatus(ADC_TypeDef* ADCx) { return (ADCx->CR2 & CR2_RSTCAL) ? SET : RESET; }

void ADC_StartCalibration(ADC_TypeDef* ADCx) { ADCx->CR2 |= CR2_CAL; }

FlagStatus ADC_GetCalibrationStatus(ADC_TypeDef* ADCx) { return (ADCx->CR2 & CR2_CAL) ? SET : RESET; }
