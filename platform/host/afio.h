// The alternate-function I/O block: the remap register decides which pins a
// peripheral's lines reach.
//
// What is modelled, from the reference manual:
//  - MAPR's remaps of the two peripherals whose pins the board uses:
//    SPI1_REMAP (bit 0) moves NSS, SCK, MISO, MOSI from PA4..PA7 to PA15, PB3,
//    PB4, PB5; TIM4_REMAP (bit 12) moves channels 1..4 from PB6..PB9 to
//    PD12..PD15, pins this chip's package does not have. SPI1 and TIM4 are
//    told when their bit changes and route their lines by it;
//  - the other MAPR bits are kept (SWJ_CFG, bits 26..24, reads as 0, being
//    write-only); no other peripheral of the board has a remap that moves a
//    pin it uses (ADC1's are trigger remaps);
//  - EVCR, EXTICR1..4 and MAPR2 hold what is written.
#pragma once

#include <array>
#include <cstdint>

#include "peripheral.h"

namespace vmcu {

class Mcu;

class Afio : public Peripheral {
 public:
  static constexpr uint32_t kSpi1Remap = 1u << 0, kTim4Remap = 1u << 12;

  explicit Afio(Mcu& mcu) : mcu_(mcu) {}
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  void reset() override;

  bool spi1_remapped() const { return (mapr_ & kSpi1Remap) != 0; }
  bool tim4_remapped() const { return (mapr_ & kTim4Remap) != 0; }

 private:
  void set_mapr(uint32_t value);

  Mcu& mcu_;
  uint32_t mapr_ = 0;
  std::array<uint32_t, 8> regs_{};  // EVCR, (MAPR), EXTICR1..4, -, MAPR2
};

}  // namespace vmcu
