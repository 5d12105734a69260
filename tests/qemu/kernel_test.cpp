// The kernel on a real Cortex-M3 core (QEMU's mps2-an385): the portable core
// with the Cortex-M3 port, under the station's own configuration.
//
// A controller task of the highest priority runs the checks one after the
// other, each with worker tasks of its own, reports each one through
// semihosting and exits with the number of failed checks as the status.
#include <cstdint>

#include "FreeRTOS.h"
#include "cortex_m3.h"
#include "regcheck.h"
#include "semihost.h"
#include "stm32f10x.h"
#include "task.h"

namespace {

constexpr UBaseType_t kControllerPriority = configMAX_PRIORITIES - 2;
constexpr uint32_t kStackWords = 192;

unsigned g_passed = 0;
unsigned g_failed = 0;

void put(const char* s) { semihost_write(s); }
void put(uint32_t v) { semihost_write_uint(v); }

// Progress: the check running and a count its steps advance. A watchdog on
// the board's timer 0 (independent of SysTick and of the kernel) ends the run
// with a failure when the count stops moving, so a broken scheduler shows as
// a named failure rather than a hang.
const char* volatile g_check = "start-up";
volatile uint32_t g_progress;

struct CmsdkTimer {
  IoReg CTRL, VALUE, RELOAD, INTSTATUS;
};
constexpr uint32_t kTimer0Base = 0x40000000u;
constexpr unsigned kTimer0Irq = 8;
constexpr uint32_t kWatchdogPeriods = 30;  // of 100 ms: 3 s without progress

void watchdog_start() {
  auto* t = periph_at<CmsdkTimer>(kTimer0Base);
  t->CTRL = 0;
  t->RELOAD = SystemCoreClock / 10 - 1;  // every 100 ms
  t->VALUE = SystemCoreClock / 10 - 1;
  t->INTSTATUS = 1;
  t->CTRL = (1u << 0) | (1u << 3);                                  // enable, interrupt enable
  NVIC->IPR[kTimer0Irq / 4] &= ~(0xFFu << (8 * (kTimer0Irq % 4)));  // most urgent
  NVIC->ISER[0] = 1u << kTimer0Irq;
}

void begin(const char* check) {
  g_check = check;
  g_progress = g_progress + 1;
}

void report(bool ok, const char* name) {
  g_progress = g_progress + 1;
  put(ok ? "PASS: " : "FAIL: ");
  put(name);
  put("\n");
  (ok ? g_passed : g_failed) += 1;
}

// Sleeps until `done` is set or `limit` ticks have passed; true when set.
bool wait_for(const volatile bool& done, TickType_t limit) {
  const TickType_t start = xTaskGetTickCount();
  while (!done) {
    g_progress = g_progress + 1;
    if (xTaskGetTickCount() - start > limit) return false;
    vTaskDelay(10);
  }
  return true;
}

// Waits on the SysTick counter itself, without the kernel: `wraps` periods of
// the tick, whether or not the tick interrupt is taken meanwhile.
void spin_tick_periods(unsigned wraps) {
  (void)(SysTick->CTRL);  // reading clears the count flag
  while (wraps > 0) {
    if (SysTick->CTRL & (1u << 16)) --wraps;
  }
}

void spin_until_tick(TickType_t t) {
  while (static_cast<int32_t>(xTaskGetTickCount() - t) < 0) {
  }
}

// ---------------------------------------------------------------------------
// 1. Context switches keep every register and the task's stack.

struct RegTask {
  uint32_t seed;
  volatile uint32_t calls;
  volatile uint32_t bad_register;  // first register found changed, 0: none
  volatile uint32_t interrupted;   // calls during which the other task ran
  volatile uint32_t canary_errors;
  volatile bool done;
};

RegTask g_reg[2];
volatile uint32_t g_last_runner;
constexpr uint32_t kRegCalls = 48;
uint32_t g_reg_spins;  // set so that one call lasts about 2.5 ticks

void reg_task(void* p) {
  RegTask& me = *static_cast<RegTask*>(p);
  const uint32_t id = static_cast<uint32_t>(&me - g_reg) + 1;
  // A canary block on this task's stack, checked after all the switches.
  volatile uint32_t canary[24];
  for (uint32_t i = 0; i < 24; ++i) canary[i] = me.seed ^ (i * 0x9E3779B9u);

  for (uint32_t i = 0; i < kRegCalls; ++i) {
    g_last_runner = id;
    const uint32_t seed = me.seed + i * 0x00010001u;
    const uint32_t r = (i & 1) ? regcheck_high(seed, g_reg_spins) : regcheck_low(seed, g_reg_spins);
    if (r != 0 && me.bad_register == 0) me.bad_register = r;
    if (g_last_runner != id) me.interrupted = me.interrupted + 1;
    me.calls = me.calls + 1;
    if ((i & 7) == 7) taskYIELD();  // switches through the yield path too
  }
  for (uint32_t i = 0; i < 24; ++i)
    if (canary[i] != (me.seed ^ (i * 0x9E3779B9u))) me.canary_errors = me.canary_errors + 1;
  me.done = true;
  vTaskDelete(nullptr);
}

// Spins of the check loop per tick, measured with no other task ready (the
// speed of the core, or of the emulator, is not assumed).
uint32_t spins_per_tick() {
  for (uint32_t spins = 10000;; spins *= 2) {
    const TickType_t t0 = xTaskGetTickCount();
    (void)regcheck_low(0, spins);
    const TickType_t ticks = xTaskGetTickCount() - t0;
    if (ticks >= 8) return spins / ticks;
  }
}

void check_registers() {
  g_reg_spins = spins_per_tick() * 5 / 2;
  g_reg[0] = RegTask{0xA5C3E100u, 0, 0, 0, 0, false};
  g_reg[1] = RegTask{0x5A3C1E00u, 0, 0, 0, 0, false};
  xTaskCreate(reg_task, "RegA", kStackWords, &g_reg[0], 2, nullptr);
  xTaskCreate(reg_task, "RegB", kStackWords, &g_reg[1], 2, nullptr);
  const bool done = wait_for(g_reg[0].done, 3000) && wait_for(g_reg[1].done, 3000);
  bool ok = done;
  for (const RegTask& t : g_reg) {
    put("  calls ");
    put(t.calls);
    put(", switched out inside ");
    put(t.interrupted);
    put(", changed register ");
    put(t.bad_register);
    put(", canary errors ");
    put(t.canary_errors);
    put("\n");
    ok = ok && t.calls == kRegCalls && t.bad_register == 0 && t.canary_errors == 0 && t.interrupted >= kRegCalls / 4;
  }
  report(ok, "context switches keep r0-r12, lr and the stack");
}

// ---------------------------------------------------------------------------
// 2. A task of higher priority pre-empts at the tick that wakes it.

volatile bool g_stop_low;
volatile uint32_t g_low_count;

void low_spinner(void*) {
  while (!g_stop_low) g_low_count = g_low_count + 1;
  vTaskDelete(nullptr);
}

struct Preempt {
  volatile uint32_t late_wakes;    // woke at another tick than asked
  volatile uint32_t late_in_tick;  // ran late inside the tick
  volatile uint32_t low_stalled;   // the low task did not run meanwhile
  volatile uint32_t max_elapsed;   // SysTick cycles since the tick, worst
  volatile bool done;
} g_pre;

void high_waker(void*) {
  TickType_t last = xTaskGetTickCount();
  uint32_t low_before = g_low_count;
  for (int i = 0; i < 20; ++i) {
    vTaskDelayUntil(&last, 3);
    const uint32_t elapsed = SysTick->LOAD - SysTick->VAL;  // cycles into this tick
    const TickType_t now = xTaskGetTickCount();
    if (now != last) g_pre.late_wakes = g_pre.late_wakes + 1;
    if (elapsed > g_pre.max_elapsed) g_pre.max_elapsed = elapsed;
    if (elapsed > SysTick->LOAD / 4) g_pre.late_in_tick = g_pre.late_in_tick + 1;
    if (g_low_count == low_before) g_pre.low_stalled = g_pre.low_stalled + 1;
    low_before = g_low_count;
  }
  g_pre.done = true;
  vTaskDelete(nullptr);
}

void check_preemption() {
  g_stop_low = false;
  g_low_count = 0;
  g_pre = {};
  xTaskCreate(low_spinner, "Low", kStackWords, nullptr, 1, nullptr);
  xTaskCreate(high_waker, "High", kStackWords, nullptr, 4, nullptr);
  const bool done = wait_for(g_pre.done, 1000);
  g_stop_low = true;
  vTaskDelay(5);
  put("  wakes at a later tick ");
  put(g_pre.late_wakes);
  put(", late inside the tick ");
  put(g_pre.late_in_tick);
  put(" (worst ");
  put(g_pre.max_elapsed);
  put(" of ");
  put(SysTick->LOAD + 1);
  put(" cycles), low task stalled ");
  put(g_pre.low_stalled);
  put("\n");
  report(done && g_pre.late_wakes == 0 && g_pre.late_in_tick == 0 && g_pre.low_stalled == 0,
         "a higher priority pre-empts a busy task at the tick that wakes it");
}

// ---------------------------------------------------------------------------
// 3. Tasks of equal priority share the processor tick by tick.

constexpr unsigned kSliceTicks = 40;
volatile uint8_t g_owner[kSliceTicks];
volatile TickType_t g_slice_start;
volatile bool g_slice_done[2];

void slicer(void* p) {
  const uint8_t id = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(p));
  spin_until_tick(g_slice_start);
  TickType_t seen = 0;
  for (;;) {
    const TickType_t t = xTaskGetTickCount() - g_slice_start;
    if (t >= kSliceTicks) break;
    if (t != seen) {
      g_owner[t] = id;  // the first task to see tick t after it fell
      seen = t;
    }
  }
  g_slice_done[id - 1] = true;
  vTaskDelete(nullptr);
}

