// The touch task's hit tests on converted positions, with the station's real
// main and settings tasks under the kernel: page switches, the lock-outs,
// opening and leaving the settings, the time fields and the clock write.
#include <array>
#include <chrono>
#include <cstdio>

#include "navigation/navigation_fixture.h"

namespace navigation_test {
namespace {

// Seconds since 2001-01-01 00:00:00 of a date and time.
uint32_t clock_seconds(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second) {
  using namespace std::chrono;
  const auto days = sys_days(std::chrono::year(year) / month / day) - sys_days(2001y / January / 1);
  return static_cast<uint32_t>(days.count() * 86400 + hour * 3600 + minute * 60 + second);
}

class HitTests : public Navigation {
 protected:
  // Until the main task has run a pass and waits again: the next pass is
  // then most of a second away.
  void run_until_pass_ended() {
    const uint8_t phase = state;
    ASSERT_TRUE(run_until([phase] { return state != phase; }));
    run_until_main_waits();
  }
  // What the switch to `page` leaves on a screen: the top bar with the page's
  // button framed red, the work area black, the page's grid.
  void draw_switched(uint8_t page) {
    run_job([page] {
      main_DrawFrame();
      main_DrawTopRow(page);
      if (page != TIME_BIG) SetkaDrow(1, page);
    });
  }
  void set(uint8_t page, uint8_t setting) {
    run_job([page, setting] {
      PageNumber = page;
      PageSetting = setting;
    });
  }
  // Opens the settings from the big-clock page with a tap at (x, y) and
  // returns the virtual times the main task went and the settings task came.
  std::pair<vmcu::Time, vmcu::Time> open_settings(uint16_t x, uint16_t y) {
    probe(290, 16);
    run_until_pass_ended();
    g_probe = {};
    g_probe.x = x;
    g_probe.y = y;
    g_probe.pending = true;
    vmcu::Time gone = 0, came = 0;
    EXPECT_TRUE(run_until([&] {
      if (!gone && !xMainTaskHandle) gone = board.now();
      if (!came && xSettingTaskHandle) came = board.now();
      return g_probe.done;
    }));
    return {gone, came};
  }
  UBaseType_t priority_of(const char* name) {
    std::vector<TaskStatus_t> all(uxTaskGetNumberOfTasks() + 1);
    all.resize(uxTaskGetSystemState(all.data(), static_cast<UBaseType_t>(all.size()), nullptr));
    for (const auto& t : all)
      if (std::string(t.pcTaskName) == name && t.eCurrentState != eDeleted) return t.uxCurrentPriority;
    ADD_FAILURE() << "no task " << name;
    return 99;
  }
};

TEST_F(HitTests, TopButtonsSelectTheirPageAndEverythingElseOnAPageDoesNothing) {
  constexpr uint8_t kNothing = 0;
  struct Case {
    uint8_t from;
    uint16_t x, y;
    uint8_t to;  // kNothing: no action
  } cases[] = {
      {START_PAGE, 28, 16, TERMO_ULICA},  {TERMO_HOME, 0, 0, TERMO_ULICA},    {START_PAGE, 56, 32, TERMO_ULICA},
      {TERMO_ULICA, 117, 16, TERMO_HOME}, {TERMO_ULICA, 145, 32, TERMO_HOME}, {TERMO_HOME, 200, 16, PRESSURE},
      {PRESSURE, 200, 16, HUMIDITY},      {HUMIDITY, 175, 0, PRESSURE},       {TIME_BIG, 231, 32, PRESSURE},
      {START_PAGE, 200, 16, PRESSURE},    {PRESSURE, 261, 16, TIME_BIG},      {HUMIDITY, 320, 32, TIME_BIG},
      {TERMO_HOME, 57, 16, kNothing},     {TERMO_HOME, 88, 16, kNothing},     {TERMO_HOME, 160, 16, kNothing},
      {TERMO_HOME, 240, 16, kNothing},    {TERMO_ULICA, 28, 33, kNothing},    {TERMO_ULICA, 160, 120, kNothing},
      {PRESSURE, 110, 105, kNothing},     {START_PAGE, 140, 150, kNothing},   {HUMIDITY, 321, 16, kNothing},
  };
  run_until_main_waits();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "page " << int{c.from} << " at " << c.x << "," << c.y);
    set(c.from, 1);
    run_until_pass_ended();
    const auto before = screen();
    const uint8_t minutes = cntMin;
    const TickType_t lockout = probe(c.x, c.y);
    if (c.to == kNothing) {
      EXPECT_EQ(PageNumber, c.from);
      EXPECT_EQ(lockout, 0u);
      EXPECT_TRUE(same_screen(screen(), before));
      continue;
    }
    EXPECT_EQ(PageNumber, c.to);
    EXPECT_EQ(cntTimeWatcPage, 0) << "the main task draws the page on its next pass";
    EXPECT_EQ(cntMin, c.to == TIME_BIG ? 0 : minutes) << "the big clock is drawn on the next pass";
    EXPECT_EQ(lockout, c.to == TIME_BIG ? 500u : 100u);
    const auto seen = screen();
    draw_switched(c.to);
    EXPECT_TRUE(same_screen(seen, screen()));
  }
}

