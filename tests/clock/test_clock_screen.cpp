// The main screen's frame, top button row, clock caption and big-clock page,
// drawn by the main task's steps on the panel model.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "main.h"
#include "rtc.h"
#include "tftpanel.h"

namespace {

constexpr uint32_t kTuesday0830 = 819621000;  // 2026-12-22 08:30:00

struct Area {
  unsigned x0, y0, x1, y1;  // both corners included
};

// Each test gets a fresh board, but the page number, the counters and the caption text are globals
// that outlive a test, so SetUp puts them back. The tests then call the main task's steps directly
// and read the result from the panel's pixels.
class ClockScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board.set_clock(kTuesday0830);
    LCD_Init();
    LCD_Clear(BLACK);
    RTC_config();
    PageNumber = START_PAGE;
    // A count of 0 makes the first minute step draw the time at once, and state 0 makes the first
    // colon step show the colon.
    cntMin = 0;
    state = 0;
    // The copy takes sizeof timeAll bytes, so timeAll must not be larger than the literal, which
    // is 7 characters and the terminator.
    std::memcpy(timeAll, " 00:00 ", sizeof timeAll);
    main_InitLabels(l);
  }
  void TearDown() override {
    // A fault recorded by the virtual MCU fails the test even when all its pixels are right.
    for (const auto& [what, fault] : board.mcu().faults()) ADD_FAILURE() << what << " (" << fault.count << "x)";
  }

  uint16_t at(unsigned x, unsigned y) { return board.panel().screen(x, y); }
  std::vector<uint16_t> pixels(const Area& a) {
    std::vector<uint16_t> p;
    for (unsigned y = a.y0; y <= a.y1; ++y)
      for (unsigned x = a.x0; x <= a.x1; ++x) p.push_back(at(x, y));
    return p;
  }
  int count(const Area& a, uint16_t color) {
    int n = 0;
    for (uint16_t c : pixels(a)) n += c == color;
    return n;
  }
  // Whether the area shows what `draw` paints into it when it is black.
  ::testing::AssertionResult shows(const Area& a, const std::function<void()>& draw) {
    // Read before the area is cleared, because the check is destructive: afterwards the area holds
    // what draw painted, not what the tested code left there.
    const auto seen = pixels(a);
    LCD_DrawFillRect(static_cast<uint16_t>(a.x0 + 1), static_cast<uint16_t>(a.y0),
                     static_cast<uint16_t>(a.x1 - a.x0 + 1), static_cast<uint16_t>(a.y1 - a.y0 + 1), BLACK);
    draw();
    const auto fresh = pixels(a);
    int differ = 0;
    for (size_t i = 0; i < seen.size(); ++i) differ += seen[i] != fresh[i];
    if (differ == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differ << " pixels differ";
  }
  // One pass of the clock's two steps.
  void pass() {
    main_MinuteStep(l);
    main_ColonStep();
  }

  sim::Board board;
  MainTaskLocals l = {};
};

// ---- top row ----

TEST_F(ClockScreenTest, TopRowFramesThePageButtonRedAndTheOthersWhite) {
  main_DrawFrame();
  const unsigned button_x[4] = {0, 89, 175, 261};
  struct Case {
    uint8_t page;
    int red;  // index of the red button, -1 for none
  } cases[] = {{START_PAGE, -1}, {TERMO_ULICA, 0}, {TERMO_HOME, 1}, {PRESSURE, 2}, {HUMIDITY, 2}, {TIME_BIG, 3}};
  // The screen is not cleared between pages, so a button that was red for one page has to be
  // painted white again for the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.page});
    main_DrawTopRow(c.page);
    for (int b = 0; b < 4; ++b) {
      const unsigned x = button_x[b];
      const uint16_t frame = b == c.red ? RED : WHITE;
      // A caption is 56 pixels wide on y 2..29; its frame has rows 0..1 and
      // 30..31 and overlaps the caption's outer columns.
      EXPECT_EQ(count({x + 2, 0, x + 53, 1}, frame), 2 * 52) << "button " << b;
      EXPECT_EQ(count({x + 2, 30, x + 53, 31}, frame), 2 * 52) << "button " << b;
      // The left edge is two columns, x - 1 and x, over the 24 rows 4..27. For the button at 0
      // there is no column to the left and the unsigned x - 1 would wrap, so one column is
      // counted.
      EXPECT_EQ(count({x == 0 ? 0u : x - 1, 4, x, 27}, frame), (x == 0 ? 1 : 2) * 24) << "button " << b;
      EXPECT_EQ(count({x + 55, 4, x + 56, 27}, frame), 2 * 24) << "button " << b;
      EXPECT_EQ(at(x + 4, 10), GREEN) << "button " << b;
    }
  }
  // No pass has run, so the caption is still the text from SetUp. Columns 261 and 316 are left out
  // because the frame covers them.
  EXPECT_TRUE(shows({262, 2, 315, 29}, [] { Putstring_Shadow(261, 2, " 00:00 ", BLACK, GREEN, 1, 2); }));
}

