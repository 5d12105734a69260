// Board pins: the pin map, the pin helpers and the start-up set-up of the
// pins that belong to no single driver.
#pragma once

#include "stm32f10x.h"
#include "stm32f10x_gpio.h"
#include "stm32f10x_rcc.h"

// The one-wire bus of the two thermometers (external pull-up on the board).
#define One_Wire_Pin GPIOB, GPIO_Pin_1

// Dataflash chip select.
#define GPIO_CS_PORT GPIOB
constexpr uint16_t GPIO_PIN_CS = GPIO_Pin_6;
#define AT45CS PBout(6)

// Touch converter: chip select and pen-down input (low while touched).
#define TCS PAout(4)
#define PEN PCin(13)
#define TP_INT_IN GPIO_ReadInputDataBit(GPIOC, GPIO_Pin_13)

// LCD bus control lines.
#define LCD_CS PCout(8)
#define LCD_RS PCout(9)
#define LCD_WR PCout(10)
#define LCD_RD PCout(11)

void GPIO_config();

void PIN_ON(GPIO_TypeDef* GPIOx, u16 PINx);
void PIN_OFF(GPIO_TypeDef* GPIOx, u16 PINx);
u8 PIN_SYG(GPIO_TypeDef* GPIOx, u16 PINx);
void PIN_IN(GPIO_TypeDef* GPIOx, u16 PINx);
void PIN_OUT_PP(GPIO_TypeDef* GPIOx, u16 PINx);
void PIN_OUT_OD(GPIO_TypeDef* GPIOx, u16 PINx);
void PIN_INV(GPIO_TypeDef* GPIOx, u16 PINx);
