// Tasks and the scheduler: ready lists per priority, the delayed list, the
// tick, time slicing, creation and deletion, the idle and timer service tasks.
//
// Locking: the lists are changed either in a critical section, or with the
// scheduler suspended. While it is suspended the tick only counts pended
// ticks and an interrupt that readies a task only queues it on the
// pending-ready list, so no interrupt touches the lists the task is changing.
#include <cstring>

#include "FreeRTOS.h"
#include "list.h"
#include "task.h"

struct tskTaskControlBlock {
  StackType_t* volatile pxTopOfStack;  // first member: the port's switch reads it
  ListItem_t xStateListItem;           // ready, delayed, suspended or termination list
  ListItem_t xPendingItem;             // pending-ready list, while queued there by an interrupt
  UBaseType_t uxPriority;
  StackType_t* pxStack;  // lowest word of the stack, as allocated
  uint16_t usStackDepth;
  bool xBlockedForever;  // in the suspended list, but waiting rather than suspended
  UBaseType_t uxTCBNumber;
  TCB_t* pxNextCreated;  // every task that exists, in order of creation
  char pcTaskName[configMAX_TASK_NAME_LEN];
};

static_assert(offsetof(tskTaskControlBlock, pxTopOfStack) == 0, "the port finds the saved stack top first");

extern "C" {
TCB_t* volatile pxCurrentTCB = nullptr;
}

