// The live window as its user meets it, on a virtual X display: the window
// shows exactly the screenshot of the same instant, at every scale; its keys
// pause, change the speed and the world; and clicks are stylus taps at the
// screen pixels under the pointer, good enough for the touch calibration.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "png_image.h"
#include "scenario.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string find_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

// Starts `args` with the given environment changes ("NAME=value" sets, a
// bare "NAME" removes), its output to files; `dup_to_3` is handed to it as
// descriptor 3. -1 on failure.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& out,
            const fs::path& err, int dup_to_3 = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (dup_to_3 >= 0) posix_spawn_file_actions_adddup2(&actions, dup_to_3, 3);
  std::vector<std::string> environment;
  auto changed = [&](const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('='));
    for (const auto& c : env)
      if (c.substr(0, c.find('=')) == name) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!changed(*e)) environment.emplace_back(*e);
  for (const auto& c : env)
    if (c.find('=') != std::string::npos) environment.push_back(c);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// How long a wait for something the window shows may take on a busy machine
// before the test gives up: the waits end as soon as it is shown.
constexpr auto kPatience = 60000ms;

// Under AddressSanitizer the X and D-Bus libraries SDL loads keep memory to
// the end, which is no leak of ours: leaks are left to the headless runs.
std::string no_leak_check() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
}

// Waits for `pid` up to `limit`; its exit status, or -1 (and it is killed).
int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (Clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// An X window dump (xwd's format, version 7, a true-colour visual) as RGB.
bool read_xwd(const fs::path& path, sim::RgbImage& out) {
  const std::string d = read_file(path);
  auto u32 = [&](size_t at) {  // the header is big-endian
    return static_cast<uint32_t>(static_cast<uint8_t>(d[at]) << 24 | static_cast<uint8_t>(d[at + 1]) << 16 |
                                 static_cast<uint8_t>(d[at + 2]) << 8 | static_cast<uint8_t>(d[at + 3]));
  };
  if (d.size() < 100 || u32(4) != 7 || u32(8) != 2) return false;
  const uint32_t header = u32(0), width = u32(16), height = u32(20), byte_order = u32(28), bpp = u32(44),
                 line = u32(48), masks[3] = {u32(56), u32(60), u32(64)}, colours = u32(76);
  const size_t pixels = header + static_cast<size_t>(colours) * 12;
  if (bpp != 32 || d.size() < pixels + static_cast<size_t>(line) * height) return false;
  out.width = width;
  out.height = height;
  out.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const uint8_t*>(d.data() + pixels + static_cast<size_t>(y) * line + x * 4);
      const uint32_t v = byte_order == 0 ? (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24)
                                         : (static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
      for (int c = 0; c < 3; ++c) out.at(x, y)[c] = static_cast<uint8_t>((v & masks[c]) >> __builtin_ctz(masks[c]));
    }
  }
  return true;
}

struct Case {
  const char* scale;  // the --scale given; "" for none
  int expected;       // the scale the window has
};

void PrintTo(const Case& c, std::ostream* os) { *os << "--scale '" << c.scale << "'"; }

