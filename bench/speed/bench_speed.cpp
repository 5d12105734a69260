// How fast the virtual board runs: for a day of the default scenario on each
// page the station shows all day, and for what such a day is made of (a
// register access, a TFT bus cycle, a context switch), two figures:
//  - wall: virtual seconds per wall second, or host nanoseconds each; they
//    depend on the machine and on how busy it is (the load average is
//    printed with them);
//  - host instructions per bus cycle, per access, per switch and per
//    virtual hour of each page (the first hour from power-on; with
//    --whole-days per virtual day, which under callgrind takes minutes a
//    page): counted by callgrind, each figure in a process of its own, the
//    same on any machine of this architecture however busy it is, so a change
//    can be judged on a loaded machine.
// Each is printed beside the figure measured before the bus cycle, the event
// queue and the kernel's path were made lean (the tree named below). A day's
// figure comes with a digest of the screen and the virtual time at its end,
// the same in every run and under callgrind: built from an earlier tree, this
// benchmark shows whether a faster path changed what the station does.
//
//   bench_speed [RUNS] [--no-count | --whole-days] [NAME...]
//     RUNS          wall figures are medians of RUNS runs (default 1)
//     --no-count    no instruction counts (they need valgrind)
//     --whole-days  the days' instructions counted over the whole day
//     NAME...     only these figures: start outdoor indoor pressure humidity
//                 clock register bus switch
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

// The figures before: the wall figures on the tree before the lean event
// queue and bus cycle (one run each on a 15-core machine with a load average
// of about 23), the instructions on the tree before the lean bus cycle.
constexpr const char* kBefore =
    "wall: before the lean event queue and bus cycle, 15 cores, load average about 23; "
    "instructions: before the lean bus cycle";

struct Result {
  double wall = -1;     // the figure's wall value; < 0: failed
  double units = 0;     // what the span measured is made of (days, bus cycles, ...)
  uint64_t digest = 0;  // 0: none
};

// The span a figure measures: its wall time, and what callgrind counts
// (collection is off outside it).
class Span {
 public:
  Span() : t0_(Clock::now()) { CALLGRIND_TOGGLE_COLLECT; }
  double end() {
    CALLGRIND_TOGGLE_COLLECT;
    return std::chrono::duration<double>(Clock::now() - t0_).count();
  }

 private:
  Clock::time_point t0_;
};

struct Figure {
  const char* name;
  const char* what;
  const char* unit;     // of the wall figure
  const char* per;      // what an instruction count is given per
  double before;        // wall
  double before_count;  // instructions (a day's: in its first hour)
  double before_day;    // instructions in a whole day, for a day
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
constexpr vmcu::Time kHour = 3600 * kSecond;
// Where a day's run ends: a day, or under callgrind the span counted.
vmcu::Time g_day_end = kDay;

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
  Span span;
  board.run_for(10 * kSecond);
  if (page != START_PAGE) {
    station_test::run_until_main_waits(board);
    station_test::request_page(page);
  }
  board.run_until(g_day_end);
  const double wall = span.end();
  if (!board.mcu().faults().empty() || PageNumber != page) return {};
  return {static_cast<double>(g_day_end) / kSecond / wall, static_cast<double>(g_day_end) / kHour, digest_of(board)};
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
  Span span;
  for (int i = 0; i < kAccesses; ++i) sink += GPIOA->CRL;
  const double wall = span.end();
  if (sink == 0) return {};
  return {wall * 1e9 / kAccesses, kAccesses};
}

// The display driver clearing the screen: index and data cycles on the pins.
Result tft_bus_cycle() {
  sim::Board board;
  LCD_Init();
  sim::TftPanel& panel = board.panel();
  panel.clear_counts();
  Span span;
  for (int i = 0; i < 20; ++i) LCD_Clear(i % 2 ? BLACK : WHITE);
  const double wall = span.end();
  const auto cycles = static_cast<double>(panel.index_cycles() + panel.data_cycles() + panel.read_cycles());
  return {wall * 1e9 / cycles, cycles};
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
  Span span;
  k.run_for(500 * vmcu::kMs);
  const double wall = span.end();
  const auto switches = static_cast<double>(g_switches - before);
  return {wall * 1e9 / switches, switches};
}

