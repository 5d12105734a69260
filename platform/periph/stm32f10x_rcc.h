// Reset and clock control: peripheral clock enables, oscillators, reset flags.
#pragma once

#include "stm32f10x.h"

constexpr uint32_t RCC_APB2Periph_AFIO = 0x00000001u;
constexpr uint32_t RCC_APB2Periph_GPIOA = 0x00000004u;
constexpr uint32_t RCC_APB2Periph_GPIOB = 0x00000008u;
constexpr uint32_t RCC_APB2Periph_GPIOC = 0x00000010u;
constexpr uint32_t RCC_APB2Periph_ADC1 = 0x00000200u;
constexpr uint32_t RCC_APB2Periph_SPI1 = 0x00001000u;

constexpr uint32_t RCC_APB1Periph_TIM4 = 0x00000004u;
constexpr uint32_t RCC_APB1Periph_BKP = 0x08000000u;
constexpr uint32_t RCC_APB1Periph_PWR = 0x10000000u;

// Backup domain control register bits.
constexpr uint32_t RCC_BDCR_LSEON = 1u << 0;
constexpr uint32_t RCC_BDCR_LSERDY = 1u << 1;
constexpr uint32_t RCC_BDCR_LSEBYP = 1u << 2;
constexpr uint32_t RCC_BDCR_RTCSEL_Pos = 8;
constexpr uint32_t RCC_BDCR_RTCSEL_Msk = 3u << 8;
constexpr uint32_t RCC_BDCR_RTCEN = 1u << 15;
constexpr uint32_t RCC_BDCR_BDRST = 1u << 16;

// Control/status register: reset flags and the flag-clear bit.
constexpr uint32_t RCC_CSR_RMVF = 1u << 24;

constexpr uint8_t RCC_LSE_OFF = 0x00;
constexpr uint8_t RCC_LSE_ON = 0x01;
constexpr uint8_t RCC_LSE_Bypass = 0x04;

constexpr uint32_t RCC_RTCCLKSource_LSE = 0x00000100u;
constexpr uint32_t RCC_RTCCLKSource_LSI = 0x00000200u;
constexpr uint32_t RCC_RTCCLKSource_HSE_Div128 = 0x00000300u;

// Flags: upper bits select the register (1 CR, 2 BDCR, 3 CSR), low five the bit.
constexpr uint8_t RCC_FLAG_HSIRDY = 0x21;
constexpr uint8_t RCC_FLAG_HSERDY = 0x31;
constexpr uint8_t RCC_FLAG_PLLRDY = 0x39;
constexpr uint8_t RCC_FLAG_LSERDY = 0x41;
constexpr uint8_t RCC_FLAG_LSIRDY = 0x61;
constexpr uint8_t RCC_FLAG_PINRST = 0x7A;
constexpr uint8_t RCC_FLAG_PORRST = 0x7B;
constexpr uint8_t RCC_FLAG_SFTRST = 0x7C;

void RCC_APB2PeriphClockCmd(uint32_t RCC_APB2Periph, FunctionalState NewState);
void RCC_APB1PeriphClockCmd(uint32_t RCC_APB1Periph, FunctionalState NewState);
void RCC_LSEConfig(uint8_t RCC_LSE);
void RCC_RTCCLKConfig(uint32_t RCC_RTCCLKSource);
void RCC_RTCCLKCmd(FunctionalState NewState);
FlagStatus RCC_GetFlagStatus(uint8_t RCC_FLAG);
void RCC_ClearFlag();