// A virtual X display of its own and the program's window on it.
class OnDisplay : public ::testing::Test {
 protected:
  // The scale the window has.
  virtual int scale() const = 0;

  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "xwd"}) {
      if (find_tool(tool).empty())
        GTEST_SKIP() << tool << " is not installed (Debian packages xvfb, xdotool, x11-apps; tools/setup.sh)";
    }
    dir_ = fs::path(::testing::TempDir()) / ("window_" + std::to_string(::getpid()) + "_" + std::to_string(scale()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The server picks a free display and writes its number to descriptor 3.
    // It must not reset when its last client leaves: the tools that look for
    // the window come and go before the program connects, and a connection
    // made while the server resets is refused.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    xvfb_ =
        spawn({find_tool("Xvfb"), "-displayfd", "3", "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
              {}, dir_ / "xvfb.out", dir_ / "xvfb.err", fds[1]);
    ::close(fds[1]);
    ASSERT_GT(xvfb_, 0);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb gave no display: " << read_file(dir_ / "xvfb.err");
    display_ = "DISPLAY=:" + number;
  }

  void TearDown() override {
    if (program_ > 0) wait_exit(program_, 0ms);
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      wait_exit(xvfb_, 5000ms);
    }
    // What a failed run leaves is kept to be looked at.
    if (!HasFailure() && !dir_.empty()) fs::remove_all(dir_);
  }

  // Runs an X tool on the display; its output. A search may find nothing yet.
  std::string x(const std::vector<std::string>& args, bool may_fail = false) {
    std::vector<std::string> full{find_tool(args[0])};
    full.insert(full.end(), args.begin() + 1, args.end());
    const pid_t pid = spawn(full, {display_}, dir_ / "tool.out", dir_ / "tool.err");
    const int status = wait_exit(pid, kPatience);
    if (!may_fail) {
      EXPECT_EQ(status, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": "
                           << read_file(dir_ / "tool.err");
    }
    return read_file(dir_ / "tool.out");
  }
  std::string title() { return x({"xdotool", "getwindowname", window_}); }
  // The virtual time the title shows, in seconds.
  int title_seconds() {
    std::smatch m;
    const std::string t = title();
    if (!std::regex_search(t, m, std::regex("^Orvalis (\\d+):(\\d\\d):(\\d\\d) "))) return -1;
    return std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
  }
  bool title_has(const std::string& pattern) {
    return wait_for([&] { return std::regex_search(title(), std::regex(pattern)); }, kPatience);
  }
  sim::RgbImage capture() {
    x({"xwd", "-silent", "-id", window_, "-out", (dir_ / "window.xwd").string()});
    sim::RgbImage image;
    EXPECT_TRUE(read_xwd(dir_ / "window.xwd", image)) << "cannot read the window's dump";
    return image;
  }
  void key(const std::string& k) { x({"xdotool", "key", "--delay", "30", k}); }
  // Clicks the centre of screen pixel (sx, sy).
  void click(int sx, int sy) {
    const int s = scale();
    x({"xdotool", "mousemove", "--window", window_, std::to_string(sx * s + s / 2), std::to_string(sy * s + s / 2),
       "click", "1"});
  }

  // S with the time stopped: the pair of shots it writes, panel pixels and lit.
  std::pair<fs::path, fs::path> shot() {
    const size_t before = read_file(dir_ / "program.out").size();
    key("s");
    std::smatch m;
    std::string line;
    EXPECT_TRUE(wait_for(
        [&] {
          line = read_file(dir_ / "program.out").substr(before);
          return std::regex_search(line, m, std::regex("screenshot at [0-9:]+: (.+)\\.png, (.+-lit)\\.png\n"));
        },
        kPatience))
        << line;
    if (m.empty()) return {};
    return {m.str(1) + ".png", m.str(2) + ".png"};
  }

  // Every window pixel is its screen pixel of the lit screenshot.
  void expect_window_shows(const fs::path& lit) {
    const int s = scale();
    const sim::RgbImage win = capture();
    sim::RgbImage shot;
    std::string error;
    ASSERT_TRUE(sim::read_png(lit.string(), shot, error)) << error;
    ASSERT_EQ(win.width, 320u * s);
    ASSERT_EQ(win.height, 240u * s);
    for (unsigned y = 0; y < win.height; ++y) {
      for (unsigned xx = 0; xx < win.width; ++xx) {
        const uint8_t* w = win.at(xx, y);
        const uint8_t* e = shot.at(xx / s, y / s);
        if (w[0] != e[0] || w[1] != e[1] || w[2] != e[2]) {
          FAIL() << "window pixel (" << xx << ", " << y << ") is " << int(w[0]) << "," << int(w[1]) << "," << int(w[2])
                 << ", the screenshot's (" << xx / s << ", " << y / s << ") " << int(e[0]) << "," << int(e[1]) << ","
                 << int(e[2]);
        }
      }
    }
  }

  // Whether the window shows the calibration cross centred at screen (cx, cy):
  // black at the centre and on the arms, the background between them.
  bool window_shows_cross(int cx, int cy) {
    const int s = scale();
    const sim::RgbImage win = capture();
    if (win.width != 320u * s) return false;
    auto dark = [&](int sx, int sy) {
      const uint8_t* p = win.at(sx * s + s / 2, sy * s + s / 2);
      return p[0] + p[1] + p[2] < 60;
    };
    return dark(cx, cy) && dark(cx + 10, cy) && dark(cx, cy - 10) && !dark(cx + 5, cy - 5);
  }

  // Starts the program in its window on the display and finds the window.
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), ORVALIS_PROGRAM);
    program_ =
        spawn(args, {display_, "SDL_VIDEODRIVER=x11", no_leak_check()}, dir_ / "program.out", dir_ / "program.err");
    ASSERT_GT(program_, 0);
    ASSERT_TRUE(wait_for(
        [&] {
          std::istringstream ids(x({"xdotool", "search", "--name", "^Orvalis"}, true));
          return static_cast<bool>(ids >> window_);
        },
        kPatience))
        << read_file(dir_ / "program.err");
    // The pointer over the window, so that the keys go to it.
    x({"xdotool", "mousemove", "--window", window_, "1", "1"});
  }

  fs::path dir_;
  std::string display_;
  pid_t xvfb_ = -1, program_ = -1;
  std::string window_;
};

