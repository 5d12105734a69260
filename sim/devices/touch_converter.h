// The touch-screen converter (ADS7843 command set) on SPI1 with a chip select
// of its own and a pen output (PA4 and PC13 on the station's board; open
// drain: the pin's own pull-up, which the firmware selects, makes it high;
// the board fits no resistor of its own there).
//
// While selected, the first 1 on DIN at a rising edge of DCLK is the start
// bit of an 8-bit control byte: S, A2..A0 (channel), MODE (1: 8 bits), SER/DFR,
// PD1, PD0. SER/DFR 0 converts differentially: the reference is the driven
// plate's two ends, so the reading is the contact's place along the plate
// whatever the supply and the switches. SER/DFR 1 converts against VREF (the
// board ties it to the supply): the plate then sits between the two drive
// switches (5 and 6 ohms on), and the reading is squeezed towards the middle
// by their share of the current path, tens of LSB at the edges. Channel 001 measures the X plate, 101 the Y plate; 010
// and 110 are the auxiliary inputs, not wired on this board (they read 0); the other codes are reserved and read 0. The
// panel is sampled as the control byte's last bit comes in; from the next falling edge DOUT gives one busy bit (0), the
// result from its most significant bit down (12 or 8 bits), then zeros: with two bytes read after the command, a 12-bit
// result sits in bits 14..3 of the 16 bits. A start bit while a result is still going out starts the next conversion
// (the converter's overlapped mode). Raising CS ends everything under way; DOUT is released while CS is high.
//
// Timing, as the datasheet has it: DCLK at most 2 MHz, high and low at least
// 200 ns each, CS falling at least 100 ns before the first rising edge.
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
  static constexpr SpiTiming kSpiTiming = {"touch converter (ADS7843)", 2e6, 200, 200, 100, 0, 0};
  // On-resistance of the switch driving a plate's positive end and its negative end.
  static constexpr double kSwitchHighOhms = 5.0, kSwitchLowOhms = 6.0;
  // A single-ended conversion of a contact whose ratiometric reading is `raw`.
  static uint16_t single_ended(uint16_t raw, double plate_ohms);

  TouchConverter(vmcu::Mcu& mcu, TouchPanel& panel, Pin chip_select, Pin pen);

  // The supply goes: the timing of a selection under way is forgotten.
  void supply_off(Time) override { forget_timing(); }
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
  uint16_t frame_ = 0;            // busy bit, result, zeros: 16 bits
  unsigned frame_data_bits_ = 0;  // busy bit plus result bits
  uint64_t frame_start_ = 0;      // rising edges seen when the control byte ended
  bool converting_ = false;
  uint64_t conversions_ = 0;
  uint8_t last_control_ = 0;
};

}  // namespace sim
