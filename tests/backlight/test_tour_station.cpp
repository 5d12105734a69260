// The whole station from power-on: a passer-by's tour as it reaches the glass,
// and the tour dropped by a fresh main task.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"
#include "host_startup.h"
#include "main.h"
#include "backlight/tour_station.h"
#include "rtc.h"
#include "screenshot.h"
#include "task.h"
#include "tftpanel.h"

namespace {

using namespace tour_test;

constexpr const char* kQuietDay =
    "00:00 outdoor -7\n00:00 indoor 22\n00:00 pressure 752\n00:00 humidity 41\n00:00 light 0.2\n";

// Each page of a tour, once its content is drawn, against the same page chosen
// by hand a moment later: every pixel alike.
TEST_F(TourStation, TourPagesLookAsPagesChosenByHand) {
  power_on(std::string(kQuietDay) + "00:06:05 motion 4s\n");
  board.run_until(2 * kMinute);
  choose(TIME_BIG);
  passes(2);
  ASSERT_EQ(PageNumber, TIME_BIG);

  for (const uint8_t page : {PRESSURE, HUMIDITY, TERMO_ULICA, TERMO_HOME, TIME_BIG}) {
    SCOPED_TRACE("page " + std::to_string(page));
    ASSERT_TRUE(run_until_page(page, page == PRESSURE ? 6 * kMinute : 7 * kSecond));
    passes(1);  // the page's content comes on the pass after the step
    const std::vector<uint8_t> tour = sim::screen_rgb888(board.panel());
    const uint8_t colon = state;
    const std::string caption = timeAll;
    std::string error;
    sim::write_screenshot(board.panel(), std::string(ORVALIS_TOUR_DIR) + "/tour_" + std::to_string(page) + ".png",
                          error);

    choose(page);
    passes(2);  // two passes: the colon shows as it did
    ASSERT_EQ(PageNumber, page) << "the next step is still to come";
    ASSERT_EQ(state, colon);
    ASSERT_EQ(std::string(timeAll), caption) << "the clock caption moved on";
    const std::vector<uint8_t> by_hand = sim::screen_rgb888(board.panel());
    size_t differ = 0;
    for (size_t i = 0; i < tour.size(); ++i) differ += tour[i] != by_hand[i];
    EXPECT_EQ(differ, 0u) << "colour bytes differ";
  }
  EXPECT_EQ(nomData5Min, 2u) << "no sample fell inside the tour";
}

// A tour runs to its end; the same tour, when the main task is created afresh
// after its first step, stops there.
TEST_F(TourStation, AFreshMainTaskDropsARunningTour) {
  power_on(std::string(kQuietDay) + "00:03:00 motion 4s\n00:05:00 motion 4s\n");
  board.run_until(2 * kMinute);
  choose(TERMO_ULICA);
  passes(1);

  ASSERT_TRUE(run_until_page(TERMO_HOME, 2 * kMinute));
  ASSERT_TRUE(run_until_page(TIME_BIG, 7 * kSecond));
  ASSERT_TRUE(run_until_page(TERMO_ULICA, 30 * kSecond)) << "the first tour comes round";

  ASSERT_TRUE(run_until_page(TERMO_HOME, 2 * kMinute));
  station_test::run_until_main_waits(board);
  xTaskCreate(vRecreateTask, "Recreate", 256, nullptr, 1, nullptr);
  board.run_for(kMinute);
  EXPECT_EQ(PageNumber, TERMO_HOME) << "the fresh main task has no tour running";
  EXPECT_EQ(uxTaskPriorityGet(xMainTaskHandle), 1u) << "the fresh main task";
}

}  // namespace
