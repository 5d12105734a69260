// How fast the virtual board runs: virtual seconds per wall second for a day
// of the default scenario on each page the station shows all day, and the host
// cost of what such a day is made of (a register access, a TFT bus cycle, a
// context switch). Each figure is printed beside the one measured on the
// virtual MCU before its register path, pin model and context switch were
// made fast, on the machine named below. A day's figure comes with a digest
// of the screen and the virtual time at its end, the same in every run: built
// from an earlier tree, this benchmark shows whether a faster path changed
// what the station does.
//
//   bench_speed [RUNS] [NAME...]   medians of RUNS runs (default 3); only the named figures
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "calibration/stored_record.h"
#include "host_startup.h"
#include "kernel/kernel_fixture.h"
#include "main.h"
#include "measure/station.h"
#include "stm32f10x.h"
#include "tftpanel.h"

namespace {

using vmcu::kSecond;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The figures before, measured with this benchmark (median of three) on the
// virtual MCU as it was, built as it was (-O2, no link-time optimisation), on
// a 15-core machine busy with other builds (load average 5 to 16): where two
// sets were taken, the faster one.
constexpr const char* kBeforeMachine = "the earlier virtual MCU, 15 cores, busy with other builds";

struct Result {
  double value = -1;
  uint64_t digest = 0;  // 0: none
};

struct Figure {
  const char* name;
  const char* what;
  const char* unit;
  double before;
  Result (*measure)();
};

// FNV-1a over the visible screen and the virtual time.
uint64_t digest_of(sim::Board& board) {
  uint64_t h = 0xcbf29ce484222325u;
  auto mix = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 0x100000001b3u;
  };
  mix(board.now(), 8);
  for (unsigned y = 0; y < sim::TftPanel::kScreenH; ++y)
    for (unsigned x = 0; x < sim::TftPanel::kScreenW; ++x) mix(board.panel().screen(x, y), 2);
  return h;
}

// ---- a day of the station on one page ----

constexpr vmcu::Time kDay = 24 * 3600 * kSecond;

// The default day without its stylus: its visit of the pages would take the
// station off the page measured. The weather, the light and the passers-by
// (whose tours end on the page they started from) stay.
const sim::Scenario& day_without_taps() {
  static const sim::Scenario s = [] {
    std::string text;
    std::istringstream lines{std::string(sim::Scenario::default_winter_day_text())};
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string stamp, keyword;
      words >> stamp >> keyword;
      if (keyword == "tap" || keyword == "press" || keyword == "move" || keyword == "release") continue;
      text += line + '\n';
    }
    std::string error;
    auto parsed = sim::Scenario::parse(text, "default winter day without taps", error);
    if (!parsed) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    return *parsed;
  }();
  return s;
}

// The station from power-on, calibrated before; after the start-up the page is
// switched as the touch task does it, and the day runs to its end. Virtual seconds per wall second.
Result day_on(uint8_t page) {
  sim::Board board;
  board.set_clock(station_test::kJanuary15);
  board.apply(day_without_taps());
  calib_test::store_calibration(board);  // calibrated before: the start loads the record
  vmcu::power_on_firmware(board.mcu());
  const auto t0 = Clock::now();
  board.run_for(10 * kSecond);
  if (page != START_PAGE) {
    station_test::run_until_main_waits(board);
    station_test::request_page(page);
  }
  board.run_until(kDay);
  const double wall = seconds_since(t0);
  if (!board.mcu().faults().empty() || PageNumber != page) return {};
  return {static_cast<double>(kDay) / kSecond / wall, digest_of(board)};
}

Result day_start() { return day_on(START_PAGE); }
Result day_outdoor() { return day_on(TERMO_ULICA); }
Result day_indoor() { return day_on(TERMO_HOME); }
Result day_pressure() { return day_on(PRESSURE); }
Result day_humidity() { return day_on(HUMIDITY); }
Result day_big_clock() { return day_on(TIME_BIG); }

// ---- the parts, in host nanoseconds ----

// A read of a port's configuration register: the whole path of the seam and
// the bus, with nothing behind it. The board's firmware is not started.
Result register_access() {
  sim::Board board;
  RCC->APB2ENR = RCC->APB2ENR | (1u << 2);  // GPIOA clock
  constexpr int kAccesses = 20'000'000;
  uint32_t sink = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < kAccesses; ++i) sink += GPIOA->CRL;
  const double wall = seconds_since(t0);
  if (sink == 0) return {};
  return {wall * 1e9 / kAccesses};
}

