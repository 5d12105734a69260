// The backlight and the presence tour as the main task runs them: the duty
// measured on PB7, and the pages a passer-by makes the station step through.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "adc.h"
#include "backlight/pin_probe.h"
#include "board.h"
#include "main.h"
#include "screenshot.h"
#include "stm32_GPIO.h"
#include "stm32f10x_tim.h"
#include "tftpanel.h"

namespace {

using backlight_test::clocks_ns;
using backlight_test::PinProbe;
using vmcu::kMs;
using vmcu::kUs;
using vmcu::Time;

constexpr double kPeriodClocks = 10001;  // the counter runs 0..10000

// ---- the PWM ----

TEST(PwmInit, StartsAtHalfBrightnessOnAFreshBoard) {
  sim::Board board;  // nothing else started: PWM_init switches on what it needs
  PinProbe probe(board.mcu());
  PWM_init();
  board.mcu().advance(1 * kMs);
  const auto p = probe.period_from(board.now() - 500 * kUs);
  ASSERT_TRUE(p);
  EXPECT_NEAR(static_cast<double>(p->length), clocks_ns(kPeriodClocks), 1.0) << "72 MHz / 10001, about 7.2 kHz";
  EXPECT_NEAR(static_cast<double>(p->high), clocks_ns(5000), 1.0);
  EXPECT_NEAR(board.backlight().duty(), 5000 / kPeriodClocks, 1e-4);
  for (const auto& [what, f] : board.mcu().faults()) ADD_FAILURE() << what << " (" << f.count << "x)";
}

// TIM4's channel 2 reaches PB7 only while AFIO_MAPR leaves TIM4 where the
// board has it; the remaps of peripherals the board does not use change nothing.
TEST(PwmInit, OnlyTim4OnPortBLightsTheScreen) {
  struct Case {
    uint32_t mapr;
    bool lit;
  } cases[] = {
      {0, true},
      {1u << 12, false},  // TIM4_REMAP: channels 1..4 on PD12..PD15
      {1u << 2, true},    // USART1_REMAP (PB6, PB7 as USART1: not enabled)
      {1u << 1, true},    // I2C1_REMAP
      {3u << 10, true},   // TIM3 fully remapped
      {(1u << 12) | (1u << 2), false},
  };
  for (const auto& c : cases) {
    sim::Board board;
    PWM_init();
    AFIO->MAPR = AFIO->MAPR | c.mapr;
    board.mcu().advance(30 * kMs);
    EXPECT_NEAR(board.backlight().duty(), c.lit ? 5000 / kPeriodClocks : 0.0, 1e-4) << std::hex << c.mapr;
    std::string faults;
    for (const auto& [what, f] : board.mcu().faults()) faults += what + "\n";
    if (c.lit) {
      EXPECT_EQ(faults, "") << std::hex << c.mapr;
    } else {
      EXPECT_NE(faults.find("TIM4 channel 2 runs remapped to PD13 (AFIO_MAPR TIM4_REMAP)"), std::string::npos)
          << faults;
    }
  }
}

class BacklightTest : public ::testing::Test {
 protected:
  BacklightTest() {
    LCD_Init();
    PWM_init();
    LCD_Clear(BLACK);
    GPIO_config();
    adc_Init();
  }
  void TearDown() override {
    for (const auto& [what, f] : board.mcu().faults()) ADD_FAILURE() << what << " (" << f.count << "x)";
  }
  void apply(const std::string& text) {
    std::string error;
    auto s = sim::Scenario::parse(text, "test", error);
    ASSERT_TRUE(s) << error;
    board.apply(*s);
  }
  // The photo sensor's output for which the converter gives `code`, and the motion sensor.
  void sensors(uint16_t code, bool motion = false) {
    char text[96];
    const double volts = code == 0 ? 0.0 : (code - 0.5) * vmcu::kAnalogSupplyVolts / 4096;
    std::snprintf(text, sizeof text, "00:00 light %.9f\n%s", volts, motion ? "00:00 motion 1h\n" : "");
    apply(text);
  }
  // The high time over the first whole period on the pin after `from`.
  double pin_duty_after(Time from) {
    board.mcu().advance(from + 400 * kUs - board.now());
    const auto p = probe.period_from(from);
    if (!p) return -1;
    EXPECT_NEAR(static_cast<double>(p->length), clocks_ns(kPeriodClocks), 1.0);
    return p->duty();
  }

