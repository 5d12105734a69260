// The host program's command line: durations and options, and their errors.
#include <gtest/gtest.h>

#include "cli.h"

namespace {

using vmcu::kMs;
using vmcu::kSecond;

TEST(Duration, UnitsAndSums) {
  struct Case {
    const char* text;
    vmcu::Time expect;
  } cases[] = {{"90s", 90 * kSecond}, {"15min", 900 * kSecond}, {"24h", 86400 * kSecond},
               {"1h30m", 5400 * kSecond}, {"500ms", 500 * kMs}, {"2d", 172800 * kSecond},
               {"1m1s", 61 * kSecond}, {"0s", 0}};
  for (const auto& c : cases) {
    vmcu::Time t = 1;
    std::string error;
    ASSERT_TRUE(sim::parse_duration(c.text, t, error)) << c.text << ": " << error;
    EXPECT_EQ(t, c.expect) << c.text;
  }
}

TEST(Duration, MalformedOnesAreNamed) {
  for (const char* text : {"", "90", "s", "12x", "1h-5m", "99999999999999999999s"}) {
    vmcu::Time t = 0;
    std::string error;
    EXPECT_FALSE(sim::parse_duration(text, t, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(Options, EveryOptionAndRepeatedShots) {
  sim::Options o;
  std::string error;
  ASSERT_TRUE(sim::parse_options({"--stop-at", "24h", "--scenario", "w.txt", "--start-time", "2026-12-22T08:30:00",
                                  "--state", "s.state", "--no-battery", "--panel-id", "9320", "--progress",
                                  "--shot", "65s:a.png", "--shot", "1h:b.png", "--lit-shot", "2h:c.png"},
                                 o, error))
      << error;
  EXPECT_EQ(o.stop_at, 86400 * kSecond);
  EXPECT_EQ(o.scenario, "w.txt");
  EXPECT_EQ(o.start_time, "2026-12-22T08:30:00");
  EXPECT_EQ(o.state, "s.state");
  EXPECT_TRUE(o.no_battery);
  EXPECT_EQ(o.panel_id, 0x9320);
  ASSERT_EQ(o.shots.size(), 3u);
  EXPECT_EQ(o.shots[1].at, 3600 * kSecond);
  EXPECT_EQ(o.shots[1].path, "b.png");
  EXPECT_FALSE(o.shots[1].lit);
  EXPECT_EQ(o.shots[2].path, "c.png");
  EXPECT_TRUE(o.shots[2].lit) << "as a person sees the screen";
}

TEST(Options, BadOnesGiveAOneLineErrorNamingThem) {
  struct Case {
    std::vector<std::string> args;
    const char* names;
  } cases[] = {{{"--frobnicate"}, "--frobnicate"},
               {{"--stop-at", "ten"}, "ten"},
               {{"--stop-at"}, "--stop-at"},
               {{"--shot", "a.png"}, "a.png"},
               {{"--shot", "5q:a.png"}, "5q"},
               {{"--lit-shot", "a.png"}, "--lit-shot"},
               {{"--panel-id", "xyz"}, "xyz"}};
  for (const auto& c : cases) {
    sim::Options o;
    std::string error;
    EXPECT_FALSE(sim::parse_options(c.args, o, error)) << c.names;
    EXPECT_NE(error.find(c.names), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

}  // namespace
