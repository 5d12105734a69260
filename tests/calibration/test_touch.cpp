// The touch converter driver on the board's converter and panel: the bytes
// of a conversion, the validity limit, the tap read's 250 polls and the
// conversion to a screen position.
#include <gtest/gtest.h>

#include <vector>

#include "Touch.h"
#include "board.h"
#include "serlink.h"
#include "spi_sniffer.h"
#include "stm32_GPIO.h"

namespace {

using vmcu::kMs;
using vmcu::kUs;

sim::BoardConfig panel_with(double raw_x, double raw_y) {
  sim::BoardConfig c;
  c.touch_panel.x = {raw_x, 0.0};  // the same reading wherever the stylus is
  c.touch_panel.y = {raw_y, 0.0};
  return c;
}

class TouchTest : public ::testing::Test {
 protected:
  std::unique_ptr<sim::Board> board = std::make_unique<sim::Board>();
  std::unique_ptr<calib_test::SpiSniffer> touch_side;

  void use(const sim::BoardConfig& config) {
    touch_side.reset();
    board = std::make_unique<sim::Board>(config);
    start();
  }
  void start() {
    Pen_Point = {};
    GPIO_config();
    SPI_config();
    touch_side = std::make_unique<calib_test::SpiSniffer>(board->mcu(), 'A', 4);
  }
  void SetUp() override { start(); }
  void TearDown() override {
    for (const auto& [what, f] : board->mcu().faults()) ADD_FAILURE() << what;
  }
};

// One conversion per axis, the chip select low around the command and the
// two read bytes; the result is bits 14..3 of the two bytes. The control
// bytes as the converter's datasheet builds them: start bit, channel X+ (001)
// or Y+ (101), 12 bits, differential reference, power-down between
// conversions: 1001 0000 and 1101 0000.
TEST_F(TouchTest, ConversionBytesAndResult) {
  board->touch_panel().press(160, 120);
  uint16_t x = 0, y = 0;
  const vmcu::Time t0 = board->now();
  EXPECT_EQ(TP_GetAdXY(&x, &y), 1);
  const vmcu::Time took = board->now() - t0;
  EXPECT_EQ(x, board->touch_panel().raw_at(sim::TouchPanel::Plate::X, 160));
  EXPECT_EQ(y, board->touch_panel().raw_at(sim::TouchPanel::Plate::Y, 120));
  ASSERT_EQ(touch_side->done.size(), 2u);
  EXPECT_EQ(touch_side->done[0].mosi, (std::vector<uint8_t>{0x90, 0x00, 0x00}));
  EXPECT_EQ(touch_side->done[1].mosi, (std::vector<uint8_t>{0xD0, 0x00, 0x00}));
  EXPECT_GT(touch_side->done[1].begin, touch_side->done[0].end);  // high between the axes
  EXPECT_GT(took, 500 * kUs);                                     // two times 100 + 3 bytes + 100 us
  EXPECT_LT(took, 700 * kUs);
  EXPECT_EQ(board->mcu().gpio('A').level(4), true);
}

// The readings are the contact's place along each plate, as a differential
// (ratiometric) conversion gives it, at the panel's corners as in its middle.
// A single-ended conversion reads the plate through the converter's drive
// switches against the supply: tens of LSB towards the middle at the edges.
TEST_F(TouchTest, ReadingsAreRatiometricAcrossThePanel) {
  const int places[][2] = {{0, 0}, {319, 239}, {0, 239}, {319, 0}, {160, 120}};
  for (const auto& p : places) {
    board->touch_panel().press(p[0], p[1]);
    uint16_t x = 0, y = 0;
    EXPECT_EQ(TP_GetAdXY(&x, &y), 1);
    EXPECT_EQ(x, board->touch_panel().raw_at(sim::TouchPanel::Plate::X, p[0])) << "at " << p[0] << "," << p[1];
    EXPECT_EQ(y, board->touch_panel().raw_at(sim::TouchPanel::Plate::Y, p[1])) << "at " << p[0] << "," << p[1];
    board->touch_panel().release();
  }
}

// A raw value below 100 on either axis is no touch: both values are stored,
// the result is 0 and the converted position stays where it was.
TEST_F(TouchTest, ValidityLimit) {
  struct Case {
    double raw_x, raw_y;
    uint8_t valid;
  } cases[] = {{99, 2000, 0}, {2000, 99, 0}, {100, 100, 1}, {4095, 4095, 1}};
  for (const auto& c : cases) {
    use(panel_with(c.raw_x, c.raw_y));
    board->touch_panel().press(50, 50);
    Pen_Point.xfac = 0.1f;
    Pen_Point.yfac = 0.1f;
    Pen_Point.X0 = 11;
    Pen_Point.Y0 = 22;
    uint16_t x = 0, y = 0;
    EXPECT_EQ(TP_GetAdXY(&x, &y), c.valid) << c.raw_x << "," << c.raw_y;
    EXPECT_EQ(x, c.raw_x);
    EXPECT_EQ(y, c.raw_y);
    Convert_Pos();
    EXPECT_EQ(Pen_Point.X, c.raw_x);
    EXPECT_EQ(Pen_Point.Y, c.raw_y);
    EXPECT_EQ(Pen_Point.X0, c.valid ? static_cast<uint16_t>(0.1f * static_cast<float>(c.raw_x)) : 11);
    EXPECT_EQ(Pen_Point.Y0, c.valid ? static_cast<uint16_t>(0.1f * static_cast<float>(c.raw_y)) : 22);
  }
}

// Single precision, truncated toward zero, a negative sum by its magnitude.
TEST_F(TouchTest, ConvertPos) {
  struct Case {
    double raw;
    float fac;
    int16_t off;
    uint16_t pos;
  } cases[] = {{2000, 0.125f, -20, 230},
               {100, 0.125f, -20, 7},
               {3900, -0.0862f, 336, 0},
               {200, 0.0862f, -17, 0},
               {180, 0.0862f, -17, 1}};
  for (const auto& c : cases) {
    use(panel_with(c.raw, c.raw));
    board->touch_panel().press(10, 10);
    Pen_Point.xfac = Pen_Point.yfac = c.fac;
    Pen_Point.xoff = Pen_Point.yoff = c.off;
    Convert_Pos();
    EXPECT_EQ(Pen_Point.X0, c.pos) << c.raw << " * " << c.fac << " + " << c.off;
    EXPECT_EQ(Pen_Point.Y0, c.pos);
  }
}

// The pen lifted after 249 polls is a tap, after 250 it is not; held on,
// the read gives up at the 252nd look at the pen line (251 polls).
TEST_F(TouchTest, TapReadPolls) {
  struct Case {
    int polls_before_release;  // looks at the pen that see it down; -1: held on
    uint8_t result;
  } cases[] = {{1, 1}, {249, 1}, {250, 0}, {-1, 0}};
  for (const auto& c : cases) {
    use({});
    board->touch_panel().press(100, 100);
    // The polls start when the reading ends, one a millisecond; the pen is
    // lifted half-way between the last that sees it down and the next.
    const vmcu::Time polls_start = board->now() + 601 * kUs;
    if (c.polls_before_release >= 0) {
      board->mcu().events().schedule(polls_start + static_cast<vmcu::Time>(c.polls_before_release) * kMs - 500 * kUs,
                                     [this] { board->touch_panel().release(); });
    }
    const vmcu::Time t0 = board->now();
    EXPECT_EQ(Read_TP_Once(), c.result) << c.polls_before_release;
    if (c.polls_before_release < 0) {
      const vmcu::Time took = board->now() - t0;
      EXPECT_GT(took, 251 * kMs);
      EXPECT_LT(took, 252 * kMs);
    }
    EXPECT_EQ(Pen_Point.X, board->touch_panel().raw_at(sim::TouchPanel::Plate::X, 100));
  }
}

}  // namespace
