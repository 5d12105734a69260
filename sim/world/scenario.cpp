#include "scenario.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "safe_files.h"
#include "tft_panel.h"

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
  constexpr long kLastX = TftPanel::kScreenW - 1, kLastY = TftPanel::kScreenH - 1;
  if (x < 0 || x > kLastX) return "x " + std::to_string(x) + " is outside 0.." + std::to_string(kLastX);
  if (y < 0 || y > kLastY) return "y " + std::to_string(y) + " is outside 0.." + std::to_string(kLastY);
  return "";
}

const PageName* page_named(std::string_view name) {
  for (const PageName& p : kPages) {
    if (name == p.name) return &p;
    if (p.page != 0 && name == std::to_string(p.page)) return &p;
  }
  return nullptr;
}

std::optional<Scenario> Scenario::load(const std::string& path, std::string& error) {
  std::string text;
  if (!read_input_file(path, "", kMaxScenarioBytes, text, error)) return std::nullopt;
  auto s = parse(text, path, error);
  if (s) s->file_ = path;
  return s;
}

// Reads a scenario a statement at a time: each keyword has a function of its
// own, chosen from a table; each fills the scenario or says what is wrong.
class ScenarioReader {
 public:
  // One statement: its stamp read, its words, the first being the stamp.
  struct Statement {
    Time at;
    unsigned line;
    std::string_view keyword;
    const std::vector<std::string_view>& words;
    // The word after the keyword's `n`th argument, or "" where the line ends.
    std::string_view arg(size_t n) const { return n + 2 < words.size() ? words[n + 2] : std::string_view(); }
  };
  using Read = bool (ScenarioReader::*)(const Statement&);
  struct Keyword {
    std::string_view name;
    Read read;
  };
  static const Keyword kKeywords[];

  bool statement(const std::vector<std::string_view>& words, unsigned line);
  Scenario& scenario() { return s_; }
  const std::string& why() const { return why_; }

 private:
  bool fail(std::string what) {
    why_ = std::move(what);
    return false;
  }
  // A reading that stands at `at` (and lasts to `end`).
  bool took(Time at, Time end) {
    s_.end_ = std::max(s_.end_, end);
    previous_ = at;
    return true;
  }
  bool seed(const std::vector<std::string_view>& words);
  bool stamp(std::string_view word, Time& at);
  bool quantity(const Statement& st);
  bool motion(const Statement& st);
  bool stylus(const Statement& st);
  bool power(const Statement& st);
  bool check(const Statement& st);
  bool expect_page(const Statement& st, ScreenCheck& c);
  bool expect_pin(const Statement& st, ScreenCheck& c, size_t& used);

  Scenario s_;
  Time previous_ = 0;
  bool power_on_ = true;  // the board is powered at 00:00
  std::string why_;
};

const ScenarioReader::Keyword ScenarioReader::kKeywords[] = {
    {"outdoor", &ScenarioReader::quantity},  {"indoor", &ScenarioReader::quantity},
    {"pressure", &ScenarioReader::quantity}, {"humidity", &ScenarioReader::quantity},
    {"light", &ScenarioReader::quantity},    {"motion", &ScenarioReader::motion},
    {"tap", &ScenarioReader::stylus},        {"press", &ScenarioReader::stylus},
    {"move", &ScenarioReader::stylus},       {"release", &ScenarioReader::stylus},
    {"power", &ScenarioReader::power},       {"battery", &ScenarioReader::power},
    {"shot", &ScenarioReader::check},        {"expect", &ScenarioReader::check},
};

bool ScenarioReader::statement(const std::vector<std::string_view>& words, unsigned line) {
  if (words[0] == "seed") return seed(words);
  Time at = 0;
  if (!stamp(words[0], at)) return false;
  if (words.size() < 2) return fail("a keyword is missing after the time " + shown(words[0]));
  const Statement st{at, line, words[1], words};
  for (const Keyword& k : kKeywords)
    if (k.name == st.keyword) return (this->*k.read)(st);
  std::string known;
  for (const Keyword& k : kKeywords) known += std::string(k.name) + ", ";
  return fail("unknown keyword '" + shown(st.keyword) + "' (known: " + known + "seed)");
}

