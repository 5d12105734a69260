// The station from power-on, tapped through scenario lines: the pen, its
// conversion and the hit tests together, the settings and their hand-overs.
#include <algorithm>
#include <cstring>

#include "navigation/station_fixture.h"
#include "Touch.h"
#include "rtc.h"

namespace station_nav {
namespace {

// A press held on the pressure/humidity button repeats its action once per
// lock-out (100 ms) plus the touch task's period (20 ms).
TEST_F(StationNav, AHeldPressureButtonAlternatesEvery120Ms) {
  run_until_started();
  run_until_pass_ended();
  taps("tap 200 16 hold 2s");
  std::vector<std::pair<vmcu::Time, uint8_t>> changes;
  uint8_t page = PageNumber;
  const vmcu::Time start = board.now();
  while (board.now() < start + 2100 * kMs) {
    board.run_for(kMs);
    if (PageNumber != page) {
      page = PageNumber;
      changes.emplace_back(board.now(), page);
    }
  }
  ASSERT_GE(changes.size(), 15u);
  EXPECT_EQ(changes[0].second, PRESSURE);
  for (size_t i = 1; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i].second, changes[i - 1].second == PRESSURE ? HUMIDITY : PRESSURE);
    EXPECT_NEAR(static_cast<double>(changes[i].first - changes[i - 1].first) / kMs, 120, 1) << "change " << i;
  }
}

// The menu within a second of the tap, over the big-clock page's work area;
// the top row stays and its clock keeps blinking while the main task is away.
TEST_F(StationNav, TheMenuAppearsWithinASecondWithTheTopRowAndTheBlinkingClock) {
  run_until_started();
  tap(290, 16);
  run_until_pass_ended();
  const auto before = screen();
  taps("tap 150 150");
  board.run_for(1000 * kMs);
  EXPECT_EQ(PageSetting, SET_ALL_SETTING);
  EXPECT_EQ(xMainTaskHandle, nullptr);
  const auto menu = screen();
  // The three left buttons and the bar as they were; the menu below.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 250; ++x) ASSERT_EQ(menu[y * 320 + x], before[y * 320 + x]) << x << "," << y;
  run_job([] {
    LCD_DrawFillRect(0, 32, 321, 208, BLACK);
    setting_DrawMenu();
  });
  const auto want = screen();
  EXPECT_TRUE(same_screen(std::vector<uint16_t>(menu.begin() + 32 * 320, menu.end()),
                          std::vector<uint16_t>(want.begin() + 32 * 320, want.end())));
  // The clock button's colon shows on every other second.
  std::vector<bool> colon;
  for (int i = 0; i < 6; ++i) {
    board.run_for(500 * kMs);
    int dark = 0;
    for (int y = 4; y < 28; ++y)
      for (int x = 285; x < 293; ++x) dark += at(x, y) == BLACK;
    colon.push_back(dark > 0);
  }
  int flips = 0;
  for (size_t i = 1; i < colon.size(); ++i) flips += colon[i] != colon[i - 1];
  EXPECT_GE(flips, 2) << "the colon blinks";
  EXPECT_EQ(at(262, 0), RED) << "the clock button is framed red on the big-clock page";
}

