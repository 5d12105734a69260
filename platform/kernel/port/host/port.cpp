// Host port of the kernel, on the virtual MCU.
//
// Written like the chip's port against the same registers: SysTick ticks at
// configTICK_RATE_HZ, PendSV switches tasks, SVC starts the first one, and
// critical sections raise BASEPRI. The virtual MCU takes these exceptions
// whenever virtual time advances and the masks allow, so a task is pre-empted
// in the middle of a register access or a busy wait, as on the chip. A switch
// is a switch between coroutines of the virtual core.
//
// When every task is blocked, the idle wait stops SysTick and lets the clock
// jump to the tick of the next wake-up, counting the ticks in between; the
// tick count is exact whenever a task, an interrupt or the host program can
// look at it.
#include <algorithm>
#include <new>

#include "FreeRTOS.h"
#include "cortex_m3.h"
#include "mcu.h"
#include "stm32f10x.h"
#include "system_control.h"
#include "task.h"

namespace {

using vmcu::Mcu;
using vmcu::Time;

// System control block and SysTick bits (ARMv7-M architecture reference).
constexpr uint32_t kIcsrPendSvSet = 1u << 28;
constexpr uint32_t kSysTickEnable = 1u << 0;
constexpr uint32_t kSysTickTickInt = 1u << 1;
constexpr uint32_t kSysTickClkSourceCore = 1u << 2;
constexpr uint32_t kSysTickRunning = kSysTickClkSourceCore | kSysTickTickInt | kSysTickEnable;
constexpr uint32_t kShpr3PendSvShift = 16;
constexpr uint32_t kShpr3SysTickShift = 24;
constexpr uint32_t kSysTickCtrlOffset = SysTick_BASE - SCS_BASE;  // within the system control space

// The frame a task keeps on its kernel stack, as the chip's first frame holds
// the entry and its argument: the function, its parameter and the coroutine
// it runs in. The coroutine belongs to the virtual core, so nothing of a task
// lives outside the kernel heap and the core.
struct TaskFrame {
  TaskFunction_t code;
  void* params;
  vmcu::Context* context;
};
constexpr size_t kFrameWords = (sizeof(TaskFrame) + sizeof(StackType_t) - 1) / sizeof(StackType_t);

TaskFrame* prvFrameOf(TCB_t* pxTCB) {
  StackType_t* const pxTop = *reinterpret_cast<StackType_t* const volatile*>(pxTCB);
  return reinterpret_cast<TaskFrame*>(pxTop);
}

// One count for all tasks: no task is switched out inside a critical section
// (PendSV is masked there).
UBaseType_t uxCriticalNesting = 0;

// The host program inspecting a stopped firmware is no context of the chip:
// masking or yielding from it means nothing.
bool prvFromHostProgram() { return !Mcu::current().firmware_running(); }

// ---- the stopped tick of the idle wait ----
Time xTickEpoch = 0;   // a tick boundary: where SysTick started counting
Time xTickPeriod = 0;  // virtual time of one tick
bool xTickStopped = false;
bool xTickRestarted = false;
uint64_t ulRestartEvent = 0;

// An event of the virtual MCU at a tick boundary: SysTick counts again from
// here, in phase with the boundaries before, and this boundary's tick is due.
void prvRestartTick() {
  Mcu& mcu = Mcu::current();
  mcu.scs().write(kSysTickCtrlOffset, kSysTickRunning);
  mcu.set_pending(vmcu::kExcSysTick);
  xTickStopped = false;
  xTickRestarted = true;
}

void prvScheduleRestart(Time xAt) {
  xTickStopped = true;
  xTickRestarted = false;
  ulRestartEvent = Mcu::current().schedule_for_this_life(xAt, prvRestartTick);
}

}  // namespace

namespace {
void prvRunTask(void* frame) {
  Mcu::current().return_from_exception();  // entered from PendSV or SVC
  const TaskFrame* const task = static_cast<const TaskFrame*>(frame);
  task->code(task->params);
  // A task function must not return: stop here with the kernel masked, as the chip does.
  Mcu::current().fault("a task returned from its function");
  vPortDisableInterrupts();
  for (;;) __WFI();
}
}  // namespace

