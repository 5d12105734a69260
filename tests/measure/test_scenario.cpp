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

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. On a parse error
// the test is marked failed and goes on with an empty scenario, so the empty optional is never
// dereferenced.
Scenario parse_ok(const std::string& text) {
  std::string error;
  auto s = Scenario::parse(text, "test.scn", error);
  EXPECT_TRUE(s) << error;
  return s ? *s : Scenario();
}

// A stamp with a plus counts from the line before it: +2h30m after 08:00 is 10:30. Between two
// points of a quantity the value runs linearly, so 09:15, 75 of 150 minutes into the change from
// -12.5 to -2.5, gives -7.5. Stamps must rise only within one quantity, which is why humidity at
// 12:00:30 may follow pressure at 26:00.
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
      {Quantity::Outdoor, 0, -12.5},  // before the first point
      {Quantity::Outdoor, 8 * kHour, -12.5},
      {Quantity::Outdoor, 9 * kHour + 15 * kMinute, -7.5},  // halfway
      {Quantity::Outdoor, 10 * kHour + 30 * kMinute, 5.0},  // the later of the step's two
      {Quantity::Outdoor, 40 * kHour, 5.0},                 // after the last point
      {Quantity::Pressure, 3 * kHour, 752.0},
      {Quantity::Humidity, 12 * kHour + 75 * kSecond, 50.0},  // +90s counts from 12:00:30
      {Quantity::Indoor, 5 * kHour, 22.0},                    // no point: resting value
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(s.value(c.q, c.t), c.value) << sim::quantity_info(c.q).keyword << " at " << c.t / kSecond;

  // A pulse includes its first instant and excludes its last: true from 09:12:05 up to, but not
  // at, 09:12:08.
  const vmcu::Time pulse = 9 * kHour + 12 * kMinute + 5 * kSecond;
  EXPECT_FALSE(s.motion(pulse - 1));
  EXPECT_TRUE(s.motion(pulse));
  EXPECT_TRUE(s.motion(pulse + 3 * kSecond - 1));
  EXPECT_FALSE(s.motion(pulse + 3 * kSecond));
  // The end is the latest stamp in the file, not the stamp of the last line, which is 09:12:05.
  EXPECT_EQ(s.end(), 26 * kHour);
}

TEST(Scenario, AMalformedLineNamesTheFileTheLineAndTheFault) {
  struct Case {
    // The whole scenario text, with more than one line where the fault depends on an earlier one.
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
      {"09:00 outdoor 1\n08:00 outdoor 2\n",
       "test.scn:2: outdoor at 08:00 is earlier than its previous point at 09:00"},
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
    // Matches the start of the message only, so the parser may add an explanation after it without
    // breaking the case.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error;
  }
}

TEST(Scenario, ShotsAndExpectationsComeInTimeOrderWithTheirLines) {
  std::string error;
  const auto s = Scenario::parse(
      "seed 7\n"
      "00:01:00 expect page menu\n"
      "00:00:30 shot first.png\n"
      "00:00:30 expect first.png\n"
      "+5s expect page 6\n"
      "00:02 expect pin PB7 duty 25..30.5\n"
      "00:02 expect pin PC13 high\n",
      "test.scn", error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->seed(), 7u);
  using K = sim::ScreenCheck::Kind;
  // One expected check, with its page, file or pin flattened into a single text so that all kinds
  // fit one table. Page number 6 is expected back under its name, and a high pin as the level
  // range 1..1.
  struct Want {
    vmcu::Time at;
    K kind;
    unsigned line;
    std::string detail;
  } want[] = {{30 * kSecond, K::Shot, 3, "first.png"},          {30 * kSecond, K::ExpectImage, 4, "first.png"},
              {35 * kSecond, K::ExpectPage, 5, "pressure"},     {60 * kSecond, K::ExpectPage, 2, "menu"},
              {120 * kSecond, K::ExpectDuty, 6, "B7 25..30.5"}, {120 * kSecond, K::ExpectLevel, 7, "C13 1..1"}};
  // The loop indexes checks() by the size of want, so a shorter list has to stop the test here.
  ASSERT_EQ(s->checks().size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const sim::ScreenCheck& c = s->checks()[i];
    EXPECT_EQ(c.at, want[i].at) << i;
    EXPECT_EQ(c.kind, want[i].kind) << i;
    EXPECT_EQ(c.line, want[i].line) << i;
    char pin[48];
    // Filled for every kind of check, but used below only when the check has neither a page nor a
    // path.
    std::snprintf(pin, sizeof pin, "%c%u %g..%g", c.port, c.pin, c.low, c.high);
    const std::string detail = c.kind == K::ExpectPage ? c.page : c.path.empty() ? std::string(pin) : c.path;
    EXPECT_EQ(detail, want[i].detail) << i;
  }
}

