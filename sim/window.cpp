#include "window.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "cli.h"
#include "safe_files.h"
#include "scenario_checks.h"
#include "screenshot.h"

namespace sim {

namespace {

constexpr Uint64 kFrameMs = 40;  // 25 frames a second
// The speeds the - and + keys step through, in virtual seconds a wall second;
// 0 is as fast as the machine goes.
constexpr std::array<unsigned, 5> kSpeeds = {1, 10, 60, 600, 0};
// Virtual time is run in pieces this long, so that a frame ends on time at
// any speed.
constexpr vmcu::Time kPiece = 50 * vmcu::kMs;
// A click is quicker than the touch task polls the pen: the stylus stays down
// at least this long in virtual time, so every click is a tap it sees.
constexpr vmcu::Time kShortestPress = 100 * vmcu::kMs;
constexpr vmcu::Time kPassing = 3 * vmcu::kSecond;  // the M key's passer-by
constexpr double kOutdoorStep = 1.0;                // degrees C
constexpr double kPressureStep = 1.0;               // mmHg
constexpr double kLightStep = 0.02;                 // V, about 6 % of the backlight's range
const char* const kDefaultShotDir = "out/window";

// 3, or the largest scale below it whose window fits the display.
int choose_scale(int asked) {
  if (asked != 0) return asked;
  SDL_Rect r;
  if (SDL_GetDisplayUsableBounds(0, &r) != 0) return 3;
  constexpr int kTitleBar = 32;
  for (int s = 3; s > 1; --s)
    if (320 * s <= r.w && 240 * s + kTitleBar <= r.h) return s;
  return 1;
}

// "1:05:09": the virtual time for the title.
std::string clock_text(vmcu::Time t) {
  const unsigned long long s = t / vmcu::kSecond;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

// "shot-010509": the virtual time in a file name.
std::string shot_name(vmcu::Time t) {
  const unsigned long long s = t / vmcu::kSecond;
  char buf[48];
  std::snprintf(buf, sizeof buf, "shot-%02llu%02llu%02llu", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

class LiveWindow {
 public:
  LiveWindow(Board& board, const WindowOptions& options) : board_(board), options_(options) {}
  ~LiveWindow() {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    if (video_) SDL_Quit();
  }
  LiveWindow(const LiveWindow&) = delete;
  LiveWindow& operator=(const LiveWindow&) = delete;

  bool open(std::string& error);
  void run();
  bool shot_failed() const { return shot_failed_; }

 private:
  void handle(const SDL_Event& e);
  void key(const SDL_KeyboardEvent& k);
  void advance(Uint64 frame_end);
  void draw();
  void update_title();
  void take_shot();
  void take_due_shots();
  void restart_pacing();
  std::string speed_text() const;

  Board& board_;
  const WindowOptions& options_;
  bool video_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int scale_ = 1;
  std::string title_;

  bool open_ = true;
  bool paused_ = false;
  size_t speed_ = 0;  // index into kSpeeds
  // Paced speeds keep virtual time at anchor_virtual_ + speed x (wall time since anchor_wall_).
  Uint64 anchor_wall_ = 0;
  vmcu::Time anchor_virtual_ = 0;
  // The speed reached, measured over about a second of wall time.
  Uint64 measure_wall_ = 0;
  vmcu::Time measure_virtual_ = 0;
  double reached_ = 0;
  double fastest_ = 0;  // the most reached at "as fast as it goes"
  // Frames drawn at 1x while running, and the wall time they took.
  uint64_t frames_1x_ = 0;
  Uint64 wall_1x_ = 0;

  bool pressed_ = false;
  vmcu::Time pressed_at_ = 0;
  bool release_due_ = false;  // the button is up, the stylus not yet

  size_t next_shot_ = 0;  // into options_.shots
  bool shot_failed_ = false;
  std::string notice_;  // shown in the title for a moment
  Uint64 notice_until_ = 0;
};

// The display a window is shown on: what DISPLAY or WAYLAND_DISPLAY names.
// Without either, SDL would fall back on its off-screen driver and the run
// would go on unseen as if shown; so a driver is chosen here, unless the
// user names one (SDL_VIDEODRIVER=offscreen runs without a display, kmsdrm
// on a console). False with the reason.
// "':0' (DISPLAY)", built by appending: GCC 12 sees a false overlap in "'" + std::string&&.
std::string named(const char* value, const char* variable) {
  std::string out = "'";
  out += shown(value);
  out += "' (";
  out += variable;
  out += ')';
  return out;
}

bool choose_display(std::string& display, std::string& error) {
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (asked && *asked) return true;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (x11 && *x11) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    display = named(x11, "DISPLAY");
  } else if (wayland && *wayland) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland");
    display = named(wayland, "WAYLAND_DISPLAY");
  } else {
    error = "--window: no display to show the window on (DISPLAY is not set)";
    return false;
  }
  return true;
}

bool LiveWindow::open(std::string& error) {
  std::string display;
  if (!choose_display(display, error)) return false;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    error = display.empty() ? std::string("--window: cannot open a window: ") + SDL_GetError()
                            : "--window: the display " + display + " cannot be reached: " + SDL_GetError();
    return false;
  }
  video_ = true;
  scale_ = choose_scale(options_.scale);
  // Each screen pixel a square of window pixels, not blurred.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  // The window gets its name only once its renderer is made: an OpenGL
  // renderer destroys the first X window and makes another, and a tool that
  // looks the window up by name must not find the one about to go.
  window_ = SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320 * scale_, 240 * scale_, 0);
  renderer_ = window_ ? SDL_CreateRenderer(window_, -1, 0) : nullptr;
  texture_ =
      renderer_ ? SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, 320, 240) : nullptr;
  if (!texture_) {
    error = std::string("--window: cannot open a window: ") + SDL_GetError();
    return false;
  }
  SDL_SetWindowTitle(window_, "Orvalis");
  return true;
}

