// The touch converter and the resistive panel, driven through the chip's
// registers as the station's driver drives them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "board.h"
#include "storage/spi_bus.h"

namespace {

using sim::TouchPanel;
using sim::TouchPanelConfig;
using vmcu::kUs;

// One conversion as the driver makes it: select, command, two bytes of 0x00,
// deselect; the 12-bit result is in bits 14..3 of the two bytes.
uint16_t convert(vmcu::Mcu& mcu, uint8_t command) {
  GPIOA->BRR = 1u << 4;
  mcu.advance(100 * kUs);
  spi_test::exchange(command);
  const unsigned high = spi_test::exchange(0x00);
  mcu.advance(100 * kUs);
  const unsigned low = spi_test::exchange(0x00);
  GPIOA->BSRR = 1u << 4;
  return static_cast<uint16_t>(((high << 8 | low) >> 3) & 0xFFF);
}

bool pen_line(vmcu::Mcu& mcu) { return mcu.gpio('C').level(13); }

struct PanelCase {
  const char* name;
  TouchPanelConfig map;
};

const PanelCase kPanels[] = {
    {"default", {}},
    {"other gains", {{350.0, 10.2}, {150.0, 16.1}, 0, 1}},
    {"x backwards", {{3950.0, -11.9}, {300.0, 14.5}, 0, 1}},
};

TEST(TouchConverter, TwelveBitResultsFollowThePanelMapOnEachAxis) {
  for (const auto& panel : kPanels) {
    sim::BoardConfig config;
    config.touch_panel = panel.map;
    sim::Board board(config);
    spi_test::set_up_bus();
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {20, 220}, {160, 120}, {300, 20}, {319, 239}}) {
      board.touch_panel().press(x, y);
      EXPECT_EQ(convert(board.mcu(), 0x90), board.touch_panel().raw_at(TouchPanel::Plate::X, x))
          << panel.name << " at " << x << "," << y;
      EXPECT_EQ(convert(board.mcu(), 0xD0), board.touch_panel().raw_at(TouchPanel::Plate::Y, y))
          << panel.name << " at " << x << "," << y;
      board.touch_panel().release();
    }
    EXPECT_TRUE(board.mcu().faults().empty()) << panel.name;
  }
}

TEST(TouchConverter, DefaultPanelCoversMostOfTheRangeAndGrowsWithTheScreenAxes) {
  sim::Board board;
  TouchPanel& p = board.touch_panel();
  EXPECT_LT(p.raw_at(TouchPanel::Plate::X, 0), 400);
  EXPECT_GT(p.raw_at(TouchPanel::Plate::X, 319), 3700);
  EXPECT_LT(p.raw_at(TouchPanel::Plate::Y, 0), 400);
  EXPECT_GT(p.raw_at(TouchPanel::Plate::Y, 239), 3700);
}

TEST(TouchConverter, ControlByteDecodes) {
  sim::Board board;
  spi_test::set_up_bus();
  board.touch_panel().press(160, 120);
  const unsigned x12 = board.touch_panel().raw_at(TouchPanel::Plate::X, 160);
  const unsigned y12 = board.touch_panel().raw_at(TouchPanel::Plate::Y, 120);
  // Single-ended, the X plate (300 ohms) sits between the 6 ohm low switch
  // and the 5 ohm high one, measured against the supply.
  const auto single = [](unsigned raw) { return unsigned(std::lround((6 + 300.0 * raw / 4095) / 311 * 4095)); };
  struct Case {
    uint8_t command;
    unsigned result;  // bits 14..3 of the two bytes read
  } cases[] = {
      {0x90, x12},              // X, 12 bits, differential, power-down 00
      {0xD0, y12},              // Y
      {0x94, single(x12)},      // single-ended reference: the switches count too
      {0x93, x12},              // stays powered
      {0x98, (x12 >> 4) << 4},  // 8 bits: in bits 14..7
      {0xD8, (y12 >> 4) << 4},
      {0xA0, 0},  // auxiliary input IN3, not wired
      {0xE0, 0},  // IN4
      {0x10, 0},  // no start bit: nothing starts
  };
  for (const auto& c : cases) EXPECT_EQ(convert(board.mcu(), c.command), c.result) << std::hex << int(c.command);
}

