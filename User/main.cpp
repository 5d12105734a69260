// Start-up, the three tasks and the state they share.
#include "main.h"

#include "rtc.h"
#include "delays.h"
#include "memstore.h"
#include "serlink.h"
#include "stm32_GPIO.h"
#include "tftpanel.h"

// ---- shared globals ----
uint8_t PageNumber = START_PAGE;
uint8_t PageSetting = SET_NONE;

int8_t TermUli = 0, maxUli = 0, minUli = MAXp;
int8_t TermHome = 0, maxHome = 0, minHome = MAXp;
uint8_t Humiditygl = 0, maxHumidity = 0, minHumidity = MAXhumidity;
uint8_t Pressuregl = 0, maxPressure = 0, minPressure = MAXpressure;

uint8_t cntMin = 0;
uint8_t cntTimePagepir = TIME_PIR;
uint8_t state = 0;
uint16_t cnt5Min = 0;
uint16_t nomData5Min = 0;
uint16_t cntTimeWatcPage = TIME_WATCH_PAGE;

TaskHandle_t xMainTaskHandle = nullptr;
TaskHandle_t xTouchTaskHandle = nullptr;
TaskHandle_t xSettingTaskHandle = nullptr;

char strT[7] = "  00  ";
char Year[7] = " 0000 ";
char timeAll[8] = " 00:00 ";
char stUli[8] = " Улица ";
char stHome[8] = "  Дом  ";
char stHp[8] = "  H/P  ";
static_assert(sizeof(" Улица ") == 8 && sizeof("  Дом  ") == 8, "captions are seven Windows-1251 bytes");
time_t_edit timeSet = {};

int8_t massTermoUli[sizemass5Min];
int8_t massTermoHome[sizemass5Min];
uint8_t massPressure[sizemass5Min];
uint8_t massHumidity[sizemass5Min];

// ---- start-up ----

// Board start-up, before any task exists: every wait here is a busy wait.
void vFreeRTOSInitAll() {
  delay_ms(1000);  // supply and panel settle
  LCD_Init();      // also switches on the GPIOB clock the backlight pin needs
  PWM_init();
  LCD_Clear(BLACK);
  GPIO_config();
  SPI_config();
  adc_Init();  // after GPIO_config, so PB0 ends as an analog input
  RTC_config();
  NVIC_config();
  at45FlashWork();
}

int main() {
  vFreeRTOSInitAll();
  xTaskCreate(vTouchTask, "TouchTask", TOUCH_TASK_STACK, nullptr, TOUCH_TASK_PRIORITY, &xTouchTaskHandle);
  xTaskCreate(vMainTask, "MainTask", MAIN_TASK_STACK, nullptr, MAIN_TASK_PRIORITY_AT_START, &xMainTaskHandle);
  vTaskStartScheduler();
  for (;;) {
  }
}

// ---- the main task ----

// One pass a second, scheduled from the tick count taken at task start: passes
// whose time is already past (the first ones, after the warm-up) follow each
// other without waiting until the schedule is caught up.
void vMainTask(void* pvParameters) {
  (void)pvParameters;
  MainTaskLocals l = {};
  main_InitLabels(l);
  l.cntADC = 0;
  l.adc_pir = 0;
  l.bLockPir = 5;
  l.devices_cnt = 0;

  TickType_t xLastWakeTime = xTaskGetTickCount();
  main_DrawFrame();
  main_SensorWarmUp(l);
  CounterToFtime(RTC_GetCounter());

  for (;;) {
    main_SampleStep(l);
    main_GraphStep(l);
    main_MinuteStep(l);
    main_ColonStep();
    main_LightStep(l);
    main_PresenceStep(l);
    vTaskDelayUntil(&xLastWakeTime, MAIN_TASK_PERIOD);
  }
}

// ---- kernel hooks ----
// The configuration has the kernel call none of them.

extern "C" void vApplicationIdleHook() {}
extern "C" void vApplicationTickHook() {}
extern "C" void vApplicationMallocFailedHook() {
  for (;;) {
  }
}
extern "C" void vApplicationStackOverflowHook(TaskHandle_t pxTask, char* pcTaskName) {
  (void)pxTask;
  (void)pcTaskName;
  for (;;) {
  }
}