extern "C" {

StackType_t* pxPortInitialiseStack(StackType_t* pxTopOfStack, TaskFunction_t pxCode, void* pvParameters) {
  StackType_t* const pxFrame = pxTopOfStack - kFrameWords;
  static_assert(alignof(TaskFrame) <= portBYTE_ALIGNMENT);
  auto* const frame = new (pxFrame) TaskFrame{pxCode, pvParameters, nullptr};
  frame->context = &Mcu::current().cpu().create(&prvRunTask, frame);
  return pxFrame;
}

void vPortReleaseTaskContext(TCB_t* pxTCB) {
  vmcu::Context* const context = prvFrameOf(pxTCB)->context;
  configASSERT(Mcu::current().cpu().current() != context);
  Mcu::current().cpu().destroy(*context);
}

BaseType_t xPortStartScheduler(void) {
  SCB->SHPR[2] = (SCB->SHPR[2] & 0x0000FFFFu) |
                 (static_cast<uint32_t>(configKERNEL_INTERRUPT_PRIORITY & 0xFF) << kShpr3PendSvShift) |
                 (static_cast<uint32_t>(configKERNEL_INTERRUPT_PRIORITY & 0xFF) << kShpr3SysTickShift);

  const uint32_t ulReload = SystemCoreClock / configTICK_RATE_HZ;
  SysTick->CTRL = 0;
  SysTick->VAL = 0;
  SysTick->LOAD = ulReload - 1u;
  xTickPeriod = vmcu::cycles_to_time(ulReload);
  xTickEpoch = Mcu::current().now();  // the write below starts the count now
  SysTick->CTRL = kSysTickRunning;

  uxCriticalNesting = 0;
  Mcu::current().set_pending(vmcu::kExcSVCall);  // svc 0: SVC_Handler starts pxCurrentTCB
  return pdFAIL;                                 // reached only without an SVC handler
}

void vPortYield(void) {
  if (prvFromHostProgram()) return;
  SCB->ICSR = kIcsrPendSvSet;
}

void vPortEnterCritical(void) {
  if (prvFromHostProgram()) return;
  __set_BASEPRI(configMAX_SYSCALL_INTERRUPT_PRIORITY);
  ++uxCriticalNesting;
}

void vPortExitCritical(void) {
  if (prvFromHostProgram()) return;
  configASSERT(uxCriticalNesting > 0);
  if (--uxCriticalNesting == 0) __set_BASEPRI(0);
}

UBaseType_t uxPortSetInterruptMaskFromISR(void) {
  if (prvFromHostProgram()) return 0;
  const UBaseType_t uxPrevious = __get_BASEPRI();
  __set_BASEPRI(configMAX_SYSCALL_INTERRUPT_PRIORITY);
  return uxPrevious;
}

void vPortClearInterruptMaskFromISR(UBaseType_t uxSavedMask) {
  if (prvFromHostProgram()) return;
  __set_BASEPRI(uxSavedMask);
}

void vPortDisableInterrupts(void) {
  if (prvFromHostProgram()) return;
  __set_BASEPRI(configMAX_SYSCALL_INTERRUPT_PRIORITY);
}

void vPortEnableInterrupts(void) {
  if (prvFromHostProgram()) return;
  __set_BASEPRI(0);
}

void vPortIdleWait(TickType_t xExpectedIdleTicks) {
  Mcu& mcu = Mcu::current();
  __disable_irq();
  if (xTaskSleepAbandoned() != pdFALSE) {
    __enable_irq();
    return;
  }

  // How many ticks may pass with SysTick stopped: up to the next wake-up, and
  // the last of them before the host program's next look at the firmware.
  const Time xNow = mcu.now();
  const Time xNext = xTickEpoch + ((xNow - xTickEpoch) / xTickPeriod + 1) * xTickPeriod;
  const Time xStop = mcu.stop_time();
  Time xTicks = 0;
  if (!xTickStopped && !mcu.pending(vmcu::kExcSysTick) && xStop > xNext) {
    xTicks = std::min<Time>(xExpectedIdleTicks, (xStop - 1 - xNext) / xTickPeriod + 1);
  }
  if (xTicks < 2) {
    __WFI();  // until the next tick or interrupt
    __enable_irq();
    return;
  }

  SysTick->CTRL = 0;
  prvScheduleRestart(xNext + (xTicks - 1) * xTickPeriod);
  // Ticks are counted as their boundaries pass; the restart delivers the last.
  TickType_t xStepped = 0;
  auto step = [&] {
    const Time xAt = mcu.now();
    if (xAt < xNext) return;
    const auto xPassed = static_cast<TickType_t>(std::min<Time>((xAt - xNext) / xTickPeriod + 1, xTicks - 1));
    if (xPassed > xStepped) vTaskStepTick(xPassed - xStepped);
    xStepped = std::max(xStepped, xPassed);
  };
  for (;;) {
    __WFI();
    step();
    if (xTickRestarted) break;
    __enable_irq();  // the interrupt that woke the core runs here
    __disable_irq();
    step();
    if (xTickRestarted) break;
    if (xTaskSleepAbandoned() != pdFALSE) {
      // A task is ready: the tick resumes at the next boundary.
      mcu.events().cancel(ulRestartEvent);
      prvScheduleRestart(xNext + xStepped * xTickPeriod);
      break;
    }
  }
  __enable_irq();
}

// The tick: counts, wakes due tasks, asks for a switch when one should run.
void SysTick_Handler(void) {
  const UBaseType_t uxSaved = uxPortSetInterruptMaskFromISR();
  if (xTaskIncrementTick() != pdFALSE) SCB->ICSR = kIcsrPendSvSet;
  vPortClearInterruptMaskFromISR(uxSaved);
}

// The context switch: the core picks the next task with the kernel masked;
// the running coroutine is left where it is (inside this handler) and the
// next one resumes where it was left, or starts.
void PendSV_Handler(void) {
  TCB_t* const pxFrom = pxCurrentTCB;
  const UBaseType_t uxSaved = uxPortSetInterruptMaskFromISR();
  vTaskSwitchContext();
  vPortClearInterruptMaskFromISR(uxSaved);
  TCB_t* const pxTo = pxCurrentTCB;
  if (pxTo == pxFrom) return;
  Mcu::current().watchdog().running(pcTaskGetTaskName(pxTo));
  const bool xGone = eTaskGetState(pxFrom) == eDeleted;  // a task that deleted itself never comes back
  Mcu::current().cpu().switch_to(*prvFrameOf(pxTo)->context, xGone);
}

// Start of the first task; the reset context is never resumed.
void SVC_Handler(void) {
  __set_BASEPRI(0);
  Mcu::current().watchdog().running(pcTaskGetTaskName(pxCurrentTCB));
  Mcu::current().cpu().switch_to(*prvFrameOf(pxCurrentTCB)->context, true);
}

}  // extern "C"
