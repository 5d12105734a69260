// Pre-emption between any two basic blocks: a tick lands in the middle of
// code that touches only RAM, as it does on the chip.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "../kernel/kernel_fixture.h"
#include "race.h"

namespace {

using vmcu::kMs;

// Two tasks of one priority add to one counter with a read, a little work and
// a write back: the update is not indivisible, so a time slice falling
// between the read and the write loses the other task's additions.
constexpr uint32_t kAdds = 40000;
volatile uint32_t g_counter = 0;
volatile uint32_t g_done = 0;
volatile int g_work = 0;
volatile int g_spins = 3;  // read each time, so the loop stays a loop

void vAdder(void*) {
  for (uint32_t i = 0; i < kAdds; ++i) {
    const uint32_t seen = g_counter;
    for (int spin = 0; spin < g_spins; ++spin) g_work = spin;
    g_counter = seen + 1;
  }
  g_done = g_done + 1;
  vTaskDelete(nullptr);
}

// A task that waits on a flag in RAM, set by another task after a delay.
volatile bool g_flag = false;
volatile uint32_t g_seen_at = 0;

void vSpinner(void*) {
  while (!g_flag) {
  }
  g_seen_at = xTaskGetTickCount();
  vTaskDelete(nullptr);
}

void vSetter(void*) {
  vTaskDelay(5);
  g_flag = true;
  vTaskDelete(nullptr);
}

struct Outcome {
  uint32_t counter;
  uint64_t finished_at;
};

Outcome run_adders(uint64_t seed) {
  vmcu::race::set_seed(seed);
  KernelBoard k([] {
    xTaskCreate(vAdder, "A", 128, nullptr, 1, nullptr);
    xTaskCreate(vAdder, "B", 128, nullptr, 1, nullptr);
    vTaskStartScheduler();
  });
  while (g_done < 2) k.run_for(1 * kMs);
  return {g_counter, k.now()};
}

// Runs one firmware life in a child process (the firmware powers on once per
// process) and brings its outcome back.
Outcome in_child(uint64_t seed) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const Outcome o = run_adders(seed);
    const ssize_t n = write(fds[1], &o, sizeof o);
    _exit(n == static_cast<ssize_t>(sizeof o) ? 0 : 1);
  }
  close(fds[1]);
  Outcome o{};
  const ssize_t n = read(fds[0], &o, sizeof o);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(n, static_cast<ssize_t>(sizeof o));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return o;
}

TEST(Race, TheBuildIsInstrumented) { EXPECT_TRUE(vmcu::race::instrumented()); }

TEST(Race, ASpinOnRamLetsTimePassUntilAnotherTaskSetsTheFlag) {
  KernelBoard k([] {
    xTaskCreate(vSpinner, "Spinner", 128, nullptr, 1, nullptr);
    xTaskCreate(vSetter, "Setter", 128, nullptr, 1, nullptr);
    vTaskStartScheduler();
  });
  k.run_for(50 * kMs);
  EXPECT_TRUE(g_flag);
  EXPECT_GE(g_seen_at, 5u);
  EXPECT_LE(g_seen_at, 7u) << "the spinner shares its time slices and sees the flag within a tick or two";
}

TEST(Race, ATimeSliceBetweenAReadAndItsWriteLosesUpdates) {
  const Outcome o = run_adders(1);
  EXPECT_LT(o.counter, 2 * kAdds) << "no slice fell inside an update in " << o.finished_at / kMs << " ms";
  EXPECT_GT(o.counter, kAdds / 2);
}

TEST(Race, TheSameSeedReplaysARunExactlyAndAnotherSeedInterleavesOtherwise) {
  const Outcome a = in_child(7), b = in_child(7), c = in_child(8);
  EXPECT_EQ(a.counter, b.counter);
  EXPECT_EQ(a.finished_at, b.finished_at);
  EXPECT_TRUE(c.counter != a.counter || c.finished_at != a.finished_at);
}

}  // namespace
