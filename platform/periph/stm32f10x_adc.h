// Analog-to-digital converter: initialisation, regular channel selection,
// software start, calibration and the result; and the ADC clock prescaler,
// which lives in the reset and clock control block.
#pragma once

#include "stm32f10x.h"

// ---- ADC clock prescaler (ADCPRE, RCC_CFGR bits 15:14): ADC clock = PCLK2 / n ----
constexpr uint32_t RCC_PCLK2_Div2 = 0x00000000u;
constexpr uint32_t RCC_PCLK2_Div4 = 0x00004000u;
constexpr uint32_t RCC_PCLK2_Div6 = 0x00008000u;
constexpr uint32_t RCC_PCLK2_Div8 = 0x0000C000u;

void RCC_ADCCLKConfig(uint32_t RCC_PCLK2);

// ---- initialisation ----
constexpr uint32_t ADC_Mode_Independent = 0x00000000u;  // DUALMOD, CR1 bits 19:16

// Trigger of the regular group (EXTSEL, CR2 bits 19:17); None is the software start.
constexpr uint32_t ADC_ExternalTrigConv_T1_CC1 = 0x00000000u;
constexpr uint32_t ADC_ExternalTrigConv_None = 0x000E0000u;

constexpr uint32_t ADC_DataAlign_Right = 0x00000000u;
constexpr uint32_t ADC_DataAlign_Left = 0x00000800u;

struct ADC_InitTypeDef {
  uint32_t ADC_Mode;
  FunctionalState ADC_ScanConvMode;
  FunctionalState ADC_ContinuousConvMode;
  uint32_t ADC_ExternalTrigConv;
  uint32_t ADC_DataAlign;
  uint8_t ADC_NbrOfChannel;  // length of the regular sequence, 1..16
};

// ---- channels and sampling times ----
constexpr uint8_t ADC_Channel_0 = 0, ADC_Channel_1 = 1, ADC_Channel_2 = 2, ADC_Channel_3 = 3;
constexpr uint8_t ADC_Channel_4 = 4, ADC_Channel_5 = 5, ADC_Channel_6 = 6, ADC_Channel_7 = 7;
constexpr uint8_t ADC_Channel_8 = 8, ADC_Channel_9 = 9, ADC_Channel_10 = 10, ADC_Channel_11 = 11;
constexpr uint8_t ADC_Channel_12 = 12, ADC_Channel_13 = 13, ADC_Channel_14 = 14, ADC_Channel_15 = 15;
constexpr uint8_t ADC_Channel_16 = 16, ADC_Channel_17 = 17;

// SMPx field values: sampling time in ADC clock cycles.
constexpr uint8_t ADC_SampleTime_1Cycles5 = 0;
constexpr uint8_t ADC_SampleTime_7Cycles5 = 1;
constexpr uint8_t ADC_SampleTime_13Cycles5 = 2;
constexpr uint8_t ADC_SampleTime_28Cycles5 = 3;
constexpr uint8_t ADC_SampleTime_41Cycles5 = 4;
constexpr uint8_t ADC_SampleTime_55Cycles5 = 5;
constexpr uint8_t ADC_SampleTime_71Cycles5 = 6;
constexpr uint8_t ADC_SampleTime_239Cycles5 = 7;

// ---- status flags (SR) ----
constexpr uint8_t ADC_FLAG_AWD = 0x01;
constexpr uint8_t ADC_FLAG_EOC = 0x02;
constexpr uint8_t ADC_FLAG_JEOC = 0x04;
constexpr uint8_t ADC_FLAG_JSTRT = 0x08;
constexpr uint8_t ADC_FLAG_STRT = 0x10;

void ADC_Init(ADC_TypeDef* ADCx, const ADC_InitTypeDef* ADC_InitStruct);
void ADC_Cmd(ADC_TypeDef* ADCx, FunctionalState NewState);
void ADC_RegularChannelConfig(ADC_TypeDef* ADCx, uint8_t ADC_Channel, uint8_t Rank, uint8_t ADC_SampleTime);
void ADC_SoftwareStartConvCmd(ADC_TypeDef* ADCx, FunctionalState NewState);
uint16_t ADC_GetConversionValue(ADC_TypeDef* ADCx);
FlagStatus ADC_GetFlagStatus(ADC_TypeDef* ADCx, uint8_t ADC_FLAG);
void ADC_ClearFlag(ADC_TypeDef* ADCx, uint8_t ADC_FLAG);
void ADC_ResetCalibration(ADC_TypeDef* ADCx);
FlagStatus ADC_GetResetCalibrationStatus(ADC_TypeDef* ADCx);
void ADC_StartCalibration(ADC_TypeDef* ADCx);
FlagStatus ADC_GetCalibrationStatus(ADC_TypeDef* ADCx);
