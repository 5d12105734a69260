// The soak: a simulated day per seed on the virtual board, the firmware built
// so that a tick or interrupt may fall between any two basic blocks, with a
// world that does everything at once: taps anywhere at random instants,
// settings visits every hour (time page, its fields, now and then a
// calibration), power cuts at random instants and inside a record write or a
// graph redraw, a thermometer that leaves the bus and comes back, the
// one-wire line held low, the motion and light sensors at their extremes.
//
//   soak [--seeds N] [--first S] [--hours H] [--jobs J]
//
// Each seed runs in a child process of its own (the firmware's RAM is one per
// process), J of them at a time, and prints what it checked; a failure prints
// the seed, the virtual time and the first broken check, and the program
// exits 1. The same seed replays the same run, with any --hours: a seed's
// events do not depend on the length of the run.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "Touch.h"
#include "backup_domain.h"
#include "board.h"
#include "calibration/stored_record.h"
#include "host_startup.h"
#include "main.h"
#include "png_image.h"
#include "navigation/fresh_page.h"
#include "race.h"
#include "rtc.h"
#include "spi_device.h"
#include "task.h"

// Scratchpad reads that failed their CRC, counted by wrapping the CRC routine
// at link time (the firmware is not touched).
extern "C" unsigned char __real__Z10Crc8DallashPKh(unsigned char len, const unsigned char* data);
static unsigned g_crc_failures = 0;
// With --count-onewire-faults the one-wire timing faults (and the master
// driving the bus against a thermometer's answer) are counted instead
// of failing the run: for measuring a build whose slots are not protected.
static bool g_count_onewire_faults = false;
extern "C" unsigned char __wrap__Z10Crc8DallashPKh(unsigned char len, const unsigned char* data) {
  const unsigned char crc = __real__Z10Crc8DallashPKh(len, data);
  if (len == 9 && crc != 0) ++g_crc_failures;
  return crc;
}

