#include "backlight.h"

#include <algorithm>
#include <cstdio>

#include "timer.h"

namespace sim {

Backlight::Backlight(vmcu::Mcu& mcu, Pin pin) : mcu_(mcu), port_(mcu.gpio(pin.port)), pin_(pin.pin) {
  port_.listen(pin.mask(), this);
  mcu_.tim4().on_output_change([this] { start(); });
}

Backlight::~Backlight() { port_.unlisten(this); }

void Backlight::start() {
  if (!measuring_) mcu_.tim4().watch_output(true);  // brings the pin up to date first
  measuring_ = true;
  edges_ = 0;
  if (timeout_) mcu_.events().cancel(timeout_);
  timeout_ = mcu_.schedule(mcu_.now() + kSteadyAfter, [this] {
    timeout_ = 0;
    steady();
  });
}

void Backlight::pins_changed(uint16_t changed, uint16_t levels, vmcu::Time t) {
  if (!measuring_ || !(changed & (1u << pin_))) return;
  const int i = edges_++;
  edge_at_[i] = t;
  edge_high_[i] = (levels >> pin_) & 1u;
  if (edges_ < 3) return;
  // Rising, falling, rising (or the other way round): one whole period.
  const vmcu::Time period = edge_at_[2] - edge_at_[0];
  const vmcu::Time high = edge_high_[0] ? edge_at_[1] - edge_at_[0] : edge_at_[2] - edge_at_[1];
  finish(period ? static_cast<double>(high) / static_cast<double>(period) : 0.0, period, high);
}

void Backlight::steady() { finish(port_.level(pin_) ? 1.0 : 0.0, 0, 0); }

void Backlight::finish(double duty, vmcu::Time period, vmcu::Time high) {
  if (timeout_) mcu_.events().cancel(timeout_);
  timeout_ = 0;
  measuring_ = false;
  mcu_.tim4().watch_output(false);
  duty_ = duty;
  period_ = period;
  high_ = high;
  min_ = measurements_ ? std::min(min_, duty) : duty;
  max_ = measurements_ ? std::max(max_, duty) : duty;
  ++measurements_;
}

std::string Backlight::summary() const {
  char buf[160];
  if (!measurements_) {
    std::snprintf(buf, sizeof buf, "backlight: off, PB7 never driven");
  } else if (period_) {
    std::snprintf(buf, sizeof buf,
                  "backlight: duty %.1f %% now (PB7 high %.2f us of %.2f us), %.1f to %.1f %% over the run",
                  100 * duty_, high_ / 1e3, period_ / 1e3, 100 * min_, 100 * max_);
  } else {
    std::snprintf(buf, sizeof buf, "backlight: duty %.1f %% now (PB7 steady %s), %.1f to %.1f %% over the run",
                  100 * duty_, duty_ > 0 ? "high" : "low", 100 * min_, 100 * max_);
  }
  return buf;
}

}  // namespace sim