void LiveWindow::restart_pacing() {
  anchor_wall_ = measure_wall_ = SDL_GetTicks64();
  anchor_virtual_ = measure_virtual_ = board_.now();
  reached_ = 0;
}

std::string LiveWindow::speed_text() const {
  char buf[64];
  const unsigned speed = kSpeeds[speed_];
  if (speed == 0) {
    // The speed reached is known after a second.
    if (reached_ > 0)
      std::snprintf(buf, sizeof buf, "as fast as it goes (%.0fx)", reached_);
    else
      std::snprintf(buf, sizeof buf, "as fast as it goes");
  } else if (reached_ > 0 && reached_ < 0.9 * speed) {
    std::snprintf(buf, sizeof buf, "%ux (reaching %.0fx)", speed, reached_);
  } else {
    std::snprintf(buf, sizeof buf, "%ux", speed);
  }
  return paused_ ? std::string("paused at ") + buf : buf;
}

void LiveWindow::update_title() {
  Environment& world = board_.environment();
  char sensors[200];
  std::snprintf(sensors, sizeof sensors,
                "outdoor %.1f \xC2\xB0"
                "C, indoor %.1f \xC2\xB0"
                "C, %.1f mmHg, %.1f %%, light %.3f V, motion %s",
                world.now(Quantity::Outdoor), world.now(Quantity::Indoor), world.now(Quantity::Pressure),
                world.now(Quantity::Humidity), world.now(Quantity::Light), world.motion_now() ? "yes" : "no");
  char backlight[40];
  std::snprintf(backlight, sizeof backlight, "backlight %.1f %%", board_.backlight().duty() * 100);
  std::string title = "Orvalis " + clock_text(board_.now()) + " | " + speed_text() + " | " +
                      (board_.powered() ? std::string(backlight) : std::string("power off")) + " | " + sensors;
  if (SDL_GetTicks64() < notice_until_) title += " | " + notice_;
  if (title != title_) {
    title_ = title;
    SDL_SetWindowTitle(window_, title_.c_str());
  }
}

