// The display's backlight: LEDs behind the panel driven through a transistor
// from its pin (PB7 on the station's board), which the firmware feeds with TIM4's PWM. The LEDs give light in
// proportion to the time the pin is high, so the device follows the pin's
// duty: the high time over one period, measured from the pin's edges.
//
// The device measures whenever the timer says its waveform changed: it
// watches the pin until it has seen one whole period (three edges) and takes
// the duty from the edges' times. A pin that shows no edge for kSteadyAfter
// stands still: fully on when high, off when low. Before anything drives the
// pin (it floats low at power-on) the backlight is off.
#pragma once

#include <cstdint>
#include <string>

#include "board_nets.h"
#include "gpio_port.h"
#include "mcu.h"

namespace sim {

class Backlight : public vmcu::PinListener {
 public:
  // Longer than any period a dimming PWM has; slower than this is blinking.
  static constexpr vmcu::Time kSteadyAfter = 20 * vmcu::kMs;

  Backlight(vmcu::Mcu& mcu, Pin pin);
  ~Backlight() override;
  Backlight(const Backlight&) = delete;
  Backlight& operator=(const Backlight&) = delete;

  // The duty as last measured, 0..1: the share of the light at full drive.
  double duty() const { return duty_; }
  // Period and high time of the last measurement; both 0 for a steady pin.
  vmcu::Time period() const { return period_; }
  vmcu::Time high_time() const { return high_; }
  // Whether a measurement is under way (the waveform changed and is being looked at).
  bool measuring() const { return measuring_; }
  // Since the first measurement: the lowest and highest duty seen, and how many were made.
  double min_duty() const { return min_; }
  double max_duty() const { return max_; }
  uint64_t measurements() const { return measurements_; }
  // One line for the program's summary.
  std::string summary() const;

  void pins_changed(uint16_t changed, uint16_t levels, vmcu::Time t) override;

 private:
  void start();
  void finish(double duty, vmcu::Time period, vmcu::Time high);
  void steady();

  vmcu::Mcu& mcu_;
  vmcu::GpioPort& port_;
  unsigned pin_;
  bool measuring_ = false;
  int edges_ = 0;
  vmcu::Time edge_at_[3] = {};
  bool edge_high_[3] = {};
  uint64_t timeout_ = 0;
  double duty_ = 0;
  vmcu::Time period_ = 0, high_ = 0;
  double min_ = 0, max_ = 0;
  uint64_t measurements_ = 0;
};

}  // namespace sim
