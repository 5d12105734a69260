// Scenario files: the format, its errors, and the built-in winter day.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "board.h"
#include "scenario.h"

namespace {

using sim::Quantity;
using sim::Scenario;
using vmcu::kSecond;

constexpr vmcu::Time kMinute = 60 * kSecond, kHour = 60 * kMinute;

Scenario parse_ok(const std::string& text) {
  std::string error;
  auto s = Scenario::parse(text, "test.scn", error);
  EXPECT_TRUE(s) << error;
  return s ? *s : Scenario();
}

TEST(Scenario, StampsKeywordsAndLinearChange) {
  const Scenario s = parse_ok(R"(# a comment line

08:00 outdoor -12.5     # trailing comment
+2h30m outdoor -2.5
10:30 outdoor +5        # same stamp: a step
26:00 pressure 752      # the second day
12:00:30 humidity 40
	+90s humidity 60
09:12:05 motion 3s
)");
  struct Case {
    Quantity q;
    vmcu::Time t;
    double value;
  } cases[] = {
      {Quantity::Outdoor, 0, -12.5},                          // before the first point
      {Quantity::Outdoor, 8 * kHour, -12.5},
      {Quantity::Outdoor, 9 * kHour + 15 * kMinute, -7.5},   // halfway
      {Quantity::Outdoor, 10 * kHour + 30 * kMinute, 5.0},   // the later of the step's two
      {Quantity::Outdoor, 40 * kHour, 5.0},                  // after the last point
      {Quantity::Pressure, 3 * kHour, 752.0},
      {Quantity::Humidity, 12 * kHour + 75 * kSecond, 50.0},  // +90s counts from 12:00:30
      {Quantity::Indoor, 5 * kHour, 22.0},                    // no point: resting value
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(s.value(c.q, c.t), c.value) << sim::quantity_info(c.q).keyword << " at " << c.t / kSecond;

  const vmcu::Time pulse = 9 * kHour + 12 * kMinute + 5 * kSecond;
  EXPECT_FALSE(s.motion(pulse - 1));
  EXPECT_TRUE(s.motion(pulse));
  EXPECT_TRUE(s.motion(pulse + 3 * kSecond - 1));
  EXPECT_FALSE(s.motion(pulse + 3 * kSecond));
  EXPECT_EQ(s.end(), 26 * kHour);
}

TEST(Scenario, AMalformedLineNamesTheFileTheLineAndTheFault) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"08:00 outdoor -5\n\n10:00 touch 100 200\n", "test.scn:3: unknown keyword 'touch'"},
      {"8h outdoor 1\n", "test.scn:1: '8h' is not a time"},
      {"08:61 outdoor 1\n", "test.scn:1: '08:61' is not a time"},
      {"+2x outdoor 1\n", "test.scn:1: '+2x' is not a time"},
      {"08:00\n", "test.scn:1: a keyword is missing after the time 08:00"},
      {"08:00 indoor\n", "test.scn:1: indoor needs a value in degrees C"},
      {"08:00 indoor warm\n", "test.scn:1: 'warm' is not a number for indoor"},
      {"08:00 humidity 120\n", "test.scn:1: humidity 120 is outside 0..100 %"},
      {"08:00 pressure 760 mmHg\n", "test.scn:1: unexpected 'mmHg' after the pressure value"},
      {"09:00 outdoor 1\n08:00 outdoor 2\n", "test.scn:2: outdoor at 08:00 is earlier than its previous point at 09:00"},
      {"09:00 motion\n", "test.scn:1: motion needs a duration"},
      {"09:00 motion 0s\n", "test.scn:1: '0s' is not a duration for motion"},
      {"# fine\n09:00 light 0.1\n09:00 motion 3 s\n", "test.scn:3: '3' is not a duration for motion"},
      {"10:00 power on\n", "test.scn:1: power on at 10:00 but the power is already on"},
      {"10:00 power off\n10:05 power cycle 2s\n", "test.scn:2: power cycle at 10:05 but the power is already off"},
      {"10:00 power cycle\n", "test.scn:1: power cycle needs the time without power"},
      {"10:00 power cycle 0s\n", "test.scn:1: power cycle needs the time without power"},
      {"10:00 power down\n", "test.scn:1: power needs off, on or cycle DURATION"},
      {"10:00 battery flat\n", "test.scn:1: battery needs out or in"},
      {"10:00 power off now\n", "test.scn:1: unexpected 'now' after power off"},
      {"10:00 power cycle 1m\n10:00:30 battery out\n",
       "test.scn:2: battery out at 10:00:30 is earlier than the power event before it, at 10:01"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(Scenario::parse(c.text, "test.scn", error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error;
  }
}

TEST(Scenario, LoadReadsAFileAndNamesItInErrors) {
  const std::string path = ::testing::TempDir() + "orvalis_scenario_test.scn";
  {
    std::ofstream f(path);
    f << "00:00 indoor 19\n01:00 indoor 21\n";
  }
  std::string error;
  auto s = Scenario::load(path, error);
  ASSERT_TRUE(s) << error;
  EXPECT_DOUBLE_EQ(s->value(Quantity::Indoor, 30 * kMinute), 20.0);

  {
    std::ofstream f(path);
    f << "00:00 indoor 19\n00:30 snow 3\n";
  }
  EXPECT_FALSE(Scenario::load(path, error));
  EXPECT_EQ(error.rfind(path + ":2: unknown keyword 'snow'", 0), 0u) << error;
  std::remove(path.c_str());

  EXPECT_FALSE(Scenario::load(path, error));
  EXPECT_EQ(error.rfind(path + ": cannot be read", 0), 0u) << error;
}

// Extremes of a quantity over one day, sampled each minute.
std::pair<double, double> day_range(const Scenario& s, Quantity q, vmcu::Time from = 0, vmcu::Time to = 24 * kHour) {
  double lo = 1e9, hi = -1e9;
  for (vmcu::Time t = from; t <= to; t += kMinute) {
    lo = std::min(lo, s.value(q, t));
    hi = std::max(hi, s.value(q, t));
  }
  return {lo, hi};
}

TEST(Scenario, TheDefaultIsAWinterDayInARussianCity) {
  const Scenario& s = Scenario::default_winter_day();
  struct Case {
    Quantity q;
    double lo, hi;
  } cases[] = {
      {Quantity::Outdoor, -12, -3}, {Quantity::Indoor, 21, 23}, {Quantity::Pressure, 745, 760}, {Quantity::Humidity, 30, 60}};
  for (const auto& c : cases) {
    const auto [lo, hi] = day_range(s, c.q);
    EXPECT_GE(lo, c.lo) << sim::quantity_info(c.q).keyword;
    EXPECT_LE(hi, c.hi) << sim::quantity_info(c.q).keyword;
    EXPECT_GT(hi - lo, (c.hi - c.lo) / 2) << sim::quantity_info(c.q).keyword << " should move through its range";
  }
  // Daylight from 9 to 16 h: bright at noon, dark at night.
  const auto night = day_range(s, Quantity::Light, 0, 8 * kHour + 30 * kMinute);
  const auto noon = day_range(s, Quantity::Light, 11 * kHour, 14 * kHour);
  EXPECT_LT(night.second, 0.01);
  EXPECT_GT(noon.first, 0.2);
  EXPECT_GE(s.motion_pulses().size(), 3u);
  EXPECT_EQ(s.end(), 24 * kHour);
}

TEST(Environment, TheThermometerTheSearchFindsFirstIsIndoors) {
  EXPECT_TRUE(sim::found_first(sim::kIndoorThermometer, sim::kOutdoorThermometer));
  EXPECT_FALSE(sim::found_first(sim::kOutdoorThermometer, sim::kIndoorThermometer));
  // Byte 0 bit 0 is the first on the bus, whatever the numbers are.
  sim::RomCode a{0x02}, b{0x01};
  EXPECT_TRUE(sim::found_first(a, b));
}

}  // namespace