TEST_F(HitTests, TopButtonsDoNothingWhileASettingsPageIsOpen) {
  run_until_main_waits();
  for (uint8_t setting : {SET_ALL_SETTING, SET_TIME_PAGE, SET_KALIBR_PAGE}) {
    set(TERMO_HOME, setting);
    for (uint16_t x : {28, 117, 200, 290}) {
      SCOPED_TRACE(::testing::Message() << "PageSetting " << int{setting} << ", x " << x);
      const auto before = screen();
      EXPECT_EQ(probe(x, 16), 0u);
      EXPECT_EQ(PageNumber, TERMO_HOME);
      EXPECT_EQ(PageSetting, setting);
      EXPECT_TRUE(same_screen(screen(), before));
    }
  }
}

// The main task goes, the settings task comes half a second later, and the
// same pass goes on with the menu's tests on the same position.
TEST_F(HitTests, AClockPageTapOpensTheSettingsAndTheSamePassChoosesOnTheMenu) {
  run_until_main_waits();
  const auto [gone, came] = open_settings(110, 105);
  EXPECT_EQ(PageSetting, SET_TIME_PAGE);
  ASSERT_NE(gone, 0u);
  ASSERT_NE(came, 0u);
  EXPECT_NEAR(static_cast<double>(came - gone) / kMs, 500, 1);
  EXPECT_EQ(g_probe.wake_after - g_probe.wake_before, 500u + 300u) << "the hand-over, then the menu's lock-out";
  EXPECT_EQ(task_names(), (std::vector<std::string>{"TouchTask", "Prober", "IDLE", "Tmr Svc", "SettingTask"}));
  EXPECT_EQ(priority_of("SettingTask"), 1u);
  EXPECT_EQ(PageNumber, TIME_BIG) << "the page is kept through the settings";

  // The time page replaces the pressed menu button within a second.
  board.run_for(1100 * kMs);
  EXPECT_EQ(at(300, 50), GRAY);
  EXPECT_EQ(timeSet.hour, 8);
}

TEST_F(HitTests, AClockPageTapLowerDownOpensTheSettingsAndStartsTheCalibration) {
  run_until_main_waits();
  open_settings(110, 140);
  EXPECT_EQ(PageSetting, SET_KALIBR_PAGE);
  board.run_for(1100 * kMs);
  // The first cross on the calibration screen, the top row gone with the rest.
  EXPECT_EQ(at(150, 10), LGRAY);
  EXPECT_EQ(at(20, 220), BLACK);
  EXPECT_EQ(at(8, 220), BLACK);
}

// The main task is deleted only once it waits for its next pass: a tap during
// its warm-up (almost three seconds of thermometer rounds after it starts)
// hands over only after that, and nothing the main task had started is cut.
TEST_F(HitTests, TheMainTaskIsDeletedOnlyWhileItWaitsForItsNextPass) {
  ASSERT_TRUE(run_until([] { return xMainTaskHandle != nullptr; }));
  set(TIME_BIG, 1);
  ASSERT_NE(eTaskGetState(xMainTaskHandle), eBlocked) << "still warming up";
  g_probe = {};
  g_probe.x = 150;
  g_probe.y = 150;
  g_probe.pending = true;
  vmcu::Time first_wait = 0, gone = 0;
  ASSERT_TRUE(run_until(
      [&] {
        if (!gone && !xMainTaskHandle) gone = board.now();
        if (!first_wait && xMainTaskHandle && eTaskGetState(xMainTaskHandle) == eBlocked) first_wait = board.now();
        return g_probe.done;
      },
      30 * kSecond, 100 * vmcu::kUs));
  ASSERT_NE(first_wait, 0u);
  EXPECT_GE(gone, first_wait);
  EXPECT_GT(first_wait, 2 * kSecond) << "the warm-up ran to its end";
  EXPECT_EQ(board.mcu().gpio('B').mode(1), vmcu::PinMode::Floating) << "the one-wire line is released";
  EXPECT_EQ(PageSetting, SET_ALL_SETTING);
}

