#include "flash_interface.h"

#include "mcu.h"
#include "rcc.h"

namespace vmcu {

namespace {
constexpr uint32_t kPrftbe = 1u << 4, kPrftbs = 1u << 5;
}  // namespace

void FlashInterface::reset() {
  acr_ = kPrftbe | kPrftbs;  // zero wait states, prefetch on
  other_.fill(0);
}

uint32_t FlashInterface::read(uint32_t offset) {
  if (offset == 0) return acr_;
  return offset / 4 - 1 < other_.size() ? other_[offset / 4 - 1] : 0;
}

void FlashInterface::write(uint32_t offset, uint32_t value) {
  if (offset != 0) {
    if (offset / 4 - 1 < other_.size()) other_[offset / 4 - 1] = value;
    return;
  }
  // The prefetch status follows the enable (the switch is immediate while the
  // clock runs without prescaler).
  acr_ = (value & 0x1Fu) | ((value & kPrftbe) ? kPrftbs : 0);
  mcu_.rcc().check_clocks();  // fewer wait states than the clock needs
}

}  // namespace vmcu