void check_time_slicing() {
  for (unsigned t = 0; t < kSliceTicks; ++t) g_owner[t] = 0;
  g_slice_done[0] = false;
  g_slice_done[1] = false;
  g_slice_start = xTaskGetTickCount() + 2;
  xTaskCreate(slicer, "SliceA", kStackWords, reinterpret_cast<void*>(1), 3, nullptr);
  xTaskCreate(slicer, "SliceB", kStackWords, reinterpret_cast<void*>(2), 3, nullptr);
  vTaskDelay(kSliceTicks + 10);  // the controller stays away meanwhile
  unsigned a = 0, b = 0, alternations = 0;
  for (unsigned t = 1; t < kSliceTicks; ++t) {
    a += g_owner[t] == 1;
    b += g_owner[t] == 2;
    if (t > 1 && g_owner[t] != 0 && g_owner[t - 1] != 0 && g_owner[t] != g_owner[t - 1]) ++alternations;
  }
  put("  ticks taken: ");
  put(a);
  put(" and ");
  put(b);
  put(", hand-overs ");
  put(alternations);
  put(" of ");
  put(kSliceTicks - 2);
  put("\n");
  report(g_slice_done[0] && g_slice_done[1] && alternations >= kSliceTicks - 4 && a >= kSliceTicks / 2 - 2 &&
             b >= kSliceTicks / 2 - 2,
         "equal priorities time-slice at every tick");
}

