// The touch-screen converter (ADS7843 command set) on SPI1 with a chip select
// of its own and a pen output (PA4 and PC13 on the station's board; open
// drain: the pin's own pull-up, which the firmware selects, makes it high;
// the board fits no resistor of its own there).
//
// While selected, the first 1 on DIN at a rising edge of DCLK is the start
// bit of an 8-bit control byte: S, A2..A0 (channel), MODE (1: 8 bits), SER/DFR,
// PD1, PD0. Channel 001 measures the X plate, 101 the Y plate; 010 and 110
// are the auxiliary inputs, not wired on this board (they read 0); the
// other codes are reserved and read 0. The panel is sampled as the control
// byte's last bit comes in; from the next falling edge DOUT gives one busy
// bit (0), the result from its most significant bit down (12 or 8 bits), then
// zeros: with two bytes read after the command, a 12-bit result sits in bits
// 14..3 of the 16 bits. A start bit while a result is still going out starts
// the next conversion (the converter's overlapped mode). Raising CS ends
// everything under way; DOUT is released while CS is high.
//
// Power-down bits: 00 powers down between conversions with the pen output
// enabled (also the state after power-on), 01 the same with it disabled, 11
// keeps the converter on and the pen output disabled (10 is reserved and
// taken as 01). The pen line is driven low while the panel is pressed, the
// pen output is enabled and no conversion is under way.
#pragma once

#include <cstdint>

#include "spi_device.h"
#include "supply.h"
#include "touch_panel.h"

namespace sim {

class TouchConverter : public SpiDevice, public SupplyListener {
 public:
  TouchConverter(vmcu::Mcu& mcu, TouchPanel& panel, Pin chip_select, Pin pen);

  void supply_off(Time) override {}
  // The supply comes back: power-down mode 00, nothing under way.
  void supply_on(Time t) override;
  uint8_t power_down_bits() const { return pd_; }
  // Conversions taken since power-on.
  uint64_t conversions() const { return conversions_; }
  uint8_t last_control() const { return last_control_; }

 protected:
  void on_select(Time t) override;
  void on_deselect(Time t) override;
  void on_bit(bool mosi, Time t) override;
  int out_bit(uint64_t rising, Time t) override;

 private:
  void control(uint8_t byte, uint64_t rising_done);
  void update_pen();

  TouchPanel& panel_;
  vmcu::GpioPort& pen_port_;
  unsigned pen_pin_;
  int pen_driver_;
  unsigned control_bits_ = 0;  // 0: waiting for a start bit
  uint8_t control_ = 0;
  uint8_t pd_ = 0;
  bool has_result_ = false;
  uint16_t frame_ = 0;           // busy bit, result, zeros: 16 bits
  unsigned frame_data_bits_ = 0;  // busy bit plus result bits
  uint64_t frame_start_ = 0;     // rising edges seen when the control byte ended
  bool converting_ = false;
  uint64_t conversions_ = 0;
  uint8_t last_control_ = 0;
};

}  // namespace sim
