#include "afio.h"

#include "mcu.h"
#include "spi.h"
#include "timer.h"

namespace vmcu {

namespace {
constexpr uint32_t kMapr = 0x04;
constexpr uint32_t kSwjCfg = 7u << 24;  // write-only
}  // namespace

uint32_t Afio::read(uint32_t offset) {
  if (offset == kMapr) return mapr_ & ~kSwjCfg;
  return offset / 4 < regs_.size() ? regs_[offset / 4] : 0;
}

void Afio::write(uint32_t offset, uint32_t value) {
  if (offset == kMapr) {
    set_mapr(value);
  } else if (offset / 4 < regs_.size()) {
    regs_[offset / 4] = value;
  }
}

void Afio::reset() {
  regs_.fill(0);
  set_mapr(0);
}

void Afio::set_mapr(uint32_t value) {
  const uint32_t changed = mapr_ ^ value;
  mapr_ = value;
  if (changed & kSpi1Remap) mcu_.spi1().remap_changed();
  if (changed & kTim4Remap) mcu_.tim4().remap_changed();
}

}  // namespace vmcu
