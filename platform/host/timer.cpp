#include "timer.h"

#include <string>
#include <tuple>

#include "afio.h"
#include "gpio_port.h"
#include "mcu.h"
#include "rcc.h"

namespace vmcu {

namespace {

// CR1
constexpr uint32_t kCen = 1u << 0, kOpm = 1u << 3, kDirCms = 0x70u, kArpe = 1u << 7;
// EGR
constexpr uint32_t kUg = 1u << 0;
// SR
constexpr uint32_t kUif = 1u << 0;
// CCMR1, channel 2
constexpr unsigned kCc2sPos = 8, kOc2mPos = 12;
constexpr uint32_t kOc2pe = 1u << 11;
// CCER, channel 2
constexpr uint32_t kCc2e = 1u << 4, kCc2p = 1u << 5;
// RCC_APB1ENR
constexpr uint32_t kTim4En = 1u << 2;

enum Oc2Mode : unsigned {
  kFrozen = 0,
  kMatchActive = 1,
  kMatchInactive = 2,
  kToggle = 3,
  kForceInactive = 4,
  kForceActive = 5,
  kPwm1 = 6,
  kPwm2 = 7
};

unsigned oc2_mode(uint32_t ccmr1) { return (ccmr1 >> kOc2mPos) & 7u; }
unsigned cc2s(uint32_t ccmr1) { return (ccmr1 >> kCc2sPos) & 3u; }

}  // namespace

Timer::Timer(Mcu& mcu) : mcu_(mcu) { reset(); }

uint64_t Timer::clock_hz() const {
  const Rcc& rcc = mcu_.rcc();
  const uint64_t apb1 = rcc.apb1_divider();
  const uint64_t pclk1 = kCoreClockHz / rcc.ahb_divider() / apb1;
  return apb1 == 1 ? pclk1 : 2 * pclk1;  // the timers run at twice a divided APB1
}

void Timer::reset() {
  if (event_) mcu_.events().cancel(event_);
  event_ = 0;
  cr1_ = cr2_ = smcr_ = dier_ = ccmr1_ = ccmr2_ = ccer_ = rcr_ = bdtr_ = dcr_ = 0;
  psc_ = psc_active_ = 0;
  arr_ = arr_active_ = 0;
  for (auto& c : ccr_) c = 0;
  ccr2_active_ = 0;
  uif_ = false;
  uif_checked_clk_ = 0;
  running_ = false;
  hz_ = clock_hz();
  epoch_clk_ = 0;
  cnt_stopped_ = 0;
  frozen_ref_ = false;
  drive_pin(false);
  output_changed();
}

uint64_t Timer::clk_now() const {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(mcu_.now()) * hz_ / kSecond);
}

Time Timer::time_of(uint64_t clk) const {
  const unsigned __int128 n = static_cast<unsigned __int128>(clk) * kSecond;
  return static_cast<Time>((n + hz_ - 1) / hz_);
}

uint16_t Timer::count_at(uint64_t clk) const {
  if (!running_) return cnt_stopped_;
  const uint64_t into_period = (clk - epoch_clk_) % period_clocks();
  return static_cast<uint16_t>(into_period / (uint64_t{psc_active_} + 1));
}

bool Timer::ref_at(uint64_t clk) const {
  if (cc2s(ccmr1_) != 0) return false;  // channel 2 is an input
  switch (oc2_mode(ccmr1_)) {
    case kForceInactive: return false;
    case kForceActive: return true;
    case kPwm1: return count_at(clk) < ccr2_active_;
    case kPwm2: return count_at(clk) >= ccr2_active_;
    default: return frozen_ref_;
  }
}

bool Timer::level_at(uint64_t clk) const {
  if (!(ccer_ & kCc2e)) return false;
  return ref_at(clk) != ((ccer_ & kCc2p) != 0);
}

bool Timer::output_level() { return level_at(clk_now()); }

bool Timer::preload_pending() const {
  return psc_ != psc_active_ || arr_ != arr_active_ || ((ccmr1_ & kOc2pe) && ccr_[1] != ccr2_active_);
}

void Timer::update_event(uint64_t clk) {
  psc_active_ = psc_;
  arr_active_ = arr_;
  if (ccmr1_ & kOc2pe) ccr2_active_ = ccr_[1];
  epoch_clk_ = clk;
  if (!running_) cnt_stopped_ = 0;
  uif_ = true;
  uif_checked_clk_ = clk;
}

