// The kernel's own tasks, task states, and time while every task waits (the
// idle task lets the clock jump over ticks): wake-ups stay on their exact
// tick, across the tick count's wrap too.
#include <gtest/gtest.h>

#include <cstring>

#include "delays.h"
#include "kernel_fixture.h"

namespace {

using vmcu::kMs;
using vmcu::kSecond;
using vmcu::kUs;
using vmcu::Time;

// Runs small sets of tasks on a virtual board and checks which state each is in, or at what tick
// and virtual time it woke. Each test builds a KernelBoard whose reset body creates tasks and
// starts the scheduler, advances virtual time, and reads the results once the firmware has
// stopped. The lambdas capture nothing, because they become plain function pointers, so results
// travel through static variables. Where ticks are compared with virtual time, a task first works
// out the epoch, the time of tick 0, from its own first wake-up.
Time now() { return vmcu::Mcu::current().now(); }

// How far a wake-up may lie from its tick's time. It is a thousandth of a tick, so waking one tick
// early or late cannot pass.
constexpr Time kTickLatency = 1 * kUs;

TEST(KernelTasks, IdleAndTimerServiceTasksExistBesideTheApplicationsTasks) {
  KernelBoard k([] {
    xTaskCreate(
        +[](void*) {
          TickType_t last = xTaskGetTickCount();
          for (;;) vTaskDelayUntil(&last, 20);
        },
        "TouchTask", 144, nullptr, 1, nullptr);
    xTaskCreate(
        +[](void*) {
          TickType_t last = xTaskGetTickCount();
          for (;;) vTaskDelayUntil(&last, 1000);
        },
        "MainTask", 256, nullptr, 0, nullptr);
    vTaskStartScheduler();
  });
  k.run_for(2500 * kMs);

  // In order of creation, since the loop compares entry i with task number i + 1. The last two are
  // created by vTaskStartScheduler, after the application's own.
  struct Expected {
    const char* name;
    UBaseType_t priority;
    uint16_t depth;
    eTaskState state;
  } expected[] = {
      {"TouchTask", 1, 144, eBlocked},
      {"MainTask", 0, 256, eBlocked},
      {"IDLE", 0, 128, eRunning},
      {"Tmr Svc", 1, 64, eBlocked},
  };
  const auto tasks = k.tasks();
  ASSERT_EQ(tasks.size(), 4u);
  for (size_t i = 0; i < tasks.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(tasks[i].pcTaskName, expected[i].name);
    EXPECT_EQ(tasks[i].xTaskNumber, i + 1);
    EXPECT_EQ(tasks[i].uxCurrentPriority, expected[i].priority);
    EXPECT_EQ(tasks[i].usStackDepth, expected[i].depth);
    EXPECT_EQ(tasks[i].eCurrentState, expected[i].state);
  }
}

// Priorities fix the states: the two tasks at 3 run first and then wait, and Spinner at 2 keeps
// the core from then on, so nothing below it runs.
TEST(KernelTasks, EachStateIsReported) {
  static TaskHandle_t victim;
  KernelBoard k([] {
    xTaskCreate(
        +[](void*) { vTaskSuspend(nullptr); }, "Parked", 128, nullptr, 3, nullptr);
    xTaskCreate(
        +[](void*) { vTaskDelay(100000); }, "Sleeper", 128, nullptr, 3, nullptr);
    // A task function must not return. These empty bodies are acceptable only because Victim and
    // Starved never get the core.
    xTaskCreate(
        +[](void*) {}, "Victim", 128, nullptr, 0, &victim);
    xTaskCreate(
        +[](void*) {}, "Starved", 128, nullptr, 1, nullptr);
    xTaskCreate(
        +[](void*) {
          vTaskDelete(victim);  // never freed: the idle task gets no time
          for (;;) delay_us(100);
        },
        "Spinner", 128, nullptr, 2, nullptr);
    vTaskStartScheduler();
  });
  k.run_for(10 * kMs);

  const struct {
    const char* name;
    eTaskState state;
  } expected[] = {{"Parked", eSuspended}, {"Sleeper", eBlocked}, {"Victim", eDeleted},
                  {"Starved", eReady},    {"Spinner", eRunning}, {"IDLE", eReady}};
  for (const auto& e : expected) {
    const auto t = k.task(e.name);
    ASSERT_TRUE(t) << e.name;
    EXPECT_EQ(t->eCurrentState, e.state) << e.name;
  }
  EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_RUNNING);
}

