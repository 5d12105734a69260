#include "duration.h"

#include <charconv>
#include <cstdint>

#include "safe_files.h"

namespace sim {

namespace {

struct Unit {
  std::string_view name;
  Time scale;
};
// Longest names first, so that "ms" and "min" are not read as "m".
constexpr Unit kUnits[] = {{"min", 60 * vmcu::kSecond},  {"ms", vmcu::kMs},           {"us", vmcu::kUs},
                           {"d", 86400 * vmcu::kSecond}, {"h", 3600 * vmcu::kSecond}, {"m", 60 * vmcu::kSecond},
                           {"s", vmcu::kSecond}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

DurationRead read_duration(std::string_view text) {
  DurationRead r;
  if (text.empty()) {
    r.problem = "empty duration";
    return r;
  }
  bool too_large = false;
  Time total = 0;
  size_t i = 0;
  while (i < text.size()) {
    const size_t digits = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == digits) {
      r.problem = "expected a number at '" + shown(text.substr(digits)) + "'";
      return r;
    }
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data() + digits, text.data() + i, n);
    const bool huge = ec == std::errc::result_out_of_range;
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (text.substr(i, u.name.size()) == u.name) {
        unit = &u;
        break;
      }
    }
    if (!unit) {
      r.problem = "expected a unit (us, ms, s, min, h, d) after " + std::string(text.substr(digits, i - digits));
      return r;
    }
    i += unit->name.size();
    if (huge || n > kTimeLimit / unit->scale || total + n * unit->scale > kTimeLimit) too_large = true;
    if (!too_large) total += n * unit->scale;
  }
  r.status = too_large ? DurationRead::Status::TooLarge : DurationRead::Status::Ok;
  r.value = too_large ? 0 : total;
  return r;
}

bool parse_duration(std::string_view text, Time& out, std::string& error) {
  const DurationRead r = read_duration(text);
  std::string quoted(1, '\'');
  quoted += shown(text);
  quoted += '\'';
  switch (r.status) {
    case DurationRead::Status::Ok: out = r.value; return true;
    case DurationRead::Status::TooLarge:
      error = "duration " + quoted + " is too large (the limit is 100 years of virtual time)";
      return false;
    case DurationRead::Status::Malformed: break;
  }
  error = text.empty() ? r.problem : "malformed duration " + quoted + ": " + r.problem;
  return false;
}

std::string show_duration(Time t) {
  if (t == 0) return "0s";
  struct Part {
    Time scale;
    const char* unit;
  };
  static constexpr Part kParts[] = {
      {86400 * vmcu::kSecond, "d"}, {3600 * vmcu::kSecond, "h"}, {60 * vmcu::kSecond, "m"},
      {vmcu::kSecond, "s"},         {vmcu::kMs, "ms"},           {vmcu::kUs, "us"}};
  std::string out;
  for (const Part& p : kParts) {
    if (t >= p.scale) {
      out += std::to_string(t / p.scale) + p.unit;
      t %= p.scale;
    }
  }
  return out;
}

}  // namespace sim