class Window : public OnDisplay, public ::testing::WithParamInterface<Case> {
 protected:
  int scale() const override { return GetParam().expected; }
};

// The dataflash pages of a state file: what the calibration wrote.
std::string dataflash_lines(const fs::path& state) {
  std::istringstream in(read_file(state));
  std::string out;
  for (std::string l; std::getline(in, l);)
    if (l.rfind("dataflash.", 0) == 0) out += l + "\n";
  return out;
}

TEST_P(Window, ShowsTheScreenshotOfTheInstantAndTakesClicksAsTaps) {
  std::vector<std::string> args{"--window",    "--no-person", "--shot-dir",
                                dir_.string(), "--state",     (dir_ / "window.state").string()};
  if (*GetParam().scale) args.insert(args.end(), {"--scale", GetParam().scale});
  // A screenshot asked for on the command line is taken at its instant, as
  // without the window: at 2.8 s the first cross is shown, at the end not.
  args.insert(args.end(), {"--shot", "2800ms:" + (dir_ / "at2800ms.png").string()});
  start(args);
  if (HasFatalFailure()) return;

  // A fresh board asks for the calibration: its first cross, lower left.
  ASSERT_TRUE(wait_for([&] { return window_shows_cross(20, 220); }, kPatience));
  key("space");
  ASSERT_TRUE(title_has("\\| paused at 1x \\|"));
  const auto [plain, lit] = shot();
  ASSERT_FALSE(plain.empty());
  expect_window_shows(lit);

  // The keys change the world from now on: the title shows what the sensors are given.
  std::smatch before;
  std::string t = title();
  ASSERT_TRUE(
      std::regex_search(t, before, std::regex("outdoor (-?[0-9.]+) .*, ([0-9.]+) mmHg,.*light ([0-9.]+) V, motion no")))
      << t;
  const double outdoor = std::stod(before[1]), pressure = std::stod(before[2]), light = std::stod(before[3]);
  for (const char* k : {"t", "t", "t", "shift+t", "b", "l", "l", "m", "plus", "plus"}) key(k);
  char expected[160];
  std::snprintf(expected, sizeof expected, "paused at 60x .*outdoor %.1f .*, %.1f mmHg,.*light %.3f V, motion yes",
                outdoor + 2, pressure + 1, light + 0.04);
  EXPECT_TRUE(title_has(expected)) << "expected " << expected << "\nin " << title();
  key("minus");
  key("minus");
  ASSERT_TRUE(title_has("paused at 1x"));

  // Each cross tapped at its centre; each tap brings the next cross.
  key("space");
  ASSERT_TRUE(wait_for([&] { return title_seconds() >= 3; }, kPatience));
  const int crosses[4][2] = {{20, 220}, {20, 20}, {300, 220}, {300, 20}};
  for (int i = 0; i < 4; ++i) {
    // A tap held too long (the machine busy between button down and up) is
    // refused and the cross stays: it is tapped again, as a person would.
    bool next = false;
    for (int attempt = 0; attempt < 3 && !next; ++attempt) {
      click(crosses[i][0], crosses[i][1]);
      if (i == 3) break;
      next = wait_for([&] { return window_shows_cross(crosses[i + 1][0], crosses[i + 1][1]); }, 10000ms);
    }
    if (i < 3) {
      ASSERT_TRUE(next) << "no cross " << i + 2 << " after three taps on cross " << i + 1;
    }
  }
  ASSERT_TRUE(wait_for([&] { return !window_shows_cross(300, 20); }, kPatience));
  // The success message, two seconds, then the record is written: at 60x.
  const int tapped = title_seconds();
  key("plus");
  key("plus");
  ASSERT_TRUE(wait_for([&] { return title_seconds() >= tapped + 4; }, kPatience));
  key("space");
  ASSERT_TRUE(title_has("paused"));
  const auto [plain2, lit2] = shot();
  ASSERT_FALSE(lit2.empty());
  expect_window_shows(lit2);

  // P pulls the plug, here while paused, so that it falls at this instant;
  // at 1x the power then stays off two seconds, and the title says so.
  key("minus");
  key("minus");
  const int cut = title_seconds();
  key("p");
  key("space");
  bool seen_off = false;
  ASSERT_TRUE(wait_for(
      [&] {
        const std::string t = title();
        seen_off = seen_off || t.find("| power off |") != std::string::npos;
        return seen_off || title_seconds() >= cut + 3;
      },
      kPatience));
  // Only a test starved for those two seconds may miss it; it is back by now.
  EXPECT_TRUE(seen_off || title_seconds() >= cut + 2) << title();
  ASSERT_TRUE(wait_for([&] { return title_seconds() >= cut + 3; }, kPatience));
  key("Escape");
  EXPECT_EQ(wait_exit(program_, kPatience), 0) << read_file(dir_ / "program.err");
  program_ = -1;
  EXPECT_NE(read_file(dir_ / "program.out").find("power cycles: 1\n  life 1: "), std::string::npos)
      << read_file(dir_ / "program.out");
  EXPECT_NE(read_file(dir_ / "program.out").find("window: " + std::to_string(GetParam().expected) + "x,"),
            std::string::npos)
      << read_file(dir_ / "program.out");

  const pid_t headless = spawn(
      {ORVALIS_PROGRAM, "--no-person", "--stop-at", "3s", "--shot", "2800ms:" + (dir_ / "headless2800ms.png").string()},
      {}, dir_ / "headless.out", dir_ / "headless.err");
  ASSERT_EQ(wait_exit(headless, kPatience), 0) << read_file(dir_ / "headless.err");
  sim::RgbImage in_window, without;
  std::string error;
  ASSERT_TRUE(sim::read_png((dir_ / "at2800ms.png").string(), in_window, error)) << error;
  ASSERT_TRUE(sim::read_png((dir_ / "headless2800ms.png").string(), without, error)) << error;
  EXPECT_EQ(sim::compare_images(in_window, without).pixels, 0u) << "--shot in the window is not of its instant";

  // Taps at exactly the crosses' pixels: the same record as a person who taps
  // their centres writes, a pixel off anywhere and it would differ.
  const fs::path reference = dir_ / "person.state";
  const pid_t person = spawn({ORVALIS_PROGRAM, "--stop-at", "20s", "--state", reference.string()}, {},
                             dir_ / "person.out", dir_ / "person.err");
  ASSERT_EQ(wait_exit(person, kPatience), 0) << read_file(dir_ / "person.err");
  const std::string recorded = dataflash_lines(dir_ / "window.state");
  EXPECT_FALSE(recorded.empty());
  EXPECT_EQ(recorded, dataflash_lines(reference));
}

