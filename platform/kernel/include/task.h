// Tasks and the scheduler.
#pragma once

#include "FreeRTOS.h"

extern "C" {

#define tskIDLE_PRIORITY ((UBaseType_t)0)

// What a task is doing, as eTaskGetState and uxTaskGetSystemState report it.
typedef enum {
  eRunning = 0,
  eReady,
  eBlocked,    // delayed, or waiting with no time-out
  eSuspended,  // by vTaskSuspend
  eDeleted     // deleted; its memory not yet freed by the idle task
} eTaskState;

// One task as uxTaskGetSystemState reports it.
typedef struct xTASK_STATUS {
  TaskHandle_t xHandle;
  const char* pcTaskName;
  UBaseType_t xTaskNumber;  // 1, 2, ... in order of creation
  eTaskState eCurrentState;
  UBaseType_t uxCurrentPriority;
  uint16_t usStackDepth;  // declared depth, in words
} TaskStatus_t;

#define taskSCHEDULER_SUSPENDED ((BaseType_t)0)
#define taskSCHEDULER_NOT_STARTED ((BaseType_t)1)
#define taskSCHEDULER_RUNNING ((BaseType_t)2)

#define taskYIELD() portYIELD()
#define taskENTER_CRITICAL() portENTER_CRITICAL()
#define taskEXIT_CRITICAL() portEXIT_CRITICAL()
#define taskDISABLE_INTERRUPTS() portDISABLE_INTERRUPTS()
#define taskENABLE_INTERRUPTS() portENABLE_INTERRUPTS()

// Creates a task ready to run; control block and stack (usStackDepth words)
// come from the kernel heap. Returns pdPASS, or
// errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY with nothing allocated. A priority
// above configMAX_PRIORITIES - 1 is lowered to it.
BaseType_t xTaskCreate(TaskFunction_t pxTaskCode, const char* const pcName, const uint16_t usStackDepth,
                       void* const pvParameters, UBaseType_t uxPriority, TaskHandle_t* const pxCreatedTask);

#if INCLUDE_vTaskDelete
// Deletes a task (nullptr: the calling task). The idle task frees its memory.
void vTaskDelete(TaskHandle_t xTaskToDelete);
#endif

#if INCLUDE_vTaskDelay
// Blocks the calling task for xTicksToDelay ticks from now; 0 only yields.
void vTaskDelay(const TickType_t xTicksToDelay);
#endif

#if INCLUDE_vTaskDelayUntil
// Blocks until *pxPreviousWakeTime + xTimeIncrement and advances the
// reference by xTimeIncrement. When that time has already passed it returns
// at once (the reference still advances), so late periods catch up.
void vTaskDelayUntil(TickType_t* const pxPreviousWakeTime, const TickType_t xTimeIncrement);
#endif

#if INCLUDE_uxTaskPriorityGet
UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask);  // nullptr: the calling task
#endif

#if INCLUDE_vTaskPrioritySet
void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority);  // nullptr: the calling task
#endif

#if INCLUDE_vTaskSuspend
void vTaskSuspend(TaskHandle_t xTaskToSuspend);  // nullptr: the calling task
void vTaskResume(TaskHandle_t xTaskToResume);
#endif

#if INCLUDE_xTaskResumeFromISR
// From an interrupt at or below configMAX_SYSCALL_INTERRUPT_PRIORITY in
// urgency. Returns pdTRUE when the interrupt should end with
// portYIELD_FROM_ISR(pdTRUE).
BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume);
#endif

eTaskState eTaskGetState(TaskHandle_t xTask);

// Creates the idle and timer service tasks and starts the highest-priority
// ready task. Returns only when they could not be created.
void vTaskStartScheduler(void);

// Suspends scheduling without masking interrupts: ticks falling meanwhile are
// counted and processed, with their wake-ups and any pre-emption, by the
// xTaskResumeAll that ends the outermost suspension. Nestable. A suspended
// task must not block.
void vTaskSuspendAll(void);
// pdTRUE when it already switched to another task.
BaseType_t xTaskResumeAll(void);

TickType_t xTaskGetTickCount(void);
TickType_t xTaskGetTickCountFromISR(void);

TaskHandle_t xTaskGetCurrentTaskHandle(void);
// The name the task was created with (nullptr: the calling task).
char* pcTaskGetTaskName(TaskHandle_t xTaskToQuery);

#if INCLUDE_xTaskGetSchedulerState
BaseType_t xTaskGetSchedulerState(void);
#endif

// Tasks that exist, those deleted but not yet freed included.
UBaseType_t uxTaskGetNumberOfTasks(void);

#if configUSE_TRACE_FACILITY
// Fills one record per task (see uxTaskGetNumberOfTasks), in order of
// creation; returns the number filled, 0 when the array is too small.
// *pulTotalRunTime (when given) is set to 0: run time is not measured.
UBaseType_t uxTaskGetSystemState(TaskStatus_t* const pxTaskStatusArray, const UBaseType_t uxArraySize,
                                 uint32_t* const pulTotalRunTime);
#endif

// Hooks the application defines; the kernel calls each only when its
// configUSE_... setting is 1.
void vApplicationIdleHook(void);
void vApplicationTickHook(void);
void vApplicationMallocFailedHook(void);
void vApplicationStackOverflowHook(TaskHandle_t pxTask, char* pcTaskName);

}  // extern "C"
