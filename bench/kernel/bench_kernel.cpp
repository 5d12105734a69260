// Kernel figures on the host: how fast virtual time runs for an idle station
// and for a busy one. The cost of a context switch is bench_speed's.
//
// The kernel's state is global and a started scheduler never ends, so each
// scenario runs in a process of its own.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "delays.h"
#include "kernel/kernel_fixture.h"

namespace {

using vmcu::kMs;
using vmcu::kSecond;
using vmcu::Time;

double wall_seconds(void (*body)(KernelBoard&), KernelBoard& k) {
  const auto t0 = std::chrono::steady_clock::now();
  body(k);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void idle_station() {
  KernelBoard k([] {
    xTaskCreate(
        +[](void*) {
          TickType_t last = xTaskGetTickCount();
          for (;;) vTaskDelayUntil(&last, 1000);
        },
        "MainTask", 256, nullptr, 0, nullptr);
    xTaskCreate(
        +[](void*) {
          TickType_t last = xTaskGetTickCount();
          for (;;) vTaskDelayUntil(&last, 20);
        },
        "TouchTask", 144, nullptr, 1, nullptr);
    vTaskStartScheduler();
  });
  constexpr Time kDay = 24 * 3600 * kSecond;
  const double wall = wall_seconds([](KernelBoard& k) { k.run_for(kDay); }, k);
  std::printf("idle station (periods 1000 and 20 ticks): %.0f virtual s per wall s (a day in %.2f s, tick %u)\n",
              static_cast<double>(kDay) / kSecond / wall, wall, xTaskGetTickCount());
}

void busy_station() {
  KernelBoard k([] {
    xTaskCreate(
        +[](void*) {
          for (;;) delay_us(1000);
        },
        "Busy", 128, nullptr, 0, nullptr);
    xTaskCreate(
        +[](void*) {
          TickType_t last = xTaskGetTickCount();
          for (;;) vTaskDelayUntil(&last, 20);
        },
        "TouchTask", 144, nullptr, 1, nullptr);
    vTaskStartScheduler();
  });
  constexpr Time kHour = 3600 * kSecond;
  const double wall = wall_seconds([](KernelBoard& k) { k.run_for(kHour); }, k);
  std::printf(
      "busy station (a priority-0 task spinning: every tick taken, shared with idle): %.0f virtual s per wall s (%.0f "
      "ns per tick)\n",
      static_cast<double>(kHour) / kSecond / wall, wall * 1e9 / (kHour / kMs));
}

}  // namespace

// With an argument, runs only the scenario of that name.
int main(int argc, char** argv) {
  const struct {
    const char* name;
    void (*run)();
  } scenarios[] = {{"idle", idle_station}, {"busy", busy_station}};
  for (const auto& [name, scenario] : scenarios) {
    if (argc > 1 && std::strcmp(argv[1], name) != 0) continue;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      scenario();
      std::fflush(stdout);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "scenario failed\n");
      return 1;
    }
  }
  return 0;
}
