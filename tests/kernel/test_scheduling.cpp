// Scheduling: pre-emption, time slicing, periodic delays, critical sections
// and scheduler suspension, as seen in virtual time.
#include <gtest/gtest.h>

#include <vector>

#include "delays.h"
#include "kernel_fixture.h"

namespace {

using vmcu::kMs;
using vmcu::kUs;
using vmcu::Time;

// Checks the FreeRTOS scheduler's decisions against virtual time. The tests pass KernelBoard a
// lambda that creates tasks and starts the scheduler, then call run_for to let a bounded stretch
// of virtual time pass. The tasks take notes as they go, of ticks, times or their order, and the
// test compares those notes once the run is over. Task bodies are captureless lambdas or plain
// functions, as xTaskCreate takes a function pointer, so their data reaches them through the void*
// argument, a static or a global.
Time now() { return vmcu::Mcu::current().now(); }

// A task reacts to a tick within a few register accesses of the tick's time.
constexpr Time kTickLatency = 1 * kUs;

TEST(KernelScheduling, HigherPriorityTaskPreemptsABusyTaskAtTheTick) {
  struct Shared {
    // Volatile because one task writes it and another reads it across a pre-emption: the loop must
    // really store each new count.
    volatile uint32_t spins = 0;
    int wakes = 0;
    TickType_t tick[8] = {};
    Time at[8] = {};
    uint32_t spins_at[8] = {};
  } s;
  KernelBoard k([&] {
    xTaskCreate(
        +[](void* p) {
          auto& s = *static_cast<Shared*>(p);
          for (;;) {
            delay_us(50);  // never yields: only pre-emption takes the core away
            s.spins = s.spins + 1;
          }
        },
        "Busy", 128, &s, 1, nullptr);
    xTaskCreate(
        +[](void* p) {
          auto& s = *static_cast<Shared*>(p);
          for (int i = 0; i < 8; ++i) {
            // The delay counts from the call, and the notes below take far less than a tick, so
            // wake-ups stay exactly three ticks apart. Eight of them need about 24 ms of the 40 ms
            // run.
            vTaskDelay(3);
            s.tick[i] = xTaskGetTickCount();
            s.at[i] = now();
            s.spins_at[i] = s.spins;
            ++s.wakes;
          }
          // A FreeRTOS task function must not return, so a task that has finished parks itself
          // here.
          vTaskSuspend(nullptr);
        },
        "Urgent", 128, &s, 2, nullptr);
    vTaskStartScheduler();
  });
  k.run_for(40 * kMs);

  ASSERT_EQ(s.wakes, 8);
  for (int i = 1; i < 8; ++i) {
    EXPECT_EQ(s.tick[i] - s.tick[i - 1], 3u) << i;
    // At the tick itself, not when the busy task's 50 us wait would end.
    const Time expected = s.at[0] + (s.tick[i] - s.tick[0]) * kMs;
    EXPECT_NEAR(static_cast<double>(s.at[i]), static_cast<double>(expected), static_cast<double>(kTickLatency)) << i;
    EXPECT_GT(s.spins_at[i], s.spins_at[i - 1]) << "the busy task ran between the wake-ups";
  }
}

TEST(KernelScheduling, EqualPriorityBusyTasksAlternateEveryTick) {
  struct Log {
    // Matches neither id, so whichever task runs first gets logged.
    int last = -1;
    int n = 0;
    int who[16] = {};
    TickType_t tick[16] = {};
  } log;
  struct Arg {
    Log* log;
    int id;
  } a{&log, 0}, b{&log, 1};
  auto spinner = +[](void* p) {
    const Arg& arg = *static_cast<Arg*>(p);
    Log& log = *arg.log;
    for (;;) {
      delay_us(20);
      // Only a change of task makes an entry, so a slice of many 20 us rounds counts once. The
      // bound keeps the arrays from overflowing while both tasks spin on to the end of the run.
      if (log.last != arg.id && log.n < 16) {
        log.who[log.n] = arg.id;
        log.tick[log.n] = xTaskGetTickCount();
        ++log.n;
        log.last = arg.id;
      }
    }
  };
  KernelBoard k([&] {
    xTaskCreate(spinner, "A", 128, &a, 1, nullptr);
    xTaskCreate(spinner, "B", 128, &b, 1, nullptr);
    vTaskStartScheduler();
  });
  // Sixteen entries at one per tick need about 16 ms, which leaves a few ticks to spare.
  k.run_for(20 * kMs);

  ASSERT_EQ(log.n, 16);
  for (int i = 1; i < 16; ++i) {
    EXPECT_NE(log.who[i], log.who[i - 1]) << i;
    EXPECT_EQ(log.tick[i], log.tick[i - 1] + 1) << "one tick each, " << i;
  }
}

TEST(KernelScheduling, DelayUntilKeepsItsScheduleAndCatchesUpAfterALatePass) {
  constexpr int kPasses = 7;
  struct Shared {
    TickType_t start = 0;
    TickType_t returned[kPasses] = {};
    TickType_t reference[kPasses] = {};
    Time at[kPasses] = {};
    int n = 0;
  } s;
  KernelBoard k([&] {
    xTaskCreate(
        +[](void* p) {
          auto& s = *static_cast<Shared*>(p);
          TickType_t last = xTaskGetTickCount();
          s.start = last;
          for (int pass = 0; pass < kPasses; ++pass) {
            if (pass == 2) delay_ms(3500);  // a pass three and a half periods long
            // Moves last on by exactly 1000 at each call, whether or not it waits. If the new wake
            // time has already passed, it returns without blocking.
            vTaskDelayUntil(&last, 1000);
            s.returned[pass] = xTaskGetTickCount() - s.start;
            // The tick of the actual return and the scheduled tick are kept apart, since they
            // differ when a pass is late.
            s.reference[pass] = last - s.start;
            s.at[pass] = now();
            ++s.n;
          }
          vTaskSuspend(nullptr);
        },
        "Periodic", 256, &s, 1, nullptr);
    vTaskStartScheduler();
  });
  k.run_for(8 * vmcu::kSecond);

  ASSERT_EQ(s.n, kPasses);
  // Pass 2 starts at 2000 and is busy until 5500. Its wake time of 3000 is past, as are 4000 and
  // 5000 for the next two, so all three return at 5500. Pass 5 is due at 6000 and waits again,
  // back on the original schedule.
  const TickType_t returned[kPasses] = {1000, 2000, 5500, 5500, 5500, 6000, 7000};
  const TickType_t reference[kPasses] = {1000, 2000, 3000, 4000, 5000, 6000, 7000};
  for (int i = 0; i < kPasses; ++i) {
    EXPECT_EQ(s.returned[i], returned[i]) << "pass " << i;
    EXPECT_EQ(s.reference[i], reference[i]) << "pass " << i;
  }
  // The late passes follow each other without waiting.
  EXPECT_LT(s.at[4] - s.at[2], kTickLatency);
}

TEST(KernelScheduling, CriticalSectionHoldsOffTheTickUntilItEnds) {
  struct Shared {
    TickType_t entered = 0, before_exit = 0, after_exit = 0, urgent_tick = 0;
    Time exit_at = 0, urgent_at = 0;
    bool urgent_ran_inside = false;
    volatile bool urgent_ran = false;
  } s;
  KernelBoard k([&] {
    xTaskCreate(
        +[](void* p) {
          auto& s = *static_cast<Shared*>(p);
          vTaskDelay(2);  // due while the other task is in its critical section
          s.urgent_tick = xTaskGetTickCount();
          s.urgent_at = now();
          s.urgent_ran = true;
          vTaskSuspend(nullptr);
        },
        "Urgent", 128, &s, 2, nullptr);
    xTaskCreate(
        +[](void* p) {
          auto& s = *static_cast<Shared*>(p);
          vTaskDelay(1);
          taskENTER_CRITICAL();
          taskENTER_CRITICAL();  // nested: only the outer exit unmasks
          s.entered = xTaskGetTickCount();
          // With the 1800 us below, the section lasts from tick 1 to about 4.6 ms, so the ticks
          // due at 2, 3 and 4 ms all fall inside it.
          delay_us(1800);
          taskEXIT_CRITICAL();
          // Runs after the inner exit, with interrupts still masked by the outer level. If the
          // inner exit unmasked them, the pending tick would wake the urgent task here.
          delay_us(1800);
          s.before_exit = xTaskGetTickCount();
          // Must be sampled before the outer exit, as the urgent task runs as soon as that unmasks
          // the tick.
          s.urgent_ran_inside = s.urgent_ran;
          s.exit_at = now();
          taskEXIT_CRITICAL();
          // Reached only after the urgent task has run and suspended itself, so the pending tick
          // is already counted.
          s.after_exit = xTaskGetTickCount();
          vTaskSuspend(nullptr);
        },
        "Holder", 128, &s, 1, nullptr);
    vTaskStartScheduler();
  });
  k.run_for(10 * kMs);

  EXPECT_EQ(s.entered, 1u);
  EXPECT_EQ(s.before_exit, 1u) << "no tick counted inside";
  EXPECT_FALSE(s.urgent_ran_inside);
  // The tick held pending is taken at the exit, and with it the wake-up due then.
  EXPECT_EQ(s.urgent_tick, 2u);
  EXPECT_GE(s.urgent_at, s.exit_at);
  EXPECT_LT(s.urgent_at - s.exit_at, kTickLatency);
  EXPECT_EQ(s.after_exit, 2u) << "ticks held off coalesce into one, as SysTick's pending bit does";
}

TEST(KernelScheduling, SuspendedSchedulerDelaysAWakeUpUntilTheOuterResume) {
  struct Shared {
    TickType_t frozen = 0, urgent_tick = 0;
    // Both start as the opposite of what is expected, so a resume that was never reached fails the
    // checks.
    BaseType_t inner_resume = pdTRUE, outer_resume = pdFALSE;
    bool ran_before_outer = false;
    Time outer_at = 0, urgent_at = 0;
    volatile bool urgent_ran = false;
  } s;
  KernelBoard k([&] {
    xTaskCreate(
        +[](void* p) {
          auto& s = *static_cast<Shared*>(p);
          vTaskDelay(2);
          s.urgent_tick = xTaskGetTickCount();
          s.urgent_at = now();
          s.urgent_ran = true;
          vTaskSuspend(nullptr);
        },
        "Urgent", 128, &s, 2, nullptr);
    xTaskCreate(
        +[](void* p) {
          auto& s = *static_cast<Shared*>(p);
          vTaskDelay(1);
          vTaskSuspendAll();
          vTaskSuspendAll();
          // Unlike a critical section, a suspended scheduler leaves interrupts on: ticks still
          // arrive, but are pended instead of counted.
          delay_us(3500);  // ticks 2, 3 and 4 fall here
          s.frozen = xTaskGetTickCount();
          // Only lowers the nesting count from two to one, so no switch can happen and it returns
          // pdFALSE.
          s.inner_resume = xTaskResumeAll();
          // Gives the urgent task, overdue since tick 2, time to show up if the inner resume had
          // released it.
          delay_us(100);
          s.ran_before_outer = s.urgent_ran;
          s.outer_at = now();
          // Counts the three pended ticks, 1 + 3 = 4, which readies the urgent task and switches
          // to it. The result is stored only once that task has suspended itself.
          s.outer_resume = xTaskResumeAll();
          vTaskSuspend(nullptr);
        },
        "Suspender", 128, &s, 1, nullptr);
    vTaskStartScheduler();
  });
  k.run_for(10 * kMs);

  EXPECT_EQ(s.frozen, 1u) << "pended ticks are not counted yet";
  EXPECT_EQ(s.inner_resume, pdFALSE);
  EXPECT_FALSE(s.ran_before_outer);
  EXPECT_EQ(s.outer_resume, pdTRUE) << "the resume itself switched to the woken task";
  EXPECT_EQ(s.urgent_tick, 4u) << "every pended tick is counted on resume";
  EXPECT_GE(s.urgent_at, s.outer_at);
  EXPECT_LT(s.urgent_at - s.outer_at, kTickLatency);
}

// Ways a task of higher priority than the running one becomes ready: each
// must run it at once, before the caller's next statement.
struct ReadyCase {
  const char* name;
  // Run by the low task (priority 1). `other` is the second task, created
  // beforehand at `other_priority` (suspended when `suspended`); 0: not yet.
  void (*act)(TaskHandle_t other);
  UBaseType_t other_priority;
  bool suspended;
};

// Points at the running test's own vector, so it must be set before the tasks run.
std::vector<int>* g_order;
TaskHandle_t g_other;

void vOther(void*) {
  g_order->push_back(2);
  vTaskSuspend(nullptr);
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const ReadyCase& c, std::ostream* os) { *os << c.name; }

class KernelReadyNow : public ::testing::TestWithParam<ReadyCase> {};

TEST_P(KernelReadyNow, AHigherPriorityTaskMadeReadyRunsAtOnce) {
  std::vector<int> order;
  g_order = &order;
  // Static so that the captureless task can reach it, and assigned separately because a static's
  // initialiser runs only once, which would keep the first case for later ones.
  static const ReadyCase* c;
  c = &GetParam();
  KernelBoard k([&] {
    xTaskCreate(
        +[](void*) {
          if (c->other_priority != 0) {
            vTaskSuspendAll();  // so that it cannot run before it is suspended
            xTaskCreate(vOther, "Other", 128, nullptr, c->other_priority, &g_other);
            if (c->suspended) vTaskSuspend(g_other);
            xTaskResumeAll();
          }
          g_order->push_back(1);
          // The Create case ignores this handle, as its second task does not exist yet.
          c->act(g_other);
          g_order->push_back(3);
          vTaskSuspend(nullptr);
        },
        "Low", 128, nullptr, 1, nullptr);
    vTaskStartScheduler();
  });
  k.run_for(5 * kMs);
  // An order of 1, 3, 2 would mean that the caller ran on before the switch.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, KernelReadyNow,
    ::testing::Values(ReadyCase{"Create", [](TaskHandle_t) { xTaskCreate(vOther, "Other", 128, nullptr, 2, &g_other); },
                                0, false},
                      ReadyCase{"Resume", [](TaskHandle_t t) { vTaskResume(t); }, 2, true},
                      ReadyCase{"RaiseOther", [](TaskHandle_t t) { vTaskPrioritySet(t, 3); }, 1, false},
                      ReadyCase{"LowerSelf",
                                [](TaskHandle_t) {
                                  // Low drops from 1 to 0, below the other task's 1, so the check
                                  // that follows runs only after that task has logged its 2 and
                                  // suspended itself.
                                  vTaskPrioritySet(nullptr, 0);
                                  EXPECT_EQ(uxTaskPriorityGet(nullptr), 0u);
                                },
                                1, false}),
    [](const ::testing::TestParamInfo<ReadyCase>& i) { return std::string(i.param.name); });

TEST(KernelScheduling, ResumeFromAnInterruptPreemptsAtTheInterrupt) {
  constexpr int kIrq = 30;  // a free line of the interrupt controller
  static TaskHandle_t sleeper;
  struct Shared {
    Time resumed_at = 0;
    bool resumed = false;
  };
  static Shared s;
  KernelBoard k([&] {
    NVIC->IPR[kIrq / 4] = 0xC0u << (8 * (kIrq % 4));  // less urgent than configMAX_SYSCALL_INTERRUPT_PRIORITY
    NVIC->ISER[0] = 1u << kIrq;
    xTaskCreate(
        +[](void*) {
          // At priority 2 it runs ahead of the busy task and is already suspended when the
          // interrupt comes.
          vTaskSuspend(nullptr);
          s.resumed_at = now();
          s.resumed = true;
          vTaskSuspend(nullptr);
        },
        "Sleeper", 128, nullptr, 2, &sleeper);
    xTaskCreate(
        +[](void*) {
          for (;;) delay_us(100);  // busy at priority 1: the resume must pre-empt it
        },
        "Busy", 128, nullptr, 1, nullptr);
    vTaskStartScheduler();
  });
  k.mcu().set_vector(
      vmcu::kExcIrq0 + kIrq, +[] {
        const BaseType_t woken = xTaskResumeFromISR(sleeper);
        // Requests the switch when the resumed task outranks the interrupted one. The switch
        // happens as the handler is left; without it the sleeper would be ready but not yet
        // running.
        portYIELD_FROM_ISR(woken);
      });
  // At about 3.457 ms, the next tick is still some 543 us away, far beyond the 1 us allowed below.
  const Time irq_at = 3 * kMs + 456789;  // between two ticks
  k.mcu().schedule(irq_at, [&k] { k.mcu().set_pending(vmcu::kExcIrq0 + kIrq); });
  k.run_for(6 * kMs);

  ASSERT_TRUE(s.resumed);
  EXPECT_GE(s.resumed_at, irq_at);
  EXPECT_LT(s.resumed_at - irq_at, kTickLatency) << "not at the next tick";
}

}  // namespace
