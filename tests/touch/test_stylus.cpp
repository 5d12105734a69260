// The stylus: scenario lines, the --tap option, and the person who answers
// the calibration crosses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"
#include "cli.h"
#include "scenario.h"
#include "Touch.h"
#include "tftpanel.h"

namespace sim {
// Found by the comparisons of the standard library, so beside the type.
bool operator==(const StylusEvent& a, const StylusEvent& b) {
  // The position of a release is ignored, so the expected lists can leave it out.
  return a.at == b.at && a.kind == b.kind && (a.kind == StylusEvent::Kind::Release || (a.x == b.x && a.y == b.y));
}

// Lets gtest show events in readable form when a comparison fails, instead of as raw bytes.
std::ostream& operator<<(std::ostream& o, const StylusEvent& e) {
  return o << e.at / vmcu::kMs << "ms "
           << (e.kind == StylusEvent::Kind::Press  ? "press"
               : e.kind == StylusEvent::Kind::Move ? "move"
                                                   : "release")
           << " " << e.x << "," << e.y;
}

}  // namespace sim

namespace {

using sim::Scenario;
using sim::StylusEvent;
using Kind = sim::StylusEvent::Kind;
using vmcu::kMs;
using vmcu::kSecond;
using vmcu::Time;

TEST(StylusLines, TapsHoldsPressesMovesAndReleases) {
  std::string error;
  const auto s = Scenario::parse(
      "09:00:05 tap 20 10\n"
      "09:00:09 tap 319 239 hold 2s\n"
      "09:01 press 0 0\n"
      "+200ms move 120 50\n"
      "+200ms release\n",
      "touch.scn", error);
  ASSERT_TRUE(s) << error;
  const Time t0 = (9 * 3600 + 5) * kSecond, t1 = (9 * 3600 + 9) * kSecond, t2 = (9 * 3600 + 60) * kSecond;
  // A tap becomes a press and a release 150 ms later, unless hold gives another length. A time
  // with a plus counts from the line before, so the release at the end falls 400 ms after 09:01.
  const std::vector<StylusEvent> expected = {
      {t0, Kind::Press, 20, 10},         {t0 + 150 * kMs, Kind::Release}, {t1, Kind::Press, 319, 239},
      {t1 + 2 * kSecond, Kind::Release}, {t2, Kind::Press, 0, 0},         {t2 + 200 * kMs, Kind::Move, 120, 50},
      {t2 + 400 * kMs, Kind::Release},
  };
  EXPECT_EQ(s->stylus(), expected);
}

TEST(StylusLines, APositionOffTheScreenIsRefusedWithFileAndLine) {
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"09:00 tap 320 10", "touch.scn:2: tap 320 10: x 320 is outside 0..319"},
      {"09:00 tap 20 240", "touch.scn:2: tap 20 240: y 240 is outside 0..239"},
      {"09:00 press -1 5", "touch.scn:2: press -1 5: x -1 is outside 0..319"},
      {"09:00 move 5", "touch.scn:2: move needs a screen position, e.g. move 20 10"},
      {"09:00 tap 2.5 5", "touch.scn:2: '2.5' is not a whole number of pixels for tap"},
      {"09:00 tap 20 10 hold", "touch.scn:2: tap ... hold needs a duration, e.g. tap 20 10 hold 2s"},
      {"09:00 tap 20 10 for 2s", "touch.scn:2: unexpected 'for' after tap"},
      {"09:00 release 3 4", "touch.scn:2: unexpected '3' after release"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(Scenario::parse(std::string("08:00 outdoor -5\n") + c.line + "\n", "touch.scn", error)) << c.line;
    EXPECT_EQ(error, c.error);
  }
}

TEST(TapOption, TimeAndPositionOrANamedError) {
  sim::Options o;
  std::string error;
  // The option may be given more than once, and each tap adds its press and release in the order
  // of the arguments.
  ASSERT_TRUE(
      sim::parse_options({"--stop-at", "2m", "--tap", "5s:20,10", "--tap", "1m30s:319,0", "--no-person"}, o, error))
      << error;
  const std::vector<StylusEvent> expected = {{5 * kSecond, Kind::Press, 20, 10},
                                             {5 * kSecond + 150 * kMs, Kind::Release},
                                             {90 * kSecond, Kind::Press, 319, 0},
                                             {90 * kSecond + 150 * kMs, Kind::Release}};
  EXPECT_EQ(o.taps, expected);
  EXPECT_TRUE(o.no_person);
  struct Case {
    const char* value;
    const char* error;
  } cases[] = {
      {"5s:400,10", "--tap: '5s:400,10': x 400 is outside 0..319"},
      {"5s:20,-3", "--tap: '5s:20,-3': y -3 is outside 0..239"},
      {"5s:20", "--tap: '5s:20' should be TIME:X,Y (e.g. 5s:20,10)"},
      {"5q:20,10", "--tap: malformed duration '5q': expected a unit (us, ms, s, min, h, d) after 5"},
      {"5s:a,10", "--tap: 'a' in '5s:a,10' is not a whole number of pixels"},
      {"1s:--5,10", "--tap: '--5' in '1s:--5,10' is not a whole number of pixels"},
  };
  for (const auto& c : cases) {
    // A fresh set of options for each case keeps one case from leaving anything behind for the
    // next.
    sim::Options bad;
    EXPECT_FALSE(sim::parse_options({"--tap", c.value}, bad, error)) << c.value;
    EXPECT_EQ(error, c.error);
  }
}

