// The controller model shows what its registers say: the entry mode moves the
// address counter, the output and gate-scan directions map the memory to the
// glass, display control decides whether anything shows, and a driver that
// writes the memory before the oscillator runs or turns the display on before
// its power is recorded. Each mistake of a driver is the station's start-up
// with one register value changed, and draws a picture other than the right
// one.
#include <string>
#include <vector>

#include "display_fixture.h"

namespace {

using namespace display_test;
using Screen = std::vector<uint16_t>;

std::string faults(sim::Board& board) {
  std::string all;
  for (const auto& [what, fault] : board.mcu().faults()) all += what + "\n";
  return all;
}

Screen glass(const sim::TftPanel& panel) {
  Screen s;
  for (unsigned y = 0; y < sim::TftPanel::kScreenH; ++y)
    for (unsigned x = 0; x < sim::TftPanel::kScreenW; ++x) s.push_back(panel.screen(x, y));
  return s;
}

// A picture that shows any turn or mirror: a fill, a point, a text, and an
// image streamed through a window (the station streams only solid fills,
// which cover a window in any counter order; an image does not).
void draw_picture() {
  LCD_Clear(BLACK);
  LCD_Fill(10, 5, 59, 24, RED);
  LCD_SetPoint(0, 0, WHITE);
  Putstring_Shadow(100, 150, "Orvalis", GREEN, BLACK, 1, 1);
  LCD_SetWindows(100, 201, 131, 216);  // screen y 100..131, x 200..215
  LCD_WriteRAM_Prepare();
  for (uint16_t i = 0; i < 32 * 16; ++i) LCD_WriteRAM(static_cast<uint16_t>(0x0841 * (i % 31) + (i / 32)));
  LCD_SetWindows(0, 0, 239, 320);
}

// The start-up, then the register a mistaken driver writes otherwise (none
// for the right driver), then the picture.
Screen drawn_with(uint16_t id, uint16_t reg, uint16_t value, std::string* recorded = nullptr) {
  sim::Board board(with_panel(id));
  LCD_Init();
  if (reg != 0) LCD_WriteReg(reg, value);
  draw_picture();
  if (recorded) *recorded = faults(board);
  return glass(board.panel());
}

TEST(PanelGlass, TheRightStartUpGivesTheSamePictureOnEveryController) {
  std::string recorded;
  const Screen right = drawn_with(ILI9325, 0, 0, &recorded);
  EXPECT_EQ(recorded, "");
  EXPECT_EQ(right[0], WHITE);            // (0, 0) top left
  EXPECT_EQ(right[10 * 320 + 30], RED);  // inside the fill
  EXPECT_EQ(drawn_with(ILI9328, 0, 0), right);
  EXPECT_EQ(drawn_with(ILI9320, 0, 0, &recorded), right);
  EXPECT_EQ(recorded, "");
}

TEST(PanelGlass, AMistakenDirectionRegisterDrawsAnotherPicture) {
  const Screen right = drawn_with(ILI9325, 0, 0);
  struct Case {
    const char* what;
    uint16_t id, reg, value;
  } cases[] = {
      {"entry mode counting vertically first", ILI9325, R3, 0x1038},
      {"entry mode counting h down", ILI9325, R3, 0x1020},
      {"entry mode counting v down", ILI9325, R3, 0x1010},
      {"output direction not reversed", ILI9325, R1, 0x0000},
      {"gate scan of the ILI9320 on an ILI9325", ILI9325, R96, 0x2700},
      {"gate scan of the ILI9325 on an ILI9320", ILI9320, R96, 0xA700},
  };
  for (const auto& c : cases) EXPECT_NE(drawn_with(c.id, c.reg, c.value), right) << c.what;
}

// The glass's colour dots are in BGR order: the entry mode's BGR bit puts
// red on red; cleared, every red shows blue and every blue red, green stays.
TEST(PanelGlass, WithoutTheBgrBitRedAndBlueComeOutExchanged) {
  const Screen right = drawn_with(ILI9325, 0, 0);
  const Screen rgb = drawn_with(ILI9325, R3, 0x0030);  // the start-up's 0x1030 without BGR
  EXPECT_EQ(right[10 * 320 + 30], 0xF800);             // the red fill
  EXPECT_EQ(rgb[10 * 320 + 30], 0x001F);               // ... blue
  EXPECT_EQ(rgb[0], WHITE);
  ASSERT_EQ(rgb.size(), right.size());
  for (size_t i = 0; i < right.size(); ++i) {
    const uint16_t c = right[i];
    ASSERT_EQ(rgb[i], static_cast<uint16_t>((c & 0x07E0) | (c >> 11) | ((c & 0x1F) << 11))) << "pixel " << i;
  }
}

TEST(PanelGlass, TheEntryModeMovesTheCounterRoundTheWindow) {
  struct Case {
    uint16_t mode;
    uint16_t h, v;                           // where the stream starts
    std::vector<std::pair<int, int>> order;  // (h, v) of the six pixels
  } cases[] = {
      {0x1030, 10, 20, {{10, 20}, {11, 20}, {12, 20}, {10, 21}, {11, 21}, {12, 21}}},
      {0x1038, 10, 20, {{10, 20}, {10, 21}, {11, 20}, {11, 21}, {12, 20}, {12, 21}}},
      {0x1020, 12, 20, {{12, 20}, {11, 20}, {10, 20}, {12, 21}, {11, 21}, {10, 21}}},
      {0x1010, 10, 21, {{10, 21}, {11, 21}, {12, 21}, {10, 20}, {11, 20}, {12, 20}}},
      {0x1000, 12, 21, {{12, 21}, {11, 21}, {10, 21}, {12, 20}, {11, 20}, {10, 20}}},
      {0x1028, 12, 20, {{12, 20}, {12, 21}, {11, 20}, {11, 21}, {10, 20}, {10, 21}}},
  };
  for (const auto& c : cases) {
    sim::Board board(with_panel(ILI9325));
    LCD_Init();
    LCD_WriteReg(R3, c.mode);
    LCD_WriteReg(R80, 10);
    LCD_WriteReg(R81, 12);
    LCD_WriteReg(R82, 20);
    LCD_WriteReg(R83, 21);
    LCD_WriteReg(R32, c.h);
    LCD_WriteReg(R33, c.v);
    LCD_WriteRAM_Prepare();
    for (uint16_t i = 1; i <= 7; ++i) LCD_WriteRAM(i);  // the seventh goes round to the first address
    auto& panel = board.panel();
    for (size_t i = 1; i < c.order.size(); ++i)
      EXPECT_EQ(panel.gram(c.order[i].first, c.order[i].second), i + 1) << std::hex << c.mode << " pixel " << i;
    EXPECT_EQ(panel.gram(c.order[0].first, c.order[0].second), 7) << std::hex << c.mode;
  }
}

TEST(PanelGlass, NothingShowsUntilTheDisplayIsOn) {
  struct Case {
    uint16_t r7;
    bool shows;
  } cases[] = {{0x0133, true}, {0x0001, false}, {0x0131, false}, {0x0113, false}, {0x0123, false}, {0x0033, false}};
  for (const auto& c : cases) {
    const Screen s = drawn_with(ILI9325, R7, c.r7);
    EXPECT_EQ(s[0], c.shows ? WHITE : BLACK) << std::hex << c.r7;
    EXPECT_EQ(s[10 * 320 + 30], c.shows ? RED : BLACK) << std::hex << c.r7;
  }
}

TEST(PanelFaults, MemoryBeforeTheOscillatorOrDisplayBeforePowerIsRecorded) {
  {
    sim::Board board(with_panel(ILI9325));
    LCD_Configuration();
    LCD_Clear(RED);  // no R0 <- 1 first
    EXPECT_EQ(faults(board), "TFT controller: GRAM write before the oscillator is started (R0 bit 0)\n");
  }
  {
    sim::Board board(with_panel(ILI9325));
    LCD_Configuration();
    LCD_WriteReg(R0, 0x0001);
    LCD_WriteReg(R7, 0x0133);  // before R16 and R17 power the circuits
    EXPECT_EQ(faults(board),
              "TFT controller: display turned on (R7 = 0x0133) before the power sequence (R16 SAP, AP)\n");
  }
}

}  // namespace
