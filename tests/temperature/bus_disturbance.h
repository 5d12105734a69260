// Disturbances of a one-wire transfer, placed by the line's own edges.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "delays.h"
#include "stm32f10x.h"
#include "stm32f10x_gpio.h"

// The thermometers' timing corner; the driver's tests are built once for
// each (typical, quickest, slowest part).
#ifndef ONEWIRE_CORNER
#define ONEWIRE_CORNER kOneWireTypical
#endif

namespace temperature_test {

inline constexpr sim::OneWireTiming kCorner = sim::ONEWIRE_CORNER;

// A board with the given thermometers, all of the corner under test, its
// pins as the station's start-up leaves them (the bus driven low until the
// first reset).
inline sim::BoardConfig corner_config(std::vector<sim::RomCode> roms) {
  sim::BoardConfig c;
  c.thermometer_timing.assign(roms.size(), kCorner);
  c.thermometers = std::move(roms);
  return c;
}

// The faults the board recorded, one per line, to compare with "".
inline std::string faults(sim::Board& board) {
  std::string all;
  for (const auto& [what, fault] : board.mcu().faults()) all += what + "\n";
  return all;
}

// Runs an action at the n-th falling edge of PB1 (counted from 1) after it is
// created. In a transaction edge 1 is the reset pulse, edge 2 the presence
// pulse, and from then on one edge per slot.
class AtFallingEdge : public vmcu::PinListener {
 public:
  AtFallingEdge(sim::Board& board, unsigned n, std::function<void(vmcu::Time)> action)
      : port_(board.mcu().gpio('B')), n_(n), action_(std::move(action)) {
    port_.listen(GPIO_Pin_1, this);
  }
  ~AtFallingEdge() override { port_.unlisten(this); }
  void pins_changed(uint16_t, uint16_t levels, vmcu::Time t) override {
    if (!(levels & GPIO_Pin_1) && ++seen_ == n_) action_(t);
  }

 private:
  vmcu::GpioPort& port_;
  unsigned n_;
  unsigned seen_ = 0;
  std::function<void(vmcu::Time)> action_;
};

// An interrupt whose handler keeps the core for 60 us, as a tick or a
// pre-empting task does in the middle of a slot: long enough to corrupt the
// bit with the slowest part as with the quickest. Test-only: the station has
// no such interrupt.
class SlotStretcher {
 public:
  static constexpr vmcu::Time kStretch = 60 * vmcu::kUs;
  static constexpr int kIrq = 20;

  explicit SlotStretcher(sim::Board& board) : mcu_(board.mcu()) {
    mcu_.set_vector(vmcu::kExcIrq0 + kIrq, [] { delay_us(kStretch / vmcu::kUs); });
    NVIC->ISER[0] = 1u << kIrq;
  }
  void at(vmcu::Time t) {
    mcu_.schedule(t, [this] { mcu_.set_pending(vmcu::kExcIrq0 + kIrq); });
  }

 private:
  vmcu::Mcu& mcu_;
};

}  // namespace temperature_test
