// A calibration run by a task under the scheduler, as the settings will run
// it: while it waits for the pen, for the lift and during its message, lower
// tasks and the idle task (which frees deleted tasks) run; then the record
// is written with the bus free during each page program.
#include <gtest/gtest.h>

#include "FreeRTOS.h"
#include "Touch.h"
#include "board.h"
#include "delays.h"
#include "memstore.h"
#include "serlink.h"
#include "stm32_GPIO.h"
#include "stylus.h"
#include "task.h"
#include "tftpanel.h"

extern "C" void SVC_Handler(void);
extern "C" void PendSV_Handler(void);
extern "C" void SysTick_Handler(void);

namespace {

using vmcu::kMs;
using vmcu::kSecond;

volatile unsigned g_low_runs = 0;
bool g_done = false;

// At the main task's priority, a little work every other tick.
void low(void*) {
  for (;;) {
    g_low_runs = g_low_runs + 1;
    delay_us(200);
    vTaskDelay(2);
  }
}

void gone(void*) { vTaskDelete(nullptr); }

void settings(void*) {
  xTaskCreate(gone, "Gone", 256, nullptr, 2, nullptr);
  Touch_Init();
  read_writeAT45xx(1);
  g_done = true;
  vTaskDelete(nullptr);
}

void firmware(void*) {
  LCD_Init();
  LCD_Clear(BLACK);
  GPIO_config();
  SPI_config();
  xTaskCreate(settings, "Settings", 256, nullptr, 1, nullptr);
  xTaskCreate(low, "Low", 256, nullptr, 0, nullptr);
  vTaskStartScheduler();
  for (;;) {
  }
}

TEST(CalibrationTask, WaitsLetTheOtherTasksRun) {
  sim::Board board;
  board.mcu().set_vector(vmcu::kExcSVCall, SVC_Handler);
  board.mcu().set_vector(vmcu::kExcPendSV, PendSV_Handler);
  board.mcu().set_vector(vmcu::kExcSysTick, SysTick_Handler);
  board.load_firmware(firmware);
  while (calib_test::shown_cross(board) != 0 && board.now() < 5 * kSecond) board.run_for(10 * kMs);
  ASSERT_EQ(calib_test::shown_cross(board), 0);

  // Waiting for the pen: the low task runs and the idle task frees the deleted one.
  board.run_for(50 * kMs);
  const unsigned before = g_low_runs;
  board.run_for(500 * kMs);
  EXPECT_GT(g_low_runs - before, 200u) << "the pen wait starves the tasks below it";
  EXPECT_EQ(uxTaskGetNumberOfTasks(), 4u) << "settings, low, idle, timer: the deleted task freed";

  calib_test::CrossTapper person(board);
  ASSERT_TRUE(person.run_until([&person] { return person.taps.size() == 4; }, 30 * kSecond));
  // The message stays two seconds on the grey screen, then the screen is black.
  // The low task runs meanwhile.
  vmcu::Time shown = 0, black = 0;
  unsigned low_at_message = 0;
  while (!g_done && board.now() < 40 * kSecond) {
    board.run_for(5 * kMs);
    const bool grey = board.panel().screen(160, 200) == LGRAY;
    if (!shown && grey && calib_test::shown_cross(board) < 0) {
      shown = board.now();
      low_at_message = g_low_runs;
    }
    if (shown && !black && board.panel().screen(160, 200) == BLACK) black = board.now();
  }
  ASSERT_TRUE(g_done);
  ASSERT_TRUE(shown && black);
  // (Beside the two seconds: the two screen clears, about 35 ms together.)
  EXPECT_GE(black - shown, 2000 * kMs);
  EXPECT_LT(black - shown, 2100 * kMs);
  EXPECT_GT(g_low_runs - low_at_message, 500u) << "the message's two seconds starve the tasks below";
  EXPECT_EQ(person.taps.size(), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(board.dataflash().page(0).data()), 9), "Calibr=OK");
  for (const auto& [what, f] : board.mcu().faults()) ADD_FAILURE() << what;
}

}  // namespace
