#include "stm32f10x_gpio.h"

namespace {

// The four configuration bits of one pin: CNF in bits 3..2, MODE in 1..0.
uint32_t pin_config(const GPIO_InitTypeDef* init) {
  uint32_t config = init->GPIO_Mode & 0x0Cu;
  if (init->GPIO_Mode & 0x10u) config |= init->GPIO_Speed & 0x03u;
  return config;
}

// Rewrites the fields of the masked pins of one configuration register
// (pins 0..7 in CRL, 8..15 in CRH). The register is read once and written once,
// so the new modes take effect together at the end.
void configure_half(IoReg& reg, uint8_t pins, uint32_t config) {
  if (pins == 0) return;
  uint32_t value = reg;
  for (unsigned pin = 0; pin < 8; ++pin) {
    if (pins & (1u << pin)) {
      value &= ~(0xFu << (pin * 4));
      value |= config << (pin * 4);
    }
  }
  reg = value;
}

}  // namespace

void GPIO_Init(GPIO_TypeDef* GPIOx, const GPIO_InitTypeDef* GPIO_InitStruct) {
  const uint32_t config = pin_config(GPIO_InitStruct);
  const uint16_t pins = GPIO_InitStruct->GPIO_Pin;
  // An input with pull takes its direction from the output register.
  if (GPIO_InitStruct->GPIO_Mode == GPIO_Mode_IPD) GPIOx->BRR = pins;
  if (GPIO_InitStruct->GPIO_Mode == GPIO_Mode_IPU) GPIOx->BSRR = pins;
  configure_half(GPIOx->CRL, static_cast<uint8_t>(pins & 0xFFu), config);
  configure_half(GPIOx->CRH, static_cast<uint8_t>(pins >> 8), config);
}

uint8_t GPIO_ReadInputDataBit(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) {
  return (GPIOx->IDR & GPIO_Pin) ? Bit_SET : Bit_RESET;
}

uint16_t GPIO_ReadInputData(GPIO_TypeDef* GPIOx) { return static_cast<uint16_t>(GPIOx->IDR); }

uint8_t GPIO_ReadOutputDataBit(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) {
  return (GPIOx->ODR & GPIO_Pin) ? Bit_SET : Bit_RESET;
}

uint16_t GPIO_ReadOutputData(GPIO_TypeDef* GPIOx) { return static_cast<uint16_t>(GPIOx->ODR); }

void GPIO_SetBits(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) { GPIOx->BSRR = GPIO_Pin; }

void GPIO_ResetBits(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) { GPIOx->BRR = GPIO_Pin; }

void GPIO_WriteBit(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, BitAction BitVal) {
  if (BitVal != Bit_RESET) {
    GPIOx->BSRR = GPIO_Pin;
  } else {
    GPIOx->BRR = GPIO_Pin;
  }
}

void GPIO_Write(GPIO_TypeDef* GPIOx, uint16_t PortVal) { GPIOx->ODR = PortVal; }
