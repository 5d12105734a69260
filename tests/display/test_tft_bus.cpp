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
