#include "touch_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sim {

namespace {
constexpr int kReleasedReading = 0;
constexpr int kReleasedNoiseMax = 40;  // a released reading stays far below 100
}  // namespace

TouchPanel::TouchPanel(const TouchPanelConfig& config) : config_(config), random_(config.seed) {}

void TouchPanel::press(int x, int y) {
  x_ = x;
  y_ = y;
  const bool was = pressed_;
  pressed_ = true;
  if (!was && changed_) changed_();
}

void TouchPanel::move(int x, int y) {
  x_ = x;
  y_ = y;
}

void TouchPanel::release() {
  const bool was = pressed_;
  pressed_ = false;
  if (was && changed_) changed_();
}

int TouchPanel::noise() {
  if (config_.noise == 0) return 0;
  const int n = static_cast<int>(config_.noise);
  return std::uniform_int_distribution<int>(-n, n)(random_);
}

uint16_t TouchPanel::raw_at(Plate plate, int position) const {
  const PanelAxis& axis = plate == Plate::X ? config_.x : config_.y;
  const long raw = std::lround(axis.offset + axis.gain * position);
  return static_cast<uint16_t>(std::clamp<long>(raw, 0, 4095));
}

uint16_t TouchPanel::read(Plate plate) {
  if (!pressed_) return static_cast<uint16_t>(kReleasedReading + std::min(std::abs(noise()), kReleasedNoiseMax));
  const int raw = raw_at(plate, plate == Plate::X ? x_ : y_) + noise();
  return static_cast<uint16_t>(std::clamp(raw, 0, 4095));
}

}  // namespace sim
