// The battery-backed domain: LSE oscillator and RTC clock selection (the
// backup domain control register of RCC), the RTC, the backup registers and
// the power controller's write protection of the domain.
// (Register storage only so far: behaviour comes with the clock work.)
#pragma once

#include "peripheral.h"

namespace vmcu {

class Mcu;

class BackupDomain {
 public:
  explicit BackupDomain(Mcu& mcu) : mcu_(mcu) {}
  uint32_t read_bdcr() const { return bdcr_; }
  void write_bdcr(uint32_t v) { bdcr_ = v; }
  Peripheral& rtc() { return rtc_; }
  Peripheral& bkp() { return bkp_; }
  Peripheral& pwr() { return pwr_; }
  void system_reset() { pwr_.reset(); }

 private:
  Mcu& mcu_;
  uint32_t bdcr_ = 0;
  RegisterFile<10> rtc_;
  RegisterFile<16> bkp_;
  RegisterFile<2> pwr_;
};

}  // namespace vmcu
