// The TIM4 model and the backlight device, driven through the peripheral
// library as a firmware would: the PWM as it appears on PB7.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "backlight/pin_probe.h"
#include "board.h"
#include "stm32f10x_gpio.h"
#include "stm32f10x_rcc.h"
#include "stm32f10x_tim.h"

namespace {

using backlight_test::clocks_ns;
using backlight_test::PinProbe;
using vmcu::kMs;
using vmcu::kUs;
using vmcu::Time;

// Programs TIM4 through the peripheral library, lets virtual time pass, and compares what appears
// on PB7 with times worked out in 72 MHz clocks. Each test gets a fresh board with the clocks on;
// it then sets the pin mode and starts the PWM as separate steps, so that either can be left out
// or come later. Edges are captured by a PinProbe attached for the stretch under test, while the
// last test reads the backlight device instead. When a test ends, every fault the board recorded
// fails it, unless the test announced faults beforehand.
class TimerModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // TIM4's clock has to be on before start_pwm, because register writes made with it off are
    // lost.
    RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM4, ENABLE);
    RCC_APB2PeriphClockCmd(RCC_APB2Periph_AFIO | RCC_APB2Periph_GPIOB, ENABLE);
  }
  void TearDown() override {
    for (const auto& [what, f] : board.mcu().faults())
      if (!faults_expected) ADD_FAILURE() << what << " (" << f.count << "x)";
  }
  void pin_af() {
    const GPIO_InitTypeDef pin = {GPIO_Pin_7, GPIO_Speed_50MHz, GPIO_Mode_AF_PP};
    GPIO_Init(GPIOB, &pin);
  }
  // Prescaler and period are register values, one less than the division and the count: 7 and 999
  // give 8 x 1000 = 8000 clocks. The pulse is in counts, so 250 of them last 250 x 8 = 2000
  // clocks. The preload flag covers both the compare and the period register.
  void start_pwm(uint16_t prescaler, uint16_t period, uint16_t pulse, bool preload = true,
                 uint16_t polarity = TIM_OCPolarity_High) {
    const TIM_TimeBaseInitTypeDef base = {prescaler, TIM_CounterMode_Up, period, TIM_CKD_DIV1, 0};
    TIM_TimeBaseInit(TIM4, &base);
    TIM_OCInitTypeDef oc = {};
    oc.TIM_OCMode = TIM_OCMode_PWM1;
    oc.TIM_OutputState = TIM_OutputState_Enable;
    oc.TIM_Pulse = pulse;
    oc.TIM_OCPolarity = polarity;
    TIM_OC2Init(TIM4, &oc);
    TIM_OC2PreloadConfig(TIM4, preload ? TIM_OCPreload_Enable : TIM_OCPreload_Disable);
    TIM_ARRPreloadConfig(TIM4, preload ? ENABLE : DISABLE);
    TIM_Cmd(TIM4, ENABLE);
  }
  void wait(Time dt) { board.mcu().advance(dt); }

  sim::Board board;
  // Set by tests that provoke faults. It only silences TearDown, so such a test must look up the
  // expected messages itself.
  bool faults_expected = false;
};

TEST_F(TimerModel, PwmPeriodAndHighTimeOnThePin) {
  struct Case {
    uint16_t prescaler, period, pulse, polarity;
    // The period is (prescaler + 1) x (period + 1) clocks. Active low turns the pulse into the low
    // part: 10001 - 2500 = 7501 clocks high.
    double period_clocks, high_clocks;  // 0 and 0: the pin stands still
    bool steady_high;
    const char* what;
  } cases[] = {
      {0, 10000, 5000, TIM_OCPolarity_High, 10001, 5000, false, "the backlight at half"},
      {0, 10000, 200, TIM_OCPolarity_High, 10001, 200, false, "2 %"},
      {0, 10000, 8700, TIM_OCPolarity_High, 10001, 8700, false, "87 %"},
      {7, 999, 250, TIM_OCPolarity_High, 8000, 2000, false, "prescaler 8: 9 kHz"},
      {0, 10000, 2500, TIM_OCPolarity_Low, 10001, 7501, false, "active low"},
      {0, 10000, 10001, TIM_OCPolarity_High, 0, 0, true, "compare past the period: always high"},
      {0, 10000, 0, TIM_OCPolarity_High, 0, 0, false, "compare 0: always low"},
  };
  pin_af();
  for (const auto& c : cases) {
    // A new probe for each case starts with no edges and detaches at the end of the loop body.
    PinProbe probe(board.mcu());
    start_pwm(c.prescaler, c.period, c.pulse, true, c.polarity);
    // The first period may still run on the previous case's preloaded compare.
    const Time from = board.now() + 500 * kUs;
    wait(2 * kMs + 500 * kUs);
    // The counter never reaches 10001 and is never below 0, so these two compare values give no
    // edges and only the level tells them apart.
    if (c.period_clocks == 0) {
      EXPECT_EQ(probe.edges_from(from), 0u) << c.what;
      EXPECT_EQ(board.mcu().gpio('B').level(7), c.steady_high) << c.what;
    } else {
      // Active low: the pin's high time is the timer's inactive part.
      const auto p = probe.period_from(from);
      ASSERT_TRUE(p) << c.what;
      EXPECT_NEAR(static_cast<double>(p->length), clocks_ns(c.period_clocks), 1.0) << c.what;
      EXPECT_NEAR(static_cast<double>(p->high), clocks_ns(c.high_clocks), 1.0) << c.what;
      // Every period alike: about 2 ms / period of them.
      EXPECT_NEAR(static_cast<double>(probe.edges_from(from)), 2 * 2e6 / clocks_ns(c.period_clocks), 3) << c.what;
    }
    TIM_Cmd(TIM4, DISABLE);
  }
}