TEST(StylusLines, TheBoardPressesAndReleasesThePanelAtTheirTimes) {
  sim::Board board;
  std::string error;
  const auto s = Scenario::parse("00:00:01 tap 30 40 hold 500ms\n", "t", error);
  ASSERT_TRUE(s) << error;
  board.apply(*s);
  // The press is due at 1000 ms and the release at 1500 ms. The clock stops at 999, 1001 and 1501
  // ms, beside each event and never on it, so the order of things within one instant does not
  // matter.
  board.mcu().advance(999 * kMs);
  EXPECT_FALSE(board.touch_panel().pressed());
  board.mcu().advance(2 * kMs);
  EXPECT_TRUE(board.touch_panel().pressed());
  EXPECT_EQ(board.touch_panel().x(), 30);
  EXPECT_EQ(board.touch_panel().y(), 40);
  board.mcu().advance(500 * kMs);
  EXPECT_FALSE(board.touch_panel().pressed());
}

// ---- the person ----

// The crosses are the calibration's own, drawn by Drow_Touch_Point.

class PersonTest : public ::testing::Test {
 protected:
  // Static, because it supplies the initial value of the board while the fixture is still being
  // built.
  static sim::BoardConfig with_person() {
    sim::BoardConfig c;
    c.calibrating_person = true;
    return c;
  }
  // The board must stay declared before the two references below, since members are initialised in
  // that order and both refer into it.
  sim::Board board{with_person()};
  vmcu::Mcu& mcu = board.mcu();
  sim::TouchPanel& stylus = board.touch_panel();

  void SetUp() override {
    LCD_Init();
    LCD_Clear(LGRAY);
  }
  // The time from now to the next press, at most `limit`.
  Time until_pressed(Time limit) {
    // The clock moves in steps of 1 ms, so the result is only that exact. Running out of time is
    // not reported as a failure; the caller gets about the limit back and must catch it with an
    // upper bound.
    const Time start = mcu.now();
    while (!stylus.pressed() && mcu.now() - start < limit) mcu.advance(1 * kMs);
    return mcu.now() - start;
  }
  Time until_released(Time limit) {
    const Time start = mcu.now();
    while (stylus.pressed() && mcu.now() - start < limit) mcu.advance(1 * kMs);
    return mcu.now() - start;
  }
};

TEST_F(PersonTest, TapsEachCrossAMomentAfterItAppears) {
  const std::pair<int, int> crosses[] = {{20, 220}, {20, 20}, {300, 220}, {300, 20}};
  for (auto [x, y] : crosses) {
    // Wipes the previous cross, so that only the new one is on the screen to be answered.
    LCD_Clear(LGRAY);
    Drow_Touch_Point(x, y);
    const Time waited = until_pressed(2 * kSecond);
    EXPECT_GE(waited, 600 * kMs);
    EXPECT_LE(waited, 700 * kMs);
    EXPECT_EQ(stylus.x(), x);
    EXPECT_EQ(stylus.y(), y);
    const Time held = until_released(1 * kSecond);
    // The tap lasts 150 ms; the margin of 1 ms on each side covers the step of the waiting loops.
    EXPECT_GE(held, 149 * kMs);
    EXPECT_LE(held, 151 * kMs);
  }
  // Four crosses and four taps: none was tapped twice while it was on the screen.
  EXPECT_EQ(board.person()->taps(), 4u);
}

TEST_F(PersonTest, TapsACrossThatStaysAgainAndWhatTheySeeOneColumnOff) {
  Drow_Touch_Point(21, 220);  // one column right of its place
  until_pressed(2 * kSecond);
  // The tap lands on the cross as drawn, at 21, and not on the calibration place at 20.
  EXPECT_EQ(stylus.x(), 21);
  until_released(1 * kSecond);
  // Measured from the release of the first tap. A wait that ran into its 5 s limit would fail the
  // upper bound below.
  const Time again = until_pressed(5 * kSecond);
  EXPECT_GE(again, 2 * kSecond);
  EXPECT_LE(again, 2100 * kMs);
}

TEST_F(PersonTest, NoCrossNoTap) {
  // Each wait of 3 s is far longer than the 700 ms within which a real cross is answered, so
  // silence here means that nothing was recognised.
  mcu.advance(3 * kSecond);  // plain grey
  LCD_Clear(BLACK);
  mcu.advance(3 * kSecond);
  LCD_Clear(LGRAY);
  Drow_Touch_Point(160, 120);           // not a calibration place
  LCD_DrawLine(0, 20, 319, 20, BLACK);  // a line through two places is no cross
  mcu.advance(3 * kSecond);
  EXPECT_EQ(board.person()->taps(), 0u);
}

}  // namespace
