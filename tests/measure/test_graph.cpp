// The graph pages as they reach the glass: grid, labels and columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "board.h"
#include "main.h"
#include "main_measure.h"
#include "tftpanel.h"

namespace {

using Points = std::set<std::pair<int, int>>;

// Each test draws through the firmware's own LCD and main functions onto a simulated board, then
// reads the pixels back from the panel. The usual order is show() for the grid and page state,
// samples into a mass array with their count in nomData5Min, redraw() for the columns, and a look
// through at(), pixels_of() or red_columns_at(). Samples, count and page number are globals shared
// with the firmware; what the main task keeps as locals lives in l.
class GraphTest : public ::testing::Test {
 protected:
  // The body runs once the members are built, so the board already exists when LCD_Init starts to
  // drive it.
  GraphTest() {
    LCD_Init();
    LCD_Clear(BLACK);
    main_InitLabels(l);
  }
  // Faults recorded by the simulated chip fail a test even if its pixels were right.
  void TearDown() override {
    for (const auto& [what, f] : board.mcu().faults()) ADD_FAILURE() << what << " (" << f.count << "x)";
  }
  // A page switch as the touch task makes it.
  void show(uint8_t page) {
    LCD_DrawFillRect(0, 32, 321, 209, BLACK);
    SetkaDrow(1, page);
    PageNumber = page;
    // Zero makes the next main_GraphStep draw at once. Until then the page has its grid but no
    // columns.
    cntTimeWatcPage = 0;
  }
  void redraw() {
    // A drawing pass leaves 300 here, so without this reset a second redraw() would only count
    // down.
    cntTimeWatcPage = 0;
    main_GraphStep(l);
  }
  uint16_t at(int x, int y) const { return panel.screen(static_cast<unsigned>(x), static_cast<unsigned>(y)); }
  Points pixels_of(uint16_t color) const {
    Points found;
    for (int y = 0; y < sim::TftPanel::kScreenH; ++y)
      for (int x = 0; x < sim::TftPanel::kScreenW; ++x)
        if (at(x, y) == color) found.insert({x, y});
    return found;
  }
  // Pick a row between grid lines, such as 45 or 150: on a grid row the bars are crossed by
  // LWHITE.
  std::set<int> red_columns_at(int y) const {
    std::set<int> xs;
    for (int x = 0; x < sim::TftPanel::kScreenW; ++x)
      if (at(x, y) == RED) xs.insert(x);
    return xs;
  }
  // Sets the count as well as the samples. The count is shared by all four histories, and entries
  // from n on keep their old values.
  static void fill(uint8_t* mass, uint16_t n, uint8_t v) {
    for (uint16_t g = 0; g < n; ++g) mass[g] = v;
    nomData5Min = n;
  }