// The built-in day in the window: the user at the screen is the only one who
// taps, unless the day's visitor is asked for.
class WindowWorld : public OnDisplay {
 protected:
  int scale() const override { return 1; }
};

// The built-in day without its taps, in a scenario file of its own.
std::string day_without_taps() {
  std::istringstream day{std::string(sim::Scenario::default_winter_day_text())};
  std::string out;
  for (std::string line; std::getline(day, line);)
    if (!std::regex_search(line, std::regex("^[0-9:+]+ +tap "))) out += line + "\n";
  return out;
}

TEST_F(WindowWorld, TheBuiltInDayHasItsVisitorOnlyWhenAskedFor) {
  // A calibrated board, so that nobody's taps go to the crosses.
  const fs::path calibrated = dir_ / "calibrated.state", quiet = dir_ / "quiet.scenario";
  const pid_t first = spawn({ORVALIS_PROGRAM, "--stop-at", "20s", "--state", calibrated.string()}, {},
                            dir_ / "first.out", dir_ / "first.err");
  ASSERT_EQ(wait_exit(first, kPatience), 0) << read_file(dir_ / "first.err");
  std::ofstream(quiet) << day_without_taps();

  // At 35 s the visitor has tapped the outdoor page open (at 30 s); without
  // them the start page is still shown.
  struct Case {
    bool visitor;
    std::string headless_world;  // what the window must equal, run without it
  } cases[] = {{false, quiet.string()}, {true, ""}};
  sim::RgbImage seen[2];
  for (int i = 0; i < 2; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.visitor ? "--visitor" : "the default");
    for (const char* copy : {"window.state", "headless.state"})
      fs::copy_file(calibrated, dir_ / copy, fs::copy_options::overwrite_existing);
    std::vector<std::string> headless{ORVALIS_PROGRAM,
                                      "--stop-at",
                                      "35s",
                                      "--state",
                                      (dir_ / "headless.state").string(),
                                      "--shot",
                                      "35s:" + (dir_ / "headless.png").string()};
    if (!c.headless_world.empty()) headless.insert(headless.end(), {"--scenario", c.headless_world});
    ASSERT_EQ(wait_exit(spawn(headless, {}, dir_ / "headless.out", dir_ / "headless.err"), kPatience), 0)
        << read_file(dir_ / "headless.err");

    std::vector<std::string> args{"--window",
                                  "--stop-at",
                                  "35s",
                                  "--state",
                                  (dir_ / "window.state").string(),
                                  "--shot",
                                  "35s:" + (dir_ / "window.png").string()};
    if (c.visitor) args.push_back("--visitor");
    start(args);
    if (HasFatalFailure()) return;
    for (int k = 0; k < 4; ++k) key("plus");  // as fast as it goes
    ASSERT_EQ(wait_exit(program_, kPatience), 0) << read_file(dir_ / "program.err");
    program_ = -1;
    sim::RgbImage without;
    std::string error;
    ASSERT_TRUE(sim::read_png((dir_ / "window.png").string(), seen[i], error)) << error;
    ASSERT_TRUE(sim::read_png((dir_ / "headless.png").string(), without, error)) << error;
    EXPECT_EQ(sim::compare_images(seen[i], without).pixels, 0u) << "the window's world is not the one expected";
  }
  EXPECT_GT(sim::compare_images(seen[0], seen[1]).pixels, 1000u) << "the visitor changed nothing";
}