namespace {

List_t pxReadyTasksLists[configMAX_PRIORITIES];
List_t xDelayedTaskList;  // ordered by ticks left until the wake-up, so wrap-around needs no second list
List_t xPendingReadyList;
List_t xSuspendedTaskList;
List_t xTasksWaitingTermination;
bool xListsInitialised = false;

TCB_t* pxFirstCreated = nullptr;
TCB_t* pxLastCreated = nullptr;

volatile TickType_t xTickCount = 0;
volatile UBaseType_t uxPendedTicks = 0;
volatile UBaseType_t uxSchedulerSuspended = 0;
volatile BaseType_t xSchedulerRunning = pdFALSE;
volatile BaseType_t xYieldPending = pdFALSE;
volatile UBaseType_t uxCurrentNumberOfTasks = 0;
volatile UBaseType_t uxDeletedTasksWaitingCleanUp = 0;
UBaseType_t uxTaskNumber = 0;

constexpr UBaseType_t kTopPriority = configMAX_PRIORITIES - 1;
constexpr int tskSTACK_FILL_BYTE = 0xA5;

void prvInitialiseLists() {
  for (List_t& list : pxReadyTasksLists) vListInitialise(&list);
  vListInitialise(&xDelayedTaskList);
  vListInitialise(&xPendingReadyList);
  vListInitialise(&xSuspendedTaskList);
  vListInitialise(&xTasksWaitingTermination);
  xListsInitialised = true;
}

// A ready task is always in the ready list of its own priority.
bool prvIsInReadyList(const TCB_t* pxTCB) {
  return pxTCB->xStateListItem.pxContainer == &pxReadyTasksLists[pxTCB->uxPriority];
}

void prvAddToReadyList(TCB_t* pxTCB) { vListInsertEnd(&pxReadyTasksLists[pxTCB->uxPriority], &pxTCB->xStateListItem); }

List_t* prvTopReadyList() {
  for (UBaseType_t p = configMAX_PRIORITIES; p-- > 0;) {
    if (!xListIsEmpty(&pxReadyTasksLists[p])) return &pxReadyTasksLists[p];
  }
  return nullptr;
}

// Ticks from now until the wake-up tick: the order of the delayed list. It
// stays the same as the tick advances, because every wake-up lies ahead.
TickType_t prvTicksUntil(TickType_t xWake) { return xWake - xTickCount; }

// Moves the calling task from its ready list to the delayed list.
void prvAddCurrentTaskToDelayedList(TickType_t xTimeToWake) {
  TCB_t* const pxTCB = pxCurrentTCB;
  vListRemove(&pxTCB->xStateListItem);
  pxTCB->xStateListItem.xItemValue = xTimeToWake;
  const TickType_t xLeft = prvTicksUntil(xTimeToWake);
  ListItem_t* pxPosition = xDelayedTaskList.xEnd.pxNext;
  while (pxPosition != &xDelayedTaskList.xEnd && prvTicksUntil(pxPosition->xItemValue) <= xLeft) {
    pxPosition = pxPosition->pxNext;
  }
  vListInsertBefore(&xDelayedTaskList, pxPosition, &pxTCB->xStateListItem);
}

// The calling task waits with no time-out (the timer service task's wait for
// commands): it is kept with the suspended tasks but reported as blocked.
void prvBlockCurrentTaskForever() {
  vTaskSuspendAll();
  TCB_t* const pxTCB = pxCurrentTCB;
  vListRemove(&pxTCB->xStateListItem);
  pxTCB->xBlockedForever = true;
  vListInsertEnd(&xSuspendedTaskList, &pxTCB->xStateListItem);
  if (xTaskResumeAll() == pdFALSE) portYIELD();
}

bool prvIsSuspended(const TCB_t* pxTCB) {
  return pxTCB->xStateListItem.pxContainer == &xSuspendedTaskList && !pxTCB->xBlockedForever &&
         pxTCB->xPendingItem.pxContainer == nullptr;
}

void prvUnlinkCreated(TCB_t* pxTCB) {
  TCB_t* pxPrevious = nullptr;
  for (TCB_t* p = pxFirstCreated; p != nullptr; pxPrevious = p, p = p->pxNextCreated) {
    if (p != pxTCB) continue;
    if (pxPrevious != nullptr) {
      pxPrevious->pxNextCreated = p->pxNextCreated;
    } else {
      pxFirstCreated = p->pxNextCreated;
    }
    if (pxLastCreated == p) pxLastCreated = pxPrevious;
    return;
  }
}

// Run by the idle task: frees the control block and stack of deleted tasks.
void prvCheckTasksWaitingTermination() {
  while (uxDeletedTasksWaitingCleanUp > 0) {
    taskENTER_CRITICAL();
    TCB_t* const pxTCB = pxListHeadOwner(&xTasksWaitingTermination);
    vListRemove(&pxTCB->xStateListItem);
    prvUnlinkCreated(pxTCB);
    uxCurrentNumberOfTasks = uxCurrentNumberOfTasks - 1;
    uxDeletedTasksWaitingCleanUp = uxDeletedTasksWaitingCleanUp - 1;
    taskEXIT_CRITICAL();
    portCLEAN_UP_TCB(pxTCB);
    vPortFree(pxTCB->pxStack);
    vPortFree(pxTCB);
  }
}

// Whether a task above the idle priority is ready to run.
bool prvReadyAboveIdle() {
  for (UBaseType_t p = tskIDLE_PRIORITY + 1; p < configMAX_PRIORITIES; ++p) {
    if (!xListIsEmpty(&pxReadyTasksLists[p])) return true;
  }
  return false;
}

TickType_t prvExpectedIdleTicks() {
  if (xTaskSleepAbandoned() != pdFALSE) return 0;
  if (pxReadyTasksLists[tskIDLE_PRIORITY].uxNumberOfItems > 1) return 0;
  if (prvReadyAboveIdle()) return 0;
  if (xListIsEmpty(&xDelayedTaskList)) return portMAX_DELAY;
  return prvTicksUntil(xDelayedTaskList.xEnd.pxNext->xItemValue);
}

void prvIdleTask(void* pvParameters) {
  (void)pvParameters;
  for (;;) {
    prvCheckTasksWaitingTermination();
#if configUSE_PREEMPTION && configIDLE_SHOULD_YIELD
    // Another task of the idle priority gets the rest of this tick.
    if (pxReadyTasksLists[tskIDLE_PRIORITY].uxNumberOfItems > 1) {
      taskYIELD();
      continue;
    }
#endif
    // A more urgent task made ready without a switch being asked for (created
    // from outside any task) runs now, not at some later tick.
    if (prvReadyAboveIdle()) {
      taskYIELD();
      continue;
    }
#if configUSE_IDLE_HOOK
    vApplicationIdleHook();
#endif
    vTaskSuspendAll();
    const TickType_t xIdleTicks = prvExpectedIdleTicks();
    if (xIdleTicks > 0) vPortIdleWait(xIdleTicks);
    (void)xTaskResumeAll();
  }
}

#if configUSE_TIMERS
// The timer service task: waits for commands; the application starts no
// timer, so none ever comes.
void prvTimerTask(void* pvParameters) {
  (void)pvParameters;
  for (;;) prvBlockCurrentTaskForever();
}
#endif

// Before the scheduler starts: the task it will start with is the last
// created of the highest priority among those still ready.
void prvSelectStartTask() {
  pxCurrentTCB = nullptr;
  for (TCB_t* p = pxFirstCreated; p != nullptr; p = p->pxNextCreated) {
    if (prvIsInReadyList(p) && (pxCurrentTCB == nullptr || p->uxPriority >= pxCurrentTCB->uxPriority)) pxCurrentTCB = p;
  }
}

eTaskState prvStateOf(const TCB_t* pxTCB) {
  const List_t* const pxList = pxTCB->xStateListItem.pxContainer;
  if (pxList == &xTasksWaitingTermination) return eDeleted;
  if (pxTCB == pxCurrentTCB && xSchedulerRunning != pdFALSE) return eRunning;
  if (pxTCB->xPendingItem.pxContainer != nullptr || prvIsInReadyList(pxTCB)) return eReady;
  if (pxList == &xDelayedTaskList) return eBlocked;
  if (pxList == &xSuspendedTaskList) return pxTCB->xBlockedForever ? eBlocked : eSuspended;
  return eDeleted;  // in no list: only between deletion steps
}

}  // namespace