// ---------------------------------------------------------------------------
// 4. vTaskDelayUntil keeps exact periods, and catches up without drifting.

struct Periodic {
  TickType_t period;
  bool work;
  volatile uint32_t wrong;
  volatile bool done;
};
Periodic g_per[2];

void periodic(void* p) {
  Periodic& me = *static_cast<Periodic*>(p);
  const TickType_t start = xTaskGetTickCount();
  TickType_t last = start;
  for (uint32_t i = 1; i <= 25; ++i) {
    vTaskDelayUntil(&last, me.period);
    if (xTaskGetTickCount() != start + i * me.period || last != start + i * me.period) me.wrong = me.wrong + 1;
    // The lower-priority task works a tick in each period: a wake-up of the
    // higher one falls into that work and must pre-empt it on time.
    if (me.work) spin_until_tick(xTaskGetTickCount() + 1);
  }
  me.done = true;
  vTaskDelete(nullptr);
}

volatile TickType_t g_catch[5];
volatile bool g_catch_done;

void catching_up(void*) {
  const TickType_t start = xTaskGetTickCount();
  TickType_t last = start;
  spin_until_tick(start + 12);  // a pass longer than two periods of 5
  for (int i = 0; i < 4; ++i) {
    vTaskDelayUntil(&last, 5);
    g_catch[i] = xTaskGetTickCount() - start;
  }
  g_catch[4] = last - start;
  g_catch_done = true;
  vTaskDelete(nullptr);
}