bool ScenarioReader::seed(const std::vector<std::string_view>& words) {
  uint64_t seed = 0;
  if (words.size() < 2 || parse_uint(words[1], seed) != Parsed::Ok || seed > UINT32_MAX)
    return fail("seed needs a whole number 0..4294967295, e.g. seed 7");
  if (words.size() > 2) return fail("unexpected '" + shown(words[2]) + "' after the seed");
  if (s_.seed_) return fail("a second seed (the first was " + std::to_string(*s_.seed_) + ")");
  s_.seed_ = static_cast<uint32_t>(seed);
  return true;
}

bool ScenarioReader::stamp(std::string_view word, Time& at) {
  const std::string shown_stamp = "'" + shown(word) + "'";
  if (word[0] == '+') {
    const DurationRead d = read_duration(word.substr(1));
    if (d.status == DurationRead::Status::Malformed)
      return fail(shown_stamp + " is not a time: write +2h30m, +90s, +1d and the like");
    if (d.status == DurationRead::Status::TooLarge || previous_ + d.value > kTimeLimit)
      return fail(shown_stamp + kTooLate);
    at = previous_ + d.value;
    return true;
  }
  if (const Parsed parsed = parse_clock(word, at); parsed != Parsed::Ok) {
    if (parsed == Parsed::TooLarge) return fail(shown_stamp + kTooLate);
    return fail(shown_stamp + " is not a time: write HH:MM, HH:MM:SS or +DURATION");
  }
  return true;
}

bool ScenarioReader::quantity(const Statement& st) {
  const auto info =
      std::find_if(kInfo.begin(), kInfo.end(), [&](const QuantityInfo& i) { return st.keyword == i.keyword; });
  const std::string kw(st.keyword);
  if (st.words.size() < 3) return fail(kw + " needs a value in " + info->unit);
  double v = 0;
  const Parsed parsed = parse_number(st.arg(0), v);
  if (parsed == Parsed::Malformed) return fail("'" + shown(st.arg(0)) + "' is not a number for " + kw);
  if (parsed == Parsed::TooLarge || v < info->min || v > info->max) {
    return fail(kw + " " + shown(st.arg(0)) + " is outside " + show_number(info->min) + ".." + show_number(info->max) +
                " " + info->unit);
  }
  if (st.words.size() > 3) return fail("unexpected '" + shown(st.arg(1)) + "' after the " + kw + " value");
  auto& pts = s_.points_[static_cast<size_t>(info - kInfo.begin())];
  if (!pts.empty() && st.at < pts.back().at)
    return fail(kw + " at " + show_time(st.at) + " is earlier than its previous point at " + show_time(pts.back().at));
  pts.push_back(Scenario::Point{st.at, v});
  return took(st.at, st.at);
}

bool ScenarioReader::motion(const Statement& st) {
  if (st.words.size() < 3) return fail("motion needs a duration, e.g. 09:12:05 motion 3s");
  const DurationRead length = read_duration(st.arg(0));
  if (length.status == DurationRead::Status::TooLarge || (length.ok() && st.at + length.value > kTimeLimit))
    return fail("motion " + shown(st.arg(0)) +
                " lasts past the latest time a scenario may name (100 years of virtual time)");
  if (!length.ok() || length.value == 0)
    return fail("'" + shown(st.arg(0)) + "' is not a duration for motion: write 3s, 1m30s and the like");
  if (st.words.size() > 3) return fail("unexpected '" + shown(st.arg(1)) + "' after the motion's duration");
  s_.pulses_.push_back(Scenario::Pulse{st.at, length.value});
  return took(st.at, st.at + length.value);
}