extern "C" {

BaseType_t xTaskCreate(TaskFunction_t pxTaskCode, const char* const pcName, const uint16_t usStackDepth,
                       void* const pvParameters, UBaseType_t uxPriority, TaskHandle_t* const pxCreatedTask) {
  configASSERT(pxTaskCode != nullptr && usStackDepth > 0);
  // The stack first: it grows down, away from the control block.
  auto* const pxStack = static_cast<StackType_t*>(pvPortMalloc(size_t{usStackDepth} * sizeof(StackType_t)));
  if (pxStack == nullptr) return errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY;
  auto* const pxTCB = static_cast<TCB_t*>(pvPortMalloc(sizeof(TCB_t)));
  if (pxTCB == nullptr) {
    vPortFree(pxStack);
    return errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY;
  }

  // The stack painted, so that its deepest use can be read off it later
  // (a debugger, the board running the chip's image): the first word from
  // the bottom that is not the pattern.
  std::memset(pxStack, tskSTACK_FILL_BYTE, size_t{usStackDepth} * sizeof(StackType_t));
  std::memset(pxTCB, 0, sizeof(TCB_t));
  if (uxPriority > kTopPriority) uxPriority = kTopPriority;
  pxTCB->uxPriority = uxPriority;
  pxTCB->pxStack = pxStack;
  pxTCB->usStackDepth = usStackDepth;
  vListInitialiseItem(&pxTCB->xStateListItem, pxTCB);
  vListInitialiseItem(&pxTCB->xPendingItem, pxTCB);
  if (pcName != nullptr) {
    std::strncpy(pxTCB->pcTaskName, pcName, configMAX_TASK_NAME_LEN - 1);
  }

  auto uxTop = reinterpret_cast<uintptr_t>(pxStack + (usStackDepth - 1));
  uxTop &= ~static_cast<uintptr_t>(portBYTE_ALIGNMENT - 1);
  pxTCB->pxTopOfStack = pxPortInitialiseStack(reinterpret_cast<StackType_t*>(uxTop), pxTaskCode, pvParameters);

  // The handle is valid before the task can run.
  if (pxCreatedTask != nullptr) *pxCreatedTask = pxTCB;

  taskENTER_CRITICAL();
  if (!xListsInitialised) prvInitialiseLists();
  pxTCB->uxTCBNumber = ++uxTaskNumber;
  if (pxLastCreated != nullptr) {
    pxLastCreated->pxNextCreated = pxTCB;
  } else {
    pxFirstCreated = pxTCB;
  }
  pxLastCreated = pxTCB;
  uxCurrentNumberOfTasks = uxCurrentNumberOfTasks + 1;
  prvAddToReadyList(pxTCB);
  // Until the scheduler starts, the task to start with is the last created
  // of the highest priority.
  if (xSchedulerRunning == pdFALSE && (pxCurrentTCB == nullptr || pxTCB->uxPriority >= pxCurrentTCB->uxPriority))
    pxCurrentTCB = pxTCB;
  if (xSchedulerRunning != pdFALSE && pxTCB->uxPriority > pxCurrentTCB->uxPriority) portYIELD();
  taskEXIT_CRITICAL();
  return pdPASS;
}

#if INCLUDE_vTaskDelete
void vTaskDelete(TaskHandle_t xTaskToDelete) {
  taskENTER_CRITICAL();
  TCB_t* const pxTCB = xTaskToDelete != nullptr ? xTaskToDelete : pxCurrentTCB;
  configASSERT(pxTCB != nullptr);
  vListRemove(&pxTCB->xStateListItem);
  vListRemove(&pxTCB->xPendingItem);
  // Freed by the idle task: a task deleting itself still runs on its stack.
  vListInsertEnd(&xTasksWaitingTermination, &pxTCB->xStateListItem);
  uxDeletedTasksWaitingCleanUp = uxDeletedTasksWaitingCleanUp + 1;
  if (xSchedulerRunning != pdFALSE && pxTCB == pxCurrentTCB) {
    configASSERT(uxSchedulerSuspended == 0);
    portYIELD();  // taken as the critical section ends; the task never returns
  } else if (xSchedulerRunning == pdFALSE && pxTCB == pxCurrentTCB) {
    prvSelectStartTask();
  }
  taskEXIT_CRITICAL();
}
#endif

#if INCLUDE_vTaskDelay
void vTaskDelay(const TickType_t xTicksToDelay) {
  BaseType_t xAlreadyYielded = pdFALSE;
  if (xTicksToDelay > 0) {
    vTaskSuspendAll();
    prvAddCurrentTaskToDelayedList(xTickCount + xTicksToDelay);
    xAlreadyYielded = xTaskResumeAll();
  }
  if (xAlreadyYielded == pdFALSE) portYIELD();
}
#endif

#if INCLUDE_vTaskDelayUntil
void vTaskDelayUntil(TickType_t* const pxPreviousWakeTime, const TickType_t xTimeIncrement) {
  configASSERT(pxPreviousWakeTime != nullptr);
  vTaskSuspendAll();
  // Both measured from the reference, so a tick count that wrapped since then
  // compares right.
  const TickType_t xElapsed = xTickCount - *pxPreviousWakeTime;
  const bool xShouldDelay = xTimeIncrement > xElapsed;
  *pxPreviousWakeTime += xTimeIncrement;
  if (xShouldDelay) prvAddCurrentTaskToDelayedList(*pxPreviousWakeTime);
  const BaseType_t xAlreadyYielded = xTaskResumeAll();
  // A task that is late still gives its turn to a ready task of its priority.
  if (xAlreadyYielded == pdFALSE) portYIELD();
}
#endif

#if INCLUDE_uxTaskPriorityGet
UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask) {
  taskENTER_CRITICAL();
  const UBaseType_t uxPriority = (xTask != nullptr ? xTask : pxCurrentTCB)->uxPriority;
  taskEXIT_CRITICAL();
  return uxPriority;
}
#endif