// Two periodic tasks; wrong wake-ups of both, or 99 when they did not finish.
uint32_t run_periodic() {
  g_per[0] = {7, false, 0, false};
  g_per[1] = {3, true, 0, false};
  xTaskCreate(periodic, "Per7", kStackWords, &g_per[0], 4, nullptr);
  xTaskCreate(periodic, "Per3", kStackWords, &g_per[1], 3, nullptr);
  if (!wait_for(g_per[0].done, 1000) || !wait_for(g_per[1].done, 1000)) return 99;
  return g_per[0].wrong + g_per[1].wrong;
}

void check_delay_until() {
  // Once with the idle task sleeping in between, once with a busy task.
  const uint32_t wrong_idle = run_periodic();
  g_stop_low = false;
  xTaskCreate(low_spinner, "Load", kStackWords, nullptr, 1, nullptr);
  const uint32_t wrong_busy = run_periodic();
  g_catch_done = false;
  xTaskCreate(catching_up, "CatchUp", kStackWords, nullptr, 4, nullptr);
  const bool caught = wait_for(g_catch_done, 500);
  g_stop_low = true;
  vTaskDelay(5);
  put("  wrong wake-ups of the periods 7 and 3: ");
  put(wrong_idle);
  put(" beside the idle task, ");
  put(wrong_busy);
  put(" beside a busy task");
  put("; after a 12-tick pass with period 5 the waits end at ");
  for (int i = 0; i < 4; ++i) {
    put(g_catch[i]);
    put(i < 3 ? ", " : "");
  }
  put(" (last wake ");
  put(g_catch[4]);
  put(")\n");
  // The two periods already past return at once (still tick 12), then the
  // schedule goes on at 15 and 20: anchored to the start, no drift.
  const bool catch_ok =
      caught && g_catch[0] == 12 && g_catch[1] == 12 && g_catch[2] == 15 && g_catch[3] == 20 && g_catch[4] == 20;
  report(wrong_idle == 0 && wrong_busy == 0 && catch_ok,
         "vTaskDelayUntil periods are exact in ticks and catch up without drift");
}

// ---------------------------------------------------------------------------
// 5. Creating and deleting tasks gives the heap back to its free size.

volatile bool g_worker_ran;

void self_deleting(void*) {
  g_worker_ran = true;
  vTaskDelete(nullptr);
}

void blocked_forever(void*) {
  g_worker_ran = true;
  for (;;) vTaskDelay(1000);
}

