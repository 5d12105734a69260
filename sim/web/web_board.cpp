// The virtual board as a WebAssembly module, for the page's worker
// (sim/web/worker.js): one station, run in slices of virtual time, with the
// stylus, the world and the supply changed between slices.
//
// Everything done to the board is kept as a scenario (orv_log) that the native
// program replays with the same result. Each thing done falls on an instant
// a scenario can name, as an event of the virtual MCU: the stylus at the next
// whole millisecond, a power cut likewise, and a world change at the next
// whole second, since the thermometers take the world once a second from
// power-on and a change at another instant would move that beat.
//
// The world of the page is the sliders: each quantity holds the value last
// set, from a mild winter day in daylight at the first power-on on.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "board_state.h"
#include "host_startup.h"
#include "page_shown.h"
#include "FreeRTOS.h"
#include "portable.h"
#include "scenario.h"
#include "screenshot.h"

namespace {

using sim::Quantity;
using vmcu::kMs;
using vmcu::kSecond;
using vmcu::Time;

constexpr Time kMinHold = 100 * kMs;          // a click stays down at least this long on the board
constexpr Time kPowerOff = 2 * kSecond;       // a power cut's time without power
constexpr Time kPassing = 3 * kSecond;        // a passer-by is seen this long
constexpr const char* kStatePath = "/state";  // in the module's memory file system
// Outdoor and indoor temperature, pressure, humidity, light at power-on.
constexpr std::array<double, sim::kQuantities> kFirstWorld = {-5.0, 22.0, 750.0, 45.0, 0.30};

struct Statement {
  Time at;
  std::string text;
  bool world;  // part of the environment's scenario
};

class Station {
 public:
  explicit Station(sim::BoardConfig config) : board_(config) {
    for (size_t q = 0; q < sim::kQuantities; ++q) {
      const sim::QuantityInfo& info = sim::quantity_info(static_cast<Quantity>(q));
      value_[q] = kFirstWorld[q];
      add(0, std::string(info.keyword) + " " + number(value_[q]), true);
    }
    apply_world();
  }

  sim::Board& board() { return board_; }

  // Runs on to `ms` more of virtual time than the last run reached (the
  // firmware stops at its first access from there, a moment later).
  void run(uint32_t ms) {
    reached_ += ms * kMs;
    board_.run_until(reached_);
  }
  Time reached() const { return reached_; }

  void stylus(sim::StylusEvent::Kind kind, int x, int y) {
    Time at = next_ms();
    if (kind == sim::StylusEvent::Kind::Press) pressed_at_ = at;
    if (kind == sim::StylusEvent::Kind::Release) at = std::max(at, pressed_at_ + kMinHold);
    if (kind != sim::StylusEvent::Kind::Press && !down_) return;
    down_ = kind != sim::StylusEvent::Kind::Release;
    board_.schedule_stylus({sim::StylusEvent{at, kind, x, y}});
    switch (kind) {
      case sim::StylusEvent::Kind::Press: add(at, "press " + std::to_string(x) + " " + std::to_string(y), false); break;
      case sim::StylusEvent::Kind::Move: add(at, "move " + std::to_string(x) + " " + std::to_string(y), false); break;
      case sim::StylusEvent::Kind::Release: add(at, "release", false); break;
    }
  }

  // The quantity holds `v` from the next whole second on.
  void set(Quantity q, double v) {
    const sim::QuantityInfo& info = sim::quantity_info(q);
    v = std::clamp(v, info.min, info.max);
    const auto i = static_cast<size_t>(q);
    const Time at = next_second();
    add(at, std::string(info.keyword) + " " + number(value_[i]), true);
    add(at, std::string(info.keyword) + " " + number(v), true);
    value_[i] = v;
    board_.mcu().schedule(at, [this] { apply_world(); });
  }

  void pass_by() {
    const Time at = next_second();
    add(at, "motion " + std::to_string(kPassing / kMs) + "ms", true);
    board_.mcu().schedule(at, [this] { apply_world(); });
  }

  void power_cut() {
    if (!board_.powered()) return;
    const Time at = next_ms();
    board_.schedule_power(sim::PowerEvent{at, sim::PowerEvent::Kind::Cycle, kPowerOff});
    add(at, "power cycle " + std::to_string(kPowerOff / kMs) + "ms", false);
  }

  // The statements so far as a scenario file; `world_only` for the environment's.
  std::string scenario(bool world_only) const {
    std::string text;
    Time last = 0;
    for (const Statement& s : log_) {
      if (world_only && !s.world) continue;
      text += "+" + std::to_string((s.at - last) / kMs) + "ms " + s.text + "\n";
      last = s.at;
    }
    return text;
  }

  double held(Quantity q) const { return value_[static_cast<size_t>(q)]; }

 private:
  // Exact as text: the scenario's reader gives back the same double.
  static std::string number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
  }

  // The next whole second or millisecond after the instant the page shows:
  // what is done comes after what was seen there (a screenshot of that
  // instant, in a scenario, is taken after the events due at it).
  Time next_second() const { return std::max(board_.now(), reached_) / kSecond * kSecond + kSecond; }
  Time next_ms() const { return std::max(board_.now(), reached_) / kMs * kMs + kMs; }