TEST(TouchConverter, PenLineIsLowWhilePressedAndThePenOutputIsEnabled) {
  sim::Board board;
  vmcu::Mcu& mcu = board.mcu();
  spi_test::set_up_bus();
  EXPECT_TRUE(pen_line(mcu));  // released: the pull-up
  board.touch_panel().press(100, 100);
  EXPECT_FALSE(pen_line(mcu));  // power-on state: power-down 00, pen output enabled
  convert(mcu, 0x91);           // power-down with the pen output disabled
  EXPECT_TRUE(pen_line(mcu));
  convert(mcu, 0x93);  // always on: disabled too
  EXPECT_TRUE(pen_line(mcu));
  convert(mcu, 0x90);
  EXPECT_FALSE(pen_line(mcu));
  // During a conversion the pen output rests.
  GPIOA->BRR = 1u << 4;
  spi_test::exchange(0x90);
  EXPECT_TRUE(pen_line(mcu));
  spi_test::exchange(0x00);
  spi_test::exchange(0x00);
  EXPECT_FALSE(pen_line(mcu));  // the result is out
  GPIOA->BSRR = 1u << 4;
  // The same line as the firmware reads it, through the input register.
  EXPECT_EQ(GPIOC->IDR & (1u << 13), 0u);
  board.touch_panel().release();
  EXPECT_TRUE(pen_line(mcu));
  EXPECT_EQ(GPIOC->IDR & (1u << 13), 1u << 13);
}

TEST(TouchConverter, AReleaseInsideAReadingGivesARawValueBelow100) {
  sim::BoardConfig config;
  config.touch_panel.noise = 30;
  sim::Board board(config);
  vmcu::Mcu& mcu = board.mcu();
  spi_test::set_up_bus();
  for (int i = 0; i < 20; ++i) {
    board.touch_panel().press(5, 5);
    const uint16_t x = convert(mcu, 0x90);
    board.touch_panel().release();  // between the two axes
    const uint16_t y = convert(mcu, 0xD0);
    EXPECT_GE(x, 100);
    EXPECT_LT(y, 100);
    // Released while the command is going out: that axis too.
    board.touch_panel().press(5, 5);
    GPIOA->BRR = 1u << 4;
    mcu.advance(100 * kUs);
    SPI1->DR = 0x90;
    mcu.advance(10 * kUs);  // inside the command byte, before the sample
    board.touch_panel().release();
    while (!(SPI1->SR & spi_test::kRxne)) {
    }
    static_cast<void>(static_cast<uint32_t>(SPI1->DR));
    const unsigned high = spi_test::exchange(0x00), low = spi_test::exchange(0x00);
    GPIOA->BSRR = 1u << 4;
    EXPECT_LT(((high << 8 | low) >> 3) & 0xFFF, 100u);
  }
}

TEST(TouchConverter, NoiseIsRepeatableAndBounded) {
  sim::BoardConfig config;
  config.touch_panel.noise = 6;
  config.touch_panel.seed = 42;
  std::vector<uint16_t> runs[2];
  for (auto& readings : runs) {
    sim::Board board(config);
    spi_test::set_up_bus();
    board.touch_panel().press(200, 50);
    for (int i = 0; i < 30; ++i) readings.push_back(convert(board.mcu(), 0x90));
    const int exact = board.touch_panel().raw_at(TouchPanel::Plate::X, 200);
    bool varies = false;
    for (uint16_t r : readings) {
      EXPECT_LE(std::abs(r - exact), 6);
      varies |= r != exact;
    }
    EXPECT_TRUE(varies);
  }
  EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace
