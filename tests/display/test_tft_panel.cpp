// The display's lowest layer against the panel model, through the real pins:
// bus cycles, identification and start-up, cursor and window mapping, pixel
// write and read, the whole-screen clear; and the screenshots of the glass.
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "display_fixture.h"
#include "screenshot.h"

namespace {

using namespace display_test;
using Writes = std::vector<std::pair<uint16_t, uint16_t>>;

TEST_F(DisplayTest, PointGoesToTheMirroredAddressAsSixCycles) {
  struct Case {
    uint16_t x, y, h, v;
  } cases[] = {{0, 0, 0, 319}, {319, 239, 239, 0}, {100, 50, 50, 219}};
  for (const auto& c : cases) {
    panel.clear_log();
    LCD_SetPoint(c.x, c.y, RED);
    EXPECT_EQ(register_writes(), (Writes{{R32, c.h}, {R33, c.v}})) << c.x << "," << c.y;
    ASSERT_EQ(panel.log().size(), 6u);
    EXPECT_EQ(panel.log()[4].kind, Cycle::Index);
    EXPECT_EQ(panel.log()[4].value, R34);
    EXPECT_EQ(panel.log()[5].value, RED);
    EXPECT_EQ(panel.gram(c.h, c.v), RED);
    EXPECT_EQ(at(c.x, c.y), RED);
  }
}

TEST_F(DisplayTest, PointOffTheScreenMakesNoBusActivity) {
  const std::pair<uint16_t, uint16_t> off[] = {{320, 0}, {0, 240}, {65535, 10}, {10, 65535}};
  for (const auto& [x, y] : off) LCD_SetPoint(x, y, RED);
  EXPECT_EQ(cycles(), 0u);
  EXPECT_TRUE(pixels_of(RED).empty());
}

TEST_F(DisplayTest, WindowMirrorsWith320) {
  LCD_SetWindows(32, 0, 239, 320);
  EXPECT_EQ(register_writes(), (Writes{{R80, 32}, {R81, 239}, {R82, 0}, {R83, 320}, {R32, 32}, {R33, 0}}));
  EXPECT_EQ(panel.address_h(), 32);
  EXPECT_EQ(panel.address_v(), 0);
}

TEST_F(DisplayTest, ClearIsTheFullWindowThenOneDataCyclePerPixel) {
  LCD_Clear(NAVY);
  const auto& log = panel.log();
  ASSERT_EQ(log.size(), 12u + 1u + 76800u);
  Writes window;
  for (size_t i = 0; i < 12; i += 2) {
    ASSERT_EQ(log[i].kind, Cycle::Index);
    window.emplace_back(log[i].value, log[i + 1].value);
  }
  EXPECT_EQ(window, kFullScreenWindow);
  EXPECT_EQ(log[12].kind, Cycle::Index);
  EXPECT_EQ(log[12].value, R34);
  EXPECT_TRUE(std::all_of(log.begin() + 13, log.end(),
                          [](const auto& c) { return c.kind == Cycle::Write && c.value == NAVY; }));
  EXPECT_EQ(pixels_of(NAVY).size(), 320u * 240u);
  EXPECT_EQ(panel.dropped_pixels(), 0u);
}

// The stream runs down a screen column (h), then to the next column to the
// left (v + 1), and wraps at the window's edges to its first address.
TEST_F(DisplayTest, StreamWrapsAtTheWindowEdges) {
  LCD_WriteReg(R80, 10);
  LCD_WriteReg(R81, 12);
  LCD_WriteReg(R82, 5);
  LCD_WriteReg(R83, 6);
  LCD_WriteReg(R32, 10);
  LCD_WriteReg(R33, 5);
  LCD_WriteRAM_Prepare();
  for (uint16_t i = 1; i <= 7; ++i) LCD_WriteRAM(i);
  EXPECT_EQ(panel.gram(10, 5), 7);  // the seventh wrapped back to the start
  EXPECT_EQ(panel.gram(11, 5), 2);
  EXPECT_EQ(panel.gram(12, 5), 3);
  EXPECT_EQ(panel.gram(10, 6), 4);
  EXPECT_EQ(panel.gram(12, 6), 6);
  EXPECT_EQ(panel.gram(13, 5), 0);
  EXPECT_EQ(panel.gram(10, 7), 0);
}

// The work-area clears reach one address past the memory: v = 320 through
// the window's mirror, and h = 240 for the clear that reaches below row 239.
// Those pixels are dropped; everything on the screen below the top row is painted.
TEST_F(DisplayTest, FillsReachingPastTheMemoryDropOnlyThoseAddresses) {
  struct Case {
    uint16_t height;
    uint64_t dropped;
  } cases[] = {{208, 208}, {209, 209 + 321 - 1}};
  for (const auto& c : cases) {
    LCD_Clear(BLACK);
    panel.clear_counts();
    panel.clear_log();
    LCD_DrawFillRect(0, 32, 321, c.height, GREEN);
    const Writes w = register_writes();
    ASSERT_GE(w.size(), 6u);
    EXPECT_EQ(
        Writes(w.begin(), w.begin() + 6),
        (Writes{{R80, 32}, {R81, static_cast<uint16_t>(31 + c.height)}, {R82, 0}, {R83, 320}, {R32, 32}, {R33, 0}}));
    EXPECT_EQ(pixel_writes(), 321u * c.height);
    EXPECT_EQ(panel.dropped_pixels(), c.dropped);
    EXPECT_EQ(pixels_of(GREEN), rect(0, 32, 319, 239));
  }
}

struct Identification {
  uint16_t id;
  size_t writes;  // register writes of LCD_Init
  uint16_t display_control;
  uint16_t gate_scan;
  bool gamma;
};

class StartUpTest : public ::testing::TestWithParam<Identification> {
 protected:
  sim::Board board{with_panel(GetParam().id)};
  sim::TftPanel& panel = board.panel();
};

TEST_P(StartUpTest, IdentificationChoosesTheSequence) {
  const Identification& expect = GetParam();
  panel.set_logging(true);
  LCD_Init();
  EXPECT_EQ(LCD_DeviceCode, expect.id);
  EXPECT_TRUE(board.mcu().faults().empty());
  const auto& log = panel.log();
  // Every sequence starts with R0 <- 1 and the identification read.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0].kind, Cycle::Index);
  EXPECT_EQ(log[0].value, R0);
  EXPECT_EQ(log[1].value, 0x0001);
  EXPECT_EQ(log[2].value, R0);
  EXPECT_EQ(log[3].kind, Cycle::Read);
  EXPECT_EQ(panel.read_cycles(), 1u);
  EXPECT_EQ(panel.data_cycles(), expect.writes);
  EXPECT_EQ(panel.reg(R7), expect.display_control);
  EXPECT_EQ(panel.reg(R96), expect.gate_scan);
  EXPECT_EQ(panel.reg(R48) == 0x0007 && panel.reg(R61) == 0x0008, expect.gamma);
  if (expect.writes > 1) {
    EXPECT_EQ(panel.reg(R3), 0x1030);
    EXPECT_EQ(panel.reg(R80), 0);
    EXPECT_EQ(panel.reg(R81), 239);
    EXPECT_EQ(panel.reg(R82), 0);
    EXPECT_EQ(panel.reg(R83), 319);
  }
  // Only a started display shows what is drawn.
  LCD_Clear(WHITE);
  EXPECT_EQ(panel.screen(100, 100), expect.writes > 1 ? WHITE : BLACK);
  EXPECT_EQ(panel.gram(100, 100), WHITE);
}

INSTANTIATE_TEST_SUITE_P(Controllers, StartUpTest,
                         ::testing::Values(Identification{ILI9325, 1 + 52, 0x0133, 0xA700, true},
                                           Identification{ILI9328, 1 + 52, 0x0133, 0xA700, true},
                                           Identification{ILI9320, 1 + 38, 0x0173, 0x2700, false},
                                           Identification{0x0000, 1, 0x0000, 0x0000, false},
                                           Identification{0x4531, 1, 0x0000, 0x0000, false}));

TEST(StartUp, The9325And9328GetTheSameSequence) {
  std::vector<sim::TftPanel::BusCycle> logs[2];
  const uint16_t ids[2] = {ILI9325, ILI9328};
  for (int i = 0; i < 2; ++i) {
    sim::Board board{with_panel(ids[i])};
    board.panel().set_logging(true);
    LCD_Init();
    logs[i] = board.panel().log();
    logs[i].erase(logs[i].begin() + 3);  // the identification read itself differs
  }
  ASSERT_EQ(logs[0].size(), logs[1].size());
  for (size_t i = 0; i < logs[0].size(); ++i) {
    EXPECT_EQ(logs[0][i].kind, logs[1][i].kind) << i;
    EXPECT_EQ(logs[0][i].value, logs[1][i].value) << i;
  }
}

// The controller returns red and blue exchanged in BGR mode; only the ST7781
// and LGDP4531 codes are taken as they come.
class GetPointTest : public DisplayTest, public ::testing::WithParamInterface<std::pair<uint16_t, uint16_t>> {
 protected:
  GetPointTest() : DisplayTest(GetParam().first) {}
};

TEST_P(GetPointTest, ReadsAfterTheDummyAndCorrectsTheColourByController) {
  LCD_WriteReg(R3, 0x1030);  // BGR, as both start-up sequences set it
  LCD_SetPoint(30, 40, RED);
  panel.clear_log();
  EXPECT_EQ(LCD_GetPoint(30, 40), GetParam().second);
  // Cursor, R34, the dummy read, the pixel read; and the data pins are outputs again.
  const auto& log = panel.log();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[4].value, R34);
  EXPECT_EQ(log[5].kind, Cycle::Read);
  EXPECT_EQ(log[6].kind, Cycle::Read);
  EXPECT_EQ(log[6].value, BLUE);
  EXPECT_EQ(board.mcu().gpio('B').mode(8), vmcu::PinMode::OutPushPull);
  EXPECT_EQ(board.mcu().gpio('C').mode(7), vmcu::PinMode::OutPushPull);
}

