// What the board's world does over virtual time: a scenario.
//
// A scenario file is text, one statement a line; `#` starts a comment, blank
// lines are ignored. A statement is a time stamp, a keyword and its arguments:
//
//   08:30 outdoor -12.5      # outdoor temperature, degrees Celsius
//   08:30 indoor 21.5        # indoor temperature, degrees Celsius
//   +2h30m pressure 752      # air pressure, mmHg
//   11:00 humidity 45        # relative humidity, %
//   09:00 light 0.30         # photo sensor output, V (0 dark .. about 0.35 daylight)
//   09:12:05 motion 3s       # somebody passes: the motion sensor fires for 3 s
//   10:00:00 power off       # the plug is pulled ...
//   10:00:05 power on        # ... and put back
//   12:00 power cycle 2s     # off, and on again 2 s later
//   13:00 battery out        # the clock's backup battery is taken out ...
//   13:30 battery in         # ... and put back
//
// Time stamps count from power-on, which is 00:00 of the scenario:
//   HH:MM or HH:MM:SS   hours may pass 24 (26:30 is 02:30 on the second day);
//   +DURATION           after the previous statement's stamp (the first: after 0).
// A duration is one or more number-unit pairs, units d, h, min (or m), s, ms,
// us (2h30m, 90s, 15min, 500us), as on the command line.
//
// Each quantity changes linearly between its points; before its first point
// it holds the first value, after its last point the last one, and a quantity
// with no point at all holds its resting value (below). Two points of one
// quantity at the same stamp make a step. The points of one quantity must not
// go back in time.
//
// No time may pass kTimeLimit (a hundred years); values are decimal numbers
// within what the sensor reports (no nan, no inf). Only a regular file of at
// most 4 MiB is read.
//
// The stylus on the touch screen, at screen pixels x 0..319, y 0..239:
//
//   09:00:05 tap 20 10       # pressed at (20, 10) and lifted 150 ms later
//   09:00:09 tap 20 10 hold 2s
//   09:01 press 100 50       # pressed and kept down ...
//   +200ms move 120 50       # ... dragged ...
//   +200ms release           # ... and lifted
//
// The screen and the pins as tests (picture names are taken inside the
// scenario file's folder, never with '..' or a leading '/'; the host program
// may send outputs to another folder):
//
//   00:01:05 shot menu.png            # a screenshot
//   00:01:05 expect menu.png          # the screen must equal this reference image
//   00:01:05 expect page menu         # the page shown: start, outdoor, indoor, clock,
//                                     # pressure, humidity (or 1, 3..7), menu, time, calibration
//   00:01:05 expect pin PB7 duty 25..30  # the backlight's duty, in percent
//   00:01:05 expect pin PC13 high     # a pin's level
//   seed 7                            # the seed of the touch panel's noise (no time stamp)
//
// Power events come in time order; the power goes off only while it is on
// and comes back only while it is off.
//
// Unknown keywords are errors, so that a file written for a later board (with
// devices it does not know) is refused as a whole rather than run
// in part. Any error names the file, the line and what is wrong, and the
// scenario is not loaded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "duration.h"
#include "event_queue.h"

namespace sim {

using vmcu::Time;

enum class Quantity { Outdoor, Indoor, Pressure, Humidity, Light };
constexpr size_t kQuantities = 5;

struct QuantityInfo {
  const char* keyword;
  const char* unit;
  double min, max;  // what the sensor can report
  double resting;   // value when the scenario gives no point
};
const QuantityInfo& quantity_info(Quantity q);

// One thing the stylus does, at a screen position (press, move).
struct StylusEvent {
  enum class Kind { Press, Move, Release };
  Time at;
  Kind kind;
  int x = 0, y = 0;
};
// A tap lasts this long unless a hold is given.
inline constexpr Time kTapHold = 150 * vmcu::kMs;
// Empty when (x, y) is on the screen, else what is wrong ("x 320 is outside 0..319").
std::string screen_position_error(long x, long y);
// Something done to the board's supply or its backup battery.
struct PowerEvent {
  enum class Kind { Off, On, Cycle, BatteryOut, BatteryIn };
  Time at = 0;
  Kind kind = Kind::Cycle;
  Time off_for = 0;  // a power cycle's time without power
};

// A look at the screen or a pin at an instant of the run.
struct ScreenCheck {
  enum class Kind { Shot, ExpectImage, ExpectPage, ExpectDuty, ExpectLevel };
  Time at = 0;
  Kind kind = Kind::Shot;
  unsigned line = 0;  // in the scenario file, for messages
  std::string path;   // Shot, ExpectImage: as written
  std::string page;   // ExpectPage: the name of one of kPages
  char port = 'B';    // ExpectDuty, ExpectLevel
  unsigned pin = 7;
  double low = 0, high = 0;  // ExpectDuty: percent; ExpectLevel: 0 or 1 in both
};
// The pages `expect page` knows: a page of the firmware's PageNumber by its
// code, or a settings screen of its PageSetting by its code (0: not that kind).
struct PageName {
  const char* name;
  uint8_t page;     // PageNumber
  uint8_t setting;  // PageSetting
};
inline constexpr PageName kPages[] = {{"start", 1, 0}, {"outdoor", 3, 0},  {"indoor", 4, 0},
                                      {"clock", 5, 0}, {"pressure", 6, 0}, {"humidity", 7, 0},
                                      {"menu", 0, 6},  {"time", 0, 7},     {"calibration", 0, 8}};
// By its name or, for a page, its code ("3"); nullptr if none.
const PageName* page_named(std::string_view name);

class Scenario {
 public:
  struct Point {
    Time at;
    double value;
  };
  struct Pulse {
    Time at, length;
  };

  // Reads a scenario file. On an error returns nothing and says why in `error`.
  static std::optional<Scenario> load(const std::string& path, std::string& error);
  // The same for text already in memory; `name` stands for the file in errors.
  static std::optional<Scenario> parse(std::string_view text, const std::string& name, std::string& error);
  // A winter day in a Russian city, 24 hours from midnight.
  static const Scenario& default_winter_day();
  static std::string_view default_winter_day_text();

  double value(Quantity q, Time t) const;
  // Whether the motion sensor sees somebody at `t`.
  bool motion(Time t) const;

  const std::vector<Point>& points(Quantity q) const { return points_[static_cast<size_t>(q)]; }
  const std::vector<Pulse>& motion_pulses() const { return pulses_; }
  // The stylus's presses, moves and releases in time order.
  const std::vector<StylusEvent>& stylus() const { return stylus_; }
  const std::vector<PowerEvent>& power_events() const { return power_; }
  // Shots and expectations in time order (file order at one instant).
  const std::vector<ScreenCheck>& checks() const { return checks_; }
  const std::optional<uint32_t>& seed() const { return seed_; }
  // The file it was read from ("" for text parsed in memory).
  const std::string& file() const { return file_; }
  // The last stamp of the scenario.
  Time end() const { return end_; }
  // The same world with nobody at the touch screen.
  Scenario without_stylus() const {
    Scenario s = *this;
    s.stylus_.clear();
    return s;
  }

 private:
  friend class ScenarioReader;
  std::array<std::vector<Point>, kQuantities> points_;
  std::vector<Pulse> pulses_;
  std::vector<StylusEvent> stylus_;
  std::vector<PowerEvent> power_;
  std::vector<ScreenCheck> checks_;
  std::optional<uint32_t> seed_;
  std::string file_;
  Time end_ = 0;
};

}  // namespace sim