#if INCLUDE_vTaskPrioritySet
void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority) {
  if (uxNewPriority > kTopPriority) uxNewPriority = kTopPriority;
  taskENTER_CRITICAL();
  TCB_t* const pxTCB = xTask != nullptr ? xTask : pxCurrentTCB;
  const UBaseType_t uxOldPriority = pxTCB->uxPriority;
  if (uxNewPriority != uxOldPriority) {
    bool xYieldRequired = false;
    if (xSchedulerRunning != pdFALSE) {
      if (pxTCB == pxCurrentTCB) {
        xYieldRequired = uxNewPriority < uxOldPriority;  // a task it now ranks below may be ready
      } else {
        xYieldRequired = uxNewPriority > pxCurrentTCB->uxPriority;
      }
    }
    const bool xWasReady = prvIsInReadyList(pxTCB);
    pxTCB->uxPriority = uxNewPriority;
    if (xWasReady) {
      vListRemove(&pxTCB->xStateListItem);
      prvAddToReadyList(pxTCB);
    }
    if (xYieldRequired) portYIELD();
    if (xSchedulerRunning == pdFALSE) prvSelectStartTask();
  }
  taskEXIT_CRITICAL();
}
#endif

#if INCLUDE_vTaskSuspend
void vTaskSuspend(TaskHandle_t xTaskToSuspend) {
  taskENTER_CRITICAL();
  TCB_t* const pxTCB = xTaskToSuspend != nullptr ? xTaskToSuspend : pxCurrentTCB;
  configASSERT(pxTCB != nullptr);
  vListRemove(&pxTCB->xStateListItem);
  vListRemove(&pxTCB->xPendingItem);
  pxTCB->xBlockedForever = false;
  vListInsertEnd(&xSuspendedTaskList, &pxTCB->xStateListItem);
  if (pxTCB == pxCurrentTCB && xSchedulerRunning == pdFALSE) {
    prvSelectStartTask();
  } else if (pxTCB == pxCurrentTCB) {
    configASSERT(uxSchedulerSuspended == 0);
    portYIELD();  // taken as the critical section ends
  }
  taskEXIT_CRITICAL();
}