bool ScenarioReader::stylus(const Statement& st) {
  const std::string kw(st.keyword);
  const bool tap = st.keyword == "tap";
  size_t next = 0;  // the argument after the position
  StylusEvent e{st.at, st.keyword == "press"  ? StylusEvent::Kind::Press
                       : st.keyword == "move" ? StylusEvent::Kind::Move
                                              : StylusEvent::Kind::Release};
  if (st.keyword != "release") {
    if (st.words.size() < 4) return fail(kw + " needs a screen position, e.g. " + kw + " 20 10");
    int64_t xy[2] = {0, 0};
    for (size_t i = 0; i < 2; ++i) {
      const std::string_view w = st.arg(i);
      const bool negative = !w.empty() && w[0] == '-';
      uint64_t v = 0;
      if (parse_uint(negative ? w.substr(1) : w, v) != Parsed::Ok || v > 100000)
        return fail("'" + shown(w) + "' is not a whole number of pixels for " + kw);
      xy[i] = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    }
    if (const std::string why = screen_position_error(xy[0], xy[1]); !why.empty())
      return fail(kw + " " + shown(st.arg(0)) + " " + shown(st.arg(1)) + ": " + why);
    e.x = static_cast<int>(xy[0]);
    e.y = static_cast<int>(xy[1]);
    next = 2;
  }
  Time hold = kTapHold;
  if (tap && st.arg(next) == "hold") {
    if (st.arg(next + 1).empty()) return fail("tap ... hold needs a duration, e.g. tap 20 10 hold 2s");
    const DurationRead d = read_duration(st.arg(next + 1));
    if (d.status == DurationRead::Status::TooLarge || (d.ok() && st.at + d.value > kTimeLimit))
      return fail("the hold '" + shown(st.arg(next + 1)) + "' is too large (no time may pass a hundred years)");
    if (!d.ok() || d.value == 0) return fail("tap ... hold needs a duration, e.g. tap 20 10 hold 2s");
    hold = d.value;
    next += 2;
  }
  if (!st.arg(next).empty()) return fail("unexpected '" + shown(st.arg(next)) + "' after " + kw);
  if (!tap) {
    s_.stylus_.push_back(e);
    return took(st.at, st.at);
  }
  s_.stylus_.push_back(StylusEvent{st.at, StylusEvent::Kind::Press, e.x, e.y});
  s_.stylus_.push_back(StylusEvent{st.at + hold, StylusEvent::Kind::Release, e.x, e.y});
  return took(st.at, st.at + hold);
}

bool ScenarioReader::power(const Statement& st) {
  const bool supply = st.keyword == "power";
  const std::string what(st.arg(0));
  PowerEvent e;
  e.at = st.at;
  size_t used = 1;  // arguments
  if (supply && what == "off") {
    e.kind = PowerEvent::Kind::Off;
  } else if (supply && what == "on") {
    e.kind = PowerEvent::Kind::On;
  } else if (supply && what == "cycle") {
    e.kind = PowerEvent::Kind::Cycle;
    if (st.arg(1).empty()) return fail("power cycle needs the time without power, e.g. 12:00 power cycle 2s");
    const DurationRead d = read_duration(st.arg(1));
    if (d.status == DurationRead::Status::TooLarge || (d.ok() && st.at + d.value > kTimeLimit))
      return fail("power cycle '" + shown(st.arg(1)) + "' is too large (no time may pass a hundred years)");
    if (!d.ok() || d.value == 0) return fail("power cycle needs the time without power, e.g. 12:00 power cycle 2s");
    e.off_for = d.value;
    used = 2;
  } else if (!supply && what == "out") {
    e.kind = PowerEvent::Kind::BatteryOut;
  } else if (!supply && what == "in") {
    e.kind = PowerEvent::Kind::BatteryIn;
  } else {
    return fail(supply ? "power needs off, on or cycle DURATION" : "battery needs out or in");
  }
  const std::string kw(st.keyword);
  if (!st.arg(used).empty()) return fail("unexpected '" + shown(st.arg(used)) + "' after " + kw + " " + shown(what));
  if (!s_.power_.empty()) {
    const PowerEvent& last = s_.power_.back();
    const Time last_at = last.kind == PowerEvent::Kind::Cycle ? last.at + last.off_for : last.at;
    if (st.at < last_at)
      return fail(kw + " " + what + " at " + show_time(st.at) + " is earlier than the power event before it, at " +
                  show_time(last_at));
  }
  if (supply) {
    const bool needs_on = e.kind != PowerEvent::Kind::On;
    if (power_on_ != needs_on)
      return fail("power " + what + " at " + show_time(st.at) + " but the power is already " +
                  (power_on_ ? "on" : "off"));
    if (e.kind != PowerEvent::Kind::Cycle) power_on_ = e.kind == PowerEvent::Kind::On;
  }
  s_.power_.push_back(e);
  return took(st.at, st.at + e.off_for);
}