void LiveWindow::take_shot() {
  const bool chosen = !options_.shot_dir.empty();
  const std::string dir = chosen ? options_.shot_dir : kDefaultShotDir;
  std::error_code ec;
  if (!chosen) std::filesystem::create_directories(dir, ec);
  const std::string base = dir + "/" + shot_name(board_.now());
  std::string error;
  bool ok = !ec;
  if (ec) error = "cannot make the folder " + dir + ": " + ec.message();
  // The panel's own pixels, and the screen as the window shows it.
  if (ok && (ok = write_screenshot(board_.panel(), base + ".png", error)))
    ok = write_lit_screenshot(board_.panel(), board_.backlight().duty(), base + "-lit.png", error);
  if (ok) {
    std::printf("screenshot at %s: %s.png, %s-lit.png\n", clock_text(board_.now()).c_str(), base.c_str(), base.c_str());
    std::fflush(stdout);
    notice_ = "screenshot " + base + ".png";
  } else {
    std::fprintf(stderr, "Orvalis: %s\n", shown(error, SIZE_MAX).c_str());
    shot_failed_ = true;
    notice_ = "screenshot failed";
  }
  notice_until_ = SDL_GetTicks64() + 3000;
}

// The screenshots asked for on the command line, each at its instant.
void LiveWindow::take_due_shots() {
  if (!options_.shots) return;
  const std::vector<Shot>& shots = *options_.shots;
  for (; next_shot_ < shots.size() && shots[next_shot_].at <= board_.now(); ++next_shot_) {
    const Shot& shot = shots[next_shot_];
    std::string error;
    if (shot.lit ? write_lit_screenshot(board_.panel(), board_.backlight().duty(), shot.path, error)
                 : write_screenshot(board_.panel(), shot.path, error)) {
      std::printf("screenshot at %s: %s\n", clock_text(board_.now()).c_str(), shot.path.c_str());
      std::fflush(stdout);
    } else {
      std::fprintf(stderr, "Orvalis: %s\n", shown(error, SIZE_MAX).c_str());
      shot_failed_ = true;
    }
  }
}

void LiveWindow::key(const SDL_KeyboardEvent& k) {
  const bool shift = (k.keysym.mod & KMOD_SHIFT) != 0;
  const double sign = shift ? -1.0 : 1.0;
  Environment& world = board_.environment();
  switch (k.keysym.sym) {
    case SDLK_ESCAPE: open_ = false; return;
    case SDLK_t: world.shift(Quantity::Outdoor, sign * kOutdoorStep); return;
    case SDLK_b: world.shift(Quantity::Pressure, sign * kPressureStep); return;
    case SDLK_l: world.shift(Quantity::Light, sign * kLightStep); return;
    default: break;
  }
  if (k.repeat) return;  // the rest act once a press
  switch (k.keysym.sym) {
    case SDLK_SPACE:
      paused_ = !paused_;
      restart_pacing();
      break;
    case SDLK_MINUS:
    case SDLK_KP_MINUS:
      if (speed_ > 0) --speed_;
      restart_pacing();
      break;
    case SDLK_EQUALS:
    case SDLK_PLUS:
    case SDLK_KP_PLUS:
      if (speed_ + 1 < kSpeeds.size()) ++speed_;
      restart_pacing();
      break;
    case SDLK_s: take_shot(); break;
    case SDLK_m: world.pass_by(kPassing); break;
    case SDLK_p:
      // The plug pulled: the power comes back a moment later.
      if (board_.powered()) board_.schedule_power(PowerEvent{board_.now(), PowerEvent::Kind::Cycle, kPowerCycleOff});
      break;
    default: break;
  }
}

void LiveWindow::handle(const SDL_Event& e) {
  // The mouse is the stylus: the left button presses, dragging moves it.
  auto at = [this](int wx, int wy) {
    return std::pair{std::clamp(wx / scale_, 0, 319), std::clamp(wy / scale_, 0, 239)};
  };
  TouchPanel& panel = board_.touch_panel();
  switch (e.type) {
    case SDL_QUIT: open_ = false; break;
    case SDL_KEYDOWN: key(e.key); break;
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.button != SDL_BUTTON_LEFT) break;
      if (release_due_) panel.release();  // the last click's stylus is still down
      release_due_ = false;
      pressed_ = true;
      pressed_at_ = board_.now();
      {
        const auto [x, y] = at(e.button.x, e.button.y);
        panel.press(x, y);
      }
      break;
    case SDL_MOUSEMOTION:
      if (pressed_ && (e.motion.state & SDL_BUTTON_LMASK)) {
        const auto [x, y] = at(e.motion.x, e.motion.y);
        panel.move(x, y);
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.button != SDL_BUTTON_LEFT || !pressed_) break;
      pressed_ = false;
      if (board_.now() >= pressed_at_ + kShortestPress)
        panel.release();
      else
        release_due_ = true;
      break;
    default: break;
  }
}

