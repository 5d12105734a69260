// The default winter day on the whole station: the backlight follows the
// daylight, and every passer-by starts a tour.
#include <gtest/gtest.h>

#include "backlight/tour_station.h"
#include "screenshot.h"

namespace {

using namespace tour_test;

// Dim at night, bright at noon, in between at dawn and dusk; every passer-by
// makes the station go round its pages and back to the one chosen.
TEST_F(TourStation, WinterDayBacklightAndPassersBy) {
  const sim::Scenario& day = sim::Scenario::default_winter_day();
  power_on(day, station_test::kJanuary15);
  board.run_until(1 * kMinute);
  choose(TERMO_ULICA);
  passes(1);

  const sim::Backlight& light = board.backlight();
  const struct Moment {
    Time at;
    double low, high;  // bounds of the duty
    const char* what;
  } moments[] = {
      {3 * kHour, 0.019, 0.021, "night"},
      {9 * kHour + 45 * kMinute, 0.2, 0.6, "dawn"},
      {12 * kHour + 30 * kMinute, 0.86, 0.88, "noon"},
      {15 * kHour + 15 * kMinute, 0.2, 0.6, "dusk"},
      {20 * kHour, 0.019, 0.021, "evening"},
  };
  size_t next_moment = 0;
  auto check_moments_before = [&](Time t) {
    while (next_moment < std::size(moments) && moments[next_moment].at < t) {
      const Moment& m = moments[next_moment++];
      board.run_until(m.at);
      EXPECT_GE(light.duty(), m.low) << m.what;
      EXPECT_LE(light.duty(), m.high) << m.what;
      // As a person sees it (docs/backlight keeps these pictures).
      std::string error;
      EXPECT_TRUE(sim::write_lit_screenshot(board.panel(), light.duty(),
                                            std::string(ORVALIS_DAY_DIR) + "/" + m.what + "_lit.png", error))
          << error;
    }
  };
  int tours = 0;
  for (const auto& pulse : day.motion_pulses()) {
    check_moments_before(pulse.at);
    board.run_until(pulse.at);
    // One change of page a step; a motion still seen when a tour ends starts another.
    int changes = 0;
    uint8_t page = PageNumber;
    const Time end = pulse.at + pulse.length + 40 * kSecond;
    while (board.now() < end) {
      board.run_for(500 * kMs);
      if (PageNumber != page) ++changes;
      page = PageNumber;
    }
    const std::string who = "passer-by at " + std::to_string(pulse.at / kSecond) + " s";
    EXPECT_GE(changes, 5) << who;
    EXPECT_EQ(changes % 5, 0) << who;
    EXPECT_EQ(PageNumber, TERMO_ULICA) << who << ": back where it started";
    tours += changes / 5;
  }
  check_moments_before(24 * kHour);
  board.run_until(24 * kHour);
  EXPECT_GE(tours, 5);
  EXPECT_NEAR(light.min_duty(), 0.02, 0.001);
  EXPECT_NEAR(light.max_duty(), 0.87, 0.001);
}

}  // namespace
