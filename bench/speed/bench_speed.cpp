// How fast the virtual board runs: for a day of the default scenario on each
// page the station shows all day, and for what such a day is made of (a
// register access, a TFT bus cycle, a context switch), two figures:
//  - wall: virtual seconds per wall second, or host nanoseconds each; they
//    depend on the machine and on how busy it is (the load average is
//    printed with them);
//  - host instructions per bus cycle, per access, per switch and per
//    virtual day of each page: counted by callgrind, each figure in a process
//    of its own, the same on any machine of this architecture however busy
//    it is, so a change can be judged on a loaded machine. A day is counted
//    hour by hour (callgrind writes its counts at each virtual hour). Under
//    callgrind a whole day takes minutes a page, so by default only its first
//    two hours are counted, and the day is the first hour and 23 hours like
//    the second, each with what its own bus cycles (counted in the day's run
//    outside callgrind) add or take away at the cost a bus cycle adds to an
//    hour, fitted between the pages' second hours (so only when two pages or
//    more are measured); --whole-days counts all 24 hours and shows that
//    estimate beside them.
// Each is printed beside the figure measured before the bus cycle, the event
// queue and the kernel's path were made lean (the tree named below). A day's
// figure comes with a digest of the screen and the virtual time at its end,
// the same in every run and under callgrind: built from an earlier tree, this
// benchmark shows whether a faster path changed what the station does.
//
//   bench_speed [RUNS] [--no-count | --whole-days] [NAME...]
//     RUNS          wall figures are medians of RUNS runs (default 1)
//     --no-count    no instruction counts (they need valgrind)
//     --whole-days  the days' instructions counted over all their hours
//     NAME...     only these figures: start outdoor indoor pressure humidity
//                 clock register bus switch
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <array>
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
  // A day's: the TFT bus cycles by the end of each virtual hour run.
  std::array<uint64_t, 24> bus{};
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

constexpr vmcu::Time kHour = 3600 * kSecond;
// Under callgrind, the hours of a day counted, callgrind's counts written at
// the end of each (its files NAME.1, NAME.2, ...), the run before them not
// instrumented; 0 outside it.
int g_first_hour = 0, g_last_hour = 0;