void vTaskResume(TaskHandle_t xTaskToResume) {
  if (xTaskToResume == nullptr || xTaskToResume == pxCurrentTCB) return;
  taskENTER_CRITICAL();
  if (prvIsSuspended(xTaskToResume)) {
    vListRemove(&xTaskToResume->xStateListItem);
    prvAddToReadyList(xTaskToResume);
    if (xSchedulerRunning == pdFALSE) {
      prvSelectStartTask();
    } else if (xTaskToResume->uxPriority > pxCurrentTCB->uxPriority) {
      portYIELD();
    }
  }
  taskEXIT_CRITICAL();
}
#endif

#if INCLUDE_xTaskResumeFromISR
BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume) {
  configASSERT(xTaskToResume != nullptr);
  BaseType_t xYieldRequired = pdFALSE;
  const UBaseType_t uxSavedMask = portSET_INTERRUPT_MASK_FROM_ISR();
  if (prvIsSuspended(xTaskToResume)) {
    if (uxSchedulerSuspended == 0) {
      vListRemove(&xTaskToResume->xStateListItem);
      prvAddToReadyList(xTaskToResume);
      if (xTaskToResume->uxPriority > pxCurrentTCB->uxPriority) xYieldRequired = pdTRUE;
    } else {
      // The lists belong to the suspended task: xTaskResumeAll moves it.
      vListInsertEnd(&xPendingReadyList, &xTaskToResume->xPendingItem);
    }
  }
  portCLEAR_INTERRUPT_MASK_FROM_ISR(uxSavedMask);
  return xYieldRequired;
}
#endif

eTaskState eTaskGetState(TaskHandle_t xTask) {
  configASSERT(xTask != nullptr);
  const UBaseType_t uxSavedMask = portSET_INTERRUPT_MASK_FROM_ISR();
  const eTaskState eState = prvStateOf(xTask);
  portCLEAR_INTERRUPT_MASK_FROM_ISR(uxSavedMask);
  return eState;
}

void vTaskStartScheduler(void) {
  static TaskHandle_t xIdleTaskHandle = nullptr;
  if (xTaskCreate(prvIdleTask, "IDLE", configMINIMAL_STACK_SIZE, nullptr, tskIDLE_PRIORITY, &xIdleTaskHandle) !=
      pdPASS) {
    return;
  }
#if configUSE_TIMERS
  if (xTaskCreate(prvTimerTask, "Tmr Svc", configTIMER_TASK_STACK_DEPTH, nullptr, configTIMER_TASK_PRIORITY, nullptr) !=
      pdPASS) {
    return;
  }
#endif
  // No tick before the first task runs; the port unmasks as it starts it.
  portDISABLE_INTERRUPTS();
  xTickCount = 0;
  xSchedulerRunning = pdTRUE;
  (void)xPortStartScheduler();
}

void vTaskSuspendAll(void) { uxSchedulerSuspended = uxSchedulerSuspended + 1; }

BaseType_t xTaskResumeAll(void) {
  BaseType_t xAlreadyYielded = pdFALSE;
  taskENTER_CRITICAL();
  configASSERT(uxSchedulerSuspended > 0);
  uxSchedulerSuspended = uxSchedulerSuspended - 1;
  if (uxSchedulerSuspended == 0 && xSchedulerRunning != pdFALSE) {
    while (!xListIsEmpty(&xPendingReadyList)) {
      TCB_t* const pxTCB = pxListHeadOwner(&xPendingReadyList);
      vListRemove(&pxTCB->xPendingItem);
      vListRemove(&pxTCB->xStateListItem);
      prvAddToReadyList(pxTCB);
      if (pxTCB->uxPriority > pxCurrentTCB->uxPriority) xYieldPending = pdTRUE;
    }
    while (uxPendedTicks > 0) {
      if (xTaskIncrementTick() != pdFALSE) xYieldPending = pdTRUE;
      uxPendedTicks = uxPendedTicks - 1;
    }
    xAlreadyYielded = (xYieldPending != pdFALSE && configUSE_PREEMPTION) ? pdTRUE : pdFALSE;
  }
  taskEXIT_CRITICAL();
  // Asked for once unmasked, so the switch is taken at the request itself.
  if (xAlreadyYielded != pdFALSE) portYIELD();
  return xAlreadyYielded;
}

