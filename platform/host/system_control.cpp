#include "system_control.h"

#include "mcu.h"

namespace vmcu {

namespace {
constexpr uint32_t kIcsrPendSvSet = 1u << 28, kIcsrPendSvClr = 1u << 27;
constexpr uint32_t kIcsrPendStSet = 1u << 26, kIcsrPendStClr = 1u << 25;
constexpr uint32_t kSysTickCountFlag = 1u << 16;
// Only the upper four priority bits are implemented on this chip.
constexpr uint8_t kPriorityMask = 0xF0;
}  // namespace

void SystemControl::reset() {
  systick_ctrl_ = systick_load_ = 0;
  ++systick_generation_;
  mcu_.events().cancel(systick_event_);
  systick_event_ = 0;
  iser_.fill(0);
  ipr_.fill(0);
  shpr_.fill(0);
  vtor_ = aircr_ = scr_ = ccr_ = shcsr_ = 0;
  demcr_ = dwt_ctrl_ = 0;
  cyccnt_base_ = 0;
}

uint32_t SystemControl::read(uint32_t offset) {
  if (offset == 0x010) {
    const uint32_t v = systick_ctrl_;
    systick_ctrl_ &= ~kSysTickCountFlag;
    return v;
  }
  if (offset == 0x014) return systick_load_;
  if (offset == 0x018) {
    if (!(systick_ctrl_ & 1u)) return 0;
    const uint64_t period = uint64_t{systick_load_} + 1;
    const uint64_t cycles = (mcu_.now() - systick_epoch_) * (kCoreClockHz / 1'000'000) / 1000;
    return static_cast<uint32_t>(systick_load_ - cycles % period);
  }
  if (offset == 0x01C) return 0x4000000u | 8999u;  // no reference clock; 1 ms at 9 MHz
  if (offset >= 0x100 && offset < 0x108) return iser_[(offset - 0x100) / 4];
  if (offset >= 0x180 && offset < 0x188) return iser_[(offset - 0x180) / 4];
  if (offset >= 0x200 && offset < 0x208) {
    uint32_t v = 0;
    const int first = static_cast<int>((offset - 0x200) / 4 * 32);
    for (int i = 0; i < 32; ++i) v |= mcu_.pending(kExcIrq0 + first + i) ? 1u << i : 0;
    return v;
  }
  if (offset >= 0x400 && offset < 0x440) {
    const size_t i = offset - 0x400;
    return ipr_[i] | ipr_[i + 1] << 8 | ipr_[i + 2] << 16 | uint32_t{ipr_[i + 3]} << 24;
  }
  switch (offset) {
    case 0xD00: return 0x412FC231u;  // Cortex-M3 r2p1
    case 0xD04: {
      uint32_t v = static_cast<uint32_t>(mcu_.active_exception());
      if (mcu_.pending(kExcPendSV)) v |= kIcsrPendSvSet;
      if (mcu_.pending(kExcSysTick)) v |= kIcsrPendStSet;
      return v;
    }
    case 0xD08: return vtor_;
    case 0xD0C: return aircr_;
    case 0xD10: return scr_;
    case 0xD14: return ccr_;
    case 0xD18:
    case 0xD1C:
    case 0xD20: {
      const size_t i = offset - 0xD18;
      return shpr_[i] | shpr_[i + 1] << 8 | shpr_[i + 2] << 16 | uint32_t{shpr_[i + 3]} << 24;
    }
    case 0xD24: return shcsr_;
    case 0xDFC: return demcr_;
    default: return 0;
  }
}

void SystemControl::write(uint32_t offset, uint32_t value) {
  if (offset == 0x010) {
    systick_ctrl_ = (systick_ctrl_ & kSysTickCountFlag) | (value & 7u);
    restart_systick();
    return;
  }
  if (offset == 0x014) {
    systick_load_ = value & 0xFFFFFFu;
    return;
  }
  if (offset == 0x018) {
    systick_ctrl_ &= ~kSysTickCountFlag;
    restart_systick();
    return;
  }
  if (offset >= 0x100 && offset < 0x108) {
    iser_[(offset - 0x100) / 4] |= value;
    mcu_.take_interrupts();
    return;
  }
  if (offset >= 0x180 && offset < 0x188) {
    iser_[(offset - 0x180) / 4] &= ~value;
    return;
  }
  if (offset >= 0x200 && offset < 0x208) {
    const int first = static_cast<int>((offset - 0x200) / 4 * 32);
    for (int i = 0; i < 32; ++i)
      if (value & (1u << i)) mcu_.set_pending(kExcIrq0 + first + i);
    return;
  }
  if (offset >= 0x280 && offset < 0x288) {
    const int first = static_cast<int>((offset - 0x280) / 4 * 32);
    for (int i = 0; i < 32; ++i)
      if (value & (1u << i)) mcu_.clear_pending(kExcIrq0 + first + i);
    return;
  }
  if (offset >= 0x400 && offset < 0x440) {
    const size_t i = offset - 0x400;
    for (size_t b = 0; b < 4; ++b) ipr_[i + b] = static_cast<uint8_t>(value >> (8 * b)) & kPriorityMask;
    return;
  }
  switch (offset) {
    case 0xD04:
      if (value & kIcsrPendSvClr) mcu_.clear_pending(kExcPendSV);
      if (value & kIcsrPendStClr) mcu_.clear_pending(kExcSysTick);
      if (value & kIcsrPendStSet) mcu_.set_pending(kExcSysTick);
      if (value & kIcsrPendSvSet) mcu_.set_pending(kExcPendSV);
      break;
    case 0xD08: vtor_ = value; break;
    case 0xD0C:
      if ((value >> 16) == 0x05FA) aircr_ = value & 0x700u;
      break;
    case 0xD10: scr_ = value; break;
    case 0xD14: ccr_ = value; break;
    case 0xD18:
    case 0xD1C:
    case 0xD20: {
      const size_t i = offset - 0xD18;
      for (size_t b = 0; b < 4; ++b) shpr_[i + b] = static_cast<uint8_t>(value >> (8 * b)) & kPriorityMask;
      break;
    }
    case 0xD24: shcsr_ = value; break;
    case 0xDFC: demcr_ = value; break;
    default: break;
  }
}

void SystemControl::restart_systick() {
  ++systick_generation_;
  mcu_.events().cancel(systick_event_);
  systick_event_ = 0;
  systick_epoch_ = mcu_.now();
  if (!(systick_ctrl_ & 1u)) return;
  const uint64_t period_cycles = (uint64_t{systick_load_} + 1) * ((systick_ctrl_ & 4u) ? 1 : 8);
  const uint64_t gen = systick_generation_;
  systick_event_ = mcu_.schedule(mcu_.now() + cycles_to_time(period_cycles), [this, gen] { systick_fired(gen); });
}

void SystemControl::systick_fired(uint64_t generation) {
  if (generation != systick_generation_) return;
  systick_ctrl_ |= kSysTickCountFlag;
  const uint64_t period_cycles = (uint64_t{systick_load_} + 1) * ((systick_ctrl_ & 4u) ? 1 : 8);
  systick_epoch_ = mcu_.now();
  systick_event_ =
      mcu_.schedule(mcu_.now() + cycles_to_time(period_cycles), [this, generation] { systick_fired(generation); });
  if (systick_ctrl_ & 2u) mcu_.set_pending(kExcSysTick);
}

uint32_t SystemControl::read_dwt(uint32_t offset) {
  if (offset == 0x000) return dwt_ctrl_;
  if (offset == 0x004) {
    if (!(dwt_ctrl_ & 1u)) return static_cast<uint32_t>(cyccnt_base_);
    const uint64_t cycles = (mcu_.now() - cyccnt_epoch_) * (kCoreClockHz / 1'000'000) / 1000;
    return static_cast<uint32_t>(cyccnt_base_ + cycles);
  }
  return 0;
}

void SystemControl::write_dwt(uint32_t offset, uint32_t value) {
  if (offset == 0x000) {
    const uint32_t cur = read_dwt(4);
    dwt_ctrl_ = value;
    cyccnt_base_ = cur;
    cyccnt_epoch_ = mcu_.now();
  } else if (offset == 0x004) {
    cyccnt_base_ = value;
    cyccnt_epoch_ = mcu_.now();
  }
}

}  // namespace vmcu
