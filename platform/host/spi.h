// SPI1: the shared serial port of the touch converter and the dataflash.
// (Register storage only so far: behaviour comes with the driver that uses it.)
#pragma once

#include "peripheral.h"

namespace vmcu {

class Mcu;

class Spi : public RegisterFile<20> {
 public:
  explicit Spi(Mcu& mcu) : mcu_(mcu) {}

 private:
  [[maybe_unused]] Mcu& mcu_;
};

}  // namespace vmcu
