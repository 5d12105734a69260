// A dataflash whose data line is stuck low: every status byte reads busy,
// so the chip never reports ready.
#pragma once

#include "board_nets.h"
#include "spi_device.h"

namespace calib_test {

class StuckLow : public sim::SpiDevice {
 public:
  explicit StuckLow(vmcu::Mcu& mcu) : SpiDevice(mcu, "stuck data line", sim::BoardNets{}.flash_cs) {}

 protected:
  void on_bit(bool, vmcu::Time) override {}
  int out_bit(uint64_t, vmcu::Time) override { return 0; }
};

}  // namespace calib_test
