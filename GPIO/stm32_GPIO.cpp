#include "stm32_GPIO.h"

namespace {

void init_pins(GPIO_TypeDef* port, u16 pins, GPIOMode_TypeDef mode) {
  GPIO_InitTypeDef GPIO_InitStructure;
  GPIO_InitStructure.GPIO_Pin = pins;
  GPIO_InitStructure.GPIO_Speed = GPIO_Speed_50MHz;
  GPIO_InitStructure.GPIO_Mode = mode;
  GPIO_Init(port, &GPIO_InitStructure);
}

}  // namespace

// Sets up the pins shared by several drivers. No output level is set here:
// PB1, PB6 and PA4 drive low until the SPI set-up raises the chip selects and
// the first one-wire reset releases the bus.
void GPIO_config() {
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_GPIOB, ENABLE);
  init_pins(GPIOB, GPIO_Pin_1, GPIO_Mode_Out_OD);  // one-wire bus: open-drain, as every part on it
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_AFIO | RCC_APB2Periph_GPIOA | RCC_APB2Periph_GPIOB | RCC_APB2Periph_GPIOC,
                         ENABLE);
  init_pins(GPIOA, GPIO_Pin_5 | GPIO_Pin_6 | GPIO_Pin_7, GPIO_Mode_AF_PP);  // SPI1 SCK, MISO, MOSI
  init_pins(GPIOB, GPIO_Pin_6, GPIO_Mode_Out_PP);                           // dataflash chip select
  init_pins(GPIOA, GPIO_Pin_4, GPIO_Mode_Out_PP);                           // touch chip select
  init_pins(GPIOC, GPIO_Pin_13, GPIO_Mode_IPU);                             // pen-down
  init_pins(GPIOB, GPIO_Pin_0, GPIO_Mode_IPU);  // photo sensor, made analog by the ADC set-up
}

void PIN_ON(GPIO_TypeDef* GPIOx, u16 PINx) { GPIOx->BSRR = PINx; }

void PIN_OFF(GPIO_TypeDef* GPIOx, u16 PINx) { GPIOx->BRR = PINx; }

u8 PIN_SYG(GPIO_TypeDef* GPIOx, u16 PINx) { return (GPIOx->IDR & PINx) ? 1 : 0; }

void PIN_IN(GPIO_TypeDef* GPIOx, u16 PINx) { init_pins(GPIOx, PINx, GPIO_Mode_IN_FLOATING); }

void PIN_OUT_PP(GPIO_TypeDef* GPIOx, u16 PINx) { init_pins(GPIOx, PINx, GPIO_Mode_Out_PP); }

void PIN_OUT_OD(GPIO_TypeDef* GPIOx, u16 PINx) { init_pins(GPIOx, PINx, GPIO_Mode_Out_OD); }

// Decides from the pin level, not from the output register.
void PIN_INV(GPIO_TypeDef* GPIOx, u16 PINx) {
  if (PIN_SYG(GPIOx, PINx)) {
    PIN_OFF(GPIOx, PINx);
  } else {
    PIN_ON(GPIOx, PINx);
  }
}