namespace {

using sim::Quantity;
using vmcu::kMs;
using vmcu::kSecond;
using vmcu::Time;

constexpr Time kMinute = 60 * kSecond;
constexpr Time kHour = 60 * kMinute;
constexpr Time kStep = 10 * kMs;
// 2026-12-22 00:00:00 as the clock counts.
constexpr uint32_t kStartClock = 819590400;

struct Result {
  bool failed = false;
  Time ran = 0;  // virtual time reached
  char check[200] = {};
  Time at = 0;
  unsigned samples = 0, samples_skipped = 0, pages_compared = 0, visits = 0, calibrations = 0, cuts = 0,
           heap_checks = 0, records_checked = 0, taps = 0, crc_failures = 0, readings = 0, onewire_faults = 0;
  size_t stack[8] = {};
  char stack_name[8][16] = {};
  unsigned stacks = 0;
};

const char* task_name_now() {
  static char name[configMAX_TASK_NAME_LEN];
  const TaskHandle_t h = xTaskGetCurrentTaskHandle();
  if (!h || xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return "start-up";
  TaskStatus_t all[8];
  const UBaseType_t n = uxTaskGetSystemState(all, 8, nullptr);
  for (UBaseType_t i = 0; i < n; ++i)
    if (all[i].xHandle == h) {
      std::snprintf(name, sizeof name, "%s", all[i].pcTaskName);
      return name;
    }
  return "?";
}

// A checking job run inside the firmware above every task.
bool g_job_done = false;
uint8_t g_job_page = 0;
bool g_job_menu = false;
void vJobTask(void*) {
  draw_fresh_page(g_job_page);
  if (g_job_menu) setting_DrawMenu();
  g_job_done = true;
  vTaskDelete(nullptr);
}

class Soak {
 public:
  Soak(uint64_t seed, Time length) : seed_(seed), length_(length), board_(config()) {}

  Result run();

 private:
  static sim::BoardConfig config() {
    sim::BoardConfig c;
    c.calibrating_person = true;
    return c;
  }
  // Each kind of event draws from a generator of its own, and each kind's
  // events are drawn in time order up to the end of the run: a longer run
  // has the same events as a shorter one up to where the shorter one ends.
  enum class Stream : uint32_t { Weather, Passers, Taps, Visits, Cuts, Absent, LineLow, Run };
  void use(Stream s) {
    std::seed_seq seq{static_cast<uint32_t>(seed_), static_cast<uint32_t>(seed_ >> 32), static_cast<uint32_t>(s)};
    random_.seed(seq);
  }
  Time uniform(Time from, Time to) { return std::uniform_int_distribution<Time>(from, to)(random_); }
  double uniform(double from, double to) { return std::uniform_real_distribution<double>(from, to)(random_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

  std::string world();
  void plan();
  void tap(Time at, int x, int y) {
    taps_.push_back({at, sim::StylusEvent::Kind::Press, x, y});
    taps_.push_back({at + sim::kTapHold, sim::StylusEvent::Kind::Release, x, y});
  }
  void cut(Time at) {
    board_.schedule_power(sim::PowerEvent{at, sim::PowerEvent::Kind::Cycle, uniform(2 * kSecond, 5 * kSecond)});
    cut_at_.push_back(at);
  }
  bool quiet_until(Time t);

  void fail(const std::string& what) {
    if (r_.failed) return;
    r_.failed = true;
    r_.at = board_.now();
    std::snprintf(r_.check, sizeof r_.check, "%s", what.c_str());
  }
  void every_step();
  void check_sample();
  void checkpoint();
  void compare_page();
  void check_record();
  void check_clock();

  uint64_t seed_;
  Time length_;
  std::mt19937_64 random_;
  sim::Board board_;
  sim::Scenario world_;
  std::vector<sim::StylusEvent> taps_;
  std::vector<Time> cut_at_;
  std::vector<Time> random_taps_, visits_;  // when each was planned to begin
  struct Fault {
    Time from, to;
    unsigned thermometer;
  };
  std::vector<Fault> thermometer_faults_;  // silent or holding the line low
  Result r_;

  // The life now running.
  size_t life_ = 0;
  Time life_on_ = 0;
  bool faults_cleared_ = false;
  size_t heap_baseline_ = 0;
  // The sample in progress and the one before.
  uint16_t last_cnt5_ = 0;
  Time sample_at_ = 0, previous_sample_at_ = 0;
  uint16_t filled_before_ = 0;  // the fill counter after the last sample checked
  bool sample_pending_ = false;
  unsigned crc_at_last_look_ = 0;
  unsigned crc_before_ = 0;
  // Pages and settings.
  uint8_t last_setting_ = 1;
  uint16_t last_watch_ = 0;
  float last_xfac_ = 0;
  Time clock_set_at_ = 0;
  int64_t clock_offset_ = 0;  // RTC seconds minus virtual seconds, as last set
  Time next_checkpoint_ = 0;
  Time redraw_at_ = 0;  // the last graph redraw began
  uint64_t steps_ = 0;
  std::vector<std::array<float, 4>> calibrations_;
};

std::string Soak::world() {
  // Temperatures wander every 10 to 40 minutes, far enough apart that a
  // stale reading shows; pressure, humidity and light reach past their ends.
  std::string s = "00:00 outdoor -8\n00:00 indoor 21\n00:00 pressure 750\n00:00 humidity 50\n00:00 light 1.0\n";
  char line[96];
  use(Stream::Weather);
  for (Time t = 10 * kMinute; t < length_ + kHour; t += uniform(10 * kMinute, 40 * kMinute)) {
    const unsigned m = static_cast<unsigned>(t / kMinute);
    std::snprintf(line, sizeof line, "%02u:%02u:00 outdoor %.2f\n%02u:%02u:00 indoor %.2f\n", m / 60, m % 60,
                  uniform(-35.0, 12.0), m / 60, m % 60, uniform(8.0, 38.0));
    s += line;
    const double pressure = chance(0.2) ? (chance(0.5) ? 690.0 : 800.0) : uniform(700.0, 795.0);
    const double humidity = chance(0.2) ? (chance(0.5) ? 0.0 : 100.0) : uniform(5.0, 99.0);
    const double light = chance(0.3) ? (chance(0.5) ? 0.0 : 3.3) : uniform(0.0, 3.3);
    std::snprintf(line, sizeof line,
                  "%02u:%02u:00 pressure %.1f\n%02u:%02u:00 humidity %.1f\n%02u:%02u:00 light %.2f\n", m / 60, m % 60,
                  pressure, m / 60, m % 60, humidity, m / 60, m % 60, light);
    s += line;
  }
  // Passers-by, now and then one who stays in front of the station.
  use(Stream::Passers);
  for (Time t = uniform(0, 20 * kMinute); t < length_; t += uniform(2 * kMinute, 40 * kMinute)) {
    const Time hold = chance(0.15) ? uniform(5 * kMinute, 20 * kMinute) : uniform(1 * kSecond, 8 * kSecond);
    const unsigned sec = static_cast<unsigned>(t / kSecond);
    std::snprintf(line, sizeof line, "%02u:%02u:%02u motion %llus\n", sec / 3600, sec / 60 % 60, sec % 60,
                  static_cast<unsigned long long>(hold / kSecond));
    s += line;
  }
  return s;
}

void Soak::plan() {
  // Taps anywhere, every half a minute to a few minutes.
  use(Stream::Taps);
  for (Time t = uniform(30 * kSecond, 3 * kMinute); t < length_; t += uniform(20 * kSecond, 4 * kMinute)) {
    tap(t, static_cast<int>(uniform(Time{0}, Time{319})), static_cast<int>(uniform(Time{0}, Time{239})));
    random_taps_.push_back(t);
  }
  // A settings visit every hour: big-clock page, open, then the time page
  // with a few fields stepped and set, or a calibration, or straight out.
  use(Stream::Visits);
  for (Time h = uniform(5 * kMinute, 50 * kMinute); h < length_; h += kHour) {
    Time t = h;
    tap(t, 290, 16);
    t += uniform(1500 * kMs, 3 * kSecond);
    tap(t, 140, 150);
    t += uniform(2 * kSecond, 4 * kSecond);
    const double what = uniform(0.0, 1.0);
    if (what < 0.5) {
      tap(t, 60, 99);  // the time page
      struct Field {
        int x, y;
      } fields[] = {{50, 110}, {245, 110}, {60, 166}, {236, 166}, {236, 222}};
      for (int n = static_cast<int>(uniform(Time{1}, Time{6})); n > 0; --n) {
        t += uniform(1200 * kMs, 2500 * kMs);
        const Field& f = fields[uniform(Time{0}, Time{4})];
        tap(t, f.x, f.y);
      }
      t += uniform(1500 * kMs, 3 * kSecond);
      tap(t, 60, 223);  // set
    } else if (what < 0.7) {
      tap(t, 60, 144);  // calibration: the person taps the crosses
    } else {
      tap(t, 40, 225);  // out
    }
    visits_.push_back(h);
  }
  // Power cuts at random instants.
  use(Stream::Cuts);
  for (Time t = uniform(20 * kMinute, 90 * kMinute); t < length_; t += uniform(40 * kMinute, 150 * kMinute)) cut(t);
  // A thermometer leaves the bus for a while; the line is held low for a moment.
  use(Stream::Absent);
  for (Time t = uniform(10 * kMinute, 2 * kHour); t < length_; t += uniform(1 * kHour, 4 * kHour)) {
    const unsigned k = chance(0.5) ? 0 : 1;
    thermometer_faults_.push_back({t, t + uniform(3 * kMinute, 25 * kMinute), k});
  }
  use(Stream::LineLow);
  for (Time t = uniform(20 * kMinute, 3 * kHour); t < length_; t += uniform(1 * kHour, 5 * kHour))
    thermometer_faults_.push_back({t, t + uniform(200 * kMs, 3 * kSecond), 99});
  std::sort(taps_.begin(), taps_.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  // A press that starts before the previous release is not a tap of its own: drop it.
  std::vector<sim::StylusEvent> kept;
  Time free_from = 0;
  for (size_t i = 0; i + 1 < taps_.size(); i += 2) {
    if (taps_[i].at < free_from) continue;
    kept.push_back(taps_[i]);
    kept.push_back(taps_[i + 1]);
    free_from = taps_[i + 1].at + 50 * kMs;
  }
  taps_ = kept;
}

bool Soak::quiet_until(Time t) {
  for (const auto& e : taps_)
    if (e.at >= board_.now() - 1200 * kMs && e.at <= t)
      return false;  // a top-row redraw shows the colon till the next pass
  for (Time c : cut_at_)
    if (c >= board_.now() && c <= t) return false;
  return !board_.touch_panel().pressed();
}

Result Soak::run() {
  vmcu::race::set_seed(seed_);
  vmcu::race::set_context_namer(task_name_now);
  std::string error;
  const auto w = sim::Scenario::parse(world(), "soak world", error);
  if (!w) {
    fail("the soak's world does not parse: " + error);
    return r_;
  }
  world_ = *w;
  plan();
  use(Stream::Run);  // the cuts aimed at a record write or a redraw, the checkpoints
  board_.set_clock(kStartClock);
  calib_test::store_calibration(board_);
  calibrations_.push_back({0.0862068981f, 0.0680272132f, -17, -19});
  board_.apply(world_);
  board_.schedule_stylus(taps_);
  clock_offset_ = kStartClock;
  vmcu::power_on_firmware(board_.mcu());

  while (board_.now() < length_ && !r_.failed) {
    // Power cuts aimed at a record write and at a graph redraw.
    board_.run_for(kStep);
    every_step();
  }
  r_.ran = board_.now();
  const auto before_end = [&](const std::vector<Time>& at) {
    return static_cast<unsigned>(std::count_if(at.begin(), at.end(), [&](Time t) { return t < r_.ran; }));
  };
  r_.taps = before_end(random_taps_);
  r_.visits = before_end(visits_);
  r_.crc_failures = g_crc_failures;
  r_.cuts = static_cast<unsigned>(board_.power_cycles());
  for (const auto& s : vmcu::race::stack_use()) {
    if (r_.stacks == 8) break;
    std::snprintf(r_.stack_name[r_.stacks], sizeof r_.stack_name[0], "%s", s.name);
    r_.stack[r_.stacks++] = s.deepest_bytes;
  }
  return r_;
}

void Soak::every_step() {
  const Time now = board_.now();
  // Thermometer faults on and off, with the board's power or without.
  for (const Fault& f : thermometer_faults_) {
    if (now - kStep < f.from && now >= f.from) {
      if (f.thermometer == 99)
        board_.thermometer(0).set_holding_low(true);
      else
        board_.thermometer(f.thermometer).set_silent(true);
    }
    if (now - kStep < f.to && now >= f.to) {
      if (f.thermometer == 99)
        board_.thermometer(0).set_holding_low(false);
      else
        board_.thermometer(f.thermometer).set_silent(false);
    }
  }
  // A new life: the firmware's RAM is new, so is everything we follow of it.
  if (board_.lives().size() != life_ + 1 || !board_.powered()) {
    if (!board_.powered()) return;
    life_ = board_.lives().size() - 1;
    life_on_ = board_.lives().back().on;
    faults_cleared_ = false;
    heap_baseline_ = 0;
    last_cnt5_ = 0;
    sample_at_ = previous_sample_at_ = 0;
    filled_before_ = 0;
    sample_pending_ = false;
    last_setting_ = 1;
    last_watch_ = TIME_WATCH_PAGE;
    last_xfac_ = 0;
    redraw_at_ = 0;
    check_record();
  }
  // Faults the models saw. The start-up drives both chip selects low for a
  // moment, between the pin set-up and the SPI set-up, with no transaction.
  const auto& faults = board_.mcu().faults();
  if (!faults_cleared_ && now >= life_on_ + 1100 * kMs) {
    for (const auto& [what, f] : faults)
      if (!(what == sim::SpiChipSelectWatch::kFault && f.count == 1)) fail("fault at start-up: " + what);
    board_.mcu().clear_faults();
    faults_cleared_ = true;
  } else if (faults_cleared_ && !faults.empty()) {
    for (const auto& [what, f] : faults) {
      if (g_count_onewire_faults && (what.rfind("one-wire", 0) == 0 || what.rfind("contention on PB1", 0) == 0)) {
        r_.onewire_faults += f.count;
        continue;
      }
      fail("fault: " + what);
    }
    board_.mcu().clear_faults();
  }
  if (now < life_on_ + 1100 * kMs) return;

  check_sample();

  // A calibration from the menu has been accepted: the record is written
  // after the two seconds of its message. Now and then cut the power inside
  // that write.
  if (Pen_Point.xfac != last_xfac_) {
    if (Pen_Point.xfac != 0 && last_xfac_ == 0 && PageSetting == SET_KALIBR_PAGE) {
      ++r_.calibrations;
      calibrations_.push_back(
          {Pen_Point.xfac, Pen_Point.yfac, static_cast<float>(Pen_Point.xoff), static_cast<float>(Pen_Point.yoff)});
      if (chance(0.5)) cut(now + 2000 * kMs + uniform(0, 400 * kMs));
    }
    last_xfac_ = Pen_Point.xfac;
  }
  // A graph redraw has begun: now and then cut the power inside it.
  if (cntTimeWatcPage == TIME_WATCH_PAGE && last_watch_ == 0 && PageNumber >= TERMO_ULICA && PageNumber != TIME_BIG &&
      chance(0.03))
    cut(now + uniform(0, 60 * kMs));
  if (cntTimeWatcPage == TIME_WATCH_PAGE && last_watch_ == 0) redraw_at_ = now;
  last_watch_ = cntTimeWatcPage;
  // The time page set the clock.
  if (last_setting_ == SET_TIME_PAGE && PageSetting == SET_NONE) clock_set_at_ = now;
  if (PageSetting != last_setting_ && std::getenv("SOAK_TRACE"))
    std::fprintf(stderr, "%.3f s: settings %d -> %d, clock %u\n", static_cast<double>(now) / kSecond, last_setting_,
                 PageSetting, static_cast<unsigned>(board_.mcu().backup().counter()));
  last_setting_ = PageSetting;
  check_clock();

  // The record after every cut and often between; a checkpoint when one is due.
  if (++steps_ % 10 == 0) {
    check_record();
    if (now >= next_checkpoint_) checkpoint();
  }
}

// A sample step reloads its countdown; the sample is complete on the pass
// after it, when the countdown first counts down. Passes that catch up with
// their schedule follow each other at once, so both may fall in one look.
void Soak::check_sample() {
  const Time now = board_.now();
  if (cnt5Min > last_cnt5_) {
    previous_sample_at_ = sample_at_ ? sample_at_ : life_on_;
    sample_at_ = now;
    crc_before_ = crc_at_last_look_;
    sample_pending_ = true;
  }
  crc_at_last_look_ = g_crc_failures;
  if (sample_pending_ && cnt5Min != T_5min) {
    sample_pending_ = false;
    // Each sample moves the fill counter on by one, up to the full history.
    const bool full_before = filled_before_ == 263;
    const uint16_t expected = full_before ? 263 : static_cast<uint16_t>(filled_before_ + 1);
    if (nomData5Min != expected) {
      fail("sample lost: after the sample step of " + std::to_string(sample_at_ / kSecond) + " s the history holds " +
           std::to_string(nomData5Min) + " samples, " + std::to_string(expected) + " expected");
    } else {
      filled_before_ = nomData5Min;
      ++r_.samples;
      const unsigned g = full_before ? 263 : expected - 1u;
      const Time from = previous_sample_at_ > 2 * kSecond ? previous_sample_at_ - 2 * kSecond : 0, to = sample_at_;
      const auto range = [&](Quantity q, double& lo, double& hi) {
        lo = 1e9;
        hi = -1e9;
        for (Time t = from; t <= to; t += kSecond) {
          const double v = world_.value(q, t);
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      };
      const auto faulted = [&](unsigned k) {
        for (const Fault& f : thermometer_faults_)
          if ((f.thermometer == k || f.thermometer == 99) && f.from <= to + kSecond &&
              f.to + kSecond >= from - 301 * kSecond)
            return true;
        return false;
      };
      const bool crc_lost = g_crc_failures != crc_before_;
      r_.readings += 2;
      char what[200];
      const auto temp_ok = [&](Quantity q, int stored) {
        double lo, hi;
        range(q, lo, hi);
        const int a = std::clamp(static_cast<int>(std::floor(lo)) - 1, -40, 40);
        const int b = std::clamp(static_cast<int>(std::floor(hi)) + 1, -40, 40);
        return stored >= a && stored <= b;
      };
      struct T {
        const char* name;
        Quantity q;
        const int8_t* mass;
        unsigned k;
      } temps[] = {{"indoor", Quantity::Indoor, massTermoHome, 0}, {"outdoor", Quantity::Outdoor, massTermoUli, 1}};
      for (const T& t : temps) {
        if (faulted(0) || faulted(1)) {
          ++r_.samples_skipped;
          continue;
        }
        const int stored = t.mass[g];
        const int before = g > 0 ? t.mass[g - 1] : stored;
        if (temp_ok(t.q, stored)) continue;
        if (crc_lost && stored == before) continue;  // a reading lost to the CRC keeps the one before
        double lo, hi;
        range(t.q, lo, hi);
        std::snprintf(what, sizeof what,
                      "%s temperature of the sample at %llu s stored as %d, the world gave %.2f..%.2f", t.name,
                      static_cast<unsigned long long>(sample_at_ / kSecond), stored, lo, hi);
        fail(what);
      }
      // Pressure and humidity are read at the sample itself.
      double lo, hi;
      const auto around = [&](Quantity q) {
        lo = std::min(world_.value(q, sample_at_ - kSecond), world_.value(q, now));
        hi = std::max(world_.value(q, sample_at_ - kSecond), world_.value(q, now));
      };
      around(Quantity::Pressure);
      const int p = massPressure[g];
      const int plo = std::clamp(static_cast<int>(lo) - 700 - 1, 0, 90),
                phi = std::clamp(static_cast<int>(hi) - 700 + 1, 0, 90);
      if (p < plo || p > phi) {
        std::snprintf(what, sizeof what,
                      "pressure of the sample at %llu s stored as %d, the world gave %.1f..%.1f mmHg",
                      static_cast<unsigned long long>(sample_at_ / kSecond), p, lo, hi);
        fail(what);
      }
      around(Quantity::Humidity);
      const int h = massHumidity[g];
      const int hlo = std::clamp(static_cast<int>(lo) - 1, 0, 100), hhi = std::clamp(static_cast<int>(hi) + 1, 0, 100);
      if (h < hlo || h > hhi) {
        std::snprintf(what, sizeof what, "humidity of the sample at %llu s stored as %d, the world gave %.1f..%.1f %%",
                      static_cast<unsigned long long>(sample_at_ / kSecond), h, lo, hi);
        fail(what);
      }
    }
  }
  last_cnt5_ = cnt5Min;
}

void Soak::check_clock() {
  const Time now = board_.now();
  const int64_t counter = board_.mcu().backup().counter();
  const int64_t offset = counter - static_cast<int64_t>(now / kSecond);
  if (std::llabs(offset - clock_offset_) <= 1) return;
  if (PageSetting == SET_TIME_PAGE) return;  // being set: the time page ends with the new time
  if (clock_set_at_ && now - clock_set_at_ < 3 * kSecond) {
    clock_offset_ = offset;  // the time page set it
    return;
  }
  fail("the clock jumped by " + std::to_string(offset - clock_offset_) + " s (settings " + std::to_string(PageSetting) +
       ", last set by the time page at " + std::to_string(clock_set_at_ / kMs) + " ms)");
}

void Soak::check_record() {
  // Whole: either no marker, or every field of one calibration that was made.
  const auto& df = board_.dataflash();
  const auto text = [&](unsigned page, size_t n) {
    std::string s(reinterpret_cast<const char*>(df.page(page).data()), n);
    return s.substr(0, s.find('\0'));
  };
  ++r_.records_checked;
  if (text(0, 9) != "Calibr=OK") return;
  const std::array<float, 4> stored = {
      std::strtof(text(3, 13).c_str(), nullptr), std::strtof(text(4, 13).c_str(), nullptr),
      static_cast<float>(std::atoi(text(5, 4).c_str())), static_cast<float>(std::atoi(text(6, 4).c_str()))};
  for (const auto& c : calibrations_)
    if (std::fabs(c[0] - stored[0]) < 1e-6f && std::fabs(c[1] - stored[1]) < 1e-6f && c[2] == stored[2] &&
        c[3] == stored[3])
      return;
  fail("the calibration record is marked whole but holds fields of no one calibration");
}

void Soak::checkpoint() {
  const bool main_waits = xMainTaskHandle && eTaskGetState(xMainTaskHandle) == eBlocked;
  const bool settled = PageSetting == SET_NONE && main_waits && !xSettingTaskHandle && cntTimeWatcPage != 0 &&
                       cntMin != 0 && eTaskGetState(xTouchTaskHandle) == eBlocked && uxTaskGetNumberOfTasks() == 4;
  if (!settled) return;
  next_checkpoint_ = board_.now() + uniform(1 * kMinute, 6 * kMinute);
  // The kernel heap is back where it was the first time the station settled
  // in this life: every settings visit gave back what it took.
  const size_t free_now = xPortGetFreeHeapSize();
  if (!heap_baseline_) heap_baseline_ = free_now;
  ++r_.heap_checks;
  if (free_now != heap_baseline_)
    fail("kernel heap " + std::to_string(free_now) + " bytes free, " + std::to_string(heap_baseline_) + " before");
  // A graph page shows the histories as its last redraw found them; a sample
  // since then is not on the screen yet, as it should not be.
  const bool graph = PageNumber >= TERMO_ULICA && PageNumber != TIME_BIG;
  if (graph && redraw_at_ < sample_at_) return;
  if (quiet_until(board_.now() + 2 * kSecond)) compare_page();
}

// The screen against the same page drawn afresh from the same state, in a
// child process so the run goes on undisturbed.
void Soak::compare_page() {
  std::vector<uint16_t> seen(320 * 240);
  for (unsigned y = 0; y < 240; ++y)
    for (unsigned x = 0; x < 320; ++x) seen[y * 320 + x] = board_.panel().screen(x, y);
  int fds[2];
  if (pipe(fds) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_job_page = PageNumber;
    g_job_menu = false;
    g_job_done = false;
    xTaskCreate(vJobTask, "Job", 512, nullptr, 3, nullptr);
    // Stopped right after the job, before a task below it draws anything.
    for (int i = 0; i < 6000 && !g_job_done; ++i) board_.run_for(50 * vmcu::kUs);
    char msg[160] = {};
    const bool undisturbed = PageNumber == g_job_page && eTaskGetState(xMainTaskHandle) == eBlocked &&
                             eTaskGetState(xTouchTaskHandle) == eBlocked;
    if (g_job_done && !undisturbed) {
      std::snprintf(msg, sizeof msg, "-");  // another task came in after the job: no verdict
    } else if (!g_job_done) {
      std::snprintf(msg, sizeof msg, "the fresh drawing of page %d did not end", PageNumber);
    } else {
      unsigned differ = 0, x0 = 320, y0 = 240, x1 = 0, y1 = 0;
      // The colons blink: a top-row redraw (a tap, the presence tour) shows
      // the caption's colon whatever the phase, until the next pass. They are
      // left out; everything else must match.
      const auto blinking = [](unsigned x, unsigned y) {
        return (x >= 286 && x <= 294 && y >= 4 && y <= 31) || (x >= 150 && x <= 175 && y >= 130 && y <= 215);
      };
      for (unsigned y = 0; y < 240; ++y)
        for (unsigned x = 0; x < 320; ++x)
          if (!blinking(x, y) && board_.panel().screen(x, y) != seen[y * 320 + x]) {
            ++differ;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
          }
      if (differ && std::getenv("SOAK_PNG")) {
        // Both screens for a look: SOAK_PNG=prefix writes prefix-seen.png and prefix-fresh.png.
        sim::RgbImage a, b;
        a.width = b.width = 320;
        a.height = b.height = 240;
        a.rgb.resize(320 * 240 * 3);
        b.rgb.resize(320 * 240 * 3);
        for (unsigned y = 0; y < 240; ++y)
          for (unsigned x = 0; x < 320; ++x) {
            const uint16_t c[2] = {seen[y * 320 + x], board_.panel().screen(x, y)};
            sim::RgbImage* im[2] = {&a, &b};
            for (int i = 0; i < 2; ++i) {
              uint8_t* px = im[i]->at(x, y);
              px[0] = static_cast<uint8_t>((c[i] >> 11) << 3);
              px[1] = static_cast<uint8_t>(((c[i] >> 5) & 63) << 2);
              px[2] = static_cast<uint8_t>((c[i] & 31) << 3);
            }
          }
        std::string e;
        sim::write_png(std::string(std::getenv("SOAK_PNG")) + "-seen.png", a, e);
        sim::write_png(std::string(std::getenv("SOAK_PNG")) + "-fresh.png", b, e);
      }
      if (differ)
        std::snprintf(msg, sizeof msg,
                      "page %d differs from the same page drawn afresh in %u pixels, within (%u, %u)..(%u, %u)",
                      PageNumber, differ, x0, y0, x1, y1);
    }
    const ssize_t n = write(fds[1], msg, sizeof msg);
    _exit(n == static_cast<ssize_t>(sizeof msg) ? 0 : 1);
  }
  close(fds[1]);
  char msg[160] = {};
  const ssize_t n = read(fds[0], msg, sizeof msg);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n != static_cast<ssize_t>(sizeof msg)) return fail("the page comparison's child died");
  if (std::strcmp(msg, "-") == 0) return;
  ++r_.pages_compared;
  if (msg[0]) fail(msg);
}

}  // namespace

namespace {

// Prints one seed's figures; true if it failed.
bool report(unsigned long seed, const Result& r, bool complete, int status, double seconds) {
  if (!complete) {
    std::printf("seed %lu: FAILED: the run died (status %d)\n", seed, status);
    return true;
  }
  const double hours = static_cast<double>(r.ran) / kHour;
  std::printf(
      "seed %lu: %.1f h in %.0f s wall (%.1f s a simulated hour): %u samples checked (%u temperatures skipped "
      "near a thermometer fault), %u pages compared with a fresh drawing, %u heap checks, %u record checks, "
      "%u random taps, %u settings visits, %u calibrations, %u power cuts, %u of %u readings lost to the CRC, "
      "%u one-wire timing faults\n",
      seed, hours, seconds, hours > 0 ? seconds / hours : 0.0, r.samples, r.samples_skipped, r.pages_compared,
      r.heap_checks, r.records_checked, r.taps, r.visits, r.calibrations, r.cuts, r.crc_failures, r.readings,
      r.onewire_faults);
  std::printf("  deepest host stack (bytes):");
  for (unsigned i = 0; i < r.stacks; ++i) std::printf(" %s %zu", r.stack_name[i], r.stack[i]);
  std::printf("\n");
  if (r.failed)
    std::printf("seed %lu: FAILED at %.3f s of virtual time (replay: --first %lu --seeds 1 --hours %llu): %s\n", seed,
                static_cast<double>(r.at) / kSecond, seed, static_cast<unsigned long long>(r.at / kHour + 1), r.check);
  std::fflush(stdout);
  return r.failed;
}

// One seed's run in a child process of its own; the result comes back
// through a pipe, small enough that the child never waits for the reader.
struct Run {
  unsigned long seed;
  pid_t pid;
  int fd;
  std::chrono::steady_clock::time_point wall;
};
static_assert(sizeof(Result) <= 4096, "a result fits a pipe's buffer");

Run start(unsigned long seed, Time length) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) std::exit(2);
  if (pid == 0) {
    close(fds[0]);
    Soak soak(seed, length);
    const Result r = soak.run();
    const ssize_t n = write(fds[1], &r, sizeof r);
    _exit(n == static_cast<ssize_t>(sizeof r) ? 0 : 1);
  }
  close(fds[1]);
  return {seed, pid, fds[0], std::chrono::steady_clock::now()};
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long seeds = 1, hours = 24, first = 1, jobs = 1;
  for (int i = 1; i < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--count-onewire-faults") {
      g_count_onewire_faults = true;
      --i;
      continue;
    }
    char* end = nullptr;
    const unsigned long v = i + 1 < argc ? std::strtoul(argv[i + 1], &end, 10) : 0;
    const bool number = end && *end == 0 && end != argv[i + 1];
    if (opt == "--seeds" && number && v > 0) {
      seeds = v;
    } else if (opt == "--hours" && number && v > 0 && v <= 24 * 365) {
      hours = v;
    } else if (opt == "--first" && number) {
      first = v;
    } else if (opt == "--jobs" && number && v > 0 && v <= 64) {
      jobs = v;
    } else {
      std::fprintf(stderr,
                   "soak: bad option '%s' (--seeds N, --first S, --hours H, --jobs J with N, H above 0, J 1..64; "
                   "--count-onewire-faults)\n",
                   argv[i]);
      return 2;
    }
  }
  const auto wall = std::chrono::steady_clock::now();
  const Time length = static_cast<Time>(hours) * kHour;
  // Up to `jobs` seeds at once; each is printed once the seeds before it are.
  struct Done {
    Result r;
    bool complete;
    int status;
    double seconds;
  };
  std::vector<Run> running;
  std::vector<std::pair<unsigned long, Done>> done;
  unsigned long next_seed = first, next_print = first;
  unsigned failed = 0;
  Time ran = 0;
  unsigned long long cuts = 0, taps = 0;
  while (next_print < first + seeds) {
    while (running.size() < jobs && next_seed < first + seeds) running.push_back(start(next_seed++, length));
    int status = 0;
    const pid_t ended = wait(&status);
    if (ended < 0) return 2;
    const auto it = std::find_if(running.begin(), running.end(), [&](const Run& r) { return r.pid == ended; });
    if (it == running.end()) continue;
    Done d{};
    d.complete = read(it->fd, &d.r, sizeof d.r) == static_cast<ssize_t>(sizeof d.r);
    d.status = status;
    d.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - it->wall).count();
    close(it->fd);
    done.emplace_back(it->seed, d);
    running.erase(it);
    for (auto p = done.begin(); p != done.end();) {
      if (p->first != next_print) {
        ++p;
        continue;
      }
      const Done& e = p->second;
      failed += report(p->first, e.r, e.complete, e.status, e.seconds) ? 1 : 0;
      if (e.complete) {
        ran += e.r.ran;
        cuts += e.r.cuts;
        taps += e.r.taps;
      }
      ++next_print;
      done.erase(p);
      p = done.begin();
    }
  }
  std::printf("%lu seeds: %.1f virtual hours, %llu power cuts, %llu random taps, %u failed, %.0f s wall\n", seeds,
              static_cast<double>(ran) / kHour, cuts, taps, failed,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count());
  return failed ? 1 : 0;
}
