// A general-purpose timer (TIM4 drives the backlight PWM).
// (Register storage only so far: behaviour comes with the driver that uses it.)
#pragma once

#include "peripheral.h"

namespace vmcu {

class Mcu;

class Timer : public RegisterFile<20> {
 public:
  explicit Timer(Mcu& mcu) : mcu_(mcu) {}

 private:
  [[maybe_unused]] Mcu& mcu_;
};

}  // namespace vmcu