INSTANTIATE_TEST_SUITE_P(Controllers, GetPointTest,
                         ::testing::Values(std::pair<uint16_t, uint16_t>{ILI9325, RED},
                                           std::pair<uint16_t, uint16_t>{0x4531, BLUE},
                                           std::pair<uint16_t, uint16_t>{0x7783, BLUE}));

// Each pass of the pause loop costs six core cycles at 72 MHz.
TEST_F(DisplayTest, PauseCostsItsCountInVirtualTime) {
  const std::pair<uint32_t, vmcu::Time> cases[] = {{0, 0}, {5, 416}, {50, 4166}};
  for (const auto& [count, ns] : cases) {
    const vmcu::Time t0 = board.now();
    LCD_Delay(count);
    EXPECT_EQ(board.now() - t0, ns) << count;
  }
}

TEST(Colour, Bgr2RgbSwapsRedAndBlueAndKeepsGreen) {
  const std::pair<uint16_t, uint16_t> cases[] = {
      {0xF800, 0x001F}, {0x07E0, 0x07E0}, {0x001F, 0xF800}, {0x1234, 0xA222}, {LWHITE, 0x7FBF}};
  for (const auto& [in, out] : cases) EXPECT_EQ(LCD_BGR2RGB(in), out) << std::hex << in;
  static_assert(IDMCOLOR(RED) == BLUE && IDMCOLOR(GREEN) == GREEN);
}