// Into the time page, a field stepped, " <Установить> ": the clock set with
// seconds 0 runs on, and the main task is back on the big-clock page at
// priority 1. Then once more, leaving by " <-ВЫХОД ", which leaves the clock.
TEST_F(StationNav, SettingTheClockAndLeavingByExitThroughTaps) {
  run_until_started();
  tap(290, 16);
  run_until_pass_ended();
  tap(150, 150);
  tap(100, 90);  // "   Время    "
  ASSERT_EQ(PageSetting, SET_TIME_PAGE);
  ASSERT_EQ(timeSet.hour, 8);
  tap(236, 167);  // hour 8 -> 9
  ASSERT_EQ(timeSet.hour, 9);
  const uint8_t minute = timeSet.min;
  taps("tap 60 223");
  ASSERT_TRUE(run_until([] { return PageSetting == SET_NONE; }));
  const uint32_t set_to = RTC_GetCounter();
  const vmcu::Time set_at = board.now();
  EXPECT_EQ(set_to % 60, 0u) << "seconds 0";
  EXPECT_EQ(set_to / 3600 % 24, 9u);
  EXPECT_EQ(set_to / 60 % 60, minute);
  ASSERT_TRUE(run_until(main_waits, 10 * kSecond));
  EXPECT_EQ(PageNumber, TIME_BIG);
  const std::vector<TaskRow> running = {
      {"TouchTask", 1, 144}, {"MainTask", 1, 256}, {"IDLE", 0, 128}, {"Tmr Svc", 1, 64}};
  auto rows = tasks();
  EXPECT_EQ(rows.size(), running.size());
  for (const auto& r : running) EXPECT_NE(std::find(rows.begin(), rows.end(), r), rows.end()) << r.name;
  board.run_for(10 * kSecond);
  EXPECT_NEAR(RTC_GetCounter() - set_to, static_cast<double>(board.now() - set_at) / kSecond, 1)
      << "the clock runs on from the time set";

  tap(150, 150);
  const uint32_t counter = RTC_GetCounter();
  const vmcu::Time t = board.now();
  taps("tap 40 225");
  ASSERT_TRUE(run_until([] { return PageSetting == SET_NONE && main_waits(); }, 10 * kSecond));
  EXPECT_NEAR(RTC_GetCounter() - counter, static_cast<double>(board.now() - t) / kSecond, 1)
      << "the clock is left alone";
  rows = tasks();
  for (const auto& r : running) EXPECT_NE(std::find(rows.begin(), rows.end(), r), rows.end()) << r.name;
  EXPECT_EQ(PageNumber, TIME_BIG);
}

// The calibration record of the default panel, as its first start stores it.
void store_record(sim::Board& board) {
  const char* fields[] = {"Calibr=OK", "2000", "1900", "0.0862068981", "0.0680272132", "-17", "-19"};
  for (unsigned p = 0; p < 7; ++p) {
    sim::Dataflash::Page page;
    page.fill(0xFF);
    std::memcpy(page.data(), fields[p], std::strlen(fields[p]) + (p == 0 ? 0 : 1));
    board.dataflash().set_page(p, page);
  }
}

// A station calibrated before, and nobody at it but the test.
class CalibratedStation : public StationNav {
 protected:
  CalibratedStation() : StationNav(kTuesday0830, false, store_record) {}
};

// While a calibration from the menu runs, the touch task leaves the panel
// alone: a stylus that slides off a cross before it is lifted is taken where
// the calibration read it, not where the touch task would have read it later.
TEST_F(CalibratedStation, ACalibrationFromTheMenuIsNotDisturbedByTheTouchTask) {
  run_until_started();
  tap(290, 16);
  run_until_pass_ended();
  tap(110, 140);
  ASSERT_EQ(PageSetting, SET_KALIBR_PAGE);
  for (const auto& cross : {std::pair{20, 220}, std::pair{20, 20}, std::pair{300, 220}, std::pair{300, 20}}) {
    // The cross shows: black arms on the calibration grey.
    ASSERT_TRUE(run_until(
        [&] { return at(cross.first + 10, cross.second) == BLACK && at(cross.first + 10, cross.second + 10) == LGRAY; },
        10 * kSecond));
    board.run_for(300 * kMs);
    board.touch_panel().press(cross.first, cross.second);
    board.run_for(40 * kMs);
    board.touch_panel().move(cross.first + 40, cross.second - 30);
    board.run_for(100 * kMs);
    board.touch_panel().release();
    board.run_for(100 * kMs);
  }
  ASSERT_TRUE(run_until([] { return PageSetting == SET_NONE && main_waits(); }, 20 * kSecond));
  // Taps land where they are made.
  taps("tap 117 16");
  board.run_for(300 * kMs);
  EXPECT_EQ(PageNumber, TERMO_HOME);
  EXPECT_NEAR(Pen_Point.X0, 117, 2);
  EXPECT_NEAR(Pen_Point.Y0, 16, 2);
}

// At power-on the touch task runs before the main task (priority 0): a
// stylus already on the indoor button switches the page before the main
// task has drawn anything. The main task's frame is then that page's: its
// button framed red, its grid.
TEST_F(CalibratedStation, ATapAtPowerOnBeforeTheFirstFrameLeavesTheWholePage) {
  board.touch_panel().press(117, 16);
  ASSERT_TRUE(run_until([] { return PageNumber == TERMO_HOME; }, 5 * kSecond, 100 * vmcu::kUs));
  board.touch_panel().release();
  run_until_started();
  run_until_pass_ended();
  const auto seen = screen();
  run_job([] { draw_fresh_page(TERMO_HOME); });
  EXPECT_TRUE(same_screen(seen, screen()));
}

}  // namespace
}  // namespace station_nav
