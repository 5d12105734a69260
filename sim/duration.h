// Durations, as the command line and scenario files write them: one or more
// number-unit pairs, "90s", "15min", "1h30m", "500ms", "250us", "2d". The units
// are d, h, min (or m), s, ms and us.
#pragma once

#include <string>
#include <string_view>

#include "event_queue.h"

namespace sim {

using vmcu::Time;

// The latest time a scenario, a duration or a run may name: a hundred years of
// virtual time, far beyond any run yet well inside what a Time can count, so
// that no sum of two times wraps.
inline constexpr Time kTimeLimit = 36525ull * 86400 * vmcu::kSecond;
static_assert(kTimeLimit < UINT64_MAX / 4);

struct DurationRead {
  // A well-formed duration past kTimeLimit is told apart from a malformed one,
  // so that a message can say which.
  enum class Status { Ok, Malformed, TooLarge };
  Status status = Status::Malformed;
  Time value = 0;       // Ok only
  std::string problem;  // Malformed: what is wrong, where ("expected a unit ... after 12")
  bool ok() const { return status == Status::Ok; }
};
DurationRead read_duration(std::string_view text);

// The same with a message for the command line: "malformed duration '10q': ..."
// or "duration '36600d' is too large (the limit is 100 years of virtual time)".
bool parse_duration(std::string_view text, Time& out, std::string& error);

// "1h30m5s", "500ms", "0s": a duration for messages, in the units read.
std::string show_duration(Time t);

}  // namespace sim
