// A calibration chosen on the settings menu is kept: the next start of the
// station on the same state file loads the new record and shows no cross.
//
// The two lives run in two processes, as two runs of the program do (the
// firmware starts once per process): a child process lives the first one and
// saves the board's state file, this process starts the board from it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "FreeRTOS.h"
#include "Touch.h"
#include "board.h"
#include "board_state.h"
#include "calibration/stylus.h"
#include "host_startup.h"
#include "main.h"
#include "task.h"
#include "tftpanel.h"

namespace {

using vmcu::kMs;
using vmcu::kSecond;

std::string record_text(sim::Board& board, unsigned page, size_t n) {
  const auto& bytes = board.dataflash().page(page);
  std::string s(reinterpret_cast<const char*>(bytes.data()), n);
  return s.substr(0, s.find('\0'));
}

std::string record(sim::Board& board) {
  std::string r;
  for (unsigned p = 1; p <= 6; ++p) r += record_text(board, p, p == 3 || p == 4 ? 13 : 4) + " ";
  return r;
}

void tap(sim::Board& board, int x, int y) {
  board.touch_panel().press(x, y);
  board.run_for(150 * kMs);
  board.touch_panel().release();
  board.run_for(1500 * kMs);
}

// The first life: the first start calibrates on the crosses, then the user
// opens the settings on the big-clock page and recalibrates from the menu,
// tapping each cross a little off its centre, so the new record differs.
// Returns what went wrong, or nothing.
std::string first_life(const std::string& state) {
  sim::Board board;
  vmcu::power_on_firmware(board.mcu());
  calib_test::CrossTapper at_start(board);
  if (!at_start.run_until([] { return xMainTaskHandle != nullptr; }, 30 * kSecond)) return "no first-start calibration";
  const std::string first = record(board);
  board.run_for(4 * kSecond);
  tap(board, 290, 16);
  tap(board, 110, 140);
  if (PageSetting != SET_KALIBR_PAGE) return "the menu's calibration did not start";
  calib_test::CrossTapper again(board, [](size_t, int cross) {
    return std::pair<int, int>{calib_test::kCrossPlaces[cross].x + 3, calib_test::kCrossPlaces[cross].y - 2};
  });
  if (!again.run_until([] { return PageSetting == SET_NONE && xMainTaskHandle != nullptr; },
                       board.now() + 60 * kSecond))
    return "the menu's calibration did not end";
  if (again.taps.size() != 4) return "the menu's calibration took " + std::to_string(again.taps.size()) + " taps";
  board.run_for(5 * kSecond);
  if (PageNumber != TIME_BIG || !xMainTaskHandle || uxTaskPriorityGet(xMainTaskHandle) != 1)
    return "the main task is not back on the big-clock page at priority 1";
  if (record(board) == first) return "the record was not rewritten: " + first;
  std::string error;
  if (!sim::save_board_state(board, state, error)) return error;
  return {};
}

TEST(MenuCalibration, TheNextStartLoadsTheNewRecordAndShowsNoCross) {
  const std::string state = std::string(ORVALIS_STATE_DIR) + "/menu_calibration.state";
  std::remove(state.c_str());
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string error = first_life(state);
    if (!error.empty()) std::fprintf(stderr, "first life: %s\n", error.c_str());
    std::fflush(nullptr);
    std::_Exit(error.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first life failed (see above)";

  sim::Board board;
  std::string error;
  ASSERT_TRUE(sim::load_board_state(board, state, error)) << error;
  const std::string stored = record(board);
  vmcu::power_on_firmware(board.mcu());
  while (xMainTaskHandle == nullptr && board.now() < 10 * kSecond) {
    board.run_for(10 * kMs);
    ASSERT_EQ(calib_test::shown_cross(board), -1) << "a cross at " << board.now() / kMs << " ms";
    ASSERT_NE(board.panel().screen(160, 200), LGRAY) << "the calibration screen at " << board.now() / kMs << " ms";
  }
  ASSERT_NE(xMainTaskHandle, nullptr);
  char loaded[64];
  std::snprintf(loaded, sizeof loaded, "%u %u %.10f %.10f %d %d ", Pen_Point.X, Pen_Point.Y,
                static_cast<double>(Pen_Point.xfac), static_cast<double>(Pen_Point.yfac), Pen_Point.xoff,
                Pen_Point.yoff);
  EXPECT_EQ(loaded, stored) << "the factors are the new record's";

  // And they are sound: a tap on the indoor button selects its page.
  board.run_for(4 * kSecond);
  board.touch_panel().press(117, 16);
  board.run_for(150 * kMs);
  board.touch_panel().release();
  board.run_for(500 * kMs);
  EXPECT_EQ(PageNumber, TERMO_HOME);
}

}  // namespace
