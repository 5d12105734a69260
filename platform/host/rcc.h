// Reset and clock control of the virtual MCU: the clock-enable registers that
// gate access to the peripherals, the oscillator and PLL ready flags the
// start-up code waits for, and the reset flags. The backup domain control
// register belongs to the backup domain and is forwarded to it.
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
  // The enable words themselves, read by the bus at every access.
  const uint32_t& apb2enr_word() const { return apb2enr_; }
  const uint32_t& apb1enr_word() const { return apb1enr_; }
  uint32_t cfgr() const { return cfgr_; }

 private:
  Mcu& mcu_;
  uint32_t cr_ = 0, cfgr_ = 0, cir_ = 0, apb2rstr_ = 0, apb1rstr_ = 0, ahbenr_ = 0;
  uint32_t apb2enr_ = 0, apb1enr_ = 0, csr_ = 0;
};

}  // namespace vmcu
