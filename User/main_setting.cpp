// The settings task: the menu, the time page and the calibration from the
// menu. It lives only while the settings are open; the main task is gone
// meanwhile, so this task keeps the clock button of the top row ticking and
// blinking. Every tap on these pages is the touch task's: this task draws
// what PageSetting asks for, once a second.
//
// Fills go through a controller window and land one column left of their
// Xpos (see main_clock.cpp): a fill from column 0 is given width 321.
#include "Touch.h"
#include "main.h"
#include "memstore.h"
#include "rtc.h"
#include "stm32_GPIO.h"
#include "tftpanel.h"

namespace {

// Every button of these pages: dark grey, black text, no frame until tapped.
void button(uint16_t x, uint16_t y, const char* text) { ButtonShow_Press(x, y, text, 2, BLACK, DGRAY, 2, 0, GREEN); }

void title(uint16_t x, uint16_t y, const char* text) { Putstring_Shadow(x, y, text, BLACK, GRAY, 1, 2); }
void label(uint16_t x, uint16_t y, const char* text) { Putstring_Shadow(x, y, text, BLACK, GRAY, 1, 1); }

// Background and the rule under the title.
void page_frame(uint16_t top, const char* text, uint16_t title_x) {
  LCD_DrawFillRect(0, top, 321, static_cast<uint16_t>(240 - top), GRAY);
  title(title_x, 40, text);
  LCD_DrawFillRect(0, 71, 321, 4, NAVY);
}

const char* const monthNames[12] = {
    "  Январь  ", "  Февраль ", "   Март   ", "  Апрель  ", "    Май   ", "   Июнь   ",
    "   Июль   ", "  Август  ", " Сентябрь ", "  Октябрь ", "  Ноябрь  ", "  Декабрь ",
};
static_assert(sizeof("  Январь  ") == 11 && sizeof(" Сентябрь ") == 11, "month names are ten characters");

// A two-digit value in strT ("  00  ") and its button.
void two_digit_button(uint16_t x, uint16_t y, uint8_t value) {
  _toStrCpy(strT + 2, value, 2);
  button(x, y, strT);
}

// The clock caption's hour and minute, refreshed from the clock once a minute
// and at once when cntMin is 0.
void clock_caption_step() {
  if (!main_CountdownDue(cntMin, T_1min)) return;
  CounterToFtime(RTC_GetCounter());
  _toStrCpy(timeAll + 1, ftime.hour, 2);
  _toStrCpy(timeAll + 4, ftime.minute, 2);
}

// The colon blinks as on the main screen: its dark phase hides the colon's
// whole character cell, its light phase draws the whole button.
void colon_step() {
  if (state != 0) {
    main_HideClockColon();
    state = 0;
  } else {
    main_DrawClockButton();
    state = 1;
  }
}

// The calibration runs once the pen that chose it is lifted, so the tap on
// " Калибровка " is not taken for a tap on the first cross. The touch task
// leaves the panel and the bus alone meanwhile (PageSetting is
// SET_KALIBR_PAGE). Afterwards a fresh main task takes the screen over, and
// the clock caption is refreshed on its first pass. No other task may open
// the settings again, or delete this one, between PageSetting going back to
// 1 and the new main task existing: both happen in one step.
[[noreturn]] void calibrate_and_leave() {
  while (TP_INT_IN == 0) vTaskDelay(1);
  LCD_Clear(LGRAY);
  Touch_Init();
  read_writeAT45xx(1);
  vTaskSuspendAll();
  PageSetting = SET_NONE;
  cntMin = 0;
  xTaskCreate(vMainTask, "MainTask", MAIN_TASK_STACK, nullptr, MAIN_TASK_PRIORITY_AGAIN, &xMainTaskHandle);
  xSettingTaskHandle = nullptr;
  (void)xTaskResumeAll();
  vTaskDelete(nullptr);
  for (;;) {
  }
}

}  // namespace

const char* setting_MonthName(uint8_t month) { return month >= 1 && month <= 12 ? monthNames[month - 1] : nullptr; }

void setting_DrawMenu() {
  page_frame(32, "Настройка", 125);
  button(20, 85, "   Время    ");
  button(20, 130, " Калибровка ");
  button(5, 209, " <-ВЫХОД ");
}

// The clock is read once, here: from now on the edit record changes only by
// the touch task's steps.
void setting_DrawTimePage() {
  page_frame(33, "Настройка Времени", 90);
  CounterToFtime(RTC_GetCounter());
  timeSet.day = ftime.day;
  label(10, 76, "Текущая дата:");
  timeSet.month = ftime.month;
  label(190, 76, "Текущий месяц:");
  timeSet.year = ftime.year;
  label(10, 132, "Текущий год:");
  timeSet.hour = ftime.hour;
  label(200, 132, "Текущий час:");
  timeSet.min = ftime.minute;
  label(190, 188, "Текущие минуты:");
  button(5, 209, " <Установить> ");
}

// A month outside 1..12 (a clock never set) has no name and no button; the
// first tap on the field makes it January.
void setting_DrawTimeValues() {
  if (const char* name = setting_MonthName(timeSet.month)) button(205, 97, name);
  two_digit_button(35, 97, timeSet.day);
  _toStrCpy(Year + 1, timeSet.year, 4);
  button(35, 153, Year);
  two_digit_button(220, 153, timeSet.hour);
  two_digit_button(220, 209, timeSet.min);
}

// One pass a second. Each page is drawn in full the first time its state is
// seen in this task's life, its values on every pass.
void vSettingTask(void* pvParameters) {
  (void)pvParameters;
  uint8_t bLockPage = 0, bLockPagetime = 0;
  TickType_t xLastWakeTime = xTaskGetTickCount();
  for (;;) {
    switch (PageSetting) {
      case SET_ALL_SETTING:
        if (!bLockPage) {
          setting_DrawMenu();
          bLockPage = 1;
        }
        break;
      case SET_TIME_PAGE:
        if (!bLockPagetime) {
          setting_DrawTimePage();
          bLockPagetime = 1;
        }
        setting_DrawTimeValues();
        break;
      case SET_KALIBR_PAGE: calibrate_and_leave();
      default: break;
    }
    clock_caption_step();
    colon_step();
    vTaskDelayUntil(&xLastWakeTime, SETTING_TASK_PERIOD);
  }
}
