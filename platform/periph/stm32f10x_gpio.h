// General-purpose I/O: pin modes and levels.
#pragma once

#include "stm32f10x.h"

constexpr uint16_t GPIO_Pin_0 = 0x0001;
constexpr uint16_t GPIO_Pin_1 = 0x0002;
constexpr uint16_t GPIO_Pin_2 = 0x0004;
constexpr uint16_t GPIO_Pin_3 = 0x0008;
constexpr uint16_t GPIO_Pin_4 = 0x0010;
constexpr uint16_t GPIO_Pin_5 = 0x0020;
constexpr uint16_t GPIO_Pin_6 = 0x0040;
constexpr uint16_t GPIO_Pin_7 = 0x0080;
constexpr uint16_t GPIO_Pin_8 = 0x0100;
constexpr uint16_t GPIO_Pin_9 = 0x0200;
constexpr uint16_t GPIO_Pin_10 = 0x0400;
constexpr uint16_t GPIO_Pin_11 = 0x0800;
constexpr uint16_t GPIO_Pin_12 = 0x1000;
constexpr uint16_t GPIO_Pin_13 = 0x2000;
constexpr uint16_t GPIO_Pin_14 = 0x4000;
constexpr uint16_t GPIO_Pin_15 = 0x8000;
constexpr uint16_t GPIO_Pin_All = 0xFFFF;

// Output speed: the MODE bits of an output pin.
enum GPIOSpeed_TypeDef : uint8_t {
  GPIO_Speed_10MHz = 1,
  GPIO_Speed_2MHz = 2,
  GPIO_Speed_50MHz = 3,
};

// Pin mode. Bits 3..2 are the CNF field, bit 4 marks an output (MODE from
// the speed), bits 6..5 choose the pull of an input with pull (pull-down 1,
// pull-up 2), which the chip takes from the output register.
enum GPIOMode_TypeDef : uint8_t {
  GPIO_Mode_AIN = 0x00,
  GPIO_Mode_IN_FLOATING = 0x04,
  GPIO_Mode_IPD = 0x28,
  GPIO_Mode_IPU = 0x48,
  GPIO_Mode_Out_OD = 0x14,
  GPIO_Mode_Out_PP = 0x10,
  GPIO_Mode_AF_OD = 0x1C,
  GPIO_Mode_AF_PP = 0x18,
};

struct GPIO_InitTypeDef {
  uint16_t GPIO_Pin;
  GPIOSpeed_TypeDef GPIO_Speed;
  GPIOMode_TypeDef GPIO_Mode;
};

enum BitAction { Bit_RESET = 0, Bit_SET = 1 };

void GPIO_Init(GPIO_TypeDef* GPIOx, const GPIO_InitTypeDef* GPIO_InitStruct);
uint8_t GPIO_ReadInputDataBit(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
uint16_t GPIO_ReadInputData(GPIO_TypeDef* GPIOx);
uint8_t GPIO_ReadOutputDataBit(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
uint16_t GPIO_ReadOutputData(GPIO_TypeDef* GPIOx);
void GPIO_SetBits(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
void GPIO_ResetBits(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
void GPIO_WriteBit(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, BitAction BitVal);
void GPIO_Write(GPIO_TypeDef* GPIOx, uint16_t PortVal);
