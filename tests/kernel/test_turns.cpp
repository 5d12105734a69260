// Whose turn it is: the task the scheduler starts with, the round among tasks
// of one priority after a yield, a late periodic delay or a pre-emption, and
// the core's sleep with an interrupt held back by PRIMASK.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "delays.h"
#include "kernel_fixture.h"

namespace {

using vmcu::kMs;
using vmcu::kUs;
using vmcu::Time;

Time now() { return vmcu::Mcu::current().now(); }

std::vector<std::string>* g_log;

// Logs its name when it first runs, then leaves the field to the others.
void vLogOnce(void* name) {
  g_log->push_back(static_cast<const char*>(name));
  vTaskSuspend(nullptr);
}

struct Task {
  const char* name;
  UBaseType_t priority;
};
struct StartCase {
  const char* name;
  std::vector<Task> created;
  std::vector<std::string> first_runs;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

// The kernel is one per process: each case is a test of its own.
class KernelStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(KernelStart, TheFirstTaskToRunIsTheLastCreatedOfTheHighestPriority) {
  const StartCase& c = GetParam();
  std::vector<std::string> log;
  g_log = &log;
  KernelBoard k([&] {
    for (const Task& t : c.created) xTaskCreate(vLogOnce, t.name, 128, const_cast<char*>(t.name), t.priority, nullptr);
    vTaskStartScheduler();
  });
  k.run_for(5 * kMs);
  EXPECT_EQ(log, c.first_runs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KernelStart,
    ::testing::Values(StartCase{"TwoOfOnePriority", {{"A", 2}, {"B", 2}}, {"B", "A"}},
                      StartCase{"MixedPriorities", {{"A", 1}, {"B", 3}, {"C", 3}, {"D", 2}}, {"C", "B", "D", "A"}},
                      // The timer service task has priority 1 and is created
                      // last, by the scheduler's start: it runs first of them.
                      StartCase{"BesideTheTimerTask", {{"A", 1}, {"B", 1}}, {"A", "B"}}),
    [](const ::testing::TestParamInfo<StartCase>& i) { return std::string(i.param.name); });

// Two busy tasks of one priority log each change of who runs; a task that
// gives up the core mid-slice must hand it to the other at once.
struct Round {
  std::vector<std::pair<std::string, Time>> runs;
  void ran(const char* who) {
    if (runs.empty() || runs.back().first != who) runs.emplace_back(who, now());
  }
};

TEST(KernelTurns, ALateDelayUntilStillGivesTheTurnToATaskOfItsPriority) {
  static Round r;
  r = {};
  static Time asked;
  asked = 0;
  KernelBoard k([] {
    xTaskCreate(
        +[](void*) {
          TickType_t last = xTaskGetTickCount();
          while (xTaskGetTickCount() < last + 3) {  // late by two periods
            r.ran("Late");
            delay_us(10);
          }
          r.ran("Late");
          asked = now();
          vTaskDelayUntil(&last, 1);  // the wake time is past: no wait
          for (;;) {
            r.ran("Late");
            delay_us(10);
          }
        },
        "Late", 128, nullptr, 2, nullptr);
    xTaskCreate(
        +[](void*) {
          for (;;) {
            r.ran("Other");
            delay_us(10);
          }
        },
        "Other", 128, nullptr, 2, nullptr);
    vTaskStartScheduler();
  });
  k.run_for(6 * kMs);
  ASSERT_GT(asked, 0u);
  // The first run of Other that starts at or after the request.
  const Time* next = nullptr;
  for (const auto& [who, at] : r.runs)
    if (who == "Other" && at >= asked) {
      next = &at;
      break;
    }
  ASSERT_NE(next, nullptr);
  EXPECT_LT(*next - asked, 20 * kUs) << "not at the next tick";
}

TEST(KernelTurns, APreemptedTaskGivesItsTurnToTheNextOfItsPriority) {
  static Round r;
  r = {};
  KernelBoard k([] {
    for (const char* name : {"A", "B", "C"})
      xTaskCreate(
          +[](void* who) {
            for (;;) {
              r.ran(static_cast<const char*>(who));
              delay_us(10);
            }
          },
          name, 128, const_cast<char*>(name), 1, nullptr);
    // Takes the core at every third tick for 300 us.
    xTaskCreate(
        +[](void*) {
          for (;;) {
            vTaskDelay(3);
            r.ran("Urgent");
            delay_us(300);
          }
        },
        "Urgent", 128, nullptr, 2, nullptr);
    vTaskStartScheduler();
  });
  k.run_for(40 * kMs);
  int checked = 0;
  for (size_t i = 1; i + 1 < r.runs.size(); ++i) {
    if (r.runs[i].first != "Urgent" || r.runs[i - 1].first == "Tmr Svc") continue;
    EXPECT_NE(r.runs[i + 1].first, r.runs[i - 1].first) << "after the pre-emption at " << r.runs[i].second;
    ++checked;
  }
  EXPECT_GT(checked, 5);
}

TEST(KernelTurns, WfiReturnsAtOnceForAnInterruptHeldBackByPrimask) {
  constexpr int kIrq = 20;
  static int taken;
  taken = 0;
  struct Seen {
    Time slept = 0, woke = 0;
    int taken_while_masked = -1, taken_after = -1;
    Time disabled_slept = 0, disabled_woke = 0;
  };
  static Seen s;
  s = {};
  KernelBoard k([] {
    vmcu::Mcu& mcu = vmcu::Mcu::current();
    mcu.set_vector(vmcu::kExcIrq0 + kIrq, [] { ++taken; });
    NVIC->ISER[0] = 1u << kIrq;
    __disable_irq();
    mcu.set_pending(vmcu::kExcIrq0 + kIrq);
    s.slept = now();
    __WFI();
    s.woke = now();
    s.taken_while_masked = taken;
    __enable_irq();
    s.taken_after = taken;
    // A pending interrupt that is not enabled does not wake the core: the
    // next event does.
    NVIC->ICER[0] = 1u << kIrq;
    mcu.set_pending(vmcu::kExcIrq0 + kIrq);
    mcu.schedule(now() + 1 * kMs, [] {});
    __disable_irq();
    s.disabled_slept = now();
    __WFI();
    s.disabled_woke = now();
    __enable_irq();
  });
  k.run_for(5 * kMs);
  EXPECT_EQ(s.woke, s.slept);
  EXPECT_EQ(s.taken_while_masked, 0);
  EXPECT_EQ(s.taken_after, 1);
  EXPECT_EQ(s.disabled_woke - s.disabled_slept, 1 * kMs);
}

}  // namespace

namespace {

// A task spinning on RAM alone takes no virtual time on the host, where the
// chip would slice it at the next tick: the host names it and stops.
TEST(KernelWatchdogDeathTest, ATaskSpinningWithoutTimeIsNamed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        KernelBoard k([] {
          xTaskCreate(
              +[](void*) {
                volatile uint32_t spins = 0;
                for (;;) spins = spins + 1;
              },
              "Spinner", 128, nullptr, 1, nullptr);
          vTaskStartScheduler();
        });
        k.mcu().watchdog().set_limit(std::chrono::milliseconds(200));
        k.run_for(10 * kMs);
      },
      "task \"Spinner\" runs on without moving virtual time");
}

}  // namespace