const Figure kFigures[] = {
    {"start", "a day on the start page", "virtual s / wall s", "per hour", 25511, 2.26e9, 0, day_start},
    {"outdoor", "a day on the outdoor graph page", "virtual s / wall s", "per hour", 17169, 2.69e9, 0, day_outdoor},
    {"indoor", "a day on the indoor graph page", "virtual s / wall s", "per hour", 15676, 2.69e9, 0, day_indoor},
    {"pressure", "a day on the pressure graph page", "virtual s / wall s", "per hour", 17139, 2.71e9, 0, day_pressure},
    {"humidity", "a day on the humidity graph page", "virtual s / wall s", "per hour", 17264, 2.71e9, 0, day_humidity},
    {"clock", "a day on the big-clock page", "virtual s / wall s", "per hour", 6637, 8.64e9, 0, day_big_clock},
    {"register", "one register access", "host ns", "per access", 3.4, 35, 0, register_access},
    {"bus", "one TFT bus cycle", "host ns", "per bus cycle", 22.5, 455, 0, tft_bus_cycle},
    {"switch", "one context switch", "host ns", "per switch", 34.2, 702, 0, context_switch},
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

// ---- instruction counts ----

// One figure measured under callgrind, in a process of its own: this
// program again with --counted NAME, which prints its Result.
struct Count {
  const Figure* figure;
  pid_t pid = -1;
  int out = -1;  // its printed Result
  std::string file;
  double instructions = -1;  // per unit; < 0: failed
  uint64_t digest = 0;
};

std::string self_path() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  return buf;
}

bool valgrind_found() { return std::system("valgrind --version > /dev/null 2>&1") == 0; }

void start_count(Count& c, const std::string& self, const std::string& dir, bool whole_days) {
  c.file = dir + "/" + c.figure->name + ".callgrind";
  int fds[2];
  if (pipe(fds) != 0) return;
  std::fflush(stdout);
  c.pid = fork();
  if (c.pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    const std::string out = "--callgrind-out-file=" + c.file;
    const std::string log = "--log-file=" + c.file + ".log";
    execlp("valgrind", "valgrind", "--tool=callgrind", "--collect-atstart=no", out.c_str(), log.c_str(), self.c_str(),
           "--counted", c.figure->name, whole_days ? "--whole-days" : static_cast<char*>(nullptr),
           static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  close(fds[1]);
  c.out = fds[0];
}

// The instructions callgrind counted in the span: its "totals:" line.
double counted_instructions(const std::string& file) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("totals:", 0) == 0) return std::strtod(line.c_str() + 7, nullptr);
  return -1;
}

void finish_count(Count& c) {
  if (c.pid < 0) return;
  std::string printed;
  char buf[256];
  for (ssize_t n; (n = read(c.out, buf, sizeof buf)) > 0;) printed.append(buf, static_cast<size_t>(n));
  close(c.out);
  int status = 0;
  waitpid(c.pid, &status, 0);
  double units = 0;
  unsigned long long digest = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(printed.c_str(), "%lf %llx", &units, &digest) != 2 || units <= 0)
    return;
  const double total = counted_instructions(c.file);
  if (total < 0) return;
  c.instructions = total / units;
  c.digest = digest;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "unknown" : one;
}

