// The seam between the portable kernel core and a port (the host's virtual
// MCU, or the Cortex-M3 itself).
//
// A port supplies the file portmacro.h (found on its include path) and the
// functions declared under "the port provides" below; the core supplies the
// functions under "the core provides". Both sides are plain C linkage so an
// assembly context switch can name them.
//
// portmacro.h, included here after the basic types, must define:
//   portBYTE_ALIGNMENT        alignment of a stack top and of heap blocks (8)
//   portCLEAN_UP_TCB(pxTCB)   hook run (in the idle task) just before a deleted
//                             task's memory is freed; `(void)0` when nothing
//                             to do. pxTCB is a TCB_t*.
// and may define any of the portYIELD()... macros below as inline code; those
// it leaves undefined call the port's functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FreeRTOSConfig.h"
#include "projdefs.h"

// ---- basic types: the same on both platforms ----
typedef uint32_t StackType_t;  // one stack word
typedef int32_t BaseType_t;
typedef uint32_t UBaseType_t;
typedef uint32_t TickType_t;  // configUSE_16_BIT_TICKS is 0
typedef void (*TaskFunction_t)(void*);

// The core's task record. Its first member is the saved top of stack,
//   StackType_t* volatile pxTopOfStack;
// which a port's context switch reads and writes through pxCurrentTCB.
struct tskTaskControlBlock;
typedef struct tskTaskControlBlock TCB_t;
typedef TCB_t* TaskHandle_t;

#define portMAX_DELAY ((TickType_t)0xFFFFFFFFu)
#define portTICK_PERIOD_MS ((TickType_t)(1000u / configTICK_RATE_HZ))

#include "portmacro.h"

#ifndef portBYTE_ALIGNMENT
#error "portmacro.h must define portBYTE_ALIGNMENT"
#endif
#ifndef portCLEAN_UP_TCB
#error "portmacro.h must define portCLEAN_UP_TCB(pxTCB)"
#endif

extern "C" {

// ======================= the port provides =======================

// Lays out the initial frame of a new task on its stack so that the first
// switch to it calls pxCode(pvParameters). pxTopOfStack is the highest word of
// the stack, already aligned to portBYTE_ALIGNMENT by the core (the stack
// grows down). Returns the new top of stack, stored in the TCB's first member.
StackType_t* pxPortInitialiseStack(StackType_t* pxTopOfStack, TaskFunction_t pxCode, void* pvParameters);

// Sets PendSV and SysTick to configKERNEL_INTERRUPT_PRIORITY, starts the tick
// at configTICK_RATE_HZ and starts the task pxCurrentTCB names. Does not return
// (returns pdFAIL only when the scheduler could not be started).
BaseType_t xPortStartScheduler(void);

// Requests a context switch (pends PendSV). Taken as soon as the execution
// priority allows: at once from a task outside a critical section, on exit
// from the critical section or the interrupt otherwise.
void vPortYield(void);

// Critical sections: BASEPRI at configMAX_SYSCALL_INTERRUPT_PRIORITY and a
// nesting count; the outermost exit sets BASEPRI back to 0. Task level only.
void vPortEnterCritical(void);
void vPortExitCritical(void);

// Interrupt-level masking: raises BASEPRI to configMAX_SYSCALL_INTERRUPT_PRIORITY
// and returns the previous value, which the clear call restores. Nestable,
// no count.
UBaseType_t uxPortSetInterruptMaskFromISR(void);
void vPortClearInterruptMaskFromISR(UBaseType_t uxSavedMask);

// taskDISABLE_INTERRUPTS / taskENABLE_INTERRUPTS: mask and unmask every
// interrupt that may use the kernel (BASEPRI), without touching the nesting count.
void vPortDisableInterrupts(void);
void vPortEnableInterrupts(void);

// The idle task's wait, called with the scheduler suspended when no other task
// is ready. xExpectedIdleTicks (at least 1) is the number of ticks until the
// next delayed task wakes (portMAX_DELAY when none is delayed). The port masks
// interrupts with PRIMASK, gives up at once if xTaskSleepAbandoned() (a tick or
// an interrupt may have come since the core looked), and only then sleeps:
// WFI still wakes on an interrupt masked by PRIMASK alone, and unmasking
// afterwards lets it run. A tick falling meanwhile is pended and counted when
// the core resumes the scheduler. A port may also stop the tick for up to
// xExpectedIdleTicks - 1 ticks, account them with vTaskStepTick() and let the
// tick interrupt deliver the last one, ending early when an interrupt makes
// xTaskSleepAbandoned() true.
void vPortIdleWait(TickType_t xExpectedIdleTicks);

// ======================= the core provides =======================

// The running task; first member: its saved top of stack.
extern TCB_t* volatile pxCurrentTCB;

// Called by the tick interrupt with kernel interrupts masked: counts one tick,
// wakes the delayed tasks that are due. Returns pdTRUE when a context switch
// should follow (pend PendSV).
BaseType_t xTaskIncrementTick(void);

// Called by the context switch (PendSV) with kernel interrupts masked: makes
// pxCurrentTCB the task to run next.
void vTaskSwitchContext(void);

// For a port's idle wait only (scheduler suspended, interrupts masked): adds
// xTicksToJump ticks that fell while the tick was stopped; never reaches the
// next wake-up tick.
void vTaskStepTick(TickType_t xTicksToJump);

// For a port's idle wait only (scheduler suspended): pdTRUE when a tick has
// been pended, or an interrupt has made a task ready or asked for a switch,
// since the core decided to wait: the sleep must end now.
BaseType_t xTaskSleepAbandoned(void);

}  // extern "C"

// ---- the kernel's uses of the port, as macros ----
#ifndef portYIELD
#define portYIELD() vPortYield()
#endif
#ifndef portYIELD_FROM_ISR
#define portYIELD_FROM_ISR(xSwitchRequired)         \
  do {                                              \
    if ((xSwitchRequired) != pdFALSE) vPortYield(); \
  } while (0)
#endif
#ifndef portENTER_CRITICAL
#define portENTER_CRITICAL() vPortEnterCritical()
#endif
#ifndef portEXIT_CRITICAL
#define portEXIT_CRITICAL() vPortExitCritical()
#endif
#ifndef portSET_INTERRUPT_MASK_FROM_ISR
#define portSET_INTERRUPT_MASK_FROM_ISR() uxPortSetInterruptMaskFromISR()
#endif
#ifndef portCLEAR_INTERRUPT_MASK_FROM_ISR
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortClearInterruptMaskFromISR(x)
#endif
#ifndef portDISABLE_INTERRUPTS
#define portDISABLE_INTERRUPTS() vPortDisableInterrupts()
#endif
#ifndef portENABLE_INTERRUPTS
#define portENABLE_INTERRUPTS() vPortEnableInterrupts()
#endif
