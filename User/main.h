// The application: start-up, the tasks and the state they share.
//
// The tasks share plain globals, each read and written one byte or half-word
// at a time. The main task's own working data lives in MainTaskLocals on its
// stack, so a freshly created main task starts it afresh while the globals
// (histories, extremes, countdowns, page) survive.
#pragma once

#include <cstdint>

#include "FreeRTOS.h"
#include "task.h"

// ---- page codes (PageNumber) ----
constexpr uint8_t START_PAGE = 1;
constexpr uint8_t SETTING_PAGE = 2;  // reserved
constexpr uint8_t TERMO_ULICA = 3;
constexpr uint8_t TERMO_HOME = 4;
constexpr uint8_t TIME_BIG = 5;
constexpr uint8_t PRESSURE = 6;
constexpr uint8_t HUMIDITY = 7;

// ---- settings codes (PageSetting) ----
constexpr uint8_t SET_NONE = 1;  // no settings screen open
constexpr uint8_t SET_ALL_SETTING = 6;
constexpr uint8_t SET_TIME_PAGE = 7;
constexpr uint8_t SET_KALIBR_PAGE = 8;

// ---- timing, in passes of the main task (one pass a second) ----
constexpr uint8_t T_1min = 60;
constexpr uint16_t T_5min = 300;
constexpr uint16_t TIME_WATCH_PAGE = 300;
constexpr uint8_t TIME_ADC = 2;
constexpr uint8_t TIME_PIR = 5;
constexpr uint16_t PIR_POROG = 2120;

constexpr uint16_t ADC_resolution = 4096;
constexpr uint16_t sizemass5Min = 264;
constexpr int8_t MAXp = 40;
constexpr uint8_t MAXhumidity = 100;
constexpr uint8_t MAXpressure = 90;

// Task periods in ticks (one tick is 1 ms).
constexpr TickType_t MAIN_TASK_PERIOD = 1000;
constexpr TickType_t TOUCH_TASK_PERIOD = 20;
constexpr TickType_t SETTING_TASK_PERIOD = 1000;

// The tasks as they are created: name, stack depth in words, priority.
constexpr uint16_t MAIN_TASK_STACK = 256;
constexpr uint16_t TOUCH_TASK_STACK = 144;
constexpr uint16_t SETTING_TASK_STACK = 192;
constexpr UBaseType_t MAIN_TASK_PRIORITY_AT_START = 0;
constexpr UBaseType_t MAIN_TASK_PRIORITY_AGAIN = 1;
constexpr UBaseType_t TOUCH_TASK_PRIORITY = 1;
constexpr UBaseType_t SETTING_TASK_PRIORITY = 1;

// ---- the date/time edit record of the settings ----
// The global is timeSet: the name time belongs to the C library's time().
struct time_t_edit {
  uint8_t day;
  uint8_t month;
  uint16_t year;
  uint8_t hour;
  uint8_t min;
  uint8_t sec;
};

// ---- shared globals ----
extern uint8_t PageNumber;   // the page shown: START_PAGE, TERMO_ULICA .. HUMIDITY
extern uint8_t PageSetting;  // the settings screen open over it (SET_ALL_SETTING ..), or SET_NONE

// Temperatures are whole degrees Celsius, signed: outdoors it is below 0 °C
// for months, and an unheated house can be too.
extern int8_t TermUli, maxUli, minUli;
extern int8_t TermHome, maxHome, minHome;
extern uint8_t Humiditygl, maxHumidity, minHumidity;
extern uint8_t Pressuregl, maxPressure, minPressure;  // mmHg above 700

// Countdowns in main-task passes: each step acts when its count reaches 0
// and reloads it.
extern uint8_t cntMin;            // to the next redraw of the clock's digits (T_1min)
extern uint8_t cntTimePagepir;    // to the next page of a tour the motion sensor started (TIME_PIR)
extern uint8_t state;             // the clock's colon: 1 shown, 0 hidden; flips every pass
extern uint16_t cnt5Min;          // to the next sample of the sensors (T_5min)
extern uint16_t nomData5Min;      // samples in each history (the next one's index), up to HISTORY_FULL
extern uint16_t cntTimeWatcPage;  // to the next redraw of a graph page's columns (TIME_WATCH_PAGE)

