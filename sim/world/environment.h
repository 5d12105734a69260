// The world around the board over virtual time: the scenario in force, read by
// the analog sensors when the converter samples them and handed to the two
// thermometers once a second (a thermometer takes its temperature when a
// conversion ends, so a second's resolution is finer than anything the
// station measures).
#pragma once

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

  double now(Quantity q) const { return scenario_.value(q, mcu_.now()); }
  bool motion_now() const { return scenario_.motion(mcu_.now()); }

  // The station takes the thermometer its search finds first as the indoor
  // one: the world puts that one indoors and every other one outdoors.
  void feed_thermometers(std::vector<OneWireThermometer*> thermometers);

 private:
  void update_thermometers();

  vmcu::Mcu& mcu_;
  Scenario scenario_;
  std::vector<OneWireThermometer*> thermometers_;  // in search order
  uint64_t event_ = 0;
};

}  // namespace sim
