// The host program's command line: durations and options, and their errors.
#include <gtest/gtest.h>

#include "cli.h"
#include "safe_files.h"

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

namespace {

TEST(Duration, ANumberThatIsOnlyTooLargeIsSaidToBeSo) {
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {{"36525d", true},                 // a hundred years: the longest run
               {"36525d1s", false},              // one second more
               {"99999999999999999999s", false}, // past what 64 bits hold
               {"18446744073709551615ms", false}, {"3000000000h", false}};
  for (const auto& c : cases) {
    vmcu::Time t = 0;
    std::string error;
    EXPECT_EQ(sim::parse_duration(c.text, t, error), c.accepted) << c.text;
    if (!c.accepted) {
      EXPECT_NE(error.find("is too large (the limit is 100 years"), std::string::npos) << error;
    }
  }
}

TEST(Options, EmptyValuesAndShotsAfterTheEndAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // empty: accepted
  } cases[] = {
      {{"--start-time", ""}, "option --start-time has an empty value"},
      {{"--state", ""}, "option --state has an empty value"},
      {{"--scenario", ""}, "option --scenario has an empty value"},
      {{"--stop-at", "10s", "--shot", "11s:a.png"}, "--shot: 11s:a.png comes after the end of the run at 10s"},
      {{"--shot", "1m0s1ms:a.png"}, "comes after the end of the run at 1m"},  // the default 60 s
      {{"--stop-at", "10s", "--shot", "10s:a.png"}, ""},                      // the last moment of the run
      {{"--window", "--shot", "2h:a.png"}, ""},                               // the window runs until closed
      {{"--window", "--stop-at", "1h", "--shot", "2h:a.png"}, "comes after the end of the run at 1h"},
  };
  for (const auto& c : cases) {
    sim::Options o;
    std::string error;
    EXPECT_EQ(sim::parse_options(c.args, o, error), *c.error == 0) << c.args[0] << ": " << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(Shown, EscapesWhatATerminalWouldActOnAndCutsLongText) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain 12:00", "plain 12:00"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b[2J\r\n\t", "\\x1B[2J\\x0D\\x0A\\x09"},
      {"\xD0\xA3\xD0\xBB", "\xD0\xA3\xD0\xBB"},  // valid UTF-8 ("Ул") is shown as it is
      {"\xC2\x9B" "1m", "\\xC2\\x9B1m"},        // a C1 control, encoded
      {"\xFF\xD0", "\\xFF\\xD0"},               // not UTF-8 at all
      {"\xE0\x80\x80", "\\xE0\\x80\\x80"},      // overlong
      {std::string(100, 'x'), std::string(64, 'x') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(sim::shown(c.text), c.shown) << c.shown;
}

}  // namespace