  sim::Board board;
  // Points into board, so it must be declared after it.
  sim::TftPanel& panel = board.panel();
  MainTaskLocals l = {};
};

bool is_grid_row(int y) { return y >= 40 && y <= 200 && y % 20 == 0; }

std::set<int> range(int from, int to) {
  std::set<int> s;
  for (int i = from; i <= to; ++i) s.insert(i);
  return s;
}

// Samples start at x 41, one pixel each, and step over a grid column instead of covering it. Ten
// samples therefore end at x 50, while twenty end at x 61.
TEST_F(GraphTest, ColumnsFollowTheSamplesAndSkipTheGridColumns) {
  show(PRESSURE);
  fill(massPressure, 10, 50);  // 750 mmHg: a bar from y 121 to 199
  redraw();
  EXPECT_EQ(red_columns_at(150), range(41, 50));

  fill(massPressure, 20, 50);
  redraw();
  // Samples 0 to 18 fill x 41 to 59; sample 19 would fall on the grid column at 60 and goes to 61.
  std::set<int> expected = range(41, 59);
  expected.insert(61);
  EXPECT_EQ(red_columns_at(150), expected);
  EXPECT_EQ(at(60, 150), LWHITE) << "the grid column stays";
}

// Sample g stands at x = 41 + g + g / 19 in whole division, one extra step per grid column passed.
// For the newest of 263, g = 262 gives 41 + 262 + 13 = 316.
TEST_F(GraphTest, AFullHistoryPutsTheNewestAt316AndEachSampleMovesTheColumnsLeft) {
  show(PRESSURE);
  fill(massPressure, 263, 50);
  massPressure[19] = 90;   // x 61, the first column of the second cell
  massPressure[262] = 90;  // the newest
  redraw();
  // Row 45 is reached by the bars of 90 but not by those of 50, which start at y 121, so just the
  // two marked samples show.
  EXPECT_EQ(red_columns_at(45), (std::set<int>{61, 316}));

  // The append shifts the full history by one: the marks move from index 19 to 18 (x 59) and from
  // 262 to 261 (x 315).
  main_AppendPressure(50);
  main_AdvanceHistory();
  redraw();
  EXPECT_EQ(red_columns_at(45), (std::set<int>{59, 315})) << "x 60 is skipped on the way left";
  EXPECT_EQ(at(316, 150), RED) << "the newest, 750 mmHg";
  EXPECT_EQ(at(317, 150), BLACK);
}

// Column 41 of the outdoor page for one value, row by row.
TEST_F(GraphTest, OutdoorColumnsRiseAboveAndHangBelowTheZeroLine) {
  struct Case {
    int8_t v;
    int red_from, red_to;  // rows left red (crossing grid rows excepted); from > to: none
  } cases[] = {
      {40, 42, 118}, {-40, 122, 198}, {20, 81, 118}, {0, 1, 0},  {-20, 122, 159},
      {2, 117, 118}, {-2, 122, 123},  {1, 1, 0},     {-1, 1, 0}, {40, 42, 118},
  };
  show(TERMO_ULICA);
  nomData5Min = 1;
  // The order matters: 40 then -40 flips the bar to the other side of the zero line, and the small
  // values after 20 and -20 would reveal leftovers of a longer bar.
  for (const auto& c : cases) {  // one after another: each redraw must wipe the bar before
    massTermoUli[0] = c.v;
    redraw();
    for (int y = 40; y <= 200; ++y) {
      uint16_t expected = BLACK;
      if (y >= c.red_from && y <= c.red_to) expected = RED;
      if (is_grid_row(y) || (y >= 119 && y <= 121)) expected = LWHITE;  // grid and zero line restored or untouched
      ASSERT_EQ(at(41, y), expected) << "value " << int(c.v) << ", y " << y;
    }
  }
}

TEST_F(GraphTest, AValueAtOrBelowTheLowestLabelShowsNoBar) {
  struct Case {
    uint8_t page;
    void (*set)(int v);
    int high, low;
  } cases[] = {
      {TERMO_HOME, [](int v) { massTermoHome[0] = static_cast<int8_t>(v); }, 40, 5},
      {TERMO_HOME, [](int v) { massTermoHome[0] = static_cast<int8_t>(v); }, 40, -12},  // an unheated house
      {PRESSURE, [](int v) { massPressure[0] = static_cast<uint8_t>(v); }, 90, 10},
      {PRESSURE, [](int v) { massPressure[0] = static_cast<uint8_t>(v); }, 90, 0},
      {HUMIDITY, [](int v) { massHumidity[0] = static_cast<uint8_t>(v); }, 100, 20},
      {HUMIDITY, [](int v) { massHumidity[0] = static_cast<uint8_t>(v); }, 100, 0},
  };
  for (const auto& c : cases) {
    show(c.page);
    nomData5Min = 1;
    c.set(c.high);
    redraw();
    // The high bar must be there first, or its absence after the low value would prove nothing.
    ASSERT_EQ(at(41, 110), RED);
    c.set(c.low);
    redraw();
    // Scans the full screen height, not just the plot, so a bar running down past the bottom grid
    // line is caught too.
    for (int y = 0; y < sim::TftPanel::kScreenH; ++y)
      ASSERT_NE(at(41, y), RED) << "page " << int(c.page) << ", value " << c.low << ", y " << y;
    EXPECT_EQ(at(41, 200), LWHITE) << "the bottom grid line is restored";
    EXPECT_EQ(at(41, 215), GREEN) << "the value label the black line crossed is drawn again";
  }
}

// The pixels SetkaDrow leaves in LWHITE on a black screen.
Points lines(std::initializer_list<int> rows, bool columns) {
  Points p;
  for (int y : rows)
    for (int x = 40; x <= 319; ++x) p.insert({x, y});
  if (columns) {
    // Columns run 40, 60, ... 300 and then 319: the last step is 19 because 320 is already off the
    // screen.
    for (int x = 40; x <= 319; x += (x == 300 ? 19 : 20))
      for (int y = 40; y <= 200; ++y) p.insert({x, y});
  }
  return p;
}

TEST_F(GraphTest, SetkaDrowDrawsWhatEachPositionAsksFor) {
  const std::initializer_list<int> grid = {40, 60, 80, 100, 120, 140, 160, 180, 200};
  // The nine grid rows plus the page's extra rows. The extras are passed with columns off, since
  // the first call has already added the columns if they are wanted.
  auto with = [&](std::initializer_list<int> extra, bool columns) {
    Points p = lines(grid, columns);
    for (const auto& q : lines(extra, false)) p.insert(q);
    return p;
  };
  struct Case {
    uint8_t position, page;
    Points lwhite;
    bool labels;
  } cases[] = {
      {1, TERMO_ULICA, with({119, 121}, true), true},
      {1, TERMO_HOME, with({198, 199}, true), true},
      {1, PRESSURE, with({99, 101}, true), true},
      {1, HUMIDITY, with({119, 121}, true), true},
      {1, TIME_BIG, {}, false},
      {1, START_PAGE, {}, false},
      {2, PRESSURE, with({99, 101}, false), false},
      {2, HUMIDITY, with({119, 121}, false), false},
      {2, TERMO_ULICA, with({}, false), false},
      {2, TIME_BIG, with({}, false), false},
      {3, HUMIDITY, lines({119, 121}, false), false},
      {3, PRESSURE, lines({99, 101}, false), false},
      {3, TERMO_HOME, {}, false},
  };
  for (const auto& c : cases) {
    // Each case starts from black, so the comparison sees the pixels of this one call and none
    // from the case before.
    LCD_Clear(BLACK);
    SetkaDrow(c.position, c.page);
    EXPECT_EQ(pixels_of(LWHITE), c.lwhite) << "position " << int(c.position) << ", page " << int(c.page);
    EXPECT_EQ(!pixels_of(WHITE).empty(), c.labels) << "position " << int(c.position) << ", page " << int(c.page);
  }
}

TEST_F(GraphTest, AxisLabelsSitOnTheirGridLinesWithDegreeCirclesOnTheTemperaturePages) {
  // The twelve points of LCD_DrawCircle(30, y + 3, 2) for the label at y.
  auto circle = [](int y) {
    const int cy = y + 3;
    return Points{{30, cy + 2}, {30, cy - 2}, {32, cy},     {28, cy},     {31, cy + 2}, {29, cy + 2},
                  {31, cy - 2}, {29, cy - 2}, {32, cy + 1}, {28, cy + 1}, {32, cy - 1}, {28, cy - 1}};
  };
  struct Case {
    uint8_t page;
    bool degrees;
  } cases[] = {{TERMO_ULICA, true}, {TERMO_HOME, true}, {PRESSURE, false}, {HUMIDITY, false}};
  for (const auto& c : cases) {
    show(c.page);
    const Points white = pixels_of(WHITE);
    for (int i = 0; i < 9; ++i) {
      // A label is 14 rows high and starts 7 above its grid line: the first covers y 33 to 46
      // around the line at 40.
      const int y = 33 + 20 * i;
      bool ink = false;
      for (const auto& [px, py] : white)
        if (py >= y && py < y + 14 && px < 40) ink = true;
      EXPECT_TRUE(ink) << "page " << int(c.page) << ": label " << i << " at y " << y;
      const Points ring = circle(y);
      // All twelve points are required, because the strokes of a digit may cover a few of them on
      // a page without degree signs.
      const bool whole_ring = std::all_of(ring.begin(), ring.end(), [&](const auto& p) { return white.count(p) == 1; });
      EXPECT_EQ(whole_ring, c.degrees) << "page " << int(c.page) << ": degree circle of the label at y " << y;
    }
    for (const auto& [px, py] : white) ASSERT_GE(px, 4) << "labels start at x 4";
  }
  // The outdoor "0" stands at x 20, under the units of the other labels.
  show(TERMO_ULICA);
  for (int y = 113; y < 127; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_NE(at(x, y), WHITE) << x << "," << y;
}

// A drawing pass reloads the counter with 300, the next 300 passes only count it down, and the one
// after draws again. Panel data cycles show whether a pass drew.
TEST_F(GraphTest, TheRedrawComesEvery301PassesAndOnlyOnGraphPages) {
  show(HUMIDITY);
  fill(massHumidity, 5, 45);
  cntTimeWatcPage = 0;
  panel.clear_counts();
  main_GraphStep(l);
  EXPECT_GT(panel.data_cycles(), 0u);
  EXPECT_EQ(cntTimeWatcPage, 300);
  panel.clear_counts();
  for (int pass = 0; pass < 300; ++pass) main_GraphStep(l);
  EXPECT_EQ(panel.data_cycles(), 0u);
  main_GraphStep(l);
  EXPECT_GT(panel.data_cycles(), 0u);

  // Off the graph pages the counter is still reloaded at zero, but nothing is sent to the panel.
  for (uint8_t page : {START_PAGE, TIME_BIG}) {
    PageNumber = page;
    cntTimeWatcPage = 0;
    panel.clear_counts();
    main_GraphStep(l);
    EXPECT_EQ(panel.data_cycles(), 0u) << "page " << int(page);
    EXPECT_EQ(cntTimeWatcPage, 300);
  }
}

}  // namespace
