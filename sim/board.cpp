#include "board.h"

#include <algorithm>

#include "backup_domain.h"

namespace sim {

Board::Board(const BoardConfig& config) : config_(config) {
  const Pin onewire = config_.nets.onewire;
  vmcu::GpioPort& line = mcu_.gpio(onewire.port);
  line.set_external_pull(onewire.pin, vmcu::Pull::Up);  // the one-wire line's resistor
  for (size_t i = 0; i < config_.thermometers.size(); ++i) {
    const OneWireTiming& timing =
        i < config_.thermometer_timing.size() ? config_.thermometer_timing[i] : kOneWireTypical;
    thermometers_.push_back(
        std::make_unique<OneWireThermometer>(mcu_, line, onewire.pin, config_.thermometers[i], timing));
  }
  std::vector<OneWireThermometer*> fed;
  for (auto& t : thermometers_) fed.push_back(t.get());
  environment_.feed_thermometers(fed);
  mcu_.backup().set_crystal_dead(config_.lse_dead);
  dataflash_.set_timing(config_.dataflash_timing);
  on_supply(panel_);
  for (auto& t : thermometers_) on_supply(*t);
  on_supply(dataflash_);
  on_supply(touch_converter_);
  on_supply(spi_chip_selects_);  // the pins fall as the chip resets: not a fault
  if (config_.calibrating_person) person_ = std::make_unique<CalibratingPerson>(mcu_, panel_, touch_panel_);
}

Board::~Board() = default;

void Board::apply(const Scenario& s) {
  environment_.apply(s);
  schedule_stylus(s.stylus());
  for (const PowerEvent& e : s.power_events()) schedule_power(e);
}

void Board::schedule_stylus(const std::vector<StylusEvent>& events) {
  stylus_.erase(stylus_.begin(), stylus_.begin() + static_cast<std::ptrdiff_t>(stylus_next_));
  stylus_next_ = 0;
  for (const StylusEvent& e : events)
    stylus_.push_back(PendingStylus{std::max(e.at, mcu_.now()), mcu_.events().reserve_order(), e});
  std::stable_sort(stylus_.begin(), stylus_.end(), [](const PendingStylus& a, const PendingStylus& b) {
    return a.at != b.at ? a.at < b.at : a.order < b.order;
  });
  mcu_.events().cancel(stylus_event_);
  schedule_next_stylus();
}

void Board::schedule_next_stylus() {
  stylus_event_ = 0;
  if (stylus_next_ == stylus_.size()) return;
  const PendingStylus& next = stylus_[stylus_next_];
  stylus_event_ = mcu_.events().schedule_in_order(next.at, next.order, [this] {
    const StylusEvent e = stylus_[stylus_next_++].event;
    schedule_next_stylus();
    switch (e.kind) {
      case StylusEvent::Kind::Press: touch_panel_.press(e.x, e.y); break;
      case StylusEvent::Kind::Move: touch_panel_.move(e.x, e.y); break;
      case StylusEvent::Kind::Release: touch_panel_.release(); break;
    }
  });
}

void Board::remove_battery() { mcu_.backup().set_battery(false); }
void Board::insert_battery() { mcu_.backup().set_battery(true); }

void Board::power_off() {
  if (!powered()) return;
  // The devices first, so that none takes the pins falling idle for a signal.
  for (SupplyListener* d : supplied_) d->supply_off(now());
  mcu_.power_off();
  lives_.back().off = now();
  lives_.back().ended = true;
}

void Board::power_on() {
  if (powered()) return;
  for (SupplyListener* d : supplied_) d->supply_on(now());
  lives_.push_back(Life{now(), 0, false});
  mcu_.power_on();
}

void Board::power_cycle() {
  power_off();
  power_on();
}

void Board::schedule_power(const PowerEvent& e) {
  auto add = [this](PowerEvent one) {
    const auto at = std::upper_bound(power_events_.begin(), power_events_.end(), one.at,
                                     [](Time t, const PowerEvent& p) { return t < p.at; });
    power_events_.insert(at, one);
  };
  if (e.kind == PowerEvent::Kind::Cycle) {
    add(PowerEvent{e.at, PowerEvent::Kind::Off, 0});
    add(PowerEvent{e.at + e.off_for, PowerEvent::Kind::On, 0});
  } else {
    add(e);
  }
}

void Board::run_until(Time t) {
  while (!power_events_.empty() && power_events_.front().at <= t) {
    const PowerEvent e = power_events_.front();
    power_events_.erase(power_events_.begin());
    mcu_.run_until(std::max(e.at, now()));
    switch (e.kind) {
      case PowerEvent::Kind::Off: power_off(); break;
      case PowerEvent::Kind::On: power_on(); break;
      case PowerEvent::Kind::BatteryOut: remove_battery(); break;
      case PowerEvent::Kind::BatteryIn: insert_battery(); break;
      case PowerEvent::Kind::Cycle: break;  // split in two when scheduled
    }
  }
  mcu_.run_until(t);
}

void Board::set_clock(uint32_t seconds) { mcu_.backup().set_clock(seconds); }

}  // namespace sim
