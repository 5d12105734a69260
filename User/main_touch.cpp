// The touch task: the pen test, the conversion to a screen position and the
// hit tests that switch pages, open the settings and serve the settings pages.
//
// Entering and leaving the settings hands the screen over by deleting and
// creating tasks. A task is deleted only while it waits for its next pass:
// then it is in no drawing, no bus transaction, no one-wire exchange and no
// half-done update of the histories or the calendar record. Drawing units
// (tftpanel) and SPI transactions (serlink) keep every other task out while
// they run, so the deleting task cannot even run inside them; waiting for the
// next pass covers the rest of the victim's pass as well.
#include "Touch.h"
#include "main.h"
#include "rtc.h"
#include "stm32_GPIO.h"
#include "tftpanel.h"

namespace {

// ---- lock-outs, in ticks: how long a target is left alone after its action ----
constexpr TickType_t LOCKOUT_TOP_BUTTON = 100;
constexpr TickType_t LOCKOUT_CLOCK_BUTTON = 500;
constexpr TickType_t LOCKOUT_MENU = 300;
constexpr TickType_t LOCKOUT_FIELD = 200;
// Between deleting one task and creating the next.
constexpr TickType_t HAND_OVER = 500;

// Inclusive ranges on the converted position.
struct HitArea {
  uint16_t x0, x1, y0, y1;
};

constexpr bool hit(const HitArea& a, uint16_t x, uint16_t y) {
  return x >= a.x0 && x <= a.x1 && y >= a.y0 && y <= a.y1;
}

// When a test is tried, on the state as the earlier tests of the pass left it.
enum class When : uint8_t {
  Normal,    // no settings screen open
  BigClock,  // no settings screen open and the big-clock page shown
  Menu,      // PageSetting is SET_ALL_SETTING
  TimePage,  // PageSetting is SET_TIME_PAGE
};

bool applies(When w) {
  switch (w) {
    case When::Normal: return PageSetting == SET_NONE;
    case When::BigClock: return PageSetting == SET_NONE && PageNumber == TIME_BIG;
    case When::Menu: return PageSetting == SET_ALL_SETTING;
    case When::TimePage: return PageSetting == SET_TIME_PAGE;
  }
  return false;
}

// ---- the settings' pressed look: their button redrawn with a green frame ----
// The settings task redraws the button within a second.
void pressed(uint16_t x, uint16_t y, const char* text) { ButtonShow_Press(x, y, text, 2, BLACK, DGRAY, 2, 1, GREEN); }

constexpr char MENU_TIME[] = "   Время    ";
constexpr char MENU_KALIBR[] = " Калибровка ";
constexpr char BUTTON_EXIT[] = " <-ВЫХОД ";
constexpr char BUTTON_SET[] = " <Установить> ";
// A field's pressed look hides its value.
constexpr char BLANK_FIELD[] = "      ";
constexpr char BLANK_MONTH[] = "          ";

// ---- task hand-over ----

// Deletes `task` once it waits for its next pass, and clears its handle in
// the same step, so no task ever sees a handle of a deleted task. Meanwhile
// this task looks again every tick; the lock-outs that follow count from the
// deletion.
void delete_when_waiting(TaskHandle_t& task, TickType_t* wake) {
  for (;;) {
    vTaskSuspendAll();
    const bool waiting = task == nullptr || eTaskGetState(task) == eBlocked;
    if (waiting && task != nullptr) {
      vTaskDelete(task);
      task = nullptr;
    }
    (void)xTaskResumeAll();
    if (waiting) return;
    vTaskDelayUntil(wake, 1);
  }
}

void create_main_task() {
  xTaskCreate(vMainTask, "MainTask", MAIN_TASK_STACK, nullptr, MAIN_TASK_PRIORITY_AGAIN, &xMainTaskHandle);
}

// Back from the settings: the settings task goes, and half a second later a
// fresh main task redraws the frame on the page that was shown. The clock
// caption is refreshed on the main task's first pass (cntMin is set to 0
// after the settings task is gone, which counts it down no more).
void leave_settings(TickType_t* wake) {
  delete_when_waiting(xSettingTaskHandle, wake);
  cntMin = 0;
  vTaskDelayUntil(wake, HAND_OVER);
  create_main_task();
}

// ---- the actions ----

void act_open_settings(TickType_t* wake) {
  PageSetting = SET_ALL_SETTING;
  delete_when_waiting(xMainTaskHandle, wake);
  vTaskDelayUntil(wake, HAND_OVER);
  xTaskCreate(vSettingTask, "SettingTask", SETTING_TASK_STACK, nullptr, SETTING_TASK_PRIORITY, &xSettingTaskHandle);
}

void act_menu_time() {
  PageSetting = SET_TIME_PAGE;
  pressed(20, 85, MENU_TIME);
}

void act_menu_calibrate() {
  PageSetting = SET_KALIBR_PAGE;
  pressed(20, 130, MENU_KALIBR);
}

// The fields step without regard to the month's length or leap years.
void act_day() {
  timeSet.day = timeSet.day >= 31 ? 1 : static_cast<uint8_t>(timeSet.day + 1);
  pressed(35, 97, BLANK_FIELD);
}
void act_month() {
  timeSet.month = timeSet.month >= 12 ? 1 : static_cast<uint8_t>(timeSet.month + 1);
  pressed(205, 97, BLANK_MONTH);
}
void act_year() {
  timeSet.year = timeSet.year >= 2100 ? 2015 : static_cast<uint16_t>(timeSet.year + 1);
  pressed(35, 153, BLANK_FIELD);
}
void act_hour() {
  timeSet.hour = timeSet.hour >= 23 ? 0 : static_cast<uint8_t>(timeSet.hour + 1);
  pressed(220, 153, BLANK_FIELD);
}
void act_minute() {
  timeSet.min = timeSet.min >= 59 ? 0 : static_cast<uint8_t>(timeSet.min + 1);
  pressed(220, 209, BLANK_FIELD);
}

// The clock gets the edited date and time with seconds 0. The settings task
// fills ftime from the clock once a second, so the copy and its conversion
// are one step no task comes in between; the write itself waits for the
// clock's previous write to finish, as the clock requires, and for its own.
void act_set_clock(TickType_t* wake) {
  pressed(5, 209, BUTTON_SET);
  vTaskDelayUntil(wake, LOCKOUT_FIELD);
  vTaskSuspendAll();
  ftime.day = timeSet.day;
  ftime.month = timeSet.month;
  ftime.year = timeSet.year;
  ftime.hour = timeSet.hour;
  ftime.minute = timeSet.min;
  ftime.second = 0;
  const uint32_t counter = FtimeToCounter();
  (void)xTaskResumeAll();
  RTC_WaitForLastTask();
  RTC_SetCounter(counter);
  RTC_WaitForLastTask();
  PageSetting = SET_NONE;
  leave_settings(wake);
}

void act_exit(TickType_t* wake) {
  PageSetting = SET_NONE;
  pressed(5, 209, BUTTON_EXIT);
  leave_settings(wake);
}

// The actions by name; a switch rather than pointers, so that the stack
// check follows every one of them.
enum class Action : uint8_t {
  Outdoor,
  Indoor,
  PressureHumidity,
  BigClock,
  OpenSettings,
  MenuTime,
  MenuCalibrate,
  Day,
  Month,
  Year,
  Hour,
  Minute,
  SetClock,
  Exit,
};

void act(Action a, TickType_t* wake) {
  switch (a) {
    case Action::Outdoor: main_ShowPage(TERMO_ULICA); break;
    case Action::Indoor: main_ShowPage(TERMO_HOME); break;
    case Action::PressureHumidity: main_ShowPage(PageNumber == PRESSURE ? HUMIDITY : PRESSURE); break;
    case Action::BigClock: main_ShowPage(TIME_BIG); break;
    case Action::OpenSettings: act_open_settings(wake); break;
    case Action::MenuTime: act_menu_time(); break;
    case Action::MenuCalibrate: act_menu_calibrate(); break;
    case Action::Day: act_day(); break;
    case Action::Month: act_month(); break;
    case Action::Year: act_year(); break;
    case Action::Hour: act_hour(); break;
    case Action::Minute: act_minute(); break;
    case Action::SetClock: act_set_clock(wake); break;
    case Action::Exit: act_exit(wake); break;
  }
}

struct HitTest {
  When when;
  HitArea area;
  Action action;
  TickType_t lockout;  // after the action; 0 where the action has its own waits
};

// In the order they are tried, all on the same position: the four top
// buttons, the middle of the big clock, the menu's two items, the time page's
// five fields and its set button, the menu's exit. x reaches 320 on the
// clock button: a touch at the very edge may convert one past the last
// column. Choosing the time page leaves the menu, so the calibration item
// below it is not taken in the same pass.
constexpr HitTest HIT_TESTS[] = {
    {When::Normal, {0, 56, 0, 32}, Action::Outdoor, LOCKOUT_TOP_BUTTON},
    {When::Normal, {89, 145, 0, 32}, Action::Indoor, LOCKOUT_TOP_BUTTON},
    {When::Normal, {175, 231, 0, 32}, Action::PressureHumidity, LOCKOUT_TOP_BUTTON},
    {When::Normal, {261, 320, 0, 32}, Action::BigClock, LOCKOUT_CLOCK_BUTTON},
    {When::BigClock, {100, 180, 100, 200}, Action::OpenSettings, 0},
    {When::Menu, {20, 116, 85, 113}, Action::MenuTime, LOCKOUT_MENU},
    {When::Menu, {20, 116, 130, 158}, Action::MenuCalibrate, LOCKOUT_MENU},
    {When::TimePage, {35, 67, 97, 125}, Action::Day, LOCKOUT_FIELD},
    {When::TimePage, {205, 285, 97, 125}, Action::Month, LOCKOUT_FIELD},
    {When::TimePage, {35, 83, 153, 181}, Action::Year, LOCKOUT_FIELD},
    {When::TimePage, {220, 252, 153, 181}, Action::Hour, LOCKOUT_FIELD},
    {When::TimePage, {220, 252, 209, 237}, Action::Minute, LOCKOUT_FIELD},
    {When::TimePage, {5, 117, 209, 237}, Action::SetClock, 0},
    {When::Menu, {5, 77, 209, 240}, Action::Exit, 0},
};

}  // namespace

