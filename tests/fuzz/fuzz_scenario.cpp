// libFuzzer: the scenario parser on any bytes. It must accept or refuse
// without a crash, a sanitizer report or a hang; a refusal says why, and a
// scenario it accepts holds together: every time within the limit, each
// quantity's points in time order and within what its sensor reports, the
// stylus on the screen, the events and the checks in time order, and no shot
// written outside the folder it is given.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scenario.h"

namespace {

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz_scenario: %s\n", what);
  std::abort();
}

template <typename List>
bool in_time_order(const List& list) {
  for (size_t i = 1; i < list.size(); ++i)
    if (list[i].at < list[i - 1].at) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto s = sim::Scenario::parse(text, "fuzz.scenario", error);
  if (!s) {
    require(!error.empty(), "a refusal without a message");
    require(error.find('\n') == std::string::npos, "a message of more than one line");
    return 0;
  }
  require(s->end() <= sim::kTimeLimit, "an end past the time limit");
  for (size_t q = 0; q < sim::kQuantities; ++q) {
    const auto quantity = static_cast<sim::Quantity>(q);
    const auto& info = sim::quantity_info(quantity);
    const auto& points = s->points(quantity);
    require(in_time_order(points), "points out of time order");
    for (const auto& p : points) {
      require(p.at <= s->end(), "a point after the end");
      require(std::isfinite(p.value) && p.value >= info.min && p.value <= info.max, "a value outside its range");
    }
    for (const sim::Time t : {sim::Time{0}, s->end() / 2, s->end()}) {
      const double v = s->value(quantity, t);
      require(std::isfinite(v) && v >= info.min && v <= info.max, "an interpolated value outside its range");
    }
  }
  require(in_time_order(s->stylus()), "stylus events out of time order");
  for (const auto& e : s->stylus())
    require(e.at <= s->end() && sim::screen_position_error(e.x, e.y).empty(), "a stylus event off the screen or late");
  for (const auto& p : s->motion_pulses())
    require(p.length > 0 && p.at + p.length <= s->end(), "a motion pulse past the end");
  require(in_time_order(s->checks()), "checks out of time order");
  for (const auto& c : s->checks()) {
    if (c.kind != sim::ScreenCheck::Kind::Shot && c.kind != sim::ScreenCheck::Kind::ExpectImage) continue;
    require(!c.path.empty() && c.path[0] != '/', "an absolute picture name");
    require(("/" + c.path + "/").find("/../") == std::string::npos, "a picture name that leaves its folder");
  }
  return 0;
}