std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// A count in a few digits: 1234, 12.3 k, 4.56 M, 7.89 G.
std::string short_count(double v) {
  char buf[32];
  if (v < 0) return "-";
  if (v < 10'000)
    std::snprintf(buf, sizeof buf, "%.0f", v);
  else if (v < 1e6)
    std::snprintf(buf, sizeof buf, "%.1f k", v / 1e3);
  else if (v < 1e9)
    std::snprintf(buf, sizeof buf, "%.2f M", v / 1e6);
  else
    std::snprintf(buf, sizeof buf, "%.2f G", v / 1e9);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--counted") == 0) {
    g_day_end = argc > 3 && std::strcmp(argv[3], "--whole-days") == 0 ? kDay : kHour;
    for (const Figure& f : kFigures) {
      if (std::strcmp(f.name, argv[2]) != 0) continue;
      const Result r = f.measure();
      if (r.wall < 0) return 1;
      std::printf("%.0f %llx\n", r.units, static_cast<unsigned long long>(r.digest));
      return 0;
    }
    return 2;
  }

  int runs = 1;
  bool count = true, whole_days = false;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    const long n = std::strtol(argv[i], &end, 10);
    if (std::strcmp(argv[i], "--no-count") == 0) {
      count = false;
    } else if (std::strcmp(argv[i], "--whole-days") == 0) {
      whole_days = true;
    } else if (*end == '\0' && n > 0) {
      runs = static_cast<int>(n);
    } else if (std::none_of(std::begin(kFigures), std::end(kFigures),
                            [&](const Figure& f) { return argv[i] == std::string(f.name); })) {
      std::fprintf(
          stderr,
          "bench_speed: no figure named \"%s\" (start outdoor indoor pressure humidity clock register bus switch)\n",
          argv[i]);
      return 2;
    } else {
      only.emplace_back(argv[i]);
    }
  }
  std::vector<const Figure*> figures;
  for (const Figure& f : kFigures)
    if (only.empty() || std::find(only.begin(), only.end(), f.name) != only.end()) figures.push_back(&f);

  if (count && !valgrind_found()) {
    std::printf("bench_speed: valgrind is not installed: no instruction counts (tools/setup.sh installs it)\n");
    count = false;
  }

  std::printf("bench_speed: wall figures the median of %d run%s on %u cores, load average %s at the start\n", runs,
              runs == 1 ? "" : "s", std::thread::hardware_concurrency(), load_average().c_str());
  std::printf("before: %s\n", kBefore);
  std::printf("  %-34s %-20s %9s %9s %7s\n", "wall", "", "before", "now", "ratio");
  bool ok = true;
  std::vector<Result> wall(figures.size());
  for (size_t i = 0; i < figures.size(); ++i) {
    const Figure& f = *figures[i];
    std::vector<Result> r;
    for (int k = 0; k < runs; ++k) r.push_back(run_in_child(f.measure));
    std::sort(r.begin(), r.end(), [](const Result& a, const Result& b) { return a.wall < b.wall; });
    if (r.front().wall < 0) {
      std::printf("  %-34s failed (a fault, a lost page or a crash)\n", f.what);
      ok = false;
      continue;
    }
    wall[i] = r[r.size() / 2];
    const double median = wall[i].wall;
    const bool per_second = std::strcmp(f.unit, "host ns") != 0;
    const double ratio = per_second ? median / f.before : f.before / median;
    std::string digest;
    if (r.front().digest) {
      digest = "screen and time at the end " + hex(r.front().digest);
      const bool steady =
          std::all_of(r.begin(), r.end(), [&](const Result& x) { return x.digest == r.front().digest; });
      if (!steady) digest += " differs between runs";
      ok = ok && steady;
    }
    std::printf("  %-34s %-20s %9.*f %9.*f %6.2fx  %s\n", f.what, f.unit, per_second ? 0 : 1, f.before,
                per_second ? 0 : 1, median, ratio, digest.c_str());
    std::fflush(stdout);
  }

  if (count) {
    // Every count at once: each is its own process, and what it counts does
    // not depend on what else runs.
    char dir[] = "/tmp/bench_speed.XXXXXX";
    if (!mkdtemp(dir)) {
      std::perror("bench_speed: a folder for callgrind's files");
      return 1;
    }
    const std::string self = self_path();
    const auto t0 = Clock::now();
    std::vector<Count> counts;
    for (const Figure* f : figures) counts.push_back(Count{f});
    for (Count& c : counts) start_count(c, self, dir, whole_days);
    for (Count& c : counts) finish_count(c);
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("  %-34s %-20s %9s %9s %7s  (callgrind, %.0f s)\n", "host instructions", "", "before", "now", "ratio",
                took);
    for (size_t i = 0; i < counts.size(); ++i) {
      const Count& c = counts[i];
      const Figure& f = *c.figure;
      if (c.instructions < 0) {
        std::printf("  %-34s not counted (valgrind failed: see %s.log)\n", f.what, c.file.c_str());
        ok = false;
        continue;
      }
      const bool day = c.digest != 0;
      const double count = day && whole_days ? c.instructions * 24 : c.instructions;
      const double before = day && whole_days ? f.before_day : f.before_count;
      const char* per = !day ? f.per : whole_days ? "per day" : "per hour (the first)";
      std::string note;
      if (whole_days && c.digest && wall[i].digest && c.digest != wall[i].digest) {
        note = "screen and time at the end " + hex(c.digest) + " differ from the run outside callgrind";
        ok = false;
      }
      const std::string ratio = before > 0 ? [&] {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%6.2fx", before / count);
        return std::string(buf);
      }() : std::string("      -");
      std::printf("  %-34s %-20s %9s %9s %s  %s\n", f.what, per, short_count(before > 0 ? before : -1).c_str(),
                  short_count(count).c_str(), ratio.c_str(), note.c_str());
      std::remove(c.file.c_str());
      std::remove((c.file + ".log").c_str());
    }
    rmdir(dir);
  }
  std::printf("load average %s at the end\n", load_average().c_str());
  return ok ? 0 : 1;
}