// The edit record's fields in their order: day, month, year, hour, minute.
std::array<uint16_t, 5> edit_fields() { return {timeSet.day, timeSet.month, timeSet.year, timeSet.hour, timeSet.min}; }
void set_edit_fields(const std::array<uint16_t, 5>& f) {
  timeSet = {static_cast<uint8_t>(f[0]), static_cast<uint8_t>(f[1]), f[2],
             static_cast<uint8_t>(f[3]), static_cast<uint8_t>(f[4]), 0};
}

TEST_F(HitTests, TimeFieldsStepAndWrap) {
  enum Field { kDay, kMonth, kYear, kHour, kMinute };
  struct Case {
    Field field;
    uint16_t x, y;
    uint16_t from, to;
  } cases[] = {
      {kDay, 50, 110, 30, 31},      {kDay, 35, 97, 31, 1},        {kMonth, 245, 110, 11, 12},
      {kMonth, 285, 125, 12, 1},    {kMonth, 205, 97, 0, 1},      {kYear, 60, 167, 2099, 2100},
      {kYear, 83, 181, 2100, 2015}, {kYear, 35, 153, 2010, 2011}, {kHour, 236, 167, 22, 23},
      {kHour, 252, 181, 23, 0},     {kMinute, 236, 223, 58, 59},  {kMinute, 220, 237, 59, 0},
  };
  const std::array<uint16_t, 5> base = {15, 6, 2020, 12, 30};
  run_until_main_waits();
  set(TIME_BIG, SET_TIME_PAGE);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "field " << int{c.field} << " from " << c.from << " at " << c.x << "," << c.y);
    auto start = base, expected = base;
    start[c.field] = c.from;
    expected[c.field] = c.to;
    run_job([start] { set_edit_fields(start); });
    EXPECT_EQ(probe(c.x, c.y), 200u);
    EXPECT_EQ(edit_fields(), expected);
  }
}

// Through the menu to the time page, three fields stepped, then " <Установить> ".
TEST_F(HitTests, SettingTheClockWritesSecondsZeroAndTheClockRunsOnFromThere) {
  run_until_main_waits();
  open_settings(150, 150);
  board.run_for(1100 * kMs);
  probe(100, 90);  // "   Время    ", clear of the day field below it
  ASSERT_EQ(PageSetting, SET_TIME_PAGE);
  board.run_for(1100 * kMs);
  ASSERT_EQ(timeSet.day, 22);
  probe(245, 110);  // month 12 -> 1
  probe(60, 167);   // year 2026 -> 2027
  probe(236, 223);  // minute -> +1
  const unsigned minute = timeSet.min;
  ASSERT_EQ(timeSet.month, 1);
  ASSERT_EQ(timeSet.year, 2027);

  EXPECT_EQ(probe(60, 223), 200u + 500u);
  const uint32_t expected = clock_seconds(2027, 1, 22, timeSet.hour, minute, 0);
  EXPECT_NEAR(RTC_GetCounter(), expected, 1);
  EXPECT_EQ(PageSetting, 1);
  EXPECT_EQ(PageNumber, TIME_BIG);
  EXPECT_EQ(task_names(), (std::vector<std::string>{"TouchTask", "Prober", "IDLE", "Tmr Svc", "MainTask"}));
  EXPECT_EQ(priority_of("MainTask"), 1u);

  const uint32_t then = RTC_GetCounter();
  board.run_for(5 * kSecond);
  EXPECT_EQ(RTC_GetCounter() - then, 5u) << "the clock runs on";
  char caption[16];
  std::snprintf(caption, sizeof caption, " %02u:%02u ", static_cast<unsigned>(timeSet.hour), minute);
  EXPECT_STREQ(timeAll, caption) << "the caption was refreshed at once";
}

