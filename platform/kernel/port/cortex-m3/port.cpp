// Cortex-M3 port of the kernel: SysTick tick, PendSV context switch, SVC start
// of the first task, critical sections by BASEPRI.
//
// Priorities: PendSV and SysTick at configKERNEL_INTERRUPT_PRIORITY (the
// lowest), so a switch never cuts into another interrupt. Critical sections
// raise BASEPRI to configMAX_SYSCALL_INTERRUPT_PRIORITY: the tick and the
// switch wait, more urgent interrupts (the RTC's) still run; they never call
// the kernel.
#include "FreeRTOS.h"
#include "cortex_m3.h"
#include "stm32f10x.h"
#include "task.h"

#define ORVALIS_STR2(x) #x
#define ORVALIS_STR(x) ORVALIS_STR2(x)

namespace {

// System control block and SysTick bits (ARMv7-M architecture reference).
constexpr uint32_t kIcsrPendSvSet = 1u << 28;
constexpr uint32_t kSysTickEnable = 1u << 0;
constexpr uint32_t kSysTickTickInt = 1u << 1;
constexpr uint32_t kSysTickClkSourceCore = 1u << 2;
constexpr uint32_t kShpr3PendSvShift = 16;
constexpr uint32_t kShpr3SysTickShift = 24;

constexpr uint32_t kInitialXpsr = 0x01000000u;  // Thumb state
constexpr uint32_t kStartAddressMask = ~1u;     // a stacked pc has bit 0 clear

static_assert(configMAX_SYSCALL_INTERRUPT_PRIORITY != 0, "BASEPRI 0 would mask nothing");
static_assert(portCONTEXT_FRAME_WORDS == 16, "8 stacked by the core, r4-r11 by the switch");

// Nesting of critical sections. One count for all tasks is enough: no task is
// switched out inside a critical section (PendSV is masked there).
volatile UBaseType_t uxCriticalNesting = 0;

inline void raise_basepri() {
  __set_BASEPRI(configMAX_SYSCALL_INTERRUPT_PRIORITY);
  __DSB();
  __ISB();
}

// A task that returns from its function: stop here with the kernel masked.
void prvTaskExitError() {
  vPortDisableInterrupts();
  for (;;) {
  }
}

// Resets the main stack to its initial value (vector 0 of the table VTOR
// points at: what start-up used is not needed any more), enables interrupts
// and asks SVC to start the task pxCurrentTCB names.
__attribute__((naked, noreturn)) void prvPortStartFirstTask() {
  __asm volatile(
      "  ldr r0, =0xE000ED08      \n"  // VTOR
      "  ldr r0, [r0]             \n"
      "  ldr r0, [r0]             \n"  // initial main stack pointer
      "  msr msp, r0              \n"
      "  cpsie i                  \n"
      "  cpsie f                  \n"
      "  dsb                      \n"
      "  isb                      \n"
      "  svc 0                    \n"
      "  nop                      \n"
      "  .ltorg                   \n");
}

}  // namespace