  void add(Time at, std::string text, bool world) {
    const auto pos =
        std::upper_bound(log_.begin(), log_.end(), at, [](Time t, const Statement& s) { return t < s.at; });
    log_.insert(pos, Statement{at, std::move(text), world});
  }

  void apply_world() {
    std::string error;
    const std::optional<sim::Scenario> s = sim::Scenario::parse(scenario(true), "the page's world", error);
    if (!s) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();  // the page writes only what the reader takes
    }
    board_.environment().apply(*s);
  }

  sim::Board board_;
  std::array<double, sim::kQuantities> value_{};
  std::vector<Statement> log_;
  Time reached_ = 0;
  bool down_ = false;
  Time pressed_at_ = 0;
};

std::unique_ptr<Station> g_station;
std::string g_text;  // the last text handed to the page
std::vector<uint8_t> g_frame;

const char* hand_over(std::string text) {
  g_text = std::move(text);
  return g_text.c_str();
}

}  // namespace

extern "C" {

// A board from the state in /state when `with_state`, its clock set to
// `clock` (seconds since 2001) when not negative; 0, or -1 with the reason in
// orv_error().
EMSCRIPTEN_KEEPALIVE int orv_create(int with_state, double clock) {
  g_station.reset();
  g_station = std::make_unique<Station>(sim::BoardConfig{});
  std::string error;
  if (with_state && !sim::load_board_state(g_station->board(), kStatePath, error)) {
    hand_over(error);
    g_station.reset();
    return -1;
  }
  if (clock >= 0) g_station->board().set_clock(static_cast<uint32_t>(clock));
  vmcu::power_on_firmware(g_station->board().mcu());
  return 0;
}

EMSCRIPTEN_KEEPALIVE const char* orv_error() { return g_text.c_str(); }

EMSCRIPTEN_KEEPALIVE void orv_run(uint32_t ms) { g_station->run(ms); }

EMSCRIPTEN_KEEPALIVE double orv_now_ms() { return static_cast<double>(g_station->reached() / kMs); }

// The screen as a person sees it, 320 x 240 RGBA.
EMSCRIPTEN_KEEPALIVE const uint8_t* orv_frame() {
  sim::Board& b = g_station->board();
  const std::vector<uint8_t> rgb = sim::lit_rgb888(b.panel(), b.backlight().duty());
  g_frame.resize(rgb.size() / 3 * 4);
  for (size_t i = 0, o = 0; i < rgb.size(); i += 3, o += 4) {
    g_frame[o] = rgb[i];
    g_frame[o + 1] = rgb[i + 1];
    g_frame[o + 2] = rgb[i + 2];
    g_frame[o + 3] = 255;
  }
  return g_frame.data();
}

EMSCRIPTEN_KEEPALIVE void orv_press(int x, int y) { g_station->stylus(sim::StylusEvent::Kind::Press, x, y); }
EMSCRIPTEN_KEEPALIVE void orv_move(int x, int y) { g_station->stylus(sim::StylusEvent::Kind::Move, x, y); }
EMSCRIPTEN_KEEPALIVE void orv_release() { g_station->stylus(sim::StylusEvent::Kind::Release, 0, 0); }

// Quantity by its number: outdoor, indoor, pressure, humidity, light.
EMSCRIPTEN_KEEPALIVE void orv_set(int q, double v) { g_station->set(static_cast<Quantity>(q), v); }
// What the sensors are given now, and what the slider holds.
EMSCRIPTEN_KEEPALIVE double orv_world(int q) { return g_station->board().environment().now(static_cast<Quantity>(q)); }
EMSCRIPTEN_KEEPALIVE double orv_held(int q) { return g_station->held(static_cast<Quantity>(q)); }

EMSCRIPTEN_KEEPALIVE void orv_pass_by() { g_station->pass_by(); }
EMSCRIPTEN_KEEPALIVE void orv_power_cut() { g_station->power_cut(); }
EMSCRIPTEN_KEEPALIVE int orv_powered() { return g_station->board().powered() ? 1 : 0; }

EMSCRIPTEN_KEEPALIVE const char* orv_page() {
  return hand_over(g_station->board().powered() ? sim::page_shown(sim::host_probe()) : "off");
}

EMSCRIPTEN_KEEPALIVE double orv_duty() { return g_station->board().backlight().duty(); }

EMSCRIPTEN_KEEPALIVE int orv_heap_used() {
  return g_station->board().powered() ? static_cast<int>(configTOTAL_HEAP_SIZE - xPortGetFreeHeapSize()) : 0;
}

// The faults the virtual MCU recorded, one a line: what, first at (ms), times.
EMSCRIPTEN_KEEPALIVE const char* orv_faults() {
  std::string text;
  for (const auto& [what, f] : g_station->board().mcu().faults())
    text += what + "\t" + std::to_string(f.first / kMs) + "\t" + std::to_string(f.count) + "\n";
  return hand_over(text);
}

// Writes the board's state file to /state; 0, or -1 with the reason in orv_error().
EMSCRIPTEN_KEEPALIVE int orv_save_state() {
  std::string error;
  if (sim::save_board_state(g_station->board(), kStatePath, error)) return 0;
  hand_over(error);
  return -1;
}

// Everything done to the board so far, as a scenario file.
EMSCRIPTEN_KEEPALIVE const char* orv_log() { return hand_over(g_station->scenario(false)); }

}  // extern "C"
