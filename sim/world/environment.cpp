#include "environment.h"

#include <algorithm>

namespace sim {

namespace {
constexpr Time kThermometerUpdate = vmcu::kSecond;
}  // namespace

bool found_first(const RomCode& a, const RomCode& b) {
  for (unsigned n = 0; n < 64; ++n) {
    const bool bit_a = (a[n / 8] >> (n % 8)) & 1u, bit_b = (b[n / 8] >> (n % 8)) & 1u;
    if (bit_a != bit_b) return !bit_a;
  }
  return false;
}

Environment::Environment(vmcu::Mcu& mcu) : mcu_(mcu) {}

Environment::~Environment() { mcu_.events().cancel(event_); }

void Environment::apply(const Scenario& s) {
  scenario_ = s;
  if (!thermometers_.empty()) update_thermometers();
}

double Environment::now(Quantity q) const {
  const QuantityInfo& info = quantity_info(q);
  return std::clamp(scenario_.value(q, mcu_.now()) + shift_[static_cast<size_t>(q)], info.min, info.max);
}

void Environment::shift(Quantity q, double delta) {
  // The shift is kept to what brings the value now to the range's edge, so
  // that a change the other way acts at once rather than after the excess.
  const QuantityInfo& info = quantity_info(q);
  const double course = scenario_.value(q, mcu_.now());
  double& s = shift_[static_cast<size_t>(q)];
  s = std::clamp(course + s + delta, info.min, info.max) - course;
  if (!thermometers_.empty()) update_thermometers();
}

void Environment::pass_by(Time length) { passing_until_ = std::max(passing_until_, mcu_.now() + length); }

void Environment::feed_thermometers(std::vector<OneWireThermometer*> thermometers) {
  std::sort(thermometers.begin(), thermometers.end(),
            [](const OneWireThermometer* a, const OneWireThermometer* b) { return found_first(a->rom(), b->rom()); });
  thermometers_ = std::move(thermometers);
  if (!thermometers_.empty()) update_thermometers();
}

void Environment::update_thermometers() {
  for (size_t i = 0; i < thermometers_.size(); ++i)
    thermometers_[i]->set_temperature(now(i == 0 ? Quantity::Indoor : Quantity::Outdoor));
  mcu_.events().cancel(event_);
  event_ = mcu_.schedule(mcu_.now() + kThermometerUpdate, [this] {
    event_ = 0;
    update_thermometers();
  });
}

}  // namespace sim