TEST_F(ClockScreenTest, FrameFillsTheWholeTopBarAndLeavesTheWorkAreaBlack) {
  // White first, so that a pixel main_DrawFrame fails to paint cannot pass for a black one.
  LCD_Clear(WHITE);
  main_DrawFrame();
  for (unsigned y : {0u, 15u, 31u}) {
    EXPECT_EQ(at(70, y), DGRAY);
    EXPECT_EQ(at(319, y), DGRAY) << "the bar reaches the last column";
  }
  EXPECT_EQ(count({0, 32, 319, 239}, BLACK), 320 * 208);
  EXPECT_EQ(count({263, 4, 314, 27}, GREEN), 0) << "the clock button waits for the first pass";
}

// ---- clock caption ----

TEST_F(ClockScreenTest, CaptionShowsTheTimeAndItsColonBlinksEveryPass) {
  main_DrawFrame();
  // Characters are 8 pixels wide, so the colon, the fourth one of the caption at 261, begins at
  // 261 + 3 * 8 = 285.
  const Area colon = {285, 2, 292, 29};
  for (int i = 0; i < 4; ++i) {
    pass();
    const bool shown = i % 2 == 0;
    EXPECT_EQ(count(colon, BLACK) > 0, shown) << "pass " << i;
    if (!shown) {
      EXPECT_EQ(count(colon, GREEN), 8 * 28) << "nothing of the colon stays visible";
    }
  }
  EXPECT_STREQ(timeAll, " 08:30 ");
  // The digits are compared on either side of the colon, since the last pass has left the colon
  // hidden.
  EXPECT_TRUE(shows({262, 2, 284, 29}, [] { Putstring_Shadow(261, 2, " 08", BLACK, GREEN, 1, 2); }));
  EXPECT_TRUE(shows({293, 2, 315, 29}, [] { Putstring_Shadow(293, 2, "30 ", BLACK, GREEN, 1, 2); }));
  // The first pass reloads the count with T_1min and the other three count it down.
  EXPECT_EQ(cntMin, T_1min - 3);
}

// ---- big-clock page ----

TEST_F(ClockScreenTest, SwitchToTheBigClockShowsItOnTheNextPass) {
  main_DrawFrame();
  pass();
  // The switch, as the touch task does it.
  main_DrawTopRow(TIME_BIG);
  LCD_DrawFillRect(0, 32, 321, 209, BLACK);
  PageNumber = TIME_BIG;
  // The pass above has reloaded the count; without this 0 the big digits would not appear until it
  // had run down.
  cntMin = 0;
  pass();  // state was 1: colons hidden
  pass();  // minute step counts down; colons shown

  EXPECT_TRUE(shows({0, 123, 151, 239}, [] { LCD_BigDigit_strig(0, 130, "08", WHITE, BLACK); }));
  EXPECT_TRUE(shows({165, 123, 316, 239}, [] { LCD_BigDigit_strig(165, 130, "30", WHITE, BLACK); }));
  EXPECT_EQ(count({155, 160, 164, 169}, WHITE), 100);
  EXPECT_EQ(count({155, 200, 164, 209}, WHITE), 100);
  // The area is 11 characters wide and the date has 10, so the cell after the name has to be black
  // as well.
  EXPECT_TRUE(shows({228, 40, 315, 67}, [] { Putstring_Shadow(228, 40, "22 Декабря", WHITE, BLACK, 1, 2); }));
  EXPECT_TRUE(shows({224, 70, 311, 97}, [] { Putstring_Shadow(224, 70, " Вторник   ", WHITE, BLACK, 1, 2); }));
  EXPECT_EQ(at(261 + 28, 0), RED);  // the clock button is framed red

  pass();  // the colon squares blink with the caption's colon
  EXPECT_EQ(count({155, 160, 164, 169}, BLACK), 100);
  EXPECT_EQ(count({155, 200, 164, 209}, BLACK), 100);
  EXPECT_EQ(count({285, 2, 292, 29}, BLACK), 0);
}

