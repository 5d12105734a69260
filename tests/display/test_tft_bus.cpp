// How a read cycle ends on the panel's bus: the controller lets go of the data
// lines when RD rises or when CS is raised under a low RD, and not for a
// change of RS; a bus not let go would fight the MCU's outputs afterwards.
#include "display_fixture.h"
#include "stm32_GPIO.h"

namespace {

using namespace display_test;

uint16_t data_lines() { return static_cast<uint16_t>((GPIOB->IDR & 0xFF00u) | (GPIOC->IDR & 0x00FFu)); }

TEST_F(DisplayTest, AReadCycleEndsWithRdRisingOrCsRaised) {
  struct Case {
    const char* what;
    void (*end)();
    uint16_t lines_after;  // floating inputs read low once the controller lets go
  } cases[] = {
      {"RD rises, then CS",
       [] {
         LCD_RD = 1;
         LCD_CS = 1;
       },
       0},
      {"CS rises under a low RD", [] { LCD_CS = 1; }, 0},
      {"RS falls: still reading", [] { LCD_RS = 0; }, ILI9325},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write_Cmd(0x00);  // the identification register
    GPIOB->CRH = 0x44444444u;
    GPIOC->CRL = 0x44444444u;
    LCD_CS = 0;
    LCD_RS = 1;
    LCD_RD = 0;
    EXPECT_EQ(data_lines(), ILI9325);
    c.end();
    EXPECT_EQ(data_lines(), c.lines_after);
    LCD_RD = 1;
    LCD_CS = 1;
    EXPECT_EQ(data_lines(), 0u);
    GPIOB->CRH = 0x33333333u;
    GPIOC->CRL = 0x33333333u;
  }
}

}  // namespace

// The common cycle's short way: the register path tells the controller of
// WR's rise itself, and the controller stores the pixel along a row of the
// window without looking at anything else, its counter and count of data
// cycles catching up at the next other cycle. The same drawing with a second
// listener on the port (the port then tells the controller) and with the
// cycle log on (every cycle takes the general way) must leave the same
// memory, counter and counts, at every step.
struct Snapshot {
  uint16_t h, v;
  uint64_t index, data, read, dropped;
  bool operator==(const Snapshot&) const = default;
};

struct Drawn {
  std::vector<Snapshot> steps;
  std::vector<uint16_t> gram;
};

void stream(uint16_t h_start, uint16_t h_end, uint16_t v_start, uint16_t v_end, uint16_t h, uint16_t v, int count) {
  LCD_WriteReg(R80, h_start);
  LCD_WriteReg(R81, h_end);
  LCD_WriteReg(R82, v_start);
  LCD_WriteReg(R83, v_end);
  LCD_WriteReg(R32, h);
  LCD_WriteReg(R33, v);
  LCD_WriteRAM_Prepare();
  for (int i = 0; i < count; ++i) LCD_WriteRAM(static_cast<uint16_t>(0x1000 + i));
}

Drawn draw(void (*before)(sim::Board&)) {
  sim::Board board(with_panel(ILI9325));
  sim::TftPanel& panel = board.panel();
  before(board);
  LCD_Init();
  Drawn out;
  const auto step = [&] {
    out.steps.push_back({panel.address_h(), panel.address_v(), panel.index_cycles(), panel.data_cycles(),
                         panel.read_cycles(), panel.dropped_pixels()});
  };
  const std::vector<void (*)()> steps = {
      [] { LCD_Clear(BLUE); },
      [] { LCD_DrawFillRect(0, 32, 321, 209, GREEN); },  // past the memory's edges
      [] { stream(10, 12, 5, 6, 10, 5, 7); },            // round the window
      [] { stream(10, 12, 5, 6, 11, 5, 1); },            // stopped inside a row
      [] { stream(230, 250, 0, 3, 235, 0, 30); },        // the window's edge past the memory's
      [] { stream(10, 20, 0, 3, 30, 1, 300); },          // the counter right of the window
      [] { LCD_WriteReg(R3, 0x1038); },                  // the counter moves v first
      [] { stream(0, 239, 0, 319, 5, 5, 40); },
      [] { LCD_WriteReg(R3, 0x1030); },
      [] { (void)LCD_GetPoint(100, 100); },  // a read between writes
      [] { stream(0, 239, 0, 319, 100, 100, 20); },
      [] { Putstring_Shadow(10, 10, "Orvalis 0123", WHITE, BLACK, 1, 1); },
      [] { LCD_DrawCircle(160, 120, 50, RED); },
      [] { LCD_SetPoint(319, 239, YELLOW); },
  };
  for (auto s : steps) {
    s();
    step();
  }
  for (unsigned v = 0; v < sim::TftPanel::kGramV; ++v)
    for (unsigned h = 0; h < sim::TftPanel::kGramH; ++h) out.gram.push_back(panel.gram(h, v));
  EXPECT_TRUE(board.mcu().faults().empty());
  return out;
}

TEST(TftShortWay, TheSameDrawingTheShortWayThePortsWayAndLoggedLeavesTheSameMemoryAndCounts) {
  struct Quiet final : vmcu::PinListener {
    void pins_changed(uint16_t, uint16_t, vmcu::Time) override {}
  };
  static Quiet quiet;
  const Drawn short_way = draw([](sim::Board&) {});
  const Drawn port_way = draw([](sim::Board& b) { b.mcu().gpio('C').listen(GPIO_Pin_12, &quiet); });
  const Drawn logged = draw([](sim::Board& b) { b.panel().set_logging(true); });
  ASSERT_EQ(short_way.steps.size(), logged.steps.size());
  for (size_t i = 0; i < short_way.steps.size(); ++i) {
    EXPECT_EQ(short_way.steps[i], logged.steps[i]) << "after step " << i;
    EXPECT_EQ(port_way.steps[i], logged.steps[i]) << "after step " << i;
  }
  EXPECT_TRUE(short_way.gram == logged.gram);
  EXPECT_TRUE(port_way.gram == logged.gram);
  EXPECT_GT(logged.steps.back().dropped, 0u);
}
