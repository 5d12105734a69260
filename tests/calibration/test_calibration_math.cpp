// The calibration's checks on four accepted taps: the plausible rectangle
// and the factors, without the panel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "Touch.h"
#include "memstore.h"

namespace {

struct Taps {
  uint16_t raw[4][2];  // crosses 1..4: lower left, upper left, lower right, upper right
};

// A linear panel: raw = gain * screen + offset on each axis, or swapped axes.
struct PanelMap {
  const char* name;
  double gx, ox, gy, oy;
  bool swapped;
  uint16_t raw_x(double sx, double sy) const {
    return static_cast<uint16_t>(std::lround(swapped ? gx * sy + ox : gx * sx + ox));
  }
  uint16_t raw_y(double sx, double sy) const {
    return static_cast<uint16_t>(std::lround(swapped ? gy * sx + oy : gy * sy + oy));
  }
};

// The taps on the crosses where the screen shows them.
Taps taps_of(const PanelMap& p) {
  const double crosses[4][2] = {{20, 220}, {20, 20}, {300, 220}, {300, 20}};
  Taps t{};
  for (int i = 0; i < 4; ++i) {
    t.raw[i][0] = p.raw_x(crosses[i][0], crosses[i][1]);
    t.raw[i][1] = p.raw_y(crosses[i][0], crosses[i][1]);
  }
  return t;
}

// Left edge 1-2 against right edge 3-4 at a chosen length; the rest a rectangle.
Taps left_edge(uint16_t left) {
  return {{{300, static_cast<uint16_t>(2700 + left)}, {300, 2700}, {3800, 3700}, {3800, 2700}}};
}

TEST(CalibrationGeometry, EdgeRatioBand) {
  struct Case {
    const char* what;
    Taps taps;
    uint8_t ok;
  } cases[] = {
      {"a rectangle", left_edge(1000), 1},
      {"left edge 6 % short (0.94)", left_edge(940), 0},
      {"exactly 1.05 passes", left_edge(1050), 1},
      {"exactly 0.95 fails", left_edge(950), 0},
      {"just above 0.95", left_edge(951), 1},
      {"just above 1.05", left_edge(1051), 0},
      {"crosses 1 and 2 read alike (d1 = 0)", {{{300, 2700}, {300, 2700}, {3800, 3700}, {3800, 2700}}}, 0},
      {"crosses 3 and 4 read alike (d2 = 0)", {{{300, 3700}, {300, 2700}, {3800, 2700}, {3800, 2700}}}, 0},
      {"upper edge 8 % longer", {{{300, 3700}, {300, 2700}, {3800, 3700}, {4080, 2700}}}, 0},
      {"a parallelogram: edges equal, diagonals not", {{{300, 3700}, {800, 2700}, {3300, 3700}, {3800, 2700}}}, 0},
      {"all four alike", {{{2000, 2000}, {2000, 2000}, {2000, 2000}, {2000, 2000}}}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Touch_Geometry_OK(c.taps.raw), c.ok) << c.what;
}

// The factors from the crosses that differ along each axis: on panels whose
// axes have their own gains, offsets and directions, every cross and the
// centres of the four top buttons convert to within 2 pixels.
TEST(CalibrationFactors, ConvertBackToTheTappedPositions) {
  const PanelMap panels[] = {
      {"default", 12.0, 150.0, 15.0, 200.0, false},
      {"other gains", 9.5, 700.0, 11.0, 900.0, false},
      {"inverted x", -12.0, 3950.0, 15.0, 200.0, false},
      {"inverted y", 11.0, 300.0, -14.0, 3800.0, false},
  };
  const double points[][2] = {{20, 220}, {20, 20},  {300, 220}, {300, 20}, {40, 15},
                              {120, 15}, {200, 15}, {280, 15},  {160, 120}};
  for (const auto& p : panels) {
    const Taps t = taps_of(p);
    ASSERT_EQ(Touch_Geometry_OK(t.raw), 1) << p.name;
    Pen_Holder pen{};
    ASSERT_EQ(Touch_Factors(t.raw, &pen), 1) << p.name;
    for (const auto& pt : points) {
      // Convert_Pos: single precision, truncated, a negative sum by its magnitude.
      const float x = pen.xfac * p.raw_x(pt[0], pt[1]) + pen.xoff;
      const float y = pen.yfac * p.raw_y(pt[0], pt[1]) + pen.yoff;
      EXPECT_NEAR(static_cast<uint16_t>(std::fabs(x)), pt[0], 2.0) << p.name << " at " << pt[0] << "," << pt[1];
      EXPECT_NEAR(static_cast<uint16_t>(std::fabs(y)), pt[1], 2.0) << p.name << " at " << pt[0] << "," << pt[1];
    }
  }
}

// Factors the station must refuse, the pen's factors left untouched:
// - axes swapped (raw X follows the screen's y): the taps form a fine
//   rectangle, but the X readings do not differ between left and right, so
//   the X factor would be infinite;
// - a panel whose readings span about 440 counts around mid-scale on each
//   axis: a fine rectangle, but the offsets (about -1300 and -1040) do not fit
//   the record's four characters, which would give them back cut ("-130",
//   "-104") at the next start.
TEST(CalibrationFactors, FactorsThatCannotServeAreRefused) {
  const PanelMap panels[] = {
      {"swapped", 15.0, 200.0, 12.0, 150.0, true},
      {"narrow", 1.4, 1830.0, 1.85, 1830.0, false},
  };
  for (const auto& p : panels) {
    const Taps t = taps_of(p);
    ASSERT_EQ(Touch_Geometry_OK(t.raw), 1) << p.name;
    Pen_Holder pen{};
    pen.xfac = 0.5f;
    pen.xoff = 3;
    EXPECT_EQ(Touch_Factors(t.raw, &pen), 0) << p.name;
    EXPECT_EQ(pen.xfac, 0.5f) << p.name;
    EXPECT_EQ(pen.xoff, 3) << p.name;
  }
}

// What the fields give back: an offset of up to four characters, a factor
// whose ten decimals (thirteen characters at most) name the same float.
TEST(CalibrationFactors, TheRecordHoldsWhatItGivesBack) {
  struct Case {
    const char* what;
    float xfac, yfac;
    int16_t xoff, yoff;
    u8 holds;
  } cases[] = {
      {"a calibration of the default panel", 0.0862068981f, 0.0680272132f, -17, -19, 1},
      {"offsets at the ends of four characters", 0.5f, -0.5f, -999, 9999, 1},
      {"x offset of five characters", 0.5f, 0.5f, -1357, 0, 0},
      {"y offset of five characters", 0.5f, 0.5f, 0, 10000, 0},
      {"x offset -1000", 0.5f, 0.5f, -1000, 0, 0},
      {"the largest factor a calibration makes", 560.0f, 400.0f, 0, 0, 1},
      {"a factor of thirteen integer digits", 9999999827968.0f, 0.5f, 0, 0, 1},
      {"a factor of fifteen integer digits, cut", 0.5f, 1e14f, 0, 0, 0},
      {"a factor below the tenth decimal", 1e-11f, 0.5f, 0, 0, 0},
      {"a factor that ten decimals do not name", 0.5f, 1.2345e-9f, 0, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(AT45_Record_Holds(c.xfac, c.yfac, c.xoff, c.yoff), c.holds) << c.what;
}

}  // namespace