// Two periodic tasks as the station has them; every wake-up is checked
// against the tick it was due at and that tick's time.
struct Periodic {
  TickType_t period;
  TickType_t last = 0;
  int wakes = 0, off = 0;
  static Time epoch;  // time of tick 0, learnt from the first wake-up
};
Time Periodic::epoch = 0;

void vPeriodic(void* p) {
  auto& t = *static_cast<Periodic*>(p);
  t.last = xTaskGetTickCount();
  for (;;) {
    vTaskDelayUntil(&t.last, t.period);
    const TickType_t tick = xTaskGetTickCount();
    // Zero means not learnt yet. Whichever task wakes first sets the epoch for both: waking at
    // tick 20 and 20.3 ms puts tick 0 at 0.3 ms. That first wake-up is therefore on time by
    // definition, and later ones are measured against it.
    if (Periodic::epoch == 0) Periodic::epoch = now() - Time{tick} * kMs;
    ++t.wakes;
    const Time due = Periodic::epoch + Time{tick} * kMs;
    // Subtracts the smaller from the larger, so an early wake-up shows as a small distance and not
    // as a wrapped value.
    const Time off = now() > due ? now() - due : due - now();
    // vTaskDelayUntil has moved last on by one period, to the tick that was due, so a difference
    // means a wake-up on the wrong tick.
    if (tick != t.last || off > kTickLatency) ++t.off;
  }
}

TEST(KernelIdle, TickCountAndWakeUpsStayExactWhileEveryTaskWaits) {
  static Periodic slow{1000}, fast{20};
  KernelBoard k([] {
    xTaskCreate(vPeriodic, "Slow", 128, &slow, 0, nullptr);
    xTaskCreate(vPeriodic, "Fast", 128, &fast, 1, nullptr);
    vTaskStartScheduler();
  });
  // Look from outside at odd moments, half-way between ticks.
  for (Time t = 1 * kSecond; t < 600 * kSecond; t += 7777 * kMs) {
    k.run_until(t + kMs / 2);
    ASSERT_NE(Periodic::epoch, 0u);
    EXPECT_EQ(xTaskGetTickCount(), (k.now() - Periodic::epoch) / kMs) << "at " << k.now();
  }
  // The last stop is at 599829.5 ms. With an epoch below 1 ms, the divisions round down to 599
  // wake-ups for the slow task and 29991 for the fast one.
  EXPECT_EQ(slow.wakes, static_cast<int>((k.now() - Periodic::epoch) / kSecond));
  EXPECT_EQ(fast.wakes, static_cast<int>((k.now() - Periodic::epoch) / (20 * kMs)));
  EXPECT_EQ(slow.off + fast.off, 0) << "wake-ups off their tick";
}

TEST(KernelIdle, AnInterruptDuringTheIdleJumpEndsItOnTime) {
  constexpr int kIrq = 30;
  static TaskHandle_t sleeper;
  struct Shared {
    TickType_t resumed_tick = 0, woke_tick = 0;
    Time resumed_at = 0, woke_at = 0, epoch = 0;
  };
  static Shared s;
  KernelBoard k([] {
    // Four interrupts share a priority register: number 30 is in IPR[7], shifted by 16 bits. The
    // priority must be set because the reset value 0 is the most urgent, a level from which the
    // kernel's FromISR calls are not allowed.
    NVIC->IPR[kIrq / 4] = 0xC0u << (8 * (kIrq % 4));
    NVIC->ISER[0] = 1u << kIrq;
    xTaskCreate(
        +[](void*) {
          vTaskDelay(1);
          // The delay began at tick 0 and ended at tick 1, so tick 0 was one millisecond ago.
          s.epoch = now() - kMs;
          vTaskSuspend(nullptr);  // resumed by the interrupt
          s.resumed_tick = xTaskGetTickCount();
          s.resumed_at = now();
          vTaskDelay(10);
          s.woke_tick = xTaskGetTickCount();
          s.woke_at = now();
          vTaskSuspend(nullptr);
        },
        "Sleeper", 128, nullptr, 2, &sleeper);
    // Keeps the idle task's jumps long.
    xTaskCreate(
        +[](void*) {
          for (;;) vTaskDelay(500);
        },
        "Slow", 128, nullptr, 1, nullptr);
    vTaskStartScheduler();
  });
  // The resume reports whether the sleeper outranks the interrupted task. Passing that on requests
  // the switch on leaving the handler, so the sleeper need not wait for the next tick.
  k.mcu().set_vector(
      vmcu::kExcIrq0 + kIrq, +[] { portYIELD_FROM_ISR(xTaskResumeFromISR(sleeper)); });
  const Time irq_at = 123 * kMs + 456789;
  k.mcu().schedule(irq_at, [&k] { k.mcu().set_pending(vmcu::kExcIrq0 + kIrq); });
  k.run_for(200 * kMs);

  EXPECT_GE(s.resumed_at, irq_at);
  EXPECT_LT(s.resumed_at - irq_at, kTickLatency);
  // The interrupt falls inside a tick, and the division drops the fraction: with an epoch below
  // 0.4 ms, 123.456789 ms gives tick 123, and the delay of 10 then ends at tick 133. The count
  // must already include the ticks jumped over when the sleeper reads it.
  const TickType_t tick_at_irq = static_cast<TickType_t>((irq_at - s.epoch) / kMs);
  EXPECT_EQ(s.resumed_tick, tick_at_irq);
  EXPECT_EQ(s.woke_tick, tick_at_irq + 10);
  const Time due = s.epoch + Time{s.woke_tick} * kMs;
  EXPECT_GE(s.woke_at, due);
  // Had the tick restarted with a full period at the interrupt, later ticks would be about 0.46 ms
  // off, far beyond the limit.
  EXPECT_LT(s.woke_at - due, kTickLatency) << "the tick resumed in phase";
}