#if defined(ORVALIS_FIRMWARE_IMAGE)
// The chip's own image in the window: a click there is a tap on the image's
// touch screen, and the window's screenshot is the one the image gives
// without the window for a tap at the same place (the page it opens does not
// depend on the instant, only its frame).
TEST_F(WindowWorld, RunsTheChipsImageAndTakesAClickAsATap) {
  const fs::path calibrated = dir_ / "calibrated.state", quiet = dir_ / "quiet.scenario";
  const pid_t first = spawn({ORVALIS_PROGRAM, "--stop-at", "20s", "--state", calibrated.string()}, {},
                            dir_ / "first.out", dir_ / "first.err");
  ASSERT_EQ(wait_exit(first, kPatience), 0) << read_file(dir_ / "first.err");
  std::ofstream(quiet) << day_without_taps();
  for (const char* copy : {"window.state", "headless.state"})
    fs::copy_file(calibrated, dir_ / copy, fs::copy_options::overwrite_existing);

  start({"--window", "--scale", "1", "--image", ORVALIS_FIRMWARE_IMAGE, "--scenario", quiet.string(), "--stop-at",
         "40s", "--state", (dir_ / "window.state").string(), "--shot", "39500ms:" + (dir_ / "window.png").string()});
  if (HasFatalFailure()) return;
  key("plus");  // 10x
  // The indoor button, once the start page stands (its frame is drawn in the first seconds).
  ASSERT_TRUE(wait_for([&] { return title_seconds() >= 10; }, kPatience)) << title();
  click(117, 16);
  const int clicked = title_seconds();
  ASSERT_EQ(wait_exit(program_, kPatience), 0) << read_file(dir_ / "program.err");
  program_ = -1;
  ASSERT_LT(clicked, 30) << "the click came too late to be compared";
  EXPECT_NE(read_file(dir_ / "program.out").find("faults: none"), std::string::npos) << read_file(dir_ / "program.out");

  const pid_t headless = spawn({ORVALIS_PROGRAM, "--image", ORVALIS_FIRMWARE_IMAGE, "--scenario", quiet.string(),
                                "--stop-at", "40s", "--state", (dir_ / "headless.state").string(), "--tap",
                                "15400ms:117,16", "--shot", "39500ms:" + (dir_ / "headless.png").string()},
                               {}, dir_ / "headless.out", dir_ / "headless.err");
  ASSERT_EQ(wait_exit(headless, kPatience), 0) << read_file(dir_ / "headless.err");
  sim::RgbImage in_window, without;
  std::string error;
  ASSERT_TRUE(sim::read_png((dir_ / "window.png").string(), in_window, error)) << error;
  ASSERT_TRUE(sim::read_png((dir_ / "headless.png").string(), without, error)) << error;
  EXPECT_EQ(sim::compare_images(in_window, without).pixels, 0u) << "the window's image is not the headless image's";
  // The heap's figure tells the image from the host build, whose task control blocks hold 64-bit pointers.
  auto heap = [](const std::string& out) {
    std::smatch m;
    return std::regex_search(out, m, std::regex("kernel heap: [^\n]*")) ? m.str() : "no heap line in:\n" + out;
  };
  EXPECT_EQ(heap(read_file(dir_ / "program.out")), heap(read_file(dir_ / "headless.out")));
}
#endif