// Runs virtual time for one frame: to where the speed puts it at frame_end,
// or as far as it gets by then.
void LiveWindow::advance(Uint64 frame_end) {
  const unsigned speed = kSpeeds[speed_];
  // A stall of the program (a window dragged, a busy machine) is not made up
  // for at once: a frame goes at most two frames' worth ahead, so a click
  // that spans the stall stays a tap.
  const vmcu::Time target = speed == 0 ? UINT64_MAX
                                       : std::min(anchor_virtual_ + (frame_end - anchor_wall_) * speed * vmcu::kMs,
                                                  board_.now() + 2 * kFrameMs * speed * vmcu::kMs);
  while (board_.now() < target && board_.now() < options_.stop_at && !board_.mcu().stop_requested()) {
    vmcu::Time to = std::min({target, options_.stop_at, board_.now() + kPiece});
    if (release_due_) to = std::min(to, pressed_at_ + kShortestPress);
    if (options_.shots && next_shot_ < options_.shots->size()) to = std::min(to, (*options_.shots)[next_shot_].at);
    if (options_.checks) to = std::min(to, options_.checks->next_at());
    board_.run_until(to);
    take_due_shots();
    if (options_.checks) options_.checks->run_due(board_);
    if (release_due_ && board_.now() >= pressed_at_ + kShortestPress) {
      board_.touch_panel().release();
      release_due_ = false;
    }
    if (SDL_GetTicks64() >= frame_end) break;
  }
  // Behind where the speed would have it: go on from here rather than race
  // to catch up.
  if (speed != 0 && board_.now() < target && board_.now() < options_.stop_at) {
    anchor_wall_ = frame_end;
    anchor_virtual_ = board_.now();
  }
  const Uint64 now = SDL_GetTicks64();
  if (now >= measure_wall_ + 1000) {
    reached_ =
        static_cast<double>(board_.now() - measure_virtual_) / vmcu::kMs / static_cast<double>(now - measure_wall_);
    if (speed == 0) fastest_ = std::max(fastest_, reached_);
    measure_wall_ = now;
    measure_virtual_ = board_.now();
  }
}

void LiveWindow::draw() {
  // As bright as the backlight's duty makes the screen.
  const std::vector<uint8_t> rgb = lit_rgb888(board_.panel(), board_.backlight().duty());
  SDL_UpdateTexture(texture_, nullptr, rgb.data(), 320 * 3);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
}

void LiveWindow::run() {
  restart_pacing();
  take_due_shots();  // those at 0
  if (options_.checks) options_.checks->run_due(board_);
  Uint64 next_frame = SDL_GetTicks64();
  while (open_ && board_.now() < options_.stop_at && !board_.mcu().stop_requested()) {
    const Uint64 frame_start = SDL_GetTicks64();
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle(e);
    const bool at_1x = !paused_ && kSpeeds[speed_] == 1;
    next_frame = std::max(next_frame + kFrameMs, frame_start);
    if (!paused_) advance(next_frame);
    update_title();
    draw();
    const Uint64 now = SDL_GetTicks64();
    if (next_frame > now) SDL_Delay(static_cast<Uint32>(next_frame - now));
    if (at_1x) {
      ++frames_1x_;
      wall_1x_ += SDL_GetTicks64() - frame_start;
    }
  }
  std::printf("window: %dx, %.1f frames a second at 1x", scale_,
              wall_1x_ > 0 ? static_cast<double>(frames_1x_) * 1000.0 / static_cast<double>(wall_1x_) : 0.0);
  if (fastest_ > 0) std::printf(", as fast as it goes reached %.0fx", fastest_);
  std::printf("\n");
}

}  // namespace

WindowRun run_window(Board& board, const WindowOptions& options, std::string& error) {
  LiveWindow window(board, options);
  WindowRun result;
  if (!window.open(error)) return result;
  result.opened = true;
  window.run();
  result.shot_failed = window.shot_failed();
  return result;
}

}  // namespace sim