bool ScenarioReader::check(const Statement& st) {
  ScreenCheck c;
  c.at = st.at;
  c.line = st.line;
  const bool shot = st.keyword == "shot";
  const std::string kw(st.keyword);
  if (st.words.size() < 3)
    return fail(kw + " needs " + (shot ? "a file name, e.g. shot menu.png" : "NAME.png, page NAME or pin PIN ..."));
  size_t used = 1;  // arguments
  auto png_name = [](std::string_view w) { return w.size() > 4 && w.substr(w.size() - 4) == ".png"; };
  if (shot || png_name(st.arg(0))) {
    if (!png_name(st.arg(0))) return fail("'" + shown(st.arg(0)) + "' is not a .png file name for shot");
    // Pictures are read and written inside the folder given to the
    // scenario's pictures (its own, or --out-dir): no name leaves it.
    const std::string name(st.arg(0));
    if (name[0] == '/' || ("/" + name + "/").find("/../") != std::string::npos)
      return fail(kw + " " + shown(name) + ": a picture is named inside the scenario's folder (or --out-dir), " +
                  "without '..' or a leading '/'");
    c.kind = shot ? ScreenCheck::Kind::Shot : ScreenCheck::Kind::ExpectImage;
    c.path = std::string(st.arg(0));
  } else if (st.arg(0) == "page") {
    if (!expect_page(st, c)) return false;
    used = 2;
  } else if (st.arg(0) == "pin") {
    if (!expect_pin(st, c, used)) return false;
  } else {
    return fail("expect needs NAME.png, page NAME or pin PIN ..., not '" + shown(st.arg(0)) + "'");
  }
  if (!st.arg(used).empty()) return fail("unexpected '" + shown(st.arg(used)) + "' after " + kw);
  s_.checks_.push_back(c);
  return took(st.at, st.at);
}

bool ScenarioReader::expect_page(const Statement& st, ScreenCheck& c) {
  if (st.arg(1).empty()) return fail("expect page needs a page: a name or its number");
  const PageName* page = page_named(st.arg(1));
  if (!page) {
    std::string names, numbers;
    for (const PageName& p : kPages) {
      names += p.name;
      names += ", ";
      if (p.page == 0) continue;
      if (!numbers.empty()) numbers += ", ";
      numbers += std::to_string(p.page);
    }
    return fail("'" + shown(st.arg(1)) + "' is not a page (" + names + "or " + numbers + ")");
  }
  c.kind = ScreenCheck::Kind::ExpectPage;
  c.page = page->name;
  return true;
}

bool ScenarioReader::expect_pin(const Statement& st, ScreenCheck& c, size_t& used) {
  const std::string_view p = st.arg(1);
  uint64_t pin = 16;
  if (p.size() < 3 || p[0] != 'P' || p[1] < 'A' || p[1] > 'C' || parse_uint(p.substr(2), pin) != Parsed::Ok || pin > 15)
    return fail("expect pin needs a pin PA0..PC15, e.g. expect pin PB7 duty 25..30");
  c.port = p[1];
  c.pin = static_cast<unsigned>(pin);
  const std::string_view what = st.arg(2);
  if (what == "high" || what == "low") {
    c.kind = ScreenCheck::Kind::ExpectLevel;
    c.low = c.high = what == "high" ? 1 : 0;
    used = 3;
    return true;
  }
  if (what != "duty") return fail("expect pin " + shown(p) + " needs high, low or duty LOW..HIGH");
  if (c.port != 'B' || c.pin != 7) return fail("only PB7, the backlight, has its duty measured");
  const std::string_view range = st.arg(3);
  const size_t dots = range.find("..");
  double lo = 0, hi = 0;
  if (dots == std::string_view::npos || parse_number(range.substr(0, dots), lo) != Parsed::Ok ||
      parse_number(range.substr(dots + 2), hi) != Parsed::Ok || lo < 0 || hi > 100 || lo > hi)
    return fail("'" + shown(range) + "' is not a duty range in percent, e.g. 25..30");
  c.kind = ScreenCheck::Kind::ExpectDuty;
  c.low = lo;
  c.high = hi;
  used = 4;
  return true;
}

std::optional<Scenario> Scenario::parse(std::string_view text, const std::string& name, std::string& error) {
  ScenarioReader reader;
  unsigned line_no = 0;
  while (!text.empty()) {
    ++line_no;
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    const auto words = split_words(line);
    if (words.empty()) continue;
    if (!reader.statement(words, line_no)) {
      error = shown(name, 256) + ":" + std::to_string(line_no) + ": " + reader.why();
      return std::nullopt;
    }
  }
  Scenario& s = reader.scenario();
  std::sort(s.pulses_.begin(), s.pulses_.end(), [](const Pulse& a, const Pulse& b) { return a.at < b.at; });
  std::stable_sort(s.checks_.begin(), s.checks_.end(),
                   [](const ScreenCheck& a, const ScreenCheck& b) { return a.at < b.at; });
  std::stable_sort(s.stylus_.begin(), s.stylus_.end(),
                   [](const StylusEvent& a, const StylusEvent& b) { return a.at < b.at; });
  return std::move(s);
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
