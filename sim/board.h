// The virtual board: the virtual MCU and the devices wired to its pins.
// A test or the host program creates one Board; nothing of the board lives
// outside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host_cpu.h"
#include "mcu.h"
#include "tft_panel.h"
#include "onewire_thermometer.h"
#include "analog_sensors.h"
#include "backlight.h"
#include "board_nets.h"
#include "environment.h"
#include "scenario.h"
#include "spi_device.h"
#include "dataflash.h"
#include "touch_converter.h"
#include "touch_panel.h"
#include "person.h"
#include "supply.h"

namespace sim {

using vmcu::Time;

// The station's two thermometers. The search finds first the code with a 0
// where the two first differ in bus order (byte 1 bit 0 here): the indoor one.
inline constexpr RomCode kIndoorThermometer = thermometer_rom(0x00000B3F7A12);
inline constexpr RomCode kOutdoorThermometer = thermometer_rom(0x00000B3F8C55);

struct BoardConfig {
  // Identification code the TFT controller reports (0x9320, 0x9325, 0x9328 or any other).
  uint16_t panel_id = 0x9325;
  // The board's wiring (board_nets.h); a test board may move a net.
  BoardNets nets;
  // The thermometers on the one-wire line, by ROM code (none to three or more).
  std::vector<RomCode> thermometers = {kIndoorThermometer, kOutdoorThermometer};
  // Where each thermometer's timing falls in the datasheet's windows, by the
  // index in `thermometers`; those without an entry are typical parts.
  std::vector<OneWireTiming> thermometer_timing;
  // The RTC's 32.768 kHz crystal is dead: it never starts.
  bool lse_dead = false;
  // The resistive panel: how a stylus position maps to raw readings.
  TouchPanelConfig touch_panel;
  // How long the dataflash stays busy after a program, erase or transfer:
  // the datasheet's typical part, its slowest (Dataflash::kMaximum), or
  // longer still for a part that is failing.
  Dataflash::Timing dataflash_timing = Dataflash::kTypical;
  // A person who taps every calibration cross the screen shows (the host
  // program has one unless told otherwise).
  bool calibrating_person = false;
};

class Board {
 public:
  explicit Board(const BoardConfig& config = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  vmcu::Mcu& mcu() { return mcu_; }
  const BoardConfig& config() const { return config_; }
  Time now() const { return mcu_.now(); }
  TftPanel& panel() { return panel_; }
  Backlight& backlight() { return backlight_; }
  // The AT45DB041D on SPI1.
  Dataflash& dataflash() { return dataflash_; }
  // The resistive panel (the stylus acts on it) and its converter on SPI1.
  TouchPanel& touch_panel() { return touch_panel_; }
  TouchConverter& touch_converter() { return touch_converter_; }

  // Loads the firmware's reset entry; run_until then runs it in virtual time.
  void load_firmware(vmcu::Context::Entry entry, void* arg = nullptr) { mcu_.load(entry, arg); }
  // Runs the board until `t`, applying the power events due on the way, each
  // at its instant (the firmware is stopped exactly there).
  void run_until(Time t);
  void run_for(Time dt) { run_until(mcu_.now() + dt); }

  // The thermometers in the order of BoardConfig::thermometers.
  OneWireThermometer& thermometer(size_t i) { return *thermometers_.at(i); }

  // The world: thermometers and analog sensors follow the scenario applied
  // (until then every quantity rests at its resting value); its stylus events
  // act on the touch panel and its power events are scheduled.
  void apply(const Scenario& s);
  // Stylus events at their virtual times (already past ones at once).
  void schedule_stylus(const std::vector<StylusEvent>& events);
  CalibratingPerson* person() { return person_.get(); }
  // What the sensors are given, now; changes by hand go through it.
  Environment& environment() { return environment_; }

  // The backup battery: without it the backup domain (RTC, backup registers)
  // is lost when the supply goes.
  void remove_battery();
  void insert_battery();

  // ---- the supply ----
  // The board is powered from its creation. Cutting the power stops the
  // firmware where it stands and drops what it was running; the MCU, the TFT
  // controller and the thermometers lose everything, the backup domain keeps
  // what its battery keeps. Power-on is a power-on reset: the firmware starts
  // from its reset handler (vmcu::power_on_firmware installs it). Both are for
  // the host program, between runs; power events at chosen instants go
  // through schedule_power.
  void power_off();
  void power_on();
  bool powered() const { return mcu_.powered(); }
  // Supply off and on again at once (the dataflash keeps its pages, but one
  // being programmed comes back erased).
  void power_cycle();
  // A power event at its virtual time (power cycle: off at `at`, on again
  // `off_for` later).
  void schedule_power(const PowerEvent& e);
  // A device that needs to know of the supply: every device of the board is
  // told through this, in the order they were added, and the MCU after them.
  void on_supply(SupplyListener& device) { supplied_.push_back(&device); }

  // The firmware's lives: from a power-on to the cut that ended it.
  struct Life {
    Time on = 0, off = 0;
    bool ended = false;
  };
  const std::vector<Life>& lives() const { return lives_; }
  // Cuts that the power came back after.
  size_t power_cycles() const { return lives_.size() - 1; }
  // The clock as if set on the device: seconds since 2001-01-01 00:00:00.
  void set_clock(uint32_t seconds);

 private:
  BoardConfig config_;
  vmcu::Mcu mcu_;
  TftPanel panel_{mcu_, config_.panel_id};
  Backlight backlight_{mcu_, config_.nets.backlight};
  SpiChipSelectWatch spi_chip_selects_{mcu_, config_.nets.touch_cs, config_.nets.flash_cs};
  Dataflash dataflash_{mcu_, config_.nets.flash_cs};
  TouchPanel touch_panel_{config_.touch_panel};
  TouchConverter touch_converter_{mcu_, touch_panel_, config_.nets.touch_cs, config_.nets.pen};
  std::unique_ptr<CalibratingPerson> person_;
  std::vector<std::unique_ptr<OneWireThermometer>> thermometers_;
  Environment environment_{mcu_};
  PirSensor pir_{mcu_.gpio(config_.nets.motion.port), config_.nets.motion.pin,
                 [this] { return environment_.motion_now() ? 1.0 : 0.0; }};
  PressureSensor pressure_{mcu_.gpio(config_.nets.pressure.port), config_.nets.pressure.pin,
                           [this] { return environment_.now(Quantity::Pressure); }};
  HumiditySensor humidity_{mcu_.gpio(config_.nets.humidity.port), config_.nets.humidity.pin,
                           [this] { return environment_.now(Quantity::Humidity); }};
  PhotoSensor photo_{mcu_.gpio(config_.nets.light.port), config_.nets.light.pin,
                     [this] { return environment_.now(Quantity::Light); }};

  // The stylus events not yet applied, in the order they act, each with its
  // order among the events of its time taken when it was asked for; only the
  // first is in the MCU's queue, so a long script does not fill it.
  struct PendingStylus {
    Time at;
    uint64_t order;
    StylusEvent event;
  };
  void schedule_next_stylus();
  std::vector<PendingStylus> stylus_;
  size_t stylus_next_ = 0;
  uint64_t stylus_event_ = 0;

  std::vector<SupplyListener*> supplied_;
  std::vector<PowerEvent> power_events_;  // in time order, those not yet applied
  std::vector<Life> lives_{Life{}};
};

}  // namespace sim
