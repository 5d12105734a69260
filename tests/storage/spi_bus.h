// Test helper: SPI1 set up through its registers as the station uses it
// (master, mode 3, 8 bits, MSB first, PCLK2 / 256, software slave select),
// the bus pins in alternate function and both chip selects high.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "mcu.h"
#include "stm32f10x.h"

namespace spi_test {

constexpr uint32_t kSpiMode3At256 = (1u << 0) | (1u << 1) | (1u << 2) | (7u << 3) | (1u << 8) | (1u << 9);
constexpr uint32_t kSpe = 1u << 6, kRxne = 1u << 0, kTxe = 1u << 1;

inline void set_up_bus(uint32_t cr1 = kSpiMode3At256) {
  RCC->APB2ENR = RCC->APB2ENR | (1u << 12) | (1u << 2) | (1u << 3) | (1u << 4);  // SPI1, GPIOA..C
  GPIOA->CRL = (GPIOA->CRL & 0x0000FFFFu) | 0xBBB30000u;   // PA4 output, PA5..7 alternate function
  GPIOB->CRL = (GPIOB->CRL & ~0x0F000000u) | 0x03000000u;  // PB6 output
  GPIOC->CRH = (GPIOC->CRH & ~0x00F00000u) | 0x00800000u;  // PC13 input with pull
  GPIOC->BSRR = 1u << 13;                                  // ... up
  GPIOA->BSRR = 1u << 4;
  GPIOB->BSRR = 1u << 6;
  SPI1->CR1 = cr1;
  SPI1->CR1 = cr1 | kSpe;
}

inline uint8_t exchange(uint8_t out) {
  while (!(SPI1->SR & kTxe)) {
  }
  SPI1->DR = out;
  while (!(SPI1->SR & kRxne)) {
  }
  return static_cast<uint8_t>(SPI1->DR);
}

inline std::vector<uint8_t> exchange(const std::vector<uint8_t>& out) {
  std::vector<uint8_t> in;
  for (uint8_t b : out) in.push_back(exchange(b));
  return in;
}

// One transaction with the dataflash (PB6) or the touch converter (PA4).
inline std::vector<uint8_t> flash(const std::vector<uint8_t>& out) {
  GPIOB->BRR = 1u << 6;
  auto in = exchange(out);
  GPIOB->BSRR = 1u << 6;
  return in;
}

}  // namespace spi_test