void check_heap() {
  vTaskDelay(5);  // the idle task frees what earlier checks deleted
  const size_t free0 = xPortGetFreeHeapSize();
  const uint16_t depths[] = {144, 192, 256, 64, 128};
  unsigned leaks = 0, not_run = 0, failed_creates = 0;
  for (unsigned i = 0; i < 60; ++i) {
    g_worker_ran = false;
    TaskHandle_t h = nullptr;
    const bool self = (i % 3) != 0;
    if (xTaskCreate(self ? self_deleting : blocked_forever, "Worker", depths[i % 5], nullptr,
                    kControllerPriority - 1 - (i & 1), &h) != pdPASS) {
      ++failed_creates;
      continue;
    }
    vTaskDelay(2);
    if (!g_worker_ran) ++not_run;
    if (!self) vTaskDelete(h);  // delete another task, blocked in its delay
    vTaskDelay(2);              // the idle task frees the memory
    if (xPortGetFreeHeapSize() != free0) ++leaks;
  }
  // A task too large for the heap is refused and takes nothing.
  TaskHandle_t big = nullptr;
  const BaseType_t refused = xTaskCreate(self_deleting, "Huge", 8000, nullptr, 1, &big);
  const size_t free1 = xPortGetFreeHeapSize();
  put("  free heap ");
  put(static_cast<uint32_t>(free0));
  put(" before, ");
  put(static_cast<uint32_t>(free1));
  put(" after 60 create/delete rounds; rounds with a leak ");
  put(leaks);
  put(", workers not run ");
  put(not_run);
  put(", failed creations ");
  put(failed_creates);
  put("\n");
  report(free1 == free0 && leaks == 0 && not_run == 0 && failed_creates == 0 && refused != pdPASS,
         "create/delete loops return the heap to its free size");
}

// ---------------------------------------------------------------------------
// 6. A critical section holds off the tick (and only the kernel's interrupts).

volatile bool g_urgent_irq;
volatile bool g_woken;
volatile TickType_t g_woken_at;

void sleeper(void*) {
  vTaskDelay(1);
  g_woken = true;
  g_woken_at = xTaskGetTickCount();
  vTaskDelete(nullptr);
}

void check_critical_section() {
  // IRQ 0 (unused on this board) at the most urgent priority: above the
  // kernel's masking level, so it must run inside a critical section.
  NVIC->IPR[0] = (NVIC->IPR[0] & ~0xFFu);
  NVIC->ISER[0] = 1u;
  const uint32_t shpr3 = SCB->SHPR[2];
  const uint32_t implemented = shpr3 >> 24;  // 255 written: the bits that exist

  TickType_t t0, t1, t2, t3;
  uint32_t basepri_inside;
  bool woken_inside, irq_inside;
  int attempts = 0;
  do {
    g_woken = false;
    g_urgent_irq = false;
    xTaskCreate(sleeper, "Sleeper", kStackWords, nullptr, kControllerPriority + 1, nullptr);
    // The sleeper ran at once and now waits for the next tick.
    t0 = xTaskGetTickCount();
    taskENTER_CRITICAL();
    const bool same_tick = xTaskGetTickCount() == t0;
    basepri_inside = __get_BASEPRI();
    spin_tick_periods(3);
    t1 = xTaskGetTickCount();
    NVIC->ISPR[0] = 1u;  // pend the urgent interrupt
    __DSB();
    __ISB();
    irq_inside = g_urgent_irq;
    taskENTER_CRITICAL();  // nested: its exit must keep the mask
    taskEXIT_CRITICAL();
    spin_tick_periods(2);
    t2 = xTaskGetTickCount();
    woken_inside = g_woken;
    taskEXIT_CRITICAL();
    t3 = xTaskGetTickCount();
    if (same_tick) break;
    vTaskDelay(5);
  } while (++attempts < 5);

  put("  tick ");
  put(t0);
  put(" on entry, ");
  put(t1);
  put(" after 3 tick periods, ");
  put(t2);
  put(" after a nested section and 2 more, ");
  put(t3);
  put(" on exit; BASEPRI inside ");
  put(basepri_inside);
  put(" (kernel level ");
  put(configMAX_SYSCALL_INTERRUPT_PRIORITY & implemented);
  put("); urgent interrupt inside: ");
  put(irq_inside ? "taken" : "held off");
  put("; woken task ran inside: ");
  put(woken_inside ? "yes" : "no");
  put(", after exit at tick ");
  put(g_woken ? g_woken_at : 0);
  put("\n");
  const bool prio_ok = ((shpr3 >> 16) & 0xFF) == implemented && implemented >= 0x80;  // PendSV and SysTick lowest
  report(prio_ok && t1 == t0 && t2 == t0 && t3 == t0 + 1 && !woken_inside && g_woken && g_woken_at == t0 + 1 &&
             irq_inside && basepri_inside == (configMAX_SYSCALL_INTERRUPT_PRIORITY & implemented),
         "a critical section holds off the tick and the switch, not the urgent interrupts");
}

