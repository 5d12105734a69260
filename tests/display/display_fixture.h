// A board with the TFT panel, the display started as the station starts it,
// and helpers that read back what reached the glass and the bus.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "board.h"
#include "tftpanel.h"

namespace display_test {

using Point = std::pair<int, int>;  // screen x, y
using Points = std::set<Point>;
using Cycle = sim::TftPanel::Cycle;

inline sim::BoardConfig with_panel(uint16_t id) {
  sim::BoardConfig config;
  config.panel_id = id;
  return config;
}

class DisplayTest : public ::testing::Test {
 protected:
  explicit DisplayTest(uint16_t id = ILI9325) : board(with_panel(id)) {}

  void SetUp() override {
    LCD_Init();
    LCD_Clear(BLACK);
    panel.clear_counts();
    panel.set_logging(true);
    panel.clear_log();
  }
  // No display call may touch a peripheral whose clock is off, nor fight the panel on the bus.
  void TearDown() override {
    for (const auto& [what, fault] : board.mcu().faults()) ADD_FAILURE() << what << " (" << fault.count << "x)";
  }

  // Every screen position showing `color`.
  Points pixels_of(uint16_t color) const {
    Points found;
    for (int y = 0; y < sim::TftPanel::kScreenH; ++y)
      for (int x = 0; x < sim::TftPanel::kScreenW; ++x)
        if (panel.screen(static_cast<unsigned>(x), static_cast<unsigned>(y)) == color) found.insert({x, y});
    return found;
  }
  uint16_t at(int x, int y) const { return panel.screen(static_cast<unsigned>(x), static_cast<unsigned>(y)); }

  // Register writes (index, value) in the log, GRAM data left out.
  std::vector<std::pair<uint16_t, uint16_t>> register_writes() const {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (const auto& c : panel.log())
      if (c.kind == Cycle::Write && c.index != R34) out.emplace_back(c.index, c.value);
    return out;
  }
  size_t pixel_writes() const {
    return static_cast<size_t>(std::count_if(panel.log().begin(), panel.log().end(),
                                             [](const auto& c) { return c.kind == Cycle::Write && c.index == R34; }));
  }
  uint64_t cycles() const { return panel.index_cycles() + panel.data_cycles() + panel.read_cycles(); }

  sim::Board board;
  sim::TftPanel& panel = board.panel();
};

// The full-screen window, as every windowed operation leaves it.
inline const std::vector<std::pair<uint16_t, uint16_t>> kFullScreenWindow = {{R80, 0},   {R81, 239}, {R82, 0},
                                                                             {R83, 319}, {R32, 0},   {R33, 0}};

inline Points rect(int x0, int y0, int x1, int y1) {  // both corners included
  Points p;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) p.insert({x, y});
  return p;
}

}  // namespace display_test
