#include "scenario.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "safe_files.h"

namespace sim {

namespace {

constexpr std::array<QuantityInfo, kQuantities> kInfo = {{
    {"outdoor", "degrees C", -55.0, 125.0, 0.0},
    {"indoor", "degrees C", -55.0, 125.0, 22.0},
    {"pressure", "mmHg", 113.0, 862.0, 760.0},  // the sensor's 15..115 kPa
    {"humidity", "%", 0.0, 100.0, 45.0},
    {"light", "V", 0.0, 3.3, 0.0},
}};

std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// A number or a time that is well formed but too large is told apart from a
// malformed one, so the message can say which.
enum class Parsed { Ok, Malformed, TooLarge };

Parsed parse_uint(std::string_view s, uint64_t& out) {
  if (s.empty()) return Parsed::Malformed;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (end != s.data() + s.size()) return Parsed::Malformed;
  if (ec == std::errc::result_out_of_range) return Parsed::TooLarge;
  return ec == std::errc() ? Parsed::Ok : Parsed::Malformed;
}

// Decimal fractions only: "nan" and "inf" are not values any sensor reads.
Parsed parse_number(std::string_view s, double& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return Parsed::Malformed;
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 17000
  // This standard library has no floating-point from_chars: the same fixed
  // form is checked here and converted by strtod, which rounds as exactly.
  size_t i = s[0] == '-' ? 1 : 0, digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') ++i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (digits == 0 || i != s.size()) return Parsed::Malformed;
  const std::string text(s);
  errno = 0;
  out = std::strtod(text.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(out)) return Parsed::TooLarge;
  if (!std::isfinite(out)) return Parsed::Malformed;
#else
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::fixed);
  if (end != s.data() + s.size()) return Parsed::Malformed;
  if (ec == std::errc::result_out_of_range) return Parsed::TooLarge;
  if (ec != std::errc() || !std::isfinite(out)) return Parsed::Malformed;
#endif
  return Parsed::Ok;
}

// Bounds a time: past kTimeLimit it is too large.
Parsed within_limit(uint64_t n, Time scale, Time& total) {
  if (n > kTimeLimit / scale || total + n * scale > kTimeLimit) return Parsed::TooLarge;
  total += n * scale;
  return Parsed::Ok;
}

// "2h30m", "90s", "1d", "500ms": number-unit pairs.
Parsed parse_duration(std::string_view s, Time& out) {
  if (s.empty()) return Parsed::Malformed;
  out = 0;
  size_t i = 0;
  bool too_large = false;
  while (i < s.size()) {
    const size_t digits = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    uint64_t n = 0;
    const Parsed number = parse_uint(s.substr(digits, i - digits), n);
    if (number == Parsed::Malformed) return number;
    too_large |= number == Parsed::TooLarge;
    const size_t unit = i;
    while (i < s.size() && (s[i] < '0' || s[i] > '9')) ++i;
    const std::string_view u = s.substr(unit, i - unit);
    Time scale = 0;
    if (u == "d") scale = 24 * 3600 * vmcu::kSecond;
    else if (u == "h") scale = 3600 * vmcu::kSecond;
    else if (u == "m") scale = 60 * vmcu::kSecond;
    else if (u == "s") scale = vmcu::kSecond;
    else if (u == "ms") scale = vmcu::kMs;
    else return Parsed::Malformed;
    if (!too_large) too_large = within_limit(n, scale, out) == Parsed::TooLarge;
  }
  return too_large ? Parsed::TooLarge : Parsed::Ok;
}

// "HH:MM" or "HH:MM:SS".
Parsed parse_clock(std::string_view s, Time& out) {
  uint64_t part[3] = {0, 0, 0};
  int n = 0;
  size_t start = 0;
  bool too_large = false;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ':') {
      if (n == 3) return Parsed::Malformed;
      const std::string_view field = s.substr(start, i - start);
      if (n > 0 && field.size() != 2) return Parsed::Malformed;
      const Parsed number = parse_uint(field, part[n]);
      if (number == Parsed::Malformed) return number;
      too_large |= number == Parsed::TooLarge;
      ++n;
      start = i + 1;
    }
  }
  if (n < 2 || part[1] > 59 || part[2] > 59) return Parsed::Malformed;
  if (too_large) return Parsed::TooLarge;
  out = 0;
  if (within_limit(part[0], 3600 * vmcu::kSecond, out) != Parsed::Ok) return Parsed::TooLarge;
  out += (part[1] * 60 + part[2]) * vmcu::kSecond;
  return out > kTimeLimit ? Parsed::TooLarge : Parsed::Ok;
}

