// A probe on the backlight pin PB7: it records every edge with its virtual
// time, as a logic analyser would, and keeps the timer giving the pin its true
// edges while it is attached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcu.h"
#include "timer.h"

namespace backlight_test {

using vmcu::Time;

// 72 MHz timer clocks as virtual time, exactly.
constexpr double clocks_ns(double clocks) { return clocks * 1000.0 / 72.0; }

struct Edge {
  Time at;
  bool high;
};

// One period on the pin, from a rising edge to the next.
struct Period {
  Time start;
  Time high;    // rising edge to falling edge
  Time length;  // rising edge to the next rising edge
  double duty() const { return static_cast<double>(high) / static_cast<double>(length); }
};

class PinProbe : public vmcu::PinListener {
 public:
  explicit PinProbe(vmcu::Mcu& mcu) : mcu_(mcu) {
    mcu_.tim4().watch_output(true);  // the pin is brought up to date before the probe listens
    mcu_.gpio('B').listen(1u << 7, this);
  }
  ~PinProbe() override {
    mcu_.gpio('B').unlisten(this);
    mcu_.tim4().watch_output(false);
  }
  PinProbe(const PinProbe&) = delete;
  PinProbe& operator=(const PinProbe&) = delete;

  void pins_changed(uint16_t, uint16_t levels, Time t) override { edges.push_back({t, ((levels >> 7) & 1u) != 0}); }

  // The first whole period that starts at or after `from`.
  std::optional<Period> period_from(Time from) const {
    for (size_t i = 0; i + 2 < edges.size(); ++i) {
      const Edge &r = edges[i], &f = edges[i + 1], &n = edges[i + 2];
      if (r.at < from || !r.high || f.high || !n.high) continue;
      return Period{r.at, f.at - r.at, n.at - r.at};
    }
    return std::nullopt;
  }
  size_t edges_from(Time from) const {
    size_t n = 0;
    for (const Edge& e : edges) n += e.at >= from;
    return n;
  }

  std::vector<Edge> edges;

 private:
  vmcu::Mcu& mcu_;
};

}  // namespace backlight_test