// Several cases sit just past a limit: PB16 is one beyond the last pin of a port, 4294967296 is
// one more than 32 bits hold, and 30..25 has its bounds reversed. A second seed is refused even
// with a comment line between, and the message recalls the first.
TEST(Scenario, AMalformedCheckNamesTheFileTheLineAndTheFault) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"00:01 shot\n", "test.scn:1: shot needs a file name"},
      {"00:01 shot menu.bmp\n", "test.scn:1: 'menu.bmp' is not a .png file name for shot"},
      {"00:01 shot a.png b.png\n", "test.scn:1: unexpected 'b.png' after shot"},
      {"00:01 expect menu\n", "test.scn:1: expect needs NAME.png, page NAME or pin PIN ..., not 'menu'"},
      {"00:01 expect page\n", "test.scn:1: expect page needs a page"},
      {"00:01 expect page 2\n", "test.scn:1: '2' is not a page"},
      {"00:01 expect page kitchen\n", "test.scn:1: 'kitchen' is not a page"},
      {"00:01 expect pin PD1 high\n", "test.scn:1: expect pin needs a pin PA0..PC15"},
      {"00:01 expect pin PB16 high\n", "test.scn:1: expect pin needs a pin PA0..PC15"},
      {"00:01 expect pin PB1 duty 1..2\n", "test.scn:1: only PB7, the backlight, has its duty measured"},
      {"00:01 expect pin PB7 duty 30..25\n", "test.scn:1: '30..25' is not a duty range in percent"},
      {"00:01 expect pin PB7 duty 25\n", "test.scn:1: '25' is not a duty range in percent"},
      {"00:01 expect pin PB7 bright\n", "test.scn:1: expect pin PB7 needs high, low or duty LOW..HIGH"},
      {"seed\n", "test.scn:1: seed needs a whole number"},
      {"seed -1\n", "test.scn:1: seed needs a whole number"},
      {"seed 4294967296\n", "test.scn:1: seed needs a whole number"},
      {"seed 1\n# again\nseed 2\n", "test.scn:3: a second seed (the first was 1)"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so a message left by one case cannot satisfy the next.
    std::string error;
    EXPECT_FALSE(Scenario::parse(c.text, "test.scn", error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error;
  }
}

TEST(Scenario, LoadReadsAFileAndNamesItInErrors) {
  const std::string path = ::testing::TempDir() + "orvalis_scenario_test.scn";
  {
    // The enclosing block closes the file, which flushes the text to disk before load() opens it.
    std::ofstream f(path);
    f << "00:00 indoor 19\n01:00 indoor 21\n";
  }
  std::string error;
  auto s = Scenario::load(path, error);
  ASSERT_TRUE(s) << error;
  // Halfway between 19 at 00:00 and 21 at 01:00, which shows that both lines of the file were
  // read.
  EXPECT_DOUBLE_EQ(s->value(Quantity::Indoor, 30 * kMinute), 20.0);

  {
    std::ofstream f(path);
    f << "00:00 indoor 19\n00:30 snow 3\n";
  }
  EXPECT_FALSE(Scenario::load(path, error));
  EXPECT_EQ(error.rfind(path + ":2: unknown keyword 'snow'", 0), 0u) << error;
  // Removing the file tidies up and also sets up the last case, a path that does not exist.
  std::remove(path.c_str());

  EXPECT_FALSE(Scenario::load(path, error));
  // With no line to blame, the message goes from the path straight to the reason.
  EXPECT_EQ(error.rfind(path + ": cannot be read", 0), 0u) << error;
}

// Extremes of a quantity over one day, sampled each minute.
std::pair<double, double> day_range(const Scenario& s, Quantity q, vmcu::Time from = 0, vmcu::Time to = 24 * kHour) {
  // Start values far outside any quantity's range, so the first sample replaces both. If from is
  // later than to, they come back unchanged, with the low above the high.
  double lo = 1e9, hi = -1e9;
  // The end is included, so a full day takes 1441 samples; a peak shorter than a minute could fall
  // between two of them.
  for (vmcu::Time t = from; t <= to; t += kMinute) {
    lo = std::min(lo, s.value(q, t));
    hi = std::max(hi, s.value(q, t));
  }
  return {lo, hi};
}

// The bounds alone would also accept a flat line, so each quantity must cover more than half of
// its range as well: outdoors, with -12 to -3 allowed, that means more than 4.5 degrees.
TEST(Scenario, TheDefaultIsAWinterDayInARussianCity) {
  const Scenario& s = Scenario::default_winter_day();
  struct Case {
    Quantity q;
    double lo, hi;
  } cases[] = {{Quantity::Outdoor, -12, -3},
               {Quantity::Indoor, 21, 23},
               {Quantity::Pressure, 745, 760},
               {Quantity::Humidity, 30, 60}};
  for (const auto& c : cases) {
    const auto [lo, hi] = day_range(s, c.q);
    EXPECT_GE(lo, c.lo) << sim::quantity_info(c.q).keyword;
    EXPECT_LE(hi, c.hi) << sim::quantity_info(c.q).keyword;
    EXPECT_GT(hi - lo, (c.hi - c.lo) / 2) << sim::quantity_info(c.q).keyword << " should move through its range";
  }
  // Daylight from 9 to 16 h: bright at noon, dark at night.
  const auto night = day_range(s, Quantity::Light, 0, 8 * kHour + 30 * kMinute);
  // Of the night the brightest sample is tested, and of the noon hours the darkest, so each limit
  // holds for the whole span.
  const auto noon = day_range(s, Quantity::Light, 11 * kHour, 14 * kHour);
  EXPECT_LT(night.second, 0.01);
  EXPECT_GT(noon.first, 0.2);
  EXPECT_GE(s.motion_pulses().size(), 3u);
  EXPECT_EQ(s.end(), 24 * kHour);
}

TEST(Environment, TheThermometerTheSearchFindsFirstIsIndoors) {
  EXPECT_TRUE(sim::found_first(sim::kIndoorThermometer, sim::kOutdoorThermometer));
  // The same pair the other way round: the answer must follow the codes and not the order of the
  // arguments.
  EXPECT_FALSE(sim::found_first(sim::kOutdoorThermometer, sim::kIndoorThermometer));
  // Byte 0 bit 0 is the first on the bus, whatever the numbers are.
  sim::RomCode a{0x02}, b{0x01};
  // The search follows the 0 branch first. Bit 0 is 0 in 0x02 and 1 in 0x01, so a is found first
  // although it is the larger number.
  EXPECT_TRUE(sim::found_first(a, b));
}

// A change by hand (the window's keys) acts from its instant on: the quantity
// follows the scenario's course moved by it, within its sensor's range, and a
// passer-by is seen for as long as they pass.
TEST(Environment, ChangesByHandMoveTheCourseFromTheirInstantOn) {
  sim::Board board;
  // Outdoors climbs from -10 to -4 within the hour and light stays at 0.10, which gives one moving
  // and one resting course to shift.
  board.apply(parse_ok("00:00 light 0.10\n00:00 outdoor -10\n01:00 outdoor -4\n"));
  sim::Environment& world = board.environment();
  board.run_until(30 * kMinute);
  EXPECT_DOUBLE_EQ(world.now(Quantity::Outdoor), -7.0);
  world.shift(Quantity::Outdoor, 2.0);
  EXPECT_DOUBLE_EQ(world.now(Quantity::Outdoor), -5.0);
  board.run_until(kHour);
  // The shift travels with the course: the scenario says -4 at 01:00, and the 2 degrees added at
  // 00:30 make it -2.
  EXPECT_DOUBLE_EQ(world.now(Quantity::Outdoor), -2.0);

  // Pushed past the sensor's floor it rests there, and the way back starts at once.
  world.shift(Quantity::Light, -1.0);
  EXPECT_DOUBLE_EQ(world.now(Quantity::Light), 0.0);
  // The shift kept is the one that reached the floor, -0.10, not the full -1.0 asked for. Adding
  // 0.02 therefore gives 0.02 at once; with the full amount kept, the sum would be -0.88 and the
  // light would stay at 0.
  world.shift(Quantity::Light, 0.02);
  EXPECT_NEAR(world.now(Quantity::Light), 0.02, 1e-12);

  EXPECT_FALSE(world.motion_now());
  // Begins at the present instant, 01:00, and lasts 3 s with the end excluded: still seen at
  // 01:00:02, gone at 01:00:03.
  world.pass_by(3 * kSecond);
  EXPECT_TRUE(world.motion_now());
  board.run_until(kHour + 2 * kSecond);
  EXPECT_TRUE(world.motion_now());
  board.run_until(kHour + 3 * kSecond);
  EXPECT_FALSE(world.motion_now());
}

}  // namespace