extern "C" {

StackType_t* pxPortInitialiseStack(StackType_t* pxTopOfStack, TaskFunction_t pxCode, void* pvParameters) {
  // The top word stays unused, so that the task starts with sp = the aligned
  // top. Below it the frame an exception return pops, then r11..r4.
  --pxTopOfStack;
  *pxTopOfStack-- = kInitialXpsr;
  *pxTopOfStack-- = reinterpret_cast<uint32_t>(pxCode) & kStartAddressMask;  // pc
  *pxTopOfStack-- = reinterpret_cast<uint32_t>(&prvTaskExitError);           // lr
  *pxTopOfStack-- = 0x12121212u;                                             // r12
  *pxTopOfStack-- = 0x03030303u;                                             // r3
  *pxTopOfStack-- = 0x02020202u;                                             // r2
  *pxTopOfStack-- = 0x01010101u;                                             // r1
  *pxTopOfStack-- = reinterpret_cast<uint32_t>(pvParameters);                // r0
  for (uint32_t r = 11; r >= 4; --r) {
    *pxTopOfStack-- = r * 0x01010101u;  // r11 .. r4, recognisable in a debugger
  }
  return pxTopOfStack + 1;
}

BaseType_t xPortStartScheduler() {
  // The switch and the tick: lowest priority.
  SCB->SHPR[2] = (SCB->SHPR[2] & 0x0000FFFFu) |
                 (static_cast<uint32_t>(configKERNEL_INTERRUPT_PRIORITY & 0xFF) << kShpr3PendSvShift) |
                 (static_cast<uint32_t>(configKERNEL_INTERRUPT_PRIORITY & 0xFF) << kShpr3SysTickShift);

  // The tick from the core clock.
  SysTick->CTRL = 0;
  SysTick->VAL = 0;
  SysTick->LOAD = SystemCoreClock / configTICK_RATE_HZ - 1u;
  SysTick->CTRL = kSysTickClkSourceCore | kSysTickTickInt | kSysTickEnable;

  uxCriticalNesting = 0;
  prvPortStartFirstTask();
}

void vPortYield() {
  SCB->ICSR = kIcsrPendSvSet;
  __DSB();
  __ISB();
}

void vPortEnterCritical() {
  raise_basepri();
  uxCriticalNesting = uxCriticalNesting + 1;
}

void vPortExitCritical() {
  if (uxCriticalNesting == 0) {
    return;  // unbalanced exit: nothing to leave
  }
  uxCriticalNesting = uxCriticalNesting - 1;
  if (uxCriticalNesting == 0) {
    __set_BASEPRI(0);
  }
}

UBaseType_t uxPortSetInterruptMaskFromISR() {
  const UBaseType_t previous = __get_BASEPRI();
  raise_basepri();
  return previous;
}

void vPortClearInterruptMaskFromISR(UBaseType_t uxSavedMask) { __set_BASEPRI(uxSavedMask); }

void vPortDisableInterrupts() { raise_basepri(); }

void vPortEnableInterrupts() { __set_BASEPRI(0); }

void vPortIdleWait(TickType_t xExpectedIdleTicks) {
  (void)xExpectedIdleTicks;
  // Sleep until the next interrupt; a tick that falls is pended by the core
  // and counted when it resumes the scheduler. With interrupts off, a tick
  // that fell since the core looked at the lists is seen here, and one that
  // falls from now on still ends the wfi (it wakes on a pending interrupt
  // whatever PRIMASK says): no wake-up is ever a tick late.
  __disable_irq();
  __DSB();
  if (xTaskSleepAbandoned() == pdFALSE) {
    __WFI();
  }
  __enable_irq();
  __ISB();
}

// The tick: counts, wakes due tasks, asks for a switch when one should run.
void SysTick_Handler() {
  const UBaseType_t saved = uxPortSetInterruptMaskFromISR();
  if (xTaskIncrementTick() != pdFALSE) {
    SCB->ICSR = kIcsrPendSvSet;
  }
  vPortClearInterruptMaskFromISR(saved);
}

// The context switch. On entry the core has stacked r0-r3, r12, lr, pc and
// xPSR of the running task on its process stack; r4-r11 are saved below
// them, the new top goes into the task's control block, the core picks the
// next task with the kernel masked, and the same happens in reverse for it.
__attribute__((naked)) void PendSV_Handler() {
  __asm volatile(
      "  mrs r0, psp                 \n"
      "  isb                         \n"
      "  ldr r3, =pxCurrentTCB       \n"
      "  ldr r2, [r3]                \n"
      "  stmdb r0!, {r4-r11}         \n"  // the switch's half of the context
      "  str r0, [r2]                \n"  // pxCurrentTCB->pxTopOfStack
      "  stmdb sp!, {r3, r14}        \n"
      "  mov r0, #" ORVALIS_STR(configMAX_SYSCALL_INTERRUPT_PRIORITY) "\n"
      "  msr basepri, r0             \n"
      "  dsb                         \n"
      "  isb                         \n"
      "  bl vTaskSwitchContext       \n"
      "  mov r0, #0                  \n"
      "  msr basepri, r0             \n"
      "  ldmia sp!, {r3, r14}        \n"
      "  ldr r1, [r3]                \n"
      "  ldr r0, [r1]                \n"  // the next task's top of stack
      "  ldmia r0!, {r4-r11}         \n"
      "  msr psp, r0                 \n"
      "  isb                         \n"
      "  bx r14                      \n"
      "  .ltorg                      \n");
}

// Start of the first task: its frame as pxPortInitialiseStack laid it out.
// Returning with EXC_RETURN 0xFFFFFFFD enters thread mode on the process stack.
__attribute__((naked)) void SVC_Handler() {
  __asm volatile(
      "  ldr r3, =pxCurrentTCB       \n"
      "  ldr r1, [r3]                \n"
      "  ldr r0, [r1]                \n"
      "  ldmia r0!, {r4-r11}         \n"
      "  msr psp, r0                 \n"
      "  isb                         \n"
      "  mov r0, #0                  \n"
      "  msr basepri, r0             \n"
      "  orr r14, #0xd               \n"
      "  bx r14                      \n"
      "  .ltorg                      \n");
}

}  // extern "C"