// The display driver clearing the screen: index and data cycles on the pins.
Result tft_bus_cycle() {
  sim::Board board;
  LCD_Init();
  sim::TftPanel& panel = board.panel();
  panel.clear_counts();
  const auto t0 = Clock::now();
  for (int i = 0; i < 20; ++i) LCD_Clear(i % 2 ? BLACK : WHITE);
  const double wall = seconds_since(t0);
  const uint64_t cycles = panel.index_cycles() + panel.data_cycles() + panel.read_cycles();
  return {wall * 1e9 / static_cast<double>(cycles)};
}

volatile uint64_t g_switches = 0;

// Two tasks yielding to each other: PendSV, the kernel's choice and the
// switch of coroutines, per switch.
Result context_switch() {
  KernelBoard k([] {
    for (const char* name : {"PingA", "PingB"}) {
      xTaskCreate(
          +[](void*) {
            for (;;) {
              g_switches = g_switches + 1;
              taskYIELD();
            }
          },
          name, 128, nullptr, 2, nullptr);
    }
    vTaskStartScheduler();
  });
  k.run_for(1 * vmcu::kMs);
  const uint64_t before = g_switches;
  const auto t0 = Clock::now();
  k.run_for(500 * vmcu::kMs);
  const double wall = seconds_since(t0);
  return {wall * 1e9 / static_cast<double>(g_switches - before)};
}

const Figure kFigures[] = {
    {"start", "a day on the start page", "virtual s / wall s", 2645, day_start},
    {"outdoor", "a day on the outdoor graph page", "virtual s / wall s", 1873, day_outdoor},
    {"indoor", "a day on the indoor graph page", "virtual s / wall s", 1554, day_indoor},
    {"pressure", "a day on the pressure graph page", "virtual s / wall s", 1465, day_pressure},
    {"humidity", "a day on the humidity graph page", "virtual s / wall s", 1506, day_humidity},
    {"clock", "a day on the big-clock page", "virtual s / wall s", 585, day_big_clock},
    {"register", "one register access", "host ns", 15.4, register_access},
    {"bus", "one TFT bus cycle", "host ns", 196.1, tft_bus_cycle},
    {"switch", "one context switch", "host ns", 612.3, context_switch},
};

// Each run in a process of its own: the firmware's globals and the kernel
// start from power-up every time.
Result run_in_child(Result (*measure)()) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const Result v = measure();
    const ssize_t n = write(fds[1], &v, sizeof v);
    std::_Exit(n == sizeof v ? 0 : 1);
  }
  close(fds[1]);
  Result v;
  if (read(fds[0], &v, sizeof v) != sizeof v) v = Result{};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? v : Result{};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    const long n = std::strtol(argv[i], &end, 10);
    if (*end == '\0' && n > 0) runs = static_cast<int>(n);
    else only.emplace_back(argv[i]);
  }
  std::printf("bench_speed: median of %d runs on %u cores; before: %s\n", runs, std::thread::hardware_concurrency(),
              kBeforeMachine);
  std::printf("  %-34s %-20s %10s %10s %7s  %s\n", "", "", "before", "now", "ratio", "screen and time at the end");
  bool ok = true;
  for (const Figure& f : kFigures) {
    if (!only.empty() && std::find(only.begin(), only.end(), f.name) == only.end()) continue;
    std::vector<Result> r;
    for (int i = 0; i < runs; ++i) r.push_back(run_in_child(f.measure));
    std::sort(r.begin(), r.end(), [](const Result& a, const Result& b) { return a.value < b.value; });
    if (r.front().value < 0) {
      std::printf("  %-34s failed (a fault, a lost page or a crash)\n", f.what);
      ok = false;
      continue;
    }
    const double median = r[r.size() / 2].value;
    const bool per_second = std::strcmp(f.unit, "host ns") != 0;
    const double ratio = f.before <= 0 ? 0 : per_second ? median / f.before : f.before / median;
    std::string digest;
    if (r.front().digest) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(r.front().digest));
      digest = buf;
      const bool steady = std::all_of(r.begin(), r.end(), [&](const Result& x) { return x.digest == r.front().digest; });
      if (!steady) digest += " differs between runs";
      ok = ok && steady;
    }
    std::printf("  %-34s %-20s %10.*f %10.*f %6.2fx  %s\n", f.what, f.unit, per_second ? 0 : 1, f.before,
                per_second ? 0 : 1, median, ratio, digest.c_str());
    std::fflush(stdout);
  }
  return ok ? 0 : 1;
}
