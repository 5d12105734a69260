// Kernel configuration of the station.
#pragma once

#define configUSE_PREEMPTION 1
#define configUSE_TIME_SLICING 1
#define configCPU_CLOCK_HZ 72000000u
#define configTICK_RATE_HZ 1000u  // one tick = 1 ms: task periods in ticks are milliseconds
#define configMAX_PRIORITIES 10
#define configMINIMAL_STACK_SIZE 128       // words; the idle task's stack
#define configTOTAL_HEAP_SIZE (17 * 1024)  // bytes; task control blocks and stacks live here
#define configMAX_TASK_NAME_LEN 16
#define configUSE_16_BIT_TICKS 0
#define configIDLE_SHOULD_YIELD 1

#define configUSE_MUTEXES 0
#define configUSE_COUNTING_SEMAPHORES 0
#define configUSE_QUEUE_SETS 0

// The timer service task exists (the application starts no timer).
#define configUSE_TIMERS 1
#define configTIMER_TASK_PRIORITY 1
#define configTIMER_QUEUE_LENGTH 1
#define configTIMER_TASK_STACK_DEPTH 64  // words

#define configUSE_IDLE_HOOK 0
#define configUSE_TICK_HOOK 0
#define configUSE_MALLOC_FAILED_HOOK 0
#define configCHECK_FOR_STACK_OVERFLOW 0

// Cortex-M3 priorities as written to the priority registers (upper four bits
// implemented): the kernel's own exceptions at the lowest, 255; kernel calls
// allowed from interrupts at 191 (0xB0) and below in urgency.
#define configKERNEL_INTERRUPT_PRIORITY 255
#define configMAX_SYSCALL_INTERRUPT_PRIORITY 191

#define INCLUDE_vTaskDelete 1
#define INCLUDE_vTaskDelayUntil 1
#define INCLUDE_vTaskDelay 1
#define INCLUDE_vTaskSuspend 1
#define INCLUDE_vTaskPrioritySet 1
#define INCLUDE_uxTaskPriorityGet 1
#define INCLUDE_xTaskResumeFromISR 1
#define INCLUDE_xTaskGetSchedulerState 1

// Introspection for the host program's task summary and the tests.
#define configUSE_TRACE_FACILITY 1

// A broken kernel invariant stops the core where it happened (a hard fault on
// the chip, a crash with a backtrace on the host).
#define configASSERT(x)         \
  do {                          \
    if (!(x)) __builtin_trap(); \
  } while (0)
