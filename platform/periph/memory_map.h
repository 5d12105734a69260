// The chip's memory map: every block of registers the firmware reaches, where
// the device header places it and the clock enable that gates it. The virtual
// MCU maps its models by this table; an emulated core running the chip image
// maps the same.
#pragma once

#include <cstdint>

#include "stm32f10x.h"
#include "stm32f10x_rcc.h"

// The blocks, each modelled by one part of the virtual MCU.
enum class Block : uint8_t { Tim4, Rtc, Bkp, Pwr, Afio, GpioA, GpioB, GpioC, Adc1, Spi1, Rcc, Flash, Scs, Dwt };

// The clock controller's enable register that gates a block; None: always on.
enum class Gate : uint8_t { None, Apb2, Apb1 };

struct MemoryRegion {
  Block block;
  const char* name;
  uint32_t base, size;
  Gate gate;
  uint32_t enable;  // its bit in that register
};

inline constexpr MemoryRegion kMemoryMap[] = {
    {Block::Tim4, "TIM4", TIM4_BASE, 0x400, Gate::Apb1, RCC_APB1Periph_TIM4},
    {Block::Rtc, "RTC", RTC_BASE, 0x400, Gate::None, 0},  // the backup domain: no enable
    {Block::Bkp, "BKP", BKP_BASE, 0x400, Gate::Apb1, RCC_APB1Periph_BKP},
    {Block::Pwr, "PWR", PWR_BASE, 0x400, Gate::Apb1, RCC_APB1Periph_PWR},
    {Block::Afio, "AFIO", AFIO_BASE, 0x400, Gate::Apb2, RCC_APB2Periph_AFIO},
    {Block::GpioA, "GPIOA", GPIOA_BASE, 0x400, Gate::Apb2, RCC_APB2Periph_GPIOA},
    {Block::GpioB, "GPIOB", GPIOB_BASE, 0x400, Gate::Apb2, RCC_APB2Periph_GPIOB},
    {Block::GpioC, "GPIOC", GPIOC_BASE, 0x400, Gate::Apb2, RCC_APB2Periph_GPIOC},
    {Block::Adc1, "ADC1", ADC1_BASE, 0x400, Gate::Apb2, RCC_APB2Periph_ADC1},
    {Block::Spi1, "SPI1", SPI1_BASE, 0x400, Gate::Apb2, RCC_APB2Periph_SPI1},
    {Block::Rcc, "RCC", RCC_BASE, 0x400, Gate::None, 0},
    {Block::Flash, "FLASH", FLASH_R_BASE, 0x400, Gate::None, 0},
    {Block::Scs, "SCS", SCS_BASE, 0x1000, Gate::None, 0},  // SysTick, NVIC and SCB inside
    {Block::Dwt, "DWT", DWT_BASE, 0x1000, Gate::None, 0},
};

// Each peripheral block inside the region the register path pages.
constexpr bool regions_within_their_space() {
  for (const MemoryRegion& r : kMemoryMap) {
    const bool periph = r.base >= PERIPH_BASE && r.base + r.size <= PERIPH_BASE + PERIPH_SIZE;
    const bool core = r.base >= PPB_BASE && r.base + r.size <= PPB_BASE + PPB_SIZE;
    if (!periph && !core) return false;
  }
  return true;
}
static_assert(regions_within_their_space());
