// A listener on SPI1 behind one chip select: it drives nothing and keeps
// every transaction it sees (the bytes on MOSI from chip select low to high,
// with the times), so tests can check what the drivers sent and whether two
// transactions overlapped.
#pragma once

#include <cstdint>
#include <vector>

#include "spi_device.h"

namespace calib_test {

struct Transaction {
  vmcu::Time begin = 0, end = 0;
  std::vector<uint8_t> mosi;
};

class SpiSniffer : public sim::SpiDevice {
 public:
  SpiSniffer(vmcu::Mcu& mcu, char port, unsigned pin) : SpiDevice(mcu, "sniffer", sim::Pin{port, pin}) {}
  std::vector<Transaction> done;

 protected:
  void on_select(vmcu::Time t) override {
    open_ = Transaction{t, 0, {}};
    bits_ = 0;
  }
  void on_deselect(vmcu::Time t) override {
    open_.end = t;
    done.push_back(open_);
  }
  void on_bit(bool mosi, vmcu::Time) override {
    byte_ = static_cast<uint8_t>(byte_ << 1 | mosi);
    if (++bits_ % 8 == 0) open_.mosi.push_back(byte_);
  }
  int out_bit(uint64_t, vmcu::Time) override { return -1; }

 private:
  Transaction open_;
  uint8_t byte_ = 0;
  unsigned bits_ = 0;
};

}  // namespace calib_test
