// The whole station through a day of the default scenario: then each graph
// page is switched to, as the touch task does it, and photographed into the
// build folder (docs/graphs keeps these pictures).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "board.h"
#include "calibration/stored_record.h"
#include "host_startup.h"
#include "main.h"
#include "measure/station.h"
#include "screenshot.h"

namespace {

using vmcu::kSecond;
constexpr vmcu::Time kHour = 3600 * kSecond;

class Station : public ::testing::Test {
 protected:
  Station() {
    board.set_clock(station_test::kJanuary15);
    board.apply(sim::Scenario::default_winter_day());
    calib_test::store_calibration(board);  // calibrated before: the start loads the record
    vmcu::power_on_firmware(board.mcu());
  }
  void switch_to(uint8_t page) {
    station_test::run_until_main_waits(board);
    station_test::request_page(page);
    board.run_for(3 * kSecond);  // the switch, then the redraw on the next pass
    station_test::run_until_main_waits(board);
  }
  void shoot(const char* name) {
    std::string error;
    const std::string path = std::string(ORVALIS_GRAPHS_DIR) + "/" + name;
    EXPECT_TRUE(sim::write_screenshot(board.panel(), path, error)) << error;
  }
  uint16_t at(int x, int y) { return board.panel().screen(static_cast<unsigned>(x), static_cast<unsigned>(y)); }
  // Whether column x shows some red in the plot area.
  bool red_in_column(int x) {
    for (int y = 41; y < 200; ++y)
      if (at(x, y) == RED) return true;
    return false;
  }

  sim::Board board;
};

TEST_F(Station, ADayOfWinterOnEveryGraphPage) {
  board.run_until(24 * kHour);
  EXPECT_EQ(nomData5Min, 263) << "287 samples in a day: the history is full";

  // Extremes over the last 263 samples (02:01 to 24:00), in whole units; the
  // temperatures are rounded down and one sample old.
  struct Extremes {
    const char* what;
    int max, min, expected_max, expected_min;
  } extremes[] = {
      {"outdoor", maxUli, minUli, -3, -12},
      {"indoor", maxHome, minHome, 23, 21},
      {"pressure", maxPressure, minPressure, 60, 45},
      {"humidity", maxHumidity, minHumidity, 60, 30},
  };
  for (const auto& e : extremes) {
    EXPECT_NEAR(e.max, e.expected_max, 1) << e.what;
    EXPECT_NEAR(e.min, e.expected_min, 1) << e.what;
  }

  // The evening's passer-by started a tour that has waited on the start page
  // since: the first page chosen lets it run, and it comes round to that page.
  switch_to(TERMO_ULICA);
  board.run_for(35 * kSecond);
  EXPECT_EQ(PageNumber, TERMO_ULICA) << "the tour is over";

  struct Page {
    uint8_t page;
    const char* file;
  } pages[] = {
      {TERMO_ULICA, "outdoor.png"}, {TERMO_HOME, "indoor.png"}, {PRESSURE, "pressure.png"}, {HUMIDITY, "humidity.png"}};
  for (const auto& p : pages) {
    switch_to(p.page);
    EXPECT_EQ(PageNumber, p.page);
    shoot(p.file);
    EXPECT_TRUE(red_in_column(41) && red_in_column(316)) << p.file << ": the oldest and the newest sample";
    EXPECT_FALSE(red_in_column(60)) << p.file << ": grid columns are skipped";
  }
  // Outdoors it froze all day: every column hangs below the zero line.
  switch_to(TERMO_ULICA);
  for (int y = 41; y < 119; ++y) ASSERT_NE(at(201, y), RED) << y;
  EXPECT_EQ(at(201, 123), RED);

  for (const auto& [what, f] : board.mcu().faults()) ADD_FAILURE() << what << " (" << f.count << "x)";
}

}  // namespace