  sim::Board board;
  PinProbe probe{board.mcu()};
  MainTaskLocals l = {};
};

TEST_F(BacklightTest, LightReadingsGiveTheDutyOnThePin) {
  const struct {
    uint16_t reading;
    int duty;
  } cases[] = {{0, 2}, {10, 2}, {11, 2}, {100, 25}, {350, 87}, {4095, 87}};
  for (const auto& c : cases) {
    sensors(c.reading);
    ASSERT_EQ(adc_Read(8), c.reading) << "the fixture's light";
    l.cntADC = 0;
    main_LightStep(l);
    const double duty = pin_duty_after(board.now());
    // duty x 100 clocks high of 10001: practically duty percent.
    EXPECT_NEAR(duty, c.duty * 100 / kPeriodClocks, 1e-5) << "reading " << c.reading;
    EXPECT_EQ(std::lround(100 * duty), c.duty) << "reading " << c.reading;
    EXPECT_NEAR(board.backlight().duty(), duty, 1e-5) << "the backlight follows the pin";
  }
}

TEST_F(BacklightTest, SetPwmDuty) {
  const struct {
    uint8_t duty;
    uint32_t compare;
    double high_clocks;  // of 10001
    const char* what;
  } cases[] = {
      {50, 5000, 5000, "half"}, {0, 10000, 10000, "0 is full brightness"},     {100, 10000, 10000, "full"},
      {1, 100, 100, "1 %"},     {101, 10100, 10001, "above 100: always high"},
  };
  for (const auto& c : cases) {
    set_pwm_duty(c.duty);
    EXPECT_EQ(TIM4->CCR2, c.compare) << c.what;
    board.mcu().advance(30 * kMs);  // past the update event; a steady pin is known after 20 ms
    EXPECT_NEAR(board.backlight().duty(), c.high_clocks / kPeriodClocks, 1e-5) << c.what;
  }
}

// A duty set in the middle of a period leaves that period as it was.
TEST_F(BacklightTest, NewDutyTakesEffectAtTheNextUpdateEvent) {
  board.mcu().advance(1 * kMs);
  const auto seen = probe.period_from(board.now() - 500 * kUs);
  ASSERT_TRUE(seen);
  double start = static_cast<double>(seen->start);
  while (start + 10e3 < static_cast<double>(board.now())) start += clocks_ns(kPeriodClocks);
  board.mcu().advance(static_cast<Time>(std::llround(start + 10e3)) - board.now());  // 10 us into a period
  set_pwm_duty(80);
  board.mcu().advance(1 * kMs);
  const auto now = probe.period_from(static_cast<Time>(start) - 2);
  ASSERT_TRUE(now);
  EXPECT_NEAR(static_cast<double>(now->high), clocks_ns(5000), 2.0) << "the period under way keeps its duty";
  const auto next = probe.period_from(now->start + now->length - 2);
  ASSERT_TRUE(next);
  EXPECT_NEAR(static_cast<double>(next->high), clocks_ns(8000), 2.0);
}

// Every third pass reads both sensors and sets the duty; the passes between do nothing.
TEST_F(BacklightTest, LightAndMotionAreReadEveryThirdPass) {
  std::vector<int> read_on;
  for (int pass = 0; pass < 9; ++pass) {
    const uint16_t reading = static_cast<uint16_t>(100 + 8 * pass);  // duty 25, 27, 29, ...
    sensors(reading, pass % 2 != 0);
    const uint32_t before = TIM4->CCR2;
    main_LightStep(l);
    if (TIM4->CCR2 != before) {
      read_on.push_back(pass);
      EXPECT_EQ(l.adc_foto, reading);
      EXPECT_EQ(l.adc_pir, pass % 2 ? 4095 : 0) << "channel 1, the motion sensor";
    }
  }
  EXPECT_EQ(read_on, (std::vector<int>{0, 3, 6}));
}

// The screen as a person sees it: the panel's light scaled in linear light,
// so half the light is not half the pixel value.
TEST_F(BacklightTest, LitScreenIsDimmedAsTheBacklightMakesIt) {
  LCD_Clear(WHITE);
  LCD_DrawFillRect(11, 0, 10, 10, RED);  // screen columns 10..19
  const std::vector<uint8_t> full = sim::screen_rgb888(board.panel());
  EXPECT_EQ(sim::lit_rgb888(board.panel(), 1.0), full);
  const struct {
    double brightness;
    uint8_t white;  // each channel of a white pixel
  } cases[] = {{0.0, 0}, {0.02, 39}, {0.5, 188}, {0.87, 240}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> lit = sim::lit_rgb888(board.panel(), c.brightness);
    const size_t white = (100 * 320 + 100) * 3, red = (5 * 320 + 15) * 3;
    EXPECT_EQ(lit[white], c.white) << c.brightness;
    EXPECT_EQ(lit[white + 1], c.white) << c.brightness;
    EXPECT_EQ(lit[red], c.white) << c.brightness << ": red dims as white does";
    EXPECT_EQ(lit[red + 1], 0) << c.brightness;
  }
}

// ---- the presence tour ----

class TourTest : public BacklightTest {
 protected:
  // A page chosen with its top button, as the touch task does it.
  void choose(uint8_t page) {
    main_DrawTopRow(page);
    LCD_DrawFillRect(0, 32, 321, 209, BLACK);
    if (page == TIME_BIG) {
      cntMin = 0;
    } else {
      SetkaDrow(1, page);
    }
    PageNumber = page;
    cntTimeWatcPage = 0;
  }
  // One pass's presence step with the motion reading of that pass.
  void pass(uint16_t motion) {
    l.adc_pir = motion;
    main_PresenceStep(l);
  }
};

TEST_F(TourTest, MotionAboveTheThresholdStartsATour) {
  const struct {
    uint16_t reading;
    bool starts;
  } cases[] = {{2120, false}, {2121, true}, {0, false}, {4095, true}};
  for (const auto& c : cases) {
    l.bLockPir = 5;
    cntTimePagepir = 0;
    pass(c.reading);
    EXPECT_EQ(l.bLockPir, c.starts ? 0 : 5) << c.reading;
    EXPECT_EQ(cntTimePagepir, c.starts ? 4 : 0) << c.reading << ": the countdown starts in the same pass";
  }
}

// With the trigger on pass T the steps come on T+5, T+11, T+17, T+23 and
// T+29, whether the motion stops at once or goes on through the tour; from
// the big-clock page the tour goes round to it again.
TEST_F(TourTest, StepsComeEverySixthPassAndEndWhereTheyStarted) {
  constexpr int T = 3;
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "motion all along" : "motion on one pass");
    choose(TIME_BIG);
    l.bLockPir = 5;
    cntTimePagepir = 0;
    std::vector<std::pair<int, int>> steps;
    for (int p = 0; p <= T + 36; ++p) {
      const uint8_t before = PageNumber;
      pass(p == T || (held && p >= T) ? 4095 : 0);
      if (PageNumber != before) steps.push_back({p, PageNumber});
    }
    std::vector<std::pair<int, int>> expected = {
        {T + 5, PRESSURE}, {T + 11, HUMIDITY}, {T + 17, TERMO_ULICA}, {T + 23, TERMO_HOME}, {T + 29, TIME_BIG}};
    // Motion still there when the tour is over starts the next one.
    if (held) expected.push_back({T + 30 + 5, PRESSURE});
    EXPECT_EQ(steps, expected);
  }
}

TEST_F(TourTest, OnTheStartPageATourWaitsUntilAPageIsChosen) {
  ASSERT_EQ(PageNumber, START_PAGE);
  main_DrawFrame();
  const std::vector<uint8_t> screen = sim::screen_rgb888(board.panel());
  pass(4095);
  for (int p = 1; p <= 20; ++p) pass(0);
  EXPECT_EQ(PageNumber, START_PAGE);
  EXPECT_TRUE(sim::screen_rgb888(board.panel()) == screen) << "nothing drawn";
  EXPECT_EQ(l.bLockPir, 0) << "the tour is still due";
  EXPECT_EQ(cntTimePagepir, 0);

  choose(TERMO_ULICA);
  pass(0);
  EXPECT_EQ(PageNumber, TERMO_HOME) << "the step follows on the next pass";
  for (int p = 0; p < 5; ++p) pass(0);
  EXPECT_EQ(PageNumber, TERMO_HOME);
  pass(0);
  EXPECT_EQ(PageNumber, TIME_BIG);
}

}  // namespace