TEST(KernelIdle, DelayedTasksWakeInOrderAcrossTheTickCountWrap) {
  struct Shared {
    TickType_t wrap_start = 0;
    int n = 0;
    char who[8] = {};
    TickType_t tick[8] = {};
  };
  static Shared s;
  // Static, so the task lambdas can use it without a capture. It does not check bounds: the four
  // periodic wake-ups and the single delayed one fit in the 8 entries.
  static auto record = [](char who) {
    s.who[s.n] = who;
    s.tick[s.n] = xTaskGetTickCount();
    ++s.n;
  };
  KernelBoard k([] {
    xTaskCreate(
        +[](void*) {
          vTaskDelay(0xFFFFFF00u);  // about 49.7 days: to 256 ticks before the wrap
          s.wrap_start = xTaskGetTickCount();
          xTaskCreate(
              +[](void*) {
                TickType_t last = xTaskGetTickCount();
                for (int i = 0; i < 4; ++i) {
                  vTaskDelayUntil(&last, 100);
                  record('P');
                }
                vTaskSuspend(nullptr);
              },
              "Periodic", 128, nullptr, 2, nullptr);
          xTaskCreate(
              +[](void*) {
                // Counted from 256 ticks before the wrap, 300 ends at tick 44, the same tick as
                // the periodic task's third wake-up. This task has the higher priority, so its D
                // is recorded before that P.
                vTaskDelay(300);
                record('D');
                vTaskSuspend(nullptr);
              },
              "Delay", 128, nullptr, 3, nullptr);
          vTaskSuspend(nullptr);
        },
        "Starter", 128, nullptr, 1, nullptr);
    vTaskStartScheduler();
  });
  // The last wake-up comes 400 ticks after the long delay, well inside the extra two seconds.
  k.run_for(0xFFFFFF00ull * kMs + 2 * kSecond);

  ASSERT_EQ(s.wrap_start, 0xFFFFFF00u);
  ASSERT_EQ(s.n, 5);
  // Due at -156, -56, +44 (after the wrap, with the delayed one), +144.
  EXPECT_EQ(std::string(s.who, 5), "PPDPP");
  const TickType_t ticks[] = {0xFFFFFF64u, 0xFFFFFFC8u, 44, 44, 144};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.tick[i], ticks[i]) << i;
}

}  // namespace

namespace {

// A task made ready from outside any task (here by the host program while the
// firmware is stopped) asks for no switch; the idle task hands the core over
// to it at once instead of spinning in front of it.
TEST(KernelIdle, AMoreUrgentTaskMadeReadyFromOutsideRunsAtOnce) {
  static Time ran_at = 0;
  KernelBoard k([] {
    xTaskCreate(
        +[](void*) {
          TickType_t last = xTaskGetTickCount();
          for (;;) vTaskDelayUntil(&last, 1000);
        },
        "MainTask", 256, nullptr, 0, nullptr);
    vTaskStartScheduler();
  });
  k.run_for(100 * kMs);
  const Time created = k.now();
  xTaskCreate(
      +[](void*) {
        ran_at = now();
        vTaskDelete(nullptr);
      },
      "Pager", 128, nullptr, 2, nullptr);
  k.run_for(50 * kMs);
  ASSERT_NE(ran_at, 0u);
  // MainTask is not due until tick 1000, so its wake-up cannot cause the switch. A switch that
  // waited for the next tick could take up to 1 ms and would normally miss this limit.
  EXPECT_LT(ran_at - created, kTickLatency);
}

}  // namespace