// In the middle of a period, 20 us after its start, the compare value goes
// from 5000 to 8000 or the period from 10000 to 6000.
TEST_F(TimerModel, PreloadedValuesWaitForTheUpdateEvent) {
  // The write lands 20 us, or 1440 clocks, into the period. That is below both compare values and
  // both periods, so without preload the period under way already takes the new value.
  struct Case {
    bool preload;
    bool compare;                                           // else the period
    double this_high, this_length, next_high, next_length;  // in timer clocks
  } cases[] = {
      {true, true, 5000, 10001, 8000, 10001},
      {false, true, 8000, 10001, 8000, 10001},
      {true, false, 5000, 10001, 5000, 6001},
      {false, false, 5000, 6001, 5000, 6001},
  };
  pin_af();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.preload ? "with" : "without") + " preload, new " + (c.compare ? "compare" : "period"));
    PinProbe probe(board.mcu());
    start_pwm(0, 10000, 5000, c.preload);
    wait(1 * kMs);
    // Periods start every 10001 clocks from a rising edge seen: land 20 us into the next one.
    const auto seen = probe.period_from(board.now() - 500 * kUs);
    ASSERT_TRUE(seen);
    const double period_ns = clocks_ns(10001);
    // Kept as a double because a period is about 138902.8 ns; adding whole nanoseconds would drift
    // away from the real edges.
    double start = static_cast<double>(seen->start);
    while (start + 20e3 < static_cast<double>(board.now())) start += period_ns;
    wait(static_cast<Time>(std::llround(start + 20e3)) - board.now());
    if (c.compare) {
      TIM_SetCompare2(TIM4, 8000);
    } else {
      TIM4->ARR = 6000;
    }
    wait(1 * kMs);
    // The 2 ns of slack keep rounding from placing the search just after the rising edge, which
    // would return the following period instead.
    const auto now = probe.period_from(static_cast<Time>(start) - 2);
    ASSERT_TRUE(now);
    EXPECT_NEAR(static_cast<double>(now->high), clocks_ns(c.this_high), 2.0);
    EXPECT_NEAR(static_cast<double>(now->length), clocks_ns(c.this_length), 2.0);
    const auto next = probe.period_from(now->start + now->length - 2);
    ASSERT_TRUE(next);
    EXPECT_NEAR(static_cast<double>(next->high), clocks_ns(c.next_high), 2.0);
    EXPECT_NEAR(static_cast<double>(next->length), clocks_ns(c.next_length), 2.0);
    TIM_Cmd(TIM4, DISABLE);
  }
}

TEST_F(TimerModel, OutputReachesThePinOnlyInAlternateFunctionMode) {
  faults_expected = true;
  const GPIO_InitTypeDef input = {GPIO_Pin_7, GPIO_Speed_50MHz, GPIO_Mode_IN_FLOATING};
  GPIO_Init(GPIOB, &input);
  PinProbe probe(board.mcu());
  start_pwm(0, 10000, 5000);
  const Time from = board.now();
  wait(2 * kMs);
  EXPECT_EQ(probe.edges_from(from), 0u) << "a floating input does not follow the timer";
  EXPECT_EQ(board.mcu().faults().count(
                "TIM4 channel 2 runs while PB7 is not an alternate-function output: the pin does not follow it"),
            1u);

  pin_af();
  const Time later = board.now();
  wait(2 * kMs);
  // 2 ms hold about 14.4 periods of two edges each, nearly 29 edges, so 20 leaves a margin.
  EXPECT_GT(probe.edges_from(later), 20u) << "once alternate-function, the pin follows";
}