// One unit as a whole: a switch made by the presence tour and one made by a
// tap never mix their pieces. PageNumber is set first; the main task looks
// at it before each piece of page drawing, so from here on it draws nothing
// more of the page it was on (see main_GraphStep).
void main_ShowPage(uint8_t page) {
  vTaskSuspendAll();
  PageNumber = page;
  main_DrawTopRow(page);
  LCD_DrawFillRect(0, 32, 321, 209, BLACK);
  if (page == TIME_BIG) {
    cntMin = 0;
  } else {
    SetkaDrow(1, page);
  }
  cntTimeWatcPage = 0;
  (void)xTaskResumeAll();
}

void touch_HitTests(uint16_t x, uint16_t y, TickType_t* wake) {
  for (const HitTest& t : HIT_TESTS) {
    if (!applies(t.when) || !hit(t.area, x, y)) continue;
    act(t.action, wake);
    if (t.lockout != 0) vTaskDelayUntil(wake, t.lockout);
  }
}

// One pass every 20 ticks; every lock-out advances the same wake reference,
// so a press held on a target repeats its action every lock-out + 20 ms.
// While a calibration runs the panel and the bus are the calibration's: the
// pen is not even looked at until it has ended.
void vTouchTask(void* pvParameters) {
  (void)pvParameters;
  TickType_t xLastWakeTime = xTaskGetTickCount();
  for (;;) {
    if (PageSetting != SET_KALIBR_PAGE && TP_INT_IN == 0) {
      Convert_Pos();
      touch_HitTests(Pen_Point.X0, Pen_Point.Y0, &xLastWakeTime);
    }
    vTaskDelayUntil(&xLastWakeTime, TOUCH_TASK_PERIOD);
  }
}