TEST_F(HitTests, LeavingByExitLeavesTheClockAlone) {
  run_until_main_waits();
  open_settings(150, 150);
  board.run_for(1100 * kMs);
  const uint32_t counter = RTC_GetCounter();
  const vmcu::Time t = board.now();
  EXPECT_EQ(probe(40, 230), 500u);
  EXPECT_EQ(PageSetting, 1);
  EXPECT_EQ(task_names(), (std::vector<std::string>{"TouchTask", "Prober", "IDLE", "Tmr Svc", "MainTask"}));
  EXPECT_EQ(priority_of("MainTask"), 1u);
  board.run_for(10 * kSecond);
  EXPECT_NEAR(RTC_GetCounter() - counter, static_cast<double>(board.now() - t) / kSecond, 1);
  EXPECT_EQ(PageNumber, TIME_BIG);
}

// A page switch that comes while the main task draws a graph: the old page's
// drawing stops at the switch, the new page is what the switch drew, and
// after the next pass it is the page as drawn afresh.
TEST_F(HitTests, APageSwitchInTheMiddleOfAGraphRedrawLeavesNoMixedPage) {
  run_until_main_waits();
  run_job([] {
    for (uint16_t g = 0; g < sizemass5Min; ++g) {
      massPressure[g] = static_cast<uint8_t>(60 + g % 20);  // tall bars
      massTermoUli[g] = static_cast<int8_t>(-20 + g % 7);   // hanging below zero
    }
    nomData5Min = 263;
  });
  probe(200, 16);  // the pressure page, drawn on the next pass
  ASSERT_EQ(PageNumber, PRESSURE);
  // The redraw has begun: the countdown is reloaded and the main task draws.
  ASSERT_TRUE(run_until([] { return cntTimeWatcPage == TIME_WATCH_PAGE && eTaskGetState(xMainTaskHandle) != eBlocked; },
                        3 * kSecond, 10 * vmcu::kUs));
  const vmcu::Time redraw_began = board.now();
  g_probe = {};
  g_probe.x = 28;
  g_probe.y = 16;
  g_probe.pending = true;
  ASSERT_TRUE(run_until([] { return g_probe.done; }));
  EXPECT_EQ(PageNumber, TERMO_ULICA);
  ASSERT_TRUE(run_until([] { return eTaskGetState(xMainTaskHandle) == eBlocked; }));
  EXPECT_LT(board.now() - redraw_began, 200 * kMs);
  // The work area; the main task's pass went on to blink the colon.
  const auto work_area = [this] {
    auto s = screen();
    s.erase(s.begin(), s.begin() + 32 * 320);
    return s;
  };
  const auto after_switch = work_area();
  draw_switched(TERMO_ULICA);
  EXPECT_TRUE(same_screen(after_switch, work_area())) << "nothing of the pressure page is left";

  run_until_pass_ended();
  const auto redrawn = screen();
  run_job([] { draw_fresh_page(TERMO_ULICA); });
  EXPECT_TRUE(same_screen(redrawn, screen()));
}

// A fresh main task draws its frame: the bar, the work area and three
// buttons. A switch to a graph page that comes at any instant of it leaves
// that page whole after the next pass, as drawn afresh: its button framed
// red (not white over red), its grid (not cleared away). Back from the
// settings the main task shares its priority with the touch task, so a tap
// comes in at any tick of the frame; the switch is made at each millisecond
// from the task's creation until well past its frame.
TEST_F(HitTests, APageSwitchWhileAFreshMainTaskDrawsItsFrameLeavesTheWholePage) {
  run_until_main_waits();
  for (int ms = 0; ms <= 24; ++ms) {
    SCOPED_TRACE(::testing::Message() << "the switch " << ms << " ms after the main task came back");
    open_settings(150, 150);
    board.run_for(1100 * kMs);
    EXPECT_EQ(probe(40, 230), 500u);  // exit: the main task is created
    ASSERT_NE(xMainTaskHandle, nullptr);
    board.run_for(ms * kMs);
    probe(117, 16);
    ASSERT_EQ(PageNumber, TERMO_HOME);
    run_until_pass_ended();
    const auto seen = screen();
    run_job([] { draw_fresh_page(TERMO_HOME); });
    EXPECT_TRUE(same_screen(seen, screen()));
  }
}

}  // namespace
}  // namespace navigation_test
