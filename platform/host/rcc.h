// Reset and clock control of the virtual MCU: the clock-enable registers that
// gate access to the peripherals, the oscillator and PLL ready flags the
// start-up code waits for, and the reset flags. The backup domain control
// register belongs to the backup domain and is forwarded to it.
//
// The clock tree: HSI and HSE (the 8 MHz crystal) are ready as soon as they
// are on; the PLL locks as soon as it is on with its source ready, and its
// settings cannot change while it runs. The system clock switches only to a
// ready source. Recorded as faults: PLL settings written while it runs, a
// switch to a source not ready, and any clock above the chip's limits (PLL
// and SYSCLK 72 MHz, APB1 36 MHz, APB2 72 MHz, ADC 14 MHz) or a SYSCLK above
// what the flash wait states allow (24 MHz per wait state).
#pragma once

#include "peripheral.h"

namespace vmcu {

class Mcu;

class Rcc : public Peripheral {
 public:
  explicit Rcc(Mcu& mcu) : mcu_(mcu) { reset(); }
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  void reset() override;

  uint32_t apb2enr() const { return apb2enr_; }
  uint32_t apb1enr() const { return apb1enr_; }
  uint32_t cfgr() const { return cfgr_; }

  // The bus dividers CFGR sets. The peripherals' clocks come from the core
  // clock of a finished start-up (kCoreClockHz) through these, since the host
  // runs no clock-tree set-up before the firmware's own.
  uint32_t ahb_divider() const;
  uint32_t apb1_divider() const;
  uint32_t apb2_divider() const;

  // The clocks as the registers set them, in Hz.
  uint32_t sysclk_hz() const;
  uint32_t hclk_hz() const;
  uint32_t pclk1_hz() const;
  uint32_t pclk2_hz() const;
  uint32_t adcclk_hz() const;
  // Records the clocks that are above their limits.
  void check_clocks();

 private:
  uint32_t pll_hz() const;

  Mcu& mcu_;
  uint32_t cr_ = 0, cfgr_ = 0, cir_ = 0, apb2rstr_ = 0, apb1rstr_ = 0, ahbenr_ = 0;
  uint32_t apb2enr_ = 0, apb1enr_ = 0, csr_ = 0;
};

}  // namespace vmcu