// The default day without its stylus (the passers-by's tours end on the page
// they started from).
const sim::Scenario& day_without_taps() {
  static const sim::Scenario s = [] {
    const std::string text = station_test::default_day_without_stylus();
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
  const int hours = g_last_hour ? g_last_hour : 24;
  Result r;
  const sim::TftPanel& panel = board.panel();
  for (int hour = 1; hour <= hours; ++hour) {
    if (hour == g_first_hour && hour > 1) CALLGRIND_START_INSTRUMENTATION;
    board.run_until(hour * kHour);
    if (g_first_hour && hour >= g_first_hour) CALLGRIND_DUMP_STATS_AT("a virtual hour");
    r.bus[static_cast<size_t>(hour - 1)] = panel.index_cycles() + panel.data_cycles() + panel.read_cycles();
  }
  const double wall = span.end();
  if (!board.mcu().faults().empty() || PageNumber != page) return {};
  r.wall = hours * 3600.0 / wall;
  r.units = hours;
  r.digest = digest_of(board);
  return r;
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
    {"start", "a day on the start page", "virtual s / wall s", "per hour", 25511, 2.26e9, day_start},
    {"outdoor", "a day on the outdoor graph page", "virtual s / wall s", "per hour", 17169, 2.69e9, day_outdoor},
    {"indoor", "a day on the indoor graph page", "virtual s / wall s", "per hour", 15676, 2.69e9, day_indoor},
    {"pressure", "a day on the pressure graph page", "virtual s / wall s", "per hour", 17139, 2.71e9, day_pressure},
    {"humidity", "a day on the humidity graph page", "virtual s / wall s", "per hour", 17264, 2.71e9, day_humidity},
    {"clock", "a day on the big-clock page", "virtual s / wall s", "per hour", 6637, 8.64e9, day_big_clock},
    {"register", "one register access", "host ns", "per access", 3.4, 35, register_access},
    {"bus", "one TFT bus cycle", "host ns", "per bus cycle", 22.5, 455, tft_bus_cycle},
    {"switch", "one context switch", "host ns", "per switch", 34.2, 702, context_switch},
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
// program again with --counted NAME [FIRST LAST], which prints its Result; a
// day's hours FIRST to LAST, in several such processes at once.
struct Count {
  const Figure* figure = nullptr;
  int first = 0, last = 0;  // a day's hours counted
  pid_t pid = -1;
  int out = -1;  // its printed Result
  std::string file;
  double instructions = -1;  // per unit; < 0: failed
  uint64_t digest = 0;
  std::vector<double> hours;  // a day's: the instructions of each hour counted
};

std::string self_path() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  return buf;
}

bool valgrind_found() { return std::system("valgrind --version > /dev/null 2>&1") == 0; }

void start_count(Count& c, const std::string& self, const std::string& dir) {
  c.file = dir + "/" + c.figure->name + "." + std::to_string(c.first) + ".callgrind";
  int fds[2];
  if (pipe(fds) != 0) return;
  std::fflush(stdout);
  c.pid = fork();
  if (c.pid == 0) {
    // At the lowest priority: the wall figures run meanwhile.
    setpriority(PRIO_PROCESS, 0, 19);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    const std::string out = "--callgrind-out-file=" + c.file;
    const std::string log = "--log-file=" + c.file + ".log";
    const std::string first = std::to_string(c.first), last = std::to_string(c.last);
    const bool day = c.first > 0;
    // A part after the first hours starts instrumenting at its first hour;
    // the span's switch of collection is not seen before, so it collects
    // from the start.
    const bool later = day && c.first > 1;
    execlp("valgrind", "valgrind", "--tool=callgrind", later ? "--collect-atstart=yes" : "--collect-atstart=no",
           later ? "--instr-atstart=no" : "--instr-atstart=yes", "--dump-line=no", out.c_str(), log.c_str(),
           self.c_str(), "--counted", c.figure->name, day ? first.c_str() : static_cast<char*>(nullptr), last.c_str(),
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
  double total = counted_instructions(c.file);  // after the last hour's counts, if any
  if (total < 0) return;
  if (digest != 0) {
    for (int k = 1; k <= c.last - c.first + 1; ++k) {
      const std::string file = c.file + "." + std::to_string(k);
      const double n = counted_instructions(file);
      std::remove(file.c_str());
      if (n < 0) return;
      c.hours.push_back(n);
      total += n;
    }
  }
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

// A row of counts: what, per what, before (< 0: not known), now, the ratio.
void print_count(const char* what, const char* per, double before, double now, const std::string& note) {
  char ratio[16] = "      -";
  if (before > 0) std::snprintf(ratio, sizeof ratio, "%6.2fx", before / now);
  std::printf("  %-34s %-26s %9s %9s %s  %s\n", what, per, short_count(before).c_str(), short_count(now).c_str(), ratio,
              note.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--counted") == 0) {
    if (argc > 4) {
      g_first_hour = std::atoi(argv[3]);
      g_last_hour = std::atoi(argv[4]);
    }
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

  // The counts start first, at the lowest priority, and run beside the wall
  // figures: each is a process of its own, and what it counts does not
  // depend on what else runs.
  std::string dir;
  std::vector<Count> parts;
  const auto t0 = Clock::now();
  if (count) {
    char folder[] = "/tmp/bench_speed.XXXXXX";
    if (!mkdtemp(folder)) {
      std::perror("bench_speed: a folder for callgrind's files");
      return 1;
    }
    dir = folder;
    const std::string self = self_path();
    // A day's hours in parts, each a process that runs the hours before its
    // own uninstrumented, so that the parts count at once.
    const std::vector<std::pair<int, int>> day_parts =
        whole_days ? std::vector<std::pair<int, int>>{{1, 6}, {7, 12}, {13, 18}, {19, 24}}
                   : std::vector<std::pair<int, int>>{{1, 1}, {2, 2}};
    for (const Figure* f : figures) {
      const bool day = std::strcmp(f->unit, "host ns") != 0;
      for (const auto& [first, last] : day ? day_parts : std::vector<std::pair<int, int>>{{0, 0}}) {
        Count c;
        c.figure = f;
        c.first = first;
        c.last = last;
        parts.push_back(c);
      }
    }
    for (Count& c : parts) start_count(c, self, dir);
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
    for (Count& c : parts) finish_count(c);
    // Each figure's parts as one count.
    std::vector<Count> counts;
    for (const Figure* f : figures) {
      Count whole;
      whole.figure = f;
      for (const Count& c : parts) {
        if (c.figure != f) continue;
        if (c.instructions < 0) whole.instructions = -2;
        if (whole.instructions == -2) continue;
        whole.instructions = c.instructions;
        whole.hours.insert(whole.hours.end(), c.hours.begin(), c.hours.end());
        if (c.last == 24 || c.last == 0) whole.digest = c.digest;
        whole.file = c.file;
      }
      if (whole.instructions == -2) whole.instructions = -1;
      counts.push_back(whole);
    }
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("  %-34s %-26s %9s %9s %7s  (callgrind, %.0f s)\n", "host instructions", "", "before", "now", "ratio",
                took);
    // What a bus cycle adds to an hour, drawing and all, from the second
    // hours of the day figures with the fewest and the most bus cycles.
    const auto second_hour_bus = [&](size_t i) { return static_cast<double>(wall[i].bus[1] - wall[i].bus[0]); };
    size_t fewest = counts.size(), most = counts.size();
    for (size_t i = 0; i < counts.size(); ++i) {
      if (counts[i].hours.size() < 2 || wall[i].wall < 0) continue;
      if (fewest == counts.size() || second_hour_bus(i) < second_hour_bus(fewest)) fewest = i;
      if (most == counts.size() || second_hour_bus(i) > second_hour_bus(most)) most = i;
    }
    double per_cycle = -1;
    if (most < counts.size() && second_hour_bus(most) > 1.05 * second_hour_bus(fewest))
      per_cycle = (counts[most].hours[1] - counts[fewest].hours[1]) / (second_hour_bus(most) - second_hour_bus(fewest));
    for (size_t i = 0; i < counts.size(); ++i) {
      const Count& c = counts[i];
      const Figure& f = *c.figure;
      if (c.instructions < 0) {
        std::printf("  %-34s not counted (valgrind failed: see %s.log)\n", f.what, c.file.c_str());
        ok = false;
        continue;
      }
      std::string note;
      if (whole_days && c.digest && wall[i].digest && c.digest != wall[i].digest) {
        note = "screen and time at the end " + hex(c.digest) + " differ from the run outside callgrind";
        ok = false;
      }
      if (c.hours.empty()) {
        print_count(f.what, f.per, f.before_count, c.instructions, note);
        continue;
      }
      // Each hour after the first as the second, with what its bus cycles
      // (from the day's run outside callgrind) add or take away.
      double estimate = -1;
      if (per_cycle > 0 && wall[i].wall >= 0) {
        const auto& bus = wall[i].bus;
        const double later = static_cast<double>(bus[23] - bus[0]) - 23 * second_hour_bus(i);
        estimate = c.hours[0] + 23 * c.hours[1] + per_cycle * later;
      }
      double whole = 0;
      for (double h : c.hours) whole += h;
      print_count(f.what, whole_days ? "per day (24 hours counted)" : "per day (2 hours counted)", -1,
                  whole_days ? whole : estimate, note);
      print_count("  its first hour", "", f.before_count, c.hours[0], "");
      if (whole_days && estimate > 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%+.2f %% against the day counted", (estimate / whole - 1) * 100);
        print_count("  from 2 hours, as make bench", "", -1, estimate, buf);
      }
    }
    if (per_cycle > 0)
      std::printf(
          "  (a day from its first two hours: each later hour as the second, %.0f instructions\n"
          "   for each bus cycle more or less, fitted between the pages' second hours)\n",
          per_cycle);
    for (const Count& c : parts) {
      std::remove(c.file.c_str());
      std::remove((c.file + ".log").c_str());
    }
    rmdir(dir.c_str());
  }
  std::printf("load average %s at the end\n", load_average().c_str());
  return ok ? 0 : 1;
}