TEST_F(ClockScreenTest, NewMonthOrWeekdayNameLeavesNothingOfTheOldOne) {
  PageNumber = TIME_BIG;
  struct Case {
    const char* what;
    uint32_t before, after;
  } cases[] = {
      {"October to November, Saturday to Sunday", 815097600 /* 2026-10-31 */, 815184000 /* 2026-11-01 */},
      {"December to January, Thursday to Friday", 820368000 /* 2026-12-31 */, 820454400 /* 2027-01-01 */},
      {"Wednesday to Thursday", 819676800 /* 2026-12-23 */, 819763200 /* 2026-12-24 */},
  };
  const Area month = {252, 40, 315, 67}, weekday = {224, 70, 311, 97};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CounterToFtime(c.before);
    watch_DateWeek();
    CounterToFtime(c.after);
    watch_DateWeek();
    // ftime still holds the later date, so drawing it again on black gives the clean picture; any
    // pixel left from the earlier name makes the two differ.
    EXPECT_TRUE(shows(month, [] { watch_DateWeek(); }));
    EXPECT_TRUE(shows(weekday, [] { watch_DateWeek(); }));
  }
}

TEST_F(ClockScreenTest, MonthOrWeekdayWithoutANameLeavesTheFieldAsItWas) {
  CounterToFtime(kTuesday0830);
  watch_DateWeek();
  const Area names = {224, 40, 315, 97};
  const auto before = pixels(names);
  // The compared area includes the day's digits at x 228..251, so the day has to stay the 22nd for
  // the pixels to match.
  ftime.day = 22;
  for (uint8_t month : {0, 13}) {
    ftime.month = month;
    ftime.dweek = 7;
    watch_DateWeek();
    EXPECT_EQ(pixels(names), before) << "month " << int{month};
  }
}

// ---- labels and digits ----

TEST(DigitPatch, WritesTheLowestDigitsWithLeadingZerosAndNothingElse) {
  // Digits above len are dropped, so 123 in 2 gives 23. No terminator is written: the rest of the
  // text stays, and 65535 in 5 leaves only the f.
  struct Case {
    uint16_t dig;
    uint8_t len;
    const char* result;
  } cases[] = {{7, 2, "07cdef"}, {0, 3, "000def"}, {123, 2, "23cdef"}, {65535, 5, "65535f"}, {45, 1, "5bcdef"}};
  for (const auto& c : cases) {
    char text[] = "abcdef";
    _toStrCpy(text, c.dig, c.len);
    EXPECT_STREQ(text, c.result) << c.dig << " in " << int{c.len};
  }
}

TEST_F(ClockScreenTest, ValueLabelsShowSignedTemperaturesAndTheStoredUnits) {
  TermUli = -12, maxUli = 5, minUli = -28;
  TermHome = 0, maxHome = 24, minHome = -3;
  // Pressure is stored as the amount above 700, so 45 is shown as 745 and 3 as 703.
  Pressuregl = 45, maxPressure = 62, minPressure = 3;
  Humiditygl = 100, maxHumidity = 100, minHumidity = 7;
  struct Texts {
    uint8_t page;
    std::string latest, max, min;
  } cases[] = {
      // The minus takes the space before the digits; the digits never move.
      {TERMO_ULICA, "  T =-12  ", "  Max = 05  ", "  Min =-28  "},
      {TERMO_HOME, "  T = 00  ", "  Max = 24  ", "  Min =-03  "},
      {PRESSURE, " P = 745  ", " Max = 762  ", " Min = 703  "},
      {HUMIDITY, " H = 100% ", " Max = 100% ", " Min = 007% "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.page});
    PageNumber = START_PAGE;  // the labels follow the page asked for, not PageNumber
    main_DrawValueLabels(l, c.page);
    // Both temperature pages share the strTemper buffers, so the second of them must overwrite all
    // that the first one left.
    const char* latest = c.page == PRESSURE ? l.strPressure : c.page == HUMIDITY ? l.strHumidity : l.strTemper;
    const char* max = c.page == PRESSURE ? l.strPressureMax : c.page == HUMIDITY ? l.strHumidityMax : l.strTemperMax;
    const char* min = c.page == PRESSURE ? l.strPressureMin : c.page == HUMIDITY ? l.strHumidityMin : l.strTemperMin;
    EXPECT_EQ(latest, c.latest);
    EXPECT_EQ(max, c.max);
    EXPECT_EQ(min, c.min);
    const std::string shown_latest = c.latest, shown_min = c.min;
    // The label is 10 characters, 80 pixels from 28 to 107; the outer columns belong to the frame,
    // which leaves 29..106 to compare.
    EXPECT_TRUE(
        shows({29, 210, 106, 237}, [&] { Putstring_Shadow(28, 210, shown_latest.c_str(), BLACK, GREEN, 1, 2); }));
    EXPECT_TRUE(
        shows({224, 210, 317, 237}, [&] { Putstring_Shadow(223, 210, shown_min.c_str(), BLACK, GREEN, 1, 2); }));
    EXPECT_EQ(at(28 + 40, 208), WHITE);  // framed white
  }
}

}  // namespace