void Timer::start_or_stop() {
  const bool clock_on = (mcu_.rcc().apb1enr() & kTim4En) != 0;
  const bool want = (cr1_ & kCen) && clock_on;
  if (want && !running_) {
    hz_ = clock_hz();
    const uint64_t now = clk_now();
    const uint64_t back = uint64_t{cnt_stopped_} * (uint64_t{psc_active_} + 1);
    // The counter goes on from where it stood; the epoch may lie before power-on.
    epoch_clk_ = now - back;
    uif_checked_clk_ = now;
    running_ = true;
    if (cr1_ & (kDirCms | kOpm))
      mcu_.fault("TIM4 counts down, centre-aligned or in one-pulse mode: only up-counting is modelled");
  } else if (!want && running_) {
    cnt_stopped_ = count_at(clk_now());
    running_ = false;
  }
}

void Timer::clock_changed() {
  if ((cr1_ & kCen) && !(mcu_.rcc().apb1enr() & kTim4En) && running_)
    mcu_.fault("TIM4's clock was switched off while its counter ran: the counter stands still");
  const auto before = std::make_tuple(running_, epoch_clk_, cnt_stopped_);
  start_or_stop();
  if (before != std::make_tuple(running_, epoch_clk_, cnt_stopped_)) {
    refresh();
    schedule_next();
    output_changed();
  }
}

// Remapped, channel 2 leaves for PD13 and nothing drives PB7's alternate function.
void Timer::drive_pin(bool level) { mcu_.gpio('B').set_af_level(kPin, level && !mcu_.afio().tim4_remapped()); }

void Timer::remap_changed() {
  refresh();
  check();
  output_changed();
}

void Timer::refresh() { drive_pin(level_at(clk_now())); }

void Timer::check() {
  if (!running_ || !(ccer_ & kCc2e) || cc2s(ccmr1_) != 0) return;
  if (mcu_.afio().tim4_remapped())
    mcu_.fault(
        "TIM4 channel 2 runs remapped to PD13 (AFIO_MAPR TIM4_REMAP), a pin this chip's package lacks: PB7 and the "
        "backlight stay dark");
  const PinMode m = mcu_.gpio('B').mode(kPin);
  if (m != PinMode::AfPushPull && m != PinMode::AfOpenDrain)
    mcu_.fault("TIM4 channel 2 runs while PB7 is not an alternate-function output: the pin does not follow it");
}

void Timer::schedule_next() {
  if (event_) mcu_.events().cancel(event_);
  event_ = 0;
  if (!running_) return;
  const uint64_t now = clk_now();
  const uint64_t period = period_clocks();
  const uint64_t into = (now - epoch_clk_) % period;
  const uint64_t period_start = now - into;
  uint64_t next = UINT64_MAX;
  if (preload_pending()) next = period_start + period;
  const unsigned mode = oc2_mode(ccmr1_);
  const bool pwm = cc2s(ccmr1_) == 0 && (ccer_ & kCc2e) && (mode == kPwm1 || mode == kPwm2);
  if (watchers_ > 0 && pwm && ccr2_active_ > 0 && ccr2_active_ <= arr_active_) {
    // Edges at the start of each period and where the count reaches the compare value.
    const uint64_t match = uint64_t{ccr2_active_} * (uint64_t{psc_active_} + 1);
    const uint64_t edge = into < match ? period_start + match : period_start + period;
    if (edge < next) next = edge;
  }
  if (next == UINT64_MAX) return;
  event_clk_ = next;
  event_ = mcu_.schedule(time_of(next), [this] { on_event(event_clk_); });
}

void Timer::on_event(uint64_t clk) {
  event_ = 0;
  const auto before = std::make_tuple(psc_active_, arr_active_, ccr2_active_);
  const uint64_t since = clk - epoch_clk_;
  if (preload_pending() && since != 0 && since % period_clocks() == 0) update_event(clk);
  drive_pin(level_at(clk));
  check();
  schedule_next();
  if (before != std::make_tuple(psc_active_, arr_active_, ccr2_active_)) output_changed();
}

void Timer::output_changed() {
  for (const auto& l : listeners_) l();
}

void Timer::watch_output(bool on) {
  watchers_ += on ? 1 : -1;
  if (watchers_ < 0) watchers_ = 0;
  refresh();
  schedule_next();
}

