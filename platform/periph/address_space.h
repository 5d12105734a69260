// Where the chip's register regions lie in its address space: the peripheral
// region, its bit-band alias, and the core's private peripheral bus (SysTick,
// NVIC, SCB, DWT). The device header places each peripheral inside them; the
// host's register path lays its shadow blocks and page tables out by them.
#pragma once

#include <cstdint>

constexpr uint32_t PERIPH_BASE = 0x40000000u;
// APB1, APB2 and the AHB peripherals up to the flash interface.
constexpr uint32_t PERIPH_SIZE = 0x30000u;
constexpr uint32_t PERIPH_BB_BASE = 0x42000000u;
constexpr uint32_t PPB_BASE = 0xE0000000u;
constexpr uint32_t PPB_SIZE = 0x10000u;