// A window nobody can see is refused: without a display SDL would fall back
// on a driver that shows nothing. A driver named by the user is theirs.
TEST(WindowRefused, WithoutADisplayUnlessTheUserNamesADriver) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("window_refused_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    std::vector<std::string> env;
    int exit;
    const char* err;  // the whole of stderr, a regular expression
  } cases[] = {
      {{"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
       2,
       "^Orvalis: --window: no display to show the window on \\(DISPLAY is not set\\)\n$"},
      {{"DISPLAY=:1999", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
       2,
       "^Orvalis: --window: the display ':1999' \\(DISPLAY\\) cannot be reached: [^\n]*\n$"},
      {{"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=offscreen"}, 0, "^$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env[0] + " " + c.env[2]);
    std::vector<std::string> env = c.env;
    env.push_back(no_leak_check());
    const pid_t pid = spawn({ORVALIS_PROGRAM, "--window", "--stop-at", "200ms"}, env, dir / "out", dir / "err");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_exit(pid, kPatience), c.exit) << read_file(dir / "err");
    EXPECT_TRUE(std::regex_search(read_file(dir / "err"), std::regex(c.err))) << read_file(dir / "err");
    const std::string out = read_file(dir / "out");
    EXPECT_EQ(out.find("window: ") != std::string::npos, c.exit == 0) << "the window ran: " << out;
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Scales, Window, ::testing::Values(Case{"", 3}, Case{"1", 1}, Case{"4", 4}),
                         [](const auto& info) { return "Scale" + std::to_string(info.param.expected); });

}  // namespace