// ---- screenshots ----

class ScreenshotTest : public DisplayTest {
 protected:
  std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  void SetUp() override {
    DisplayTest::SetUp();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    DisplayTest::TearDown();
  }
};

TEST_F(ScreenshotTest, PngShowsTheGlassInRgb888) {
  LCD_SetPoint(0, 0, WHITE);
  LCD_SetPoint(319, 0, RED);
  LCD_SetPoint(0, 239, GREEN);
  LCD_SetPoint(319, 239, DGRAY);
  const std::string path = (dir / "shot.png").string();
  std::string error;
  ASSERT_TRUE(sim::write_screenshot(panel, path, error)) << error;

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  EXPECT_EQ(image.width, 320u);
  EXPECT_EQ(image.height, 240u);
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  const auto px = [&](int x, int y) {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * 320 + static_cast<size_t>(x)) * 3];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(px(0, 0), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(px(319, 0), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(px(0, 239), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(px(319, 239), (std::vector<int>{123, 125, 123}));
  EXPECT_EQ(px(160, 120), (std::vector<int>{0, 0, 0}));
}

TEST_F(ScreenshotTest, UnwritablePathIsReportedAndLeavesNoFile) {
  const std::filesystem::path paths[] = {dir / "missing" / "shot.png", dir};
  for (const auto& path : paths) {
    std::string error;
    EXPECT_FALSE(sim::write_screenshot(panel, path.string(), error));
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    EXPECT_GT(error.size(), path.string().size() + 25) << "a reason is given: " << error;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.string() + ".part"));
}

}  // namespace
