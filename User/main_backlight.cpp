// Backlight and presence control: the backlight's brightness follows the
// ambient light, and a person passing by makes the station step through its
// five pages once, one about every six seconds, ending where it started.
#include "main.h"
#include "stm32f10x_gpio.h"
#include "stm32f10x_rcc.h"
#include "stm32f10x_tim.h"
#include "tftpanel.h"

namespace {

constexpr uint8_t ADC_CH_PIR = 1;   // PA1
constexpr uint8_t ADC_CH_FOTO = 8;  // PB0

// The counter runs 0..PWM_PERIOD: 72 MHz / 10001, about 7.2 kHz, and a
// compare value of duty × 100 is practically duty percent.
constexpr uint16_t PWM_PERIOD = 10000;
constexpr uint16_t PWM_START_PULSE = 5000;  // about half brightness until the first light reading
constexpr uint8_t DUTY_FULL = 100;

// The photo reading is bounded to 10..350 and divided by 4: 2 % in the dark
// up to 87 % in daylight.
constexpr uint16_t FOTO_MIN = 10, FOTO_MAX = 350;
constexpr uint16_t FOTO_PER_DUTY = 4;

// The pages a tour passes through, each followed by the next; as many steps
// make one tour, so that it ends on the page it started from.
struct TourStep {
  uint8_t from, to;
};
constexpr TourStep TOUR[] = {
    {TERMO_ULICA, TERMO_HOME}, {TERMO_HOME, TIME_BIG},  {TIME_BIG, PRESSURE},
    {PRESSURE, HUMIDITY},      {HUMIDITY, TERMO_ULICA},
};
constexpr uint8_t TOUR_STEPS = sizeof TOUR / sizeof TOUR[0];  // bLockPir at this value: no tour running
static_assert(TOUR_STEPS == 5, "a tour shows each of the five pages once");

// The next page of a tour, or 0 on a page outside it (the start page).
uint8_t tour_next(uint8_t page) {
  for (const TourStep& s : TOUR)
    if (s.from == page) return s.to;
  return 0;
}

}  // namespace

// The GPIOB clock is switched on here too, so the backlight does not depend on
// the display having been started first.
void PWM_init() {
  RCC_APB1PeriphClockCmd(RCC_APB1Periph_TIM4, ENABLE);
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_AFIO | RCC_APB2Periph_GPIOB, ENABLE);
  const GPIO_InitTypeDef pin = {GPIO_Pin_7, GPIO_Speed_50MHz, GPIO_Mode_AF_PP};
  GPIO_Init(GPIOB, &pin);

  const TIM_TimeBaseInitTypeDef base = {0, TIM_CounterMode_Up, PWM_PERIOD, TIM_CKD_DIV1, 0};
  TIM_TimeBaseInit(TIM4, &base);
  TIM_OCInitTypeDef oc = {};
  oc.TIM_OCMode = TIM_OCMode_PWM1;
  oc.TIM_OutputState = TIM_OutputState_Enable;
  oc.TIM_Pulse = PWM_START_PULSE;
  oc.TIM_OCPolarity = TIM_OCPolarity_High;
  TIM_OC2Init(TIM4, &oc);
  // A new duty or period waits for the end of the period under way.
  TIM_OC2PreloadConfig(TIM4, TIM_OCPreload_Enable);
  TIM_ARRPreloadConfig(TIM4, ENABLE);
  TIM_Cmd(TIM4, ENABLE);
}

// 0 stands for full brightness; above 100 the output stays high.
void set_pwm_duty(uint8_t duty) {
  if (duty == 0) duty = DUTY_FULL;
  TIM_SetCompare2(TIM4, static_cast<uint16_t>(duty * 100u));
}

// Every third pass, the first on the first pass of the task.
void main_LightStep(MainTaskLocals& l) {
  if (l.cntADC != 0) {
    --l.cntADC;
    return;
  }
  l.cntADC = TIME_ADC;
  l.adc_pir = adc_Read(ADC_CH_PIR);
  l.adc_foto = adc_Read(ADC_CH_FOTO);
  if (l.adc_foto < FOTO_MIN) l.adc_foto = FOTO_MIN;
  if (l.adc_foto > FOTO_MAX) l.adc_foto = FOTO_MAX;
  set_pwm_duty(static_cast<uint8_t>(l.adc_foto / FOTO_PER_DUTY));
}

// A motion reading above the threshold starts a tour when none runs; every
// sixth pass after it the next page is shown. On the start page a step waits,
// pass after pass, until a page of the tour is chosen.
void main_PresenceStep(MainTaskLocals& l) {
  if (l.adc_pir > PIR_POROG && l.bLockPir == TOUR_STEPS) {
    l.bLockPir = 0;
    cntTimePagepir = TIME_PIR;
  }
  if (cntTimePagepir != 0) {
    --cntTimePagepir;
    return;
  }
  if (l.bLockPir >= TOUR_STEPS) return;
  const uint8_t next = tour_next(PageNumber);
  if (next == 0) return;

  // As a tap on the page's button does it; the content follows on the next pass.
  main_ShowPage(next);
  cntTimePagepir = TIME_PIR;
  ++l.bLockPir;
}
