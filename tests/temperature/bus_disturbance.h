// Disturbances of a one-wire transfer, placed by the line's own edges.
#pragma once

#include <functional>

#include "board.h"
#include "delays.h"
#include "stm32f10x.h"
#include "stm32f10x_gpio.h"

namespace temperature_test {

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

// An interrupt whose handler keeps the core for 40 us, as a tick or a
// pre-empting task does in the middle of a slot. Test-only: the station has
// no such interrupt.
class SlotStretcher {
 public:
  static constexpr vmcu::Time kStretch = 40 * vmcu::kUs;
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
