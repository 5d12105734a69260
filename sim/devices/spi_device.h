// A device on the board's SPI1 lines (SCK PA5, MOSI PA7, MISO PA6) with its
// own active-low chip select, and the watch over the bus's chip selects.
//
// A device sees only its pins, as the serial chips of this board work in SPI
// modes 0 and 3 alike: while selected it takes MOSI at each rising edge of
// SCK and puts its next bit on MISO at each falling edge (and at the falling
// edge of its chip select, for mode 0's first bit). It drives MISO only while
// selected; deselected it leaves the line alone. Which bit it puts out is
// counted from the rising edges since it was selected, so in both modes the
// bit sent with the n-th clock is the one the device chose for it.
#pragma once

#include <cstdint>
#include <string>

#include "gpio_port.h"
#include "mcu.h"

namespace sim {

using vmcu::Time;

class SpiDevice {
 public:
  SpiDevice(vmcu::Mcu& mcu, const std::string& name, char cs_port, unsigned cs_pin);
  virtual ~SpiDevice();
  SpiDevice(const SpiDevice&) = delete;
  SpiDevice& operator=(const SpiDevice&) = delete;

  bool selected() const { return selected_; }
  // Clock edges seen since the chip select fell.
  uint64_t rising_edges() const { return rising_; }

 protected:
  virtual void on_select(Time) {}
  virtual void on_deselect(Time) {}
  // MOSI as it stood at a rising edge of SCK.
  virtual void on_bit(bool mosi, Time t) = 0;
  // The bit to put on MISO now, the next one to be sampled; `rising` edges
  // have been seen since the chip select fell. Nothing (high impedance) when
  // it returns -1.
  virtual int out_bit(uint64_t rising, Time t) = 0;

  // Drives MISO again with out_bit (a device whose output changes by itself,
  // such as a status register, calls it when the change happens).
  void refresh_out(Time t);
  vmcu::Mcu& mcu() { return mcu_; }

 private:
  class Watch : public vmcu::PinListener {
   public:
    Watch(SpiDevice& d, bool cs) : device(d), chip_select(cs) {}
    void pins_changed(uint16_t changed, uint16_t levels, Time t) override;
    SpiDevice& device;
    bool chip_select;
  };
  void cs_changed(bool high, Time t);
  void sck_changed(bool high, Time t);
  void drive_miso(int bit);

  vmcu::Mcu& mcu_;
  vmcu::GpioPort& bus_;
  vmcu::GpioPort& cs_port_;
  unsigned cs_pin_;
  int miso_driver_;
  Watch sck_watch_{*this, false}, cs_watch_{*this, true};
  bool selected_ = false;
  uint64_t rising_ = 0;
};

// The two chip selects of SPI1: touch converter PA4 and dataflash PB6. Both
// low at once puts two devices on MISO. Right after reset both pins are low
// until the firmware sets them up (the pin map has them driven low until the
// SPI set-up raises them), so the watch counts both low as a fault once both
// have been high together, and at any time when a frame is clocked (SCK
// moving to its resting level as SPI1 is set up is no frame).
class SpiChipSelectWatch : public vmcu::PinListener {
 public:
  explicit SpiChipSelectWatch(vmcu::Mcu& mcu);
  ~SpiChipSelectWatch() override;
  SpiChipSelectWatch(const SpiChipSelectWatch&) = delete;
  SpiChipSelectWatch& operator=(const SpiChipSelectWatch&) = delete;

  static constexpr const char* kFault = "SPI1 chip selects PA4 (touch) and PB6 (dataflash) both low";
  void pins_changed(uint16_t changed, uint16_t levels, Time t) override;
  // A board without power selects nothing: the pins falling at a cut, in the
  // middle of a frame or not, are no selection. After the power comes back
  // the start-up transient is allowed again.
  void power_off() {
    powered_ = false;
    armed_ = false;
  }
  void power_on() { powered_ = true; }

 private:
  vmcu::Mcu& mcu_;
  bool powered_ = true;
  bool armed_ = false;
};

}  // namespace sim