TEST_F(TimerModel, WithoutItsClockTheCounterStandsStill) {
  faults_expected = true;
  pin_af();
  PinProbe probe(board.mcu());
  start_pwm(0, 10000, 5000);
  // 1.3 ms are 93600 clocks, nine periods and about 3590 counts. The counter is far from wrapping,
  // so the difference taken below stays small and positive.
  wait(1 * kMs + 300 * kUs);
  const uint32_t before = TIM4->CNT;
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM4, DISABLE);
  const Time off = board.now();
  wait(5 * kMs);
  // The extra nanosecond leaves out an edge at the very instant of the switch.
  EXPECT_EQ(probe.edges_from(off + 1), 0u);
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM4, ENABLE);
  const uint32_t after = TIM4->CNT;
  // Only the few register accesses around the switch count: 28 ns is two clocks each.
  EXPECT_LT(after - before, 20u) << before << " -> " << after;
  EXPECT_TRUE(
      board.mcu().faults().count("TIM4's clock was switched off while its counter ran: the counter stands still"));

  // A write with the clock off is lost and recorded.
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM4, DISABLE);
  TIM_SetCompare2(TIM4, 100);
  EXPECT_TRUE(board.mcu().faults().count("write of TIM4 while its clock is off"));
}

TEST_F(TimerModel, UpdateFlagAndCounterAsTheFirmwareSeesThem) {
  pin_af();
  start_pwm(71, 999, 500);  // 1 us a count, 1 ms a period
  // TIM_TimeBaseInit forces an update event to load the prescaler, which raises the flag, so it is
  // cleared before the wait.
  TIM4->SR = 0;
  wait(250 * kUs);
  const uint32_t cnt = TIM4->CNT;
  EXPECT_NEAR(static_cast<double>(cnt), 250, 2);
  EXPECT_EQ(TIM4->SR & 1u, 0u);
  // 250 + 800 = 1050 us passes the wrap at 1000 and leaves the count near 50, so a count below 2
  // after UG shows a real restart.
  wait(800 * kUs);
  EXPECT_EQ(TIM4->SR & 1u, 1u) << "the counter wrapped: an update event";
  TIM4->SR = 0;
  EXPECT_EQ(TIM4->SR & 1u, 0u);
  // UG restarts the count.
  TIM4->EGR = 1;
  EXPECT_LT(TIM4->CNT, 2u);
}

TEST_F(TimerModel, BacklightFollowsTheDutyOnThePin) {
  pin_af();
  sim::Backlight& light = board.backlight();
  EXPECT_EQ(light.measurements(), 0u);
  EXPECT_EQ(light.duty(), 0.0) << "off until something drives the pin";

  start_pwm(0, 10000, 2500);
  wait(1 * kMs);
  EXPECT_NEAR(light.duty(), 2500.0 / 10001, 1e-4);
  EXPECT_NEAR(static_cast<double>(light.period()), clocks_ns(10001), 1.0);
  EXPECT_FALSE(light.measuring()) << "done after one period: the pin is no longer watched";

  TIM_SetCompare2(TIM4, 10001);  // above the period: always high
  // A pin without edges has no period to measure; its level counts as the duty only after it has
  // been steady for 20 ms.
  wait(30 * kMs);
  EXPECT_EQ(light.duty(), 1.0);
  EXPECT_EQ(light.period(), 0u);

  TIM_SetCompare2(TIM4, 200);
  wait(1 * kMs);
  EXPECT_NEAR(light.duty(), 200.0 / 10001, 1e-4);
  // The extremes cover driven duties only: the 0 reported before the first measurement does not
  // become the minimum.
  EXPECT_NEAR(light.min_duty(), 200.0 / 10001, 1e-4);
  EXPECT_EQ(light.max_duty(), 1.0);
  EXPECT_EQ(light.measurements(), 3u) << "one measurement for each change";

  // The same compare value again changes nothing and is not measured again.
  TIM_SetCompare2(TIM4, 200);
  wait(1 * kMs);
  EXPECT_EQ(light.measurements(), 3u);
}

}  // namespace