TickType_t xTaskGetTickCount(void) { return xTickCount; }

TickType_t xTaskGetTickCountFromISR(void) { return xTickCount; }

TaskHandle_t xTaskGetCurrentTaskHandle(void) { return pxCurrentTCB; }

char* pcTaskGetTaskName(TaskHandle_t xTaskToQuery) {
  return (xTaskToQuery != nullptr ? xTaskToQuery : pxCurrentTCB)->pcTaskName;
}

#if INCLUDE_xTaskGetSchedulerState
BaseType_t xTaskGetSchedulerState(void) {
  if (xSchedulerRunning == pdFALSE) return taskSCHEDULER_NOT_STARTED;
  return uxSchedulerSuspended == 0 ? taskSCHEDULER_RUNNING : taskSCHEDULER_SUSPENDED;
}
#endif

UBaseType_t uxTaskGetNumberOfTasks(void) { return uxCurrentNumberOfTasks; }

#if configUSE_TRACE_FACILITY
UBaseType_t uxTaskGetSystemState(TaskStatus_t* const pxTaskStatusArray, const UBaseType_t uxArraySize,
                                 uint32_t* const pulTotalRunTime) {
  UBaseType_t uxFilled = 0;
  vTaskSuspendAll();
  if (uxArraySize >= uxCurrentNumberOfTasks) {
    for (TCB_t* p = pxFirstCreated; p != nullptr; p = p->pxNextCreated) {
      TaskStatus_t& s = pxTaskStatusArray[uxFilled++];
      s.xHandle = p;
      s.pcTaskName = p->pcTaskName;
      s.xTaskNumber = p->uxTCBNumber;
      s.eCurrentState = prvStateOf(p);
      s.uxCurrentPriority = p->uxPriority;
      s.usStackDepth = p->usStackDepth;
    }
  }
  (void)xTaskResumeAll();
  if (pulTotalRunTime != nullptr) *pulTotalRunTime = 0;
  return uxFilled;
}
#endif

// ---- called by the port ----

BaseType_t xTaskIncrementTick(void) {
  if (uxSchedulerSuspended != 0) {
    uxPendedTicks = uxPendedTicks + 1;
    return pdFALSE;
  }
  BaseType_t xSwitchRequired = pdFALSE;
  const TickType_t xNow = xTickCount + 1;
  xTickCount = xNow;
  while (!xListIsEmpty(&xDelayedTaskList) && xDelayedTaskList.xEnd.pxNext->xItemValue == xNow) {
    TCB_t* const pxTCB = pxListHeadOwner(&xDelayedTaskList);
    vListRemove(&pxTCB->xStateListItem);
    prvAddToReadyList(pxTCB);
    if (configUSE_PREEMPTION && pxTCB->uxPriority > pxCurrentTCB->uxPriority) xSwitchRequired = pdTRUE;
  }
#if configUSE_PREEMPTION && configUSE_TIME_SLICING
  if (pxReadyTasksLists[pxCurrentTCB->uxPriority].uxNumberOfItems > 1) xSwitchRequired = pdTRUE;
#endif
#if configUSE_TICK_HOOK
  vApplicationTickHook();
#endif
  if (xYieldPending != pdFALSE) xSwitchRequired = pdTRUE;
  return xSwitchRequired;
}

void vTaskSwitchContext(void) {
  if (uxSchedulerSuspended != 0) {
    xYieldPending = pdTRUE;  // switched when the scheduler resumes
    return;
  }
  xYieldPending = pdFALSE;
  // Round-robin within the most urgent priority: a task that yields, is
  // sliced or was pre-empted gives its turn to the next one of its priority.
  pxCurrentTCB = pxListNextOwner(prvTopReadyList());
}

void vTaskStepTick(TickType_t xTicksToJump) {
  configASSERT(xListIsEmpty(&xDelayedTaskList) ||
               xTicksToJump < prvTicksUntil(xDelayedTaskList.xEnd.pxNext->xItemValue));
  xTickCount = xTickCount + xTicksToJump;
}

BaseType_t xTaskSleepAbandoned(void) {
  return (uxPendedTicks != 0 || xYieldPending != pdFALSE || !xListIsEmpty(&xPendingReadyList)) ? pdTRUE : pdFALSE;
}

}  // extern "C"
