// The flash memory interface of the virtual MCU: the access control register
// (wait states, half-cycle access, prefetch buffer with its status bit); the
// key, option and programming registers are plain storage. The clock
// controller checks the wait states against the system clock.
#pragma once

#include <array>

#include "peripheral.h"

namespace vmcu {

class Mcu;

class FlashInterface : public Peripheral {
 public:
  explicit FlashInterface(Mcu& mcu) : mcu_(mcu) { reset(); }
  uint32_t read(uint32_t offset) override;
  void write(uint32_t offset, uint32_t value) override;
  void reset() override;

  unsigned wait_states() const { return acr_ & 7u; }
  bool prefetch() const { return acr_ & (1u << 5); }

 private:
  Mcu& mcu_;
  uint32_t acr_ = 0;
  std::array<uint32_t, 8> other_{};  // KEYR .. WRPR
};

}  // namespace vmcu
