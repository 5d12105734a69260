#include "FreeRTOS.h"
#include "delays.h"
#include "task.h"

void wait_ms(unsigned long nTime) {
  if (xTaskGetSchedulerState() == taskSCHEDULER_RUNNING) {
    if (nTime > 0) vTaskDelay(static_cast<TickType_t>(nTime));
  } else {
    delay_ms(nTime);
  }
}