constexpr const char* kTooLate = " is past the latest time a scenario may name (100 years of virtual time)";

// Scenario files are a few kilobytes; one far larger is not a scenario.
constexpr uint64_t kMaxScenarioBytes = 4 * 1024 * 1024;

std::string show_time(Time t) {
  const uint64_t s = t / vmcu::kSecond;
  char buf[32];
  if (s % 60) {
    std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60));
  }
  return buf;
}

std::string show_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

const QuantityInfo& quantity_info(Quantity q) { return kInfo[static_cast<size_t>(q)]; }

std::string screen_position_error(long x, long y) {
  if (x < 0 || x > 319) return "x " + std::to_string(x) + " is outside 0..319";
  if (y < 0 || y > 239) return "y " + std::to_string(y) + " is outside 0..239";
  return "";
}

std::optional<Scenario> Scenario::load(const std::string& path, std::string& error) {
  std::string text;
  if (!read_input_file(path, "", kMaxScenarioBytes, text, error)) return std::nullopt;
  auto s = parse(text, path, error);
  if (s) s->file_ = path;
  return s;
}

std::optional<Scenario> Scenario::parse(std::string_view text, const std::string& name, std::string& error) {
  Scenario s;
  Time previous = 0;
  bool power_on = true;  // the board is powered at 00:00
  unsigned line_no = 0;
  auto fail = [&](const std::string& what) {
    error = shown(name, 256) + ":" + std::to_string(line_no) + ": " + what;
    return std::nullopt;
  };
  while (!text.empty()) {
    ++line_no;
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    const auto words = split_words(line);
    if (words.empty()) continue;

    if (words[0] == "seed") {
      uint64_t seed = 0;
      if (words.size() < 2 || parse_uint(words[1], seed) != Parsed::Ok || seed > UINT32_MAX)
        return fail("seed needs a whole number 0..4294967295, e.g. seed 7");
      if (words.size() > 2) return fail("unexpected '" + shown(words[2]) + "' after the seed");
      if (s.seed_) return fail("a second seed (the first was " + std::to_string(*s.seed_) + ")");
      s.seed_ = static_cast<uint32_t>(seed);
      continue;
    }

    Time at = 0;
    const std::string_view stamp = words[0];
    const std::string shown_stamp = "'" + shown(stamp) + "'";
    if (stamp[0] == '+') {
      Time d = 0;
      const Parsed parsed = parse_duration(stamp.substr(1), d);
      if (parsed == Parsed::Malformed)
        return fail(shown_stamp + " is not a time: write +2h30m, +90s, +1d and the like");
      if (parsed == Parsed::TooLarge || previous + d > kTimeLimit) return fail(shown_stamp + kTooLate);
      at = previous + d;
    } else if (const Parsed parsed = parse_clock(stamp, at); parsed != Parsed::Ok) {
      if (parsed == Parsed::TooLarge) return fail(shown_stamp + kTooLate);
      return fail(shown_stamp + " is not a time: write HH:MM, HH:MM:SS or +DURATION");
    }
    if (words.size() < 2) return fail("a keyword is missing after the time " + shown(stamp));
    const std::string_view keyword = words[1];

    if (keyword == "motion") {
      if (words.size() < 3) return fail("motion needs a duration, e.g. 09:12:05 motion 3s");
      Time length = 0;
      const Parsed parsed = parse_duration(words[2], length);
      if (parsed == Parsed::TooLarge || (parsed == Parsed::Ok && at + length > kTimeLimit))
        return fail("motion " + shown(words[2]) + " lasts past the latest time a scenario may name (100 years of virtual time)");
      if (parsed != Parsed::Ok || length == 0)
        return fail("'" + shown(words[2]) + "' is not a duration for motion: write 3s, 1m30s and the like");
      if (words.size() > 3) return fail("unexpected '" + shown(words[3]) + "' after the motion's duration");
      s.pulses_.push_back(Pulse{at, length});
      s.end_ = std::max(s.end_, at + length);
      previous = at;
      continue;
    }

    if (keyword == "tap" || keyword == "press" || keyword == "move" || keyword == "release") {
      const std::string kw(keyword);
      size_t next = 2;
      StylusEvent e{at, StylusEvent::Kind::Release};
      if (keyword != "release") {
        if (words.size() < 4) return fail(kw + " needs a screen position, e.g. " + kw + " 20 10");
        int64_t xy[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
          const std::string_view w = words[2 + static_cast<size_t>(i)];
          const bool negative = !w.empty() && w[0] == '-';
          uint64_t v = 0;
          if (parse_uint(negative ? w.substr(1) : w, v) != Parsed::Ok || v > 100000)
            return fail("'" + shown(w) + "' is not a whole number of pixels for " + kw);
          xy[i] = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
        }
        if (const std::string why = screen_position_error(xy[0], xy[1]); !why.empty())
          return fail(kw + " " + shown(words[2]) + " " + shown(words[3]) + ": " + why);
        e.x = static_cast<int>(xy[0]);
        e.y = static_cast<int>(xy[1]);
        next = 4;
      }
      Time hold = kTapHold;
      if (keyword == "tap" && words.size() > next && words[next] == "hold") {
        if (words.size() < next + 2) return fail("tap ... hold needs a duration, e.g. tap 20 10 hold 2s");
        const Parsed p = parse_duration(words[next + 1], hold);
        if (p == Parsed::TooLarge || (p == Parsed::Ok && at + hold > kTimeLimit))
          return fail("the hold '" + shown(words[next + 1]) + "' is too large (no time may pass a hundred years)");
        if (p != Parsed::Ok || hold == 0) return fail("tap ... hold needs a duration, e.g. tap 20 10 hold 2s");
        next += 2;
      }
      if (words.size() > next) return fail("unexpected '" + shown(words[next]) + "' after " + kw);
      if (keyword == "tap") {
        s.stylus_.push_back(StylusEvent{at, StylusEvent::Kind::Press, e.x, e.y});
        s.stylus_.push_back(StylusEvent{at + hold, StylusEvent::Kind::Release, e.x, e.y});
        s.end_ = std::max(s.end_, at + hold);
      } else {
        e.kind = keyword == "press" ? StylusEvent::Kind::Press
                 : keyword == "move" ? StylusEvent::Kind::Move
                                     : StylusEvent::Kind::Release;
        s.stylus_.push_back(e);
        s.end_ = std::max(s.end_, at);
      }
      previous = at;
      continue;
    }

    if (keyword == "power" || keyword == "battery") {
      const std::string what = words.size() > 2 ? std::string(words[2]) : std::string();
      PowerEvent e;
      e.at = at;
      size_t used = 3;
      if (keyword == "power" && what == "off") {
        e.kind = PowerEvent::Kind::Off;
      } else if (keyword == "power" && what == "on") {
        e.kind = PowerEvent::Kind::On;
      } else if (keyword == "power" && what == "cycle") {
        e.kind = PowerEvent::Kind::Cycle;
        if (words.size() < 4) return fail("power cycle needs the time without power, e.g. 12:00 power cycle 2s");
        const Parsed p = parse_duration(words[3], e.off_for);
        if (p == Parsed::TooLarge || (p == Parsed::Ok && at + e.off_for > kTimeLimit))
          return fail("power cycle '" + shown(words[3]) + "' is too large (no time may pass a hundred years)");
        if (p != Parsed::Ok || e.off_for == 0)
          return fail("power cycle needs the time without power, e.g. 12:00 power cycle 2s");
        used = 4;
      } else if (keyword == "battery" && what == "out") {
        e.kind = PowerEvent::Kind::BatteryOut;
      } else if (keyword == "battery" && what == "in") {
        e.kind = PowerEvent::Kind::BatteryIn;
      } else {
        return fail(keyword == "power" ? "power needs off, on or cycle DURATION"
                                       : "battery needs out or in");
      }
      if (words.size() > used)
        return fail("unexpected '" + shown(words[used]) + "' after " + std::string(keyword) + " " + shown(what));
      if (!s.power_.empty()) {
        const PowerEvent& last = s.power_.back();
        const Time last_at = last.kind == PowerEvent::Kind::Cycle ? last.at + last.off_for : last.at;
        if (at < last_at)
          return fail(std::string(keyword) + " " + what + " at " + show_time(at) +
                      " is earlier than the power event before it, at " + show_time(last_at));
      }
      if (e.kind == PowerEvent::Kind::Off || e.kind == PowerEvent::Kind::On || e.kind == PowerEvent::Kind::Cycle) {
        const bool needs_on = e.kind != PowerEvent::Kind::On;
        if (power_on != needs_on)
          return fail("power " + what + " at " + show_time(at) + " but the power is already " +
                      (power_on ? "on" : "off"));
        if (e.kind != PowerEvent::Kind::Cycle) power_on = e.kind == PowerEvent::Kind::On;
      }
      s.power_.push_back(e);
      s.end_ = std::max(s.end_, at + e.off_for);
      previous = at;
      continue;
    }

    if (keyword == "shot" || keyword == "expect") {
      ScreenCheck c;
      c.at = at;
      c.line = line_no;
      const std::string kw(keyword);
      if (words.size() < 3) return fail(kw + " needs " + (keyword == "shot" ? "a file name, e.g. shot menu.png" : "NAME.png, page NAME or pin PIN ..."));
      size_t used = 3;
      auto png_name = [&](std::string_view w) {
        return w.size() > 4 && w.substr(w.size() - 4) == ".png";
      };
      if (keyword == "shot" || png_name(words[2])) {
        if (!png_name(words[2])) return fail("'" + shown(words[2]) + "' is not a .png file name for shot");
        c.kind = keyword == "shot" ? ScreenCheck::Kind::Shot : ScreenCheck::Kind::ExpectImage;
        c.path = std::string(words[2]);
      } else if (words[2] == "page") {
        if (words.size() < 4) return fail("expect page needs a page: a name or its number");
        const std::string_view p = words[3];
        const std::string_view numbered[] = {"1", "", "3", "4", "5", "6", "7"};
        const char* const by_number[] = {"start", "", "outdoor", "indoor", "clock", "pressure", "humidity"};
        for (const char* name : kPageNames)
          if (p == name) c.page = name;
        for (size_t i = 0; i < std::size(numbered); ++i)
          if (!numbered[i].empty() && p == numbered[i]) c.page = by_number[i];
        if (c.page.empty())
          return fail("'" + shown(p) +
                      "' is not a page (start, outdoor, indoor, clock, pressure, humidity, menu, time, calibration, or 1, 3..7)");
        c.kind = ScreenCheck::Kind::ExpectPage;
        used = 4;
      } else if (words[2] == "pin") {
        const std::string_view p = words.size() > 3 ? words[3] : std::string_view();
        uint64_t pin = 16;
        if (p.size() < 3 || p[0] != 'P' || p[1] < 'A' || p[1] > 'C' || parse_uint(p.substr(2), pin) != Parsed::Ok || pin > 15)
          return fail("expect pin needs a pin PA0..PC15, e.g. expect pin PB7 duty 25..30");
        c.port = p[1];
        c.pin = static_cast<unsigned>(pin);
        const std::string_view what = words.size() > 4 ? words[4] : std::string_view();
        if (what == "high" || what == "low") {
          c.kind = ScreenCheck::Kind::ExpectLevel;
          c.low = c.high = what == "high" ? 1 : 0;
          used = 5;
        } else if (what == "duty") {
          if (c.port != 'B' || c.pin != 7) return fail("only PB7, the backlight, has its duty measured");
          const std::string_view range = words.size() > 5 ? words[5] : std::string_view();
          const size_t dots = range.find("..");
          double lo = 0, hi = 0;
          if (dots == std::string_view::npos || parse_number(range.substr(0, dots), lo) != Parsed::Ok ||
              parse_number(range.substr(dots + 2), hi) != Parsed::Ok || lo < 0 || hi > 100 || lo > hi)
            return fail("'" + shown(range) + "' is not a duty range in percent, e.g. 25..30");
          c.kind = ScreenCheck::Kind::ExpectDuty;
          c.low = lo;
          c.high = hi;
          used = 6;
        } else {
          return fail("expect pin " + shown(p) + " needs high, low or duty LOW..HIGH");
        }
      } else {
        return fail("expect needs NAME.png, page NAME or pin PIN ..., not '" + shown(words[2]) + "'");
      }
      if (words.size() > used) return fail("unexpected '" + shown(words[used]) + "' after " + kw);
      s.checks_.push_back(c);
      s.end_ = std::max(s.end_, at);
      previous = at;
      continue;
    }

    const auto info = std::find_if(kInfo.begin(), kInfo.end(), [&](const QuantityInfo& i) { return keyword == i.keyword; });
    if (info == kInfo.end()) {
      return fail("unknown keyword '" + shown(keyword) +
                  "' (known: outdoor, indoor, pressure, humidity, light, motion, tap, press, move, release, power, battery, shot, expect, seed)");
    }
    const std::string kw(keyword);
    if (words.size() < 3) return fail(kw + " needs a value in " + info->unit);
    double v = 0;
    const Parsed parsed = parse_number(words[2], v);
    if (parsed == Parsed::Malformed) return fail("'" + shown(words[2]) + "' is not a number for " + kw);
    if (parsed == Parsed::TooLarge || v < info->min || v > info->max) {
      return fail(kw + " " + shown(words[2]) + " is outside " + show_number(info->min) + ".." +
                  show_number(info->max) + " " + info->unit);
    }
    if (words.size() > 3) return fail("unexpected '" + shown(words[3]) + "' after the " + kw + " value");
    auto& pts = s.points_[static_cast<size_t>(info - kInfo.begin())];
    if (!pts.empty() && at < pts.back().at)
      return fail(kw + " at " + show_time(at) + " is earlier than its previous point at " + show_time(pts.back().at));
    pts.push_back(Point{at, v});
    s.end_ = std::max(s.end_, at);
    previous = at;
  }
  std::sort(s.pulses_.begin(), s.pulses_.end(), [](const Pulse& a, const Pulse& b) { return a.at < b.at; });
  std::stable_sort(s.checks_.begin(), s.checks_.end(),
                   [](const ScreenCheck& a, const ScreenCheck& b) { return a.at < b.at; });
  std::stable_sort(s.stylus_.begin(), s.stylus_.end(),
                   [](const StylusEvent& a, const StylusEvent& b) { return a.at < b.at; });
  return s;
}

double Scenario::value(Quantity q, Time t) const {
  const auto& pts = points(q);
  if (pts.empty()) return quantity_info(q).resting;
  if (t < pts.front().at) return pts.front().value;
  // The last point at or before t; with a step, the later of the two.
  const auto after = std::upper_bound(pts.begin(), pts.end(), t, [](Time x, const Point& p) { return x < p.at; });
  const Point& a = *(after - 1);
  if (after == pts.end()) return a.value;
  const Point& b = *after;
  const double f = static_cast<double>(t - a.at) / static_cast<double>(b.at - a.at);
  return a.value + (b.value - a.value) * f;
}

bool Scenario::motion(Time t) const {
  for (const auto& p : pulses_) {
    if (p.at > t) break;
    if (t < p.at + p.length) return true;
  }
  return false;
}

const Scenario& Scenario::default_winter_day() {
  static const Scenario s = [] {
    std::string error;
    auto parsed = parse(default_winter_day_text(), "default winter day", error);
    if (!parsed) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    return *parsed;
  }();
  return s;
}

}  // namespace sim