// ---------------------------------------------------------------------------

void controller(void*) {
  watchdog_start();
  put("kernel test on a Cortex-M3 (QEMU mps2-an385), tick ");
  put(SystemCoreClock / (SysTick->LOAD + 1));
  put(" Hz from a ");
  put(SystemCoreClock);
  put(" Hz core clock\n");
  begin("context switches");
  check_registers();
  begin("pre-emption");
  check_preemption();
  begin("time slicing");
  check_time_slicing();
  begin("vTaskDelayUntil");
  check_delay_until();
  begin("create/delete");
  check_heap();
  begin("critical section");
  check_critical_section();
  put("kernel test: ");
  put(g_passed);
  put(" passed, ");
  put(g_failed);
  put(" failed\n");
  semihost_exit(g_failed == 0 && g_passed > 0 ? 0 : 1);
}

}  // namespace

extern "C" void TestIrq_Handler() { g_urgent_irq = true; }

extern "C" void Watchdog_Handler() {
  static uint32_t last_progress = 0, stalled = 0;
  periph_at<CmsdkTimer>(kTimer0Base)->INTSTATUS = 1;  // acknowledge
  if (g_progress != last_progress) {
    last_progress = g_progress;
    stalled = 0;
    return;
  }
  if (++stalled < kWatchdogPeriods) return;
  put("FAIL: no progress for 3 s in: ");
  put(g_check);
  put(" (tick ");
  put(xTaskGetTickCountFromISR());
  put(")\n");
  semihost_exit(6);
}

// The application hooks the configuration names (none is called).
extern "C" void vApplicationIdleHook() {}
extern "C" void vApplicationTickHook() {}
extern "C" void vApplicationMallocFailedHook() {
  put("FAIL: malloc failed hook\n");
  semihost_exit(4);
}
extern "C" void vApplicationStackOverflowHook(TaskHandle_t, char*) {
  put("FAIL: stack overflow hook\n");
  semihost_exit(4);
}

// The run-time set-up of the data: an initialised word from its load image,
// zero-initialised words cleared over the garbage the start-up left in RAM.
volatile uint32_t g_initialised[3] = {0x600DDA7Au, 0u, 0xFFFFFFFFu};
volatile uint32_t g_zeroed[5];

int main() {
  bool zeroed = true;
  for (uint32_t w : g_zeroed) zeroed = zeroed && w == 0;
  report(g_initialised[0] == 0x600DDA7Au && g_initialised[1] == 0 && g_initialised[2] == 0xFFFFFFFFu,
         "initialised data copied from the flash");
  report(zeroed && g_passed == 1 && g_failed == 0, "zero-initialised data cleared");
  xTaskCreate(controller, "Control", 256, nullptr, kControllerPriority, nullptr);
  vTaskStartScheduler();
  put("FAIL: the scheduler returned\n");
  semihost_exit(5);
}