extern TaskHandle_t xMainTaskHandle;
extern TaskHandle_t xTouchTaskHandle;
extern TaskHandle_t xSettingTaskHandle;

extern char strT[7];
extern char Year[7];
extern char timeAll[8];
extern char stUli[8];
extern char stHome[8];
extern char stHp[8];
extern time_t_edit timeSet;

extern int8_t massTermoUli[sizemass5Min];
extern int8_t massTermoHome[sizemass5Min];
extern uint8_t massPressure[sizemass5Min];
extern uint8_t massHumidity[sizemass5Min];

// ---- the main task's locals ----
struct MainTaskLocals {
  // Thermometers (measurement): ROM codes of the last search, their count, raw readings.
  unsigned char ROM_SN[2][8];
  unsigned char devices_cnt;
  unsigned int temp[2];
  // Light and motion (backlight and presence).
  uint8_t cntADC;
  uint16_t adc_pir;
  uint16_t adc_foto;
  uint8_t bLockPir;
  // Label texts, rebuilt from their templates each time the task starts.
  char strTemper[11], strTemperMax[13], strTemperMin[13];
  char strPressure[11], strPressureMax[13], strPressureMin[13];
  char strHumidity[11], strHumidityMax[13], strHumidityMin[13];
  char timeHour[3], timeMin[3];
};

// ---- start-up and tasks ----
void vFreeRTOSInitAll();
void vMainTask(void* pvParameters);
void vTouchTask(void* pvParameters);
void vSettingTask(void* pvParameters);

// ---- steps of the main task's pass, in the order a pass runs them ----
// Measurement: sensors and the five-minute sample.
void adc_Init();
uint16_t adc_Read(uint8_t channel);
void main_SensorWarmUp(MainTaskLocals& l);
void main_SampleStep(MainTaskLocals& l);
// History and graph pages.
void SetkaDrow(uint8_t position, uint8_t data);
void main_GraphStep(MainTaskLocals& l);
// Main screen and clock.
void _toStrCpy(char* dest, uint16_t dig, uint8_t len);
void watch_DateWeek();
void main_InitLabels(MainTaskLocals& l);
void main_DrawFrame();
void main_DrawTopRow(uint8_t page);
void main_MinuteStep(MainTaskLocals& l);
void main_ColonStep();
// The labels of `page`: the page the redraw read, not whatever PageNumber says by now.
void main_DrawValueLabels(MainTaskLocals& l, uint8_t page);
// The clock button at the right of the top row, framed red on the big-clock page.
void main_DrawClockButton();
// Hides the clock button's colon (the blink's dark phase).
void main_HideClockColon();
// One step of a countdown that the touch task may set to 0 so that its work
// is done on the next pass: true when the work is due now (the counter was 0
// and is reloaded with `reload`), else the counter is counted down. Reading
// and writing back are one step no task comes in between, so a 0 written by
// another task is never lost.
template <typename T>
bool main_CountdownDue(T& counter, T reload) {
  vTaskSuspendAll();
  const bool due = counter == 0;
  counter = due ? reload : static_cast<T>(counter - 1);
  (void)xTaskResumeAll();
  return due;
}
// Backlight and presence.
void PWM_init();
void set_pwm_duty(uint8_t duty);
void main_LightStep(MainTaskLocals& l);
void main_PresenceStep(MainTaskLocals& l);

// ---- page switches ----
// What a tap on a top button does: the button row with the page's button
// framed red, the work area cleared, the page's grid, and the page drawn by
// the main task on its next pass.
void main_ShowPage(uint8_t page);

// ---- the touch task ----
// The pen test, the conversion and the hit tests, one pass every 20 ticks.
// touch_HitTests runs the hit tests of one pass on a converted screen
// position, in their fixed order; an action's lock-out advances *wake.
void touch_HitTests(uint16_t x, uint16_t y, TickType_t* wake);

// ---- the settings task ----
// The menu page and the time page, drawn in full once each per task life.
void setting_DrawMenu();
void setting_DrawTimePage();
// The five value buttons of the time page, from the edit record.
void setting_DrawTimeValues();
// Month names as the month button shows them, ten characters, by month 1..12.
const char* setting_MonthName(uint8_t month);
