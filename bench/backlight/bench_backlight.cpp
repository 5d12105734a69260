// The backlight and the presence tour on the board:
//  - the PWM on PB7 as a probe sees it: period, frequency and high time after
//    PWM_init and for the duties the light step sets;
//  - the virtual time of the light and motion step (a reading pass and a
//    pass between readings) and of the presence step (idle, and a tour step
//    with its drawing), against the main task's one-second pass;
//  - the host time of one virtual minute with the PWM running and nobody
//    watching the pin, against the same minute with the pin's every edge.
#include <chrono>
#include <cstdio>

#include "backlight/pin_probe.h"
#include "board.h"
#include "main.h"
#include "stm32_GPIO.h"
#include "tftpanel.h"

namespace {

using vmcu::kMs;
using vmcu::kUs;
using vmcu::Time;

double us(Time t) { return static_cast<double>(t) / 1e3; }

void pwm_on_the_pin(sim::Board& board, backlight_test::PinProbe& probe, const char* what) {
  board.mcu().advance(1 * kMs);
  const auto p = probe.period_from(board.now() - 500 * kUs);
  if (!p) {
    std::printf("  %-22s no whole period on PB7\n", what);
    return;
  }
  std::printf("  %-22s period %9.3f us (%7.1f Hz), high %8.3f us, duty %6.3f %%\n", what, us(p->length),
              1e9 / static_cast<double>(p->length), us(p->high), 100 * p->duty());
}

template <typename F>
Time cost(sim::Board& board, F step) {
  const Time t0 = board.now();
  step();
  return board.now() - t0;
}

double host_seconds_for_a_minute(sim::Board& board) {
  const auto t0 = std::chrono::steady_clock::now();
  board.mcu().advance(60'000 * kMs);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  sim::Board board;
  LCD_Init();
  PWM_init();
  LCD_Clear(BLACK);
  GPIO_config();
  adc_Init();
  MainTaskLocals l = {};
  l.bLockPir = 5;

  std::printf("backlight PWM on PB7 (TIM4 channel 2), measured from the pin's edges:\n");
  {
    backlight_test::PinProbe probe(board.mcu());
    pwm_on_the_pin(board, probe, "after PWM_init");
    for (const uint8_t duty : {2, 25, 87}) {
      set_pwm_duty(duty);
      char what[32];
      std::snprintf(what, sizeof what, "set_pwm_duty(%u)", duty);
      pwm_on_the_pin(board, probe, what);
    }
  }

  std::printf("virtual time of the steps (the pass has 1000 ms):\n");
  l.cntADC = 0;
  const Time reading = cost(board, [&] { main_LightStep(l); });
  const Time between = cost(board, [&] { main_LightStep(l); });
  std::printf("  %-46s %8.2f us\n", "light and motion step, reading pass", us(reading));
  std::printf("  %-46s %8.2f us\n", "light and motion step, pass between", us(between));
  const Time idle = cost(board, [&] { main_PresenceStep(l); });
  std::printf("  %-46s %8.2f us\n", "presence step, no tour", us(idle));
  const struct {
    uint8_t from;
    const char* to;
  } steps[] = {{TIME_BIG, "presence step, tour step to the pressure page"},
               {TERMO_HOME, "presence step, tour step to the big clock"}};
  for (const auto& s : steps) {
    PageNumber = s.from;
    l.bLockPir = 0;
    cntTimePagepir = 0;
    const Time step = cost(board, [&] { main_PresenceStep(l); });
    std::printf("  %-46s %8.2f ms\n", s.to, static_cast<double>(step) / 1e6);
  }

  std::printf("host time of one virtual minute with the PWM running:\n");
  std::printf("  %-46s %8.4f s\n", "pin not watched (as the backlight leaves it)", host_seconds_for_a_minute(board));
  {
    backlight_test::PinProbe probe(board.mcu());
    std::printf("  %-46s %8.4f s\n", "every edge on the pin (a probe on it)", host_seconds_for_a_minute(board));
  }
  return 0;
}
