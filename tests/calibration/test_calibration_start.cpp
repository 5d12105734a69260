// The calibration through the whole program: a fresh board's first start
// shows the crosses, the person taps them, the record lands in the
// dataflash and touches convert to where they were made; a start with a
// record shows no cross; a refused set of taps starts again at cross 1; a
// dataflash that never gets ready leaves the calibration in RAM, with a note.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "Touch.h"
#include "board.h"
#include "host_startup.h"
#include "main.h"
#include "memstore.h"
#include "stm32_GPIO.h"
#include "stylus.h"
#include "task.h"
#include "tftpanel.h"
#include "stuck_dataflash.h"

namespace {

using calib_test::CrossTapper;
using vmcu::kMs;
using vmcu::kSecond;

bool main_running() { return xMainTaskHandle != nullptr; }

// A task at the touch task's priority that converts one touch per press, as
// the touch task will: it waits for the pen, converts, waits for the lift.
std::vector<std::pair<uint16_t, uint16_t>> g_converted;
unsigned g_probe_points = 0;
void vProbeTask(void*) {
  for (unsigned i = 0; i < g_probe_points; ++i) {
    while (TP_INT_IN != 0) vTaskDelay(1);
    Convert_Pos();
    g_converted.emplace_back(Pen_Point.X0, Pen_Point.Y0);
    while (TP_INT_IN == 0) vTaskDelay(1);
  }
  vTaskDelete(nullptr);
}

struct Point {
  int x, y;
};
// The four crosses and the centres of the four top buttons.
constexpr Point kProbePoints[] = {{20, 220}, {20, 20},  {300, 220}, {300, 20},
                                  {30, 17},  {119, 17}, {205, 17},  {291, 17}};

// Presses at each point in turn and returns what the probe task converted.
// The probe starts once the main task waits for its next pass, past its
// thermometer warm-up: a task that wakes every tick would stretch the
// one-wire slots, which do not guard themselves against pre-emption.
std::vector<std::pair<uint16_t, uint16_t>> convert_taps(sim::Board& board) {
  board.run_for(3 * kSecond);
  while (eTaskGetState(xMainTaskHandle) != eBlocked) board.run_for(kMs);
  g_converted.clear();
  g_probe_points = std::size(kProbePoints);
  xTaskCreate(vProbeTask, "Probe", 256, nullptr, 1, nullptr);
  board.run_for(50 * kMs);
  for (const auto& p : kProbePoints) {
    board.touch_panel().press(p.x, p.y);
    board.run_for(60 * kMs);
    board.touch_panel().release();
    board.run_for(60 * kMs);
  }
  return g_converted;
}

std::string page_text(sim::Board& board, unsigned page, size_t n) {
  return std::string(reinterpret_cast<const char*>(board.dataflash().page(page).data()), n);
}

// A calibration record in the dataflash, a field a page: the marker without
// its terminator, the numbers with theirs.
void store_record(sim::Board& board, const std::array<const char*, 7>& fields) {
  for (unsigned p = 0; p < fields.size(); ++p) {
    sim::Dataflash::Page page;
    page.fill(0xFF);
    std::memcpy(page.data(), fields[p], std::strlen(fields[p]) + (p == 0 ? 0 : 1));
    board.dataflash().set_page(p, page);
  }
}

void expect_no_faults(sim::Board& board) {
  for (const auto& [what, f] : board.mcu().faults())
    ADD_FAILURE() << what << ", first at " << f.first << " ns, " << f.count << " times";
}

struct PanelCase {
  const char* name;
  sim::PanelAxis x, y;
};

void PrintTo(const PanelCase& c, std::ostream* os) { *os << c.name; }

class FirstStart : public ::testing::TestWithParam<PanelCase> {};

TEST_P(FirstStart, CalibratesStoresAndConvertsTapsToWhereTheyWereMade) {
  sim::BoardConfig config;
  config.touch_panel.x = GetParam().x;
  config.touch_panel.y = GetParam().y;
  sim::Board board(config);
  vmcu::power_on_firmware(board.mcu());
  CrossTapper person(board);
  ASSERT_TRUE(person.run_until(main_running, 30 * kSecond));
  ASSERT_EQ(person.taps.size(), 4u) << "a fresh board shows the crosses in turn, each tapped once";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(person.taps[static_cast<size_t>(i)].cross, i);

  // The record as the calibration left it.
  EXPECT_EQ(page_text(board, 0, 9), "Calibr=OK");
  const Pen_Holder calibrated = Pen_Point;
  Pen_Point = {};
  ASSERT_EQ(read_writeAT45xx(0), 1);
  EXPECT_EQ(Pen_Point.xfac, calibrated.xfac);
  EXPECT_EQ(Pen_Point.yfac, calibrated.yfac);
  EXPECT_EQ(Pen_Point.xoff, calibrated.xoff);
  EXPECT_EQ(Pen_Point.yoff, calibrated.yoff);

  const auto converted = convert_taps(board);
  ASSERT_EQ(converted.size(), std::size(kProbePoints));
  for (size_t i = 0; i < converted.size(); ++i) {
    EXPECT_NEAR(converted[i].first, kProbePoints[i].x, 2) << GetParam().name << " point " << i;
    EXPECT_NEAR(converted[i].second, kProbePoints[i].y, 2) << GetParam().name << " point " << i;
  }
  expect_no_faults(board);
}

INSTANTIATE_TEST_SUITE_P(Panels, FirstStart,
                         ::testing::Values(PanelCase{"default", {200.0, 11.6}, {280.0, 14.7}},
                                           PanelCase{"other gains", {600.0, 9.0}, {500.0, 13.5}},
                                           PanelCase{"inverted x", {3900.0, -11.6}, {280.0, 14.7}},
                                           // About 600 and 460 counts around mid-scale: offsets of
                                           // about -920 and -960, just within the record's fields.
                                           PanelCase{"small", {1744.0, 1.9}, {1820.0, 1.9}}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (c == ' ') c = '_';
                           return n;
                         });

// The left edge tapped 6 % short (cross 2 tapped 12 pixels low): after the
// fourth tap cross 1 is shown again, and only the second round succeeds.
TEST(Calibration, ARefusedRectangleStartsAgainAtCross1) {
  sim::Board board;
  vmcu::power_on_firmware(board.mcu());
  CrossTapper person(board, [](size_t tap, int cross) {
    return std::pair<int, int>{calib_test::kCrossPlaces[cross].x,
                               calib_test::kCrossPlaces[cross].y + (tap == 1 ? 12 : 0)};
  });
  ASSERT_TRUE(person.run_until(main_running, 40 * kSecond));
  ASSERT_EQ(person.taps.size(), 8u);
  const int expected[] = {0, 1, 2, 3, 0, 1, 2, 3};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(person.taps[i].cross, expected[i]) << "tap " << i;
  EXPECT_EQ(page_text(board, 0, 9), "Calibr=OK");
  expect_no_faults(board);
}

// A panel whose readings span about 440 counts around mid-scale: its offsets
// (about -1300 and -1040) do not fit the record's fields, which would give
// them back cut, and every touch would land far off the screen after the
// next start. The calibration is refused each time as a rectangle that does
// not fit is: the crosses start again at the first, nothing is stored.
TEST(Calibration, ACalibrationTheRecordCannotHoldStartsAgainAtCross1) {
  sim::BoardConfig config;
  config.touch_panel.x = {1830.0, 1.4};
  config.touch_panel.y = {1830.0, 1.85};
  sim::Board board(config);
  vmcu::power_on_firmware(board.mcu());
  CrossTapper person(board);
  EXPECT_FALSE(person.run_until([] { return main_running() || Pen_Point.xfac != 0.0f; }, 30 * kSecond));
  ASSERT_GE(person.taps.size(), 8u);
  for (size_t i = 0; i < person.taps.size(); ++i)
    EXPECT_EQ(person.taps[i].cross, static_cast<int>(i % 4)) << "tap " << i;
  for (unsigned p = 0; p < 7; ++p) EXPECT_TRUE(board.dataflash().erased(p)) << p;
  expect_no_faults(board);
}

// A stored record is loaded: no cross, the factors as stored.
TEST(Calibration, AStartWithARecordShowsNoCross) {
  sim::Board board;
  store_record(board, {"Calibr=OK", "2000", "1900", "0.0862068981", "0.0680272132", "-17", "-19"});
  vmcu::power_on_firmware(board.mcu());
  while (!main_running() && board.now() < 10 * kSecond) {
    board.run_for(10 * kMs);
    ASSERT_EQ(calib_test::shown_cross(board), -1) << "at " << board.now() / kMs << " ms";
    ASSERT_NE(board.panel().screen(160, 200), LGRAY) << "the calibration screen at " << board.now() / kMs << " ms";
  }
  ASSERT_TRUE(main_running());
  EXPECT_EQ(Pen_Point.X, 2000);
  EXPECT_EQ(Pen_Point.Y, 1900);
  EXPECT_EQ(Pen_Point.xfac, 0.0862068981f);
  EXPECT_EQ(Pen_Point.yfac, 0.0680272132f);
  EXPECT_EQ(Pen_Point.xoff, -17);
  EXPECT_EQ(Pen_Point.yoff, -19);
  expect_no_faults(board);
}

// A record whose factor reads as 0, or whose conversion of a touch would
// pass what an unsigned integer holds, is no record: the start calibrates.
struct UnusableRecord {
  const char* name;
  const char* xfac;
  friend void PrintTo(const UnusableRecord& r, std::ostream* os) { *os << r.name; }
};

class UnusableRecordAtStart : public ::testing::TestWithParam<UnusableRecord> {};

TEST_P(UnusableRecordAtStart, IsCalibratedAnew) {
  sim::Board board;
  store_record(board, {"Calibr=OK", "2000", "1900", GetParam().xfac, "0.0680272132", "-17", "-19"});
  vmcu::power_on_firmware(board.mcu());
  CrossTapper person(board);
  ASSERT_TRUE(person.run_until(main_running, 30 * kSecond));
  EXPECT_EQ(person.taps.size(), 4u);
  EXPECT_NE(Pen_Point.xfac, 0.0f);
  EXPECT_LT(Pen_Point.xfac, 1.0f);
  EXPECT_NE(page_text(board, 3, 13), (std::string(GetParam().xfac) + std::string(13, '\0')).substr(0, 13));
  expect_no_faults(board);
}

INSTANTIATE_TEST_SUITE_P(Calibration, UnusableRecordAtStart,
                         ::testing::Values(UnusableRecord{"zero_factor", "0.0000000000"},
                                           UnusableRecord{"conversion_past_2_to_32", "9999999999999"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The dataflash's data line stuck low: it never reports ready. The start
// goes on after a bounded wait, says so, calibrates, and keeps the result in
// RAM; nothing is written.
using calib_test::StuckLow;

// Absent (nothing drives the data line) or with its data line stuck low.
class SilentDataflash : public ::testing::TestWithParam<bool> {};

TEST_P(SilentDataflash, LeavesTheCalibrationInRam) {
  sim::Board board;
  std::unique_ptr<StuckLow> stuck;
  if (GetParam()) {
    board.dataflash().set_absent(true);
  } else {
    stuck = std::make_unique<StuckLow>(board.mcu());
  }
  vmcu::power_on_firmware(board.mcu());
  // The note, white on black, where the calibration screen will come.
  bool note_seen = false;
  while (calib_test::shown_cross(board) < 0 && board.now() < 10 * kSecond) {
    board.run_for(20 * kMs);
    unsigned white = 0;
    for (unsigned x = 60; x < 260; ++x)
      for (unsigned y = 92; y < 150; ++y) white += board.panel().screen(x, y) == WHITE;
    note_seen = note_seen || white > 500;
  }
  EXPECT_TRUE(note_seen);
  // The note stays 3 s; the start then goes on to the calibration.
  EXPECT_LT(board.now(), 8 * kSecond) << "the start went on";
  CrossTapper person(board);
  ASSERT_TRUE(person.run_until(main_running, 30 * kSecond));
  EXPECT_EQ(at45Present, 0);
  EXPECT_NE(Pen_Point.xfac, 0.0f);
  for (unsigned p = 0; p < 7; ++p) EXPECT_TRUE(board.dataflash().erased(p)) << p;
}

INSTANTIATE_TEST_SUITE_P(Dataflash, SilentDataflash, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "absent" : "stuck_low"; });

}  // namespace
