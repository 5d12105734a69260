#include "board.h"

#include <algorithm>

#include "backup_domain.h"

namespace sim {

Board::Board(const BoardConfig& config) : config_(config) {
  vmcu::GpioPort& portb = mcu_.gpio('B');
  portb.set_external_pull(1, vmcu::Pull::Up);  // the one-wire line's resistor
  for (const RomCode& rom : config_.thermometers)
    thermometers_.push_back(std::make_unique<OneWireThermometer>(mcu_, portb, 1, rom));
  std::vector<OneWireThermometer*> fed;
  for (auto& t : thermometers_) fed.push_back(t.get());
  environment_.feed_thermometers(fed);
  mcu_.backup().set_crystal_dead(config_.lse_dead);
  if (config_.calibrating_person) person_ = std::make_unique<CalibratingPerson>(mcu_, panel_, touch_panel_);
}

Board::~Board() = default;

void Board::apply(const Scenario& s) {
  environment_.apply(s);
  schedule_stylus(s.stylus());
}

void Board::schedule_stylus(const std::vector<StylusEvent>& events) {
  for (const StylusEvent& e : events) {
    mcu_.schedule(std::max(e.at, mcu_.now()), [this, e] {
      switch (e.kind) {
        case StylusEvent::Kind::Press: touch_panel_.press(e.x, e.y); break;
        case StylusEvent::Kind::Move: touch_panel_.move(e.x, e.y); break;
        case StylusEvent::Kind::Release: touch_panel_.release(); break;
      }
    });
  }
}

void Board::remove_battery() { mcu_.backup().set_battery(false); }

void Board::power_cycle() {
  mcu_.backup().power_off();
  dataflash_.power_off();
  touch_converter_.power_on();
  spi_chip_selects_.reset();  // the pins fall as the chip resets: not a fault
  mcu_.system_reset();
}

void Board::set_clock(uint32_t seconds) { mcu_.backup().set_clock(seconds); }

}  // namespace sim
