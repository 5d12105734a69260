// ADC1: the 12-bit converter of the analog sensors.
// (Register storage only so far: behaviour comes with the driver that uses it.)
#pragma once

#include "peripheral.h"

namespace vmcu {

class Mcu;

class Adc : public RegisterFile<20> {
 public:
  explicit Adc(Mcu& mcu) : mcu_(mcu) {}

 private:
  [[maybe_unused]] Mcu& mcu_;
};

}  // namespace vmcu