uint32_t Timer::read(uint32_t offset) {
  switch (offset) {
    case 0x00: return cr1_;
    case 0x04: return cr2_;
    case 0x08: return smcr_;
    case 0x0C: return dier_;
    case 0x10: {
      if (running_) {
        // Any update since the last look sets UIF.
        const uint64_t now = clk_now();
        const uint64_t period = period_clocks();
        const uint64_t last_update = now - (now - epoch_clk_) % period;
        if (last_update != epoch_clk_ && last_update > uif_checked_clk_) uif_ = true;
        uif_checked_clk_ = now;
      }
      return uif_ ? kUif : 0;
    }
    case 0x18: return ccmr1_;
    case 0x1C: return ccmr2_;
    case 0x20: return ccer_;
    case 0x24: return count_at(clk_now());
    case 0x28: return psc_;
    case 0x2C: return arr_;
    case 0x30: return rcr_;
    case 0x34: return ccr_[0];
    case 0x38: return ccr_[1];
    case 0x3C: return ccr_[2];
    case 0x40: return ccr_[3];
    case 0x44: return bdtr_;
    case 0x48: return dcr_;
    default: return 0;  // EGR reads as 0
  }
}

void Timer::write(uint32_t offset, uint32_t value) {
  const auto waveform = [this] {
    return std::make_tuple(running_, psc_active_, arr_active_, ccr2_active_, ccmr1_ & 0xFF00u, ccer_ & 0xF0u,
                           running_ ? epoch_clk_ : cnt_stopped_, frozen_ref_);
  };
  const auto before = waveform();
  const uint64_t now = clk_now();
  const uint16_t v16 = static_cast<uint16_t>(value);
  switch (offset) {
    case 0x00:
      cr1_ = value & 0x3FFu;
      if (!(cr1_ & kArpe)) arr_active_ = arr_;  // without the preload ARR acts at once
      start_or_stop();
      break;
    case 0x04: cr2_ = value; break;
    case 0x08: smcr_ = value; break;
    case 0x0C: dier_ = value; break;
    case 0x10:
      read(0x10);  // bring UIF up to date before clearing it (written 0 clears, 1 keeps)
      if (!(value & kUif)) uif_ = false;
      break;
    case 0x14:
      if (value & kUg) {
        // The count restarts at 0 and the preload registers are loaded now.
        update_event(now);
        if (!running_) cnt_stopped_ = 0;
      }
      break;
    case 0x18: {
      const unsigned mode = (value >> kOc2mPos) & 7u;
      if (mode == kFrozen && oc2_mode(ccmr1_) != kFrozen) frozen_ref_ = ref_at(now);
      ccmr1_ = value;
      if (!(ccmr1_ & kOc2pe)) ccr2_active_ = ccr_[1];
      if (mode == kMatchActive || mode == kMatchInactive || mode == kToggle)
        mcu_.fault(
            "TIM4 channel 2 in a match mode (active, inactive, toggle): only frozen, forced and PWM are modelled");
      break;
    }
    case 0x1C: ccmr2_ = value; break;
    case 0x20: ccer_ = value; break;
    case 0x24:
      if (running_) {
        epoch_clk_ = now - uint64_t{v16} * (uint64_t{psc_active_} + 1);
      } else {
        cnt_stopped_ = v16;
      }
      break;
    case 0x28: psc_ = v16; break;
    case 0x2C:
      arr_ = v16;
      if (!(cr1_ & kArpe)) {
        // A period changed at once: the count goes on from where it is, or
        // starts again at 0 when it already stands beyond the new end.
        const uint16_t c = count_at(now);
        const uint64_t sub = running_ ? (now - epoch_clk_) % (uint64_t{psc_active_} + 1) : 0;
        arr_active_ = v16;
        if (running_) epoch_clk_ = c > v16 ? now : now - (uint64_t{c} * (uint64_t{psc_active_} + 1) + sub);
      }
      break;
    case 0x30: rcr_ = value; break;
    case 0x34: ccr_[0] = v16; break;
    case 0x38:
      ccr_[1] = v16;
      if (!(ccmr1_ & kOc2pe)) ccr2_active_ = v16;
      break;
    case 0x3C: ccr_[2] = v16; break;
    case 0x40: ccr_[3] = v16; break;
    case 0x44: bdtr_ = value; break;
    case 0x48: dcr_ = value; break;
    default: break;
  }
  refresh();
  check();
  schedule_next();
  if (before != waveform()) output_changed();
}

}  // namespace vmcu
