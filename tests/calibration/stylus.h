// A person at the station, for the whole-program tests: they look at the
// screen, and when a calibration cross is shown they tap it a moment later
// (where `aim` says, the cross itself by default), lifting the stylus after
// a short press.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "Touch.h"
#include "board.h"
#include "tftpanel.h"

namespace calib_test {

// Where the calibration shows its crosses, in the order it shows them: lower
// left, upper left, lower right, upper right.
struct CrossPlace {
  int x, y;
};
inline constexpr CrossPlace kCrossPlaces[4] = {{20, 220}, {20, 20}, {300, 220}, {300, 20}};

// The cross shown, 0..3, or -1 when the screen shows none: its arms in
// black on the calibration grey.
inline int shown_cross(sim::Board& board) {
  const sim::TftPanel& p = board.panel();
  int found = -1;
  for (int i = 0; i < 4; ++i) {
    const unsigned x = kCrossPlaces[i].x, y = kCrossPlaces[i].y;
    if (p.screen(x + 10, y) == BLACK && p.screen(x, y + 10) == BLACK && p.screen(x - 10, y) == BLACK &&
        p.screen(x + 10, y + 10) == LGRAY) {
      if (found >= 0) return -1;
      found = i;
    }
  }
  return found;
}

struct Tap {
  int cross;  // the cross that was shown
  int x, y;   // where it was tapped
};

class CrossTapper {
 public:
  using Aim = std::function<std::pair<int, int>(size_t tap, int cross)>;
  explicit CrossTapper(sim::Board& board, Aim aim = {}) : board_(board), aim_(std::move(aim)) {}

  std::vector<Tap> taps;

  // Runs the firmware until `done` holds, tapping every cross that appears.
  bool run_until(const std::function<bool()>& done, vmcu::Time limit) {
    vmcu::Time seen_since = 0;
    int seen = -1;
    while (!done()) {
      if (board_.now() > limit) return false;
      board_.run_for(10 * vmcu::kMs);
      const int c = shown_cross(board_);
      if (c != seen) {
        seen = c;
        seen_since = board_.now();
      }
      if (c < 0 || board_.now() - seen_since < 300 * vmcu::kMs) continue;
      auto [x, y] = aim_ ? aim_(taps.size(), c) : std::pair<int, int>{kCrossPlaces[c].x, kCrossPlaces[c].y};
      board_.touch_panel().press(x, y);
      board_.run_for(100 * vmcu::kMs);
      board_.touch_panel().release();
      taps.push_back({c, x, y});
      seen = -2;  // look again: the same cross may be drawn anew
    }
    return true;
  }

 private:
  sim::Board& board_;
  Aim aim_;
};

}  // namespace calib_test
