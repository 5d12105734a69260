// The world around the board over virtual time: the scenario in force, read by
// the analog sensors when the converter samples them and handed to the two
// thermometers once a second (a thermometer takes its temperature when a
// conversion ends, so a second's resolution is finer than anything the
// station measures).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mcu.h"
#include "onewire_thermometer.h"
#include "scenario.h"

namespace sim {

// Whether the ROM search finds `a` before `b`: at the first bit, in bus order,
// where the codes differ, the one with a 0 comes first.
bool found_first(const RomCode& a, const RomCode& b);

class Environment {
 public:
  explicit Environment(vmcu::Mcu& mcu);
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  // From now on the world follows `s`, whose 00:00 is power-on.
  void apply(const Scenario& s);

  // The scenario's value, moved by what was changed by hand and kept within
  // what the quantity's sensor reports.
  double now(Quantity q) const;
  bool motion_now() const { return mcu_.now() < passing_until_ || scenario_.motion(mcu_.now()); }

  // Changes by hand (the live window's keys), from this instant on: the
  // quantity follows the scenario's course `delta` higher (lower when
  // negative), never past its sensor's range ...
  void shift(Quantity q, double delta);
  // ... and somebody passes the motion sensor, which sees them for `length`.
  void pass_by(Time length);

  // The station takes the thermometer its search finds first as the indoor
  // one: the world puts that one indoors and every other one outdoors.
  void feed_thermometers(std::vector<OneWireThermometer*> thermometers);

 private:
  void update_thermometers();

  vmcu::Mcu& mcu_;
  Scenario scenario_;
  std::array<double, kQuantities> shift_{};
  Time passing_until_ = 0;
  std::vector<OneWireThermometer*> thermometers_;  // in search order
  uint64_t event_ = 0;
};

}  // namespace sim
