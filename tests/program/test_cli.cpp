// The host program's command line: durations and options, and their errors.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "cli.h"
#include "safe_files.h"
#include "scenario.h"

namespace {

using vmcu::kMs;
using vmcu::kSecond;

// Both "m" and "min" stand for minutes, and terms add up: "1h30m" is 3600 + 1800 = 5400 s.
TEST(Duration, UnitsAndSums) {
  struct Case {
    const char* text;
    vmcu::Time expect;
  } cases[] = {{"90s", 90 * kSecond}, {"15min", 900 * kSecond}, {"24h", 86400 * kSecond}, {"1h30m", 5400 * kSecond},
               {"500ms", 500 * kMs},  {"2d", 172800 * kSecond}, {"1m1s", 61 * kSecond},   {"0s", 0}};
  for (const auto& c : cases) {
    // Starts at 1 so that the "0s" row proves the parser wrote its result; starting from 0 it
    // would pass even if t were left untouched.
    vmcu::Time t = 1;
    std::string error;
    ASSERT_TRUE(sim::parse_duration(c.text, t, error)) << c.text << ": " << error;
    EXPECT_EQ(t, c.expect) << c.text;
  }
}

TEST(Duration, MalformedOnesAreNamed) {
  // In order: no text, a number without a unit, a unit without a number, an unknown unit, a sign
  // inside a sum, and a number past 64 bits.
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
  // The 24 h run is what admits these shots: at 65 s, 1 h and 2 h they would all come after the
  // default end of 60 s.
  ASSERT_TRUE(sim::parse_options({"--stop-at", "24h", "--scenario", "w.txt", "--start-time", "2026-12-22T08:30:00",
                                  "--state", "s.state", "--no-battery", "--panel-id", "9320", "--progress", "--shot",
                                  "65s:a.png", "--shot", "1h:b.png", "--lit-shot", "2h:c.png"},
                                 o, error))
      << error;
  EXPECT_EQ(o.stop_at, 86400 * kSecond);
  EXPECT_EQ(o.scenario, "w.txt");
  EXPECT_EQ(o.start_time, "2026-12-22T08:30:00");
  EXPECT_EQ(o.state, "s.state");
  EXPECT_TRUE(o.no_battery);
  // The id is read as hexadecimal digits without a prefix, so "9320" gives 0x9320 and not decimal
  // 9320.
  EXPECT_EQ(o.panel_id, 0x9320);
  // Plain and lit shots share one list in command-line order, told apart by their lit flag. The
  // assertion stops the test before the indexing below could run past a shorter list.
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
    // Text the error must contain: the option itself when its value is missing, otherwise usually
    // the offending value. For "5q:a.png" the duration part alone is enough.
    const char* names;
  } cases[] = {{{"--frobnicate"}, "--frobnicate"}, {{"--stop-at", "ten"}, "ten"},
               {{"--stop-at"}, "--stop-at"},       {{"--shot", "a.png"}, "a.png"},
               {{"--shot", "5q:a.png"}, "5q"},     {{"--lit-shot", "a.png"}, "--lit-shot"},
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

// The limit of 36525 days is 100 * 365 + 25, or 3155760000 s, and is itself accepted. It applies
// to the sum: in "36525d1s" each term alone is within it. In the "ms" row the number still fits 64
// bits, so the limit has to hold after scaling by the unit as well.
TEST(Duration, ANumberThatIsOnlyTooLargeIsSaidToBeSo) {
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {{"36525d", true},                  // a hundred years: the longest run
               {"36525d1s", false},               // one second more
               {"99999999999999999999s", false},  // past what 64 bits hold
               {"18446744073709551615ms", false},
               {"3000000000h", false}};
  for (const auto& c : cases) {
    vmcu::Time t = 0;
    std::string error;
    EXPECT_EQ(sim::parse_duration(c.text, t, error), c.accepted) << c.text;
    if (!c.accepted) {
      // Only the start of the parenthesis is matched, which leaves the rest of the message free to
      // change.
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
    // A row's error text doubles as its verdict: the parse must succeed exactly when that text is
    // empty.
    EXPECT_EQ(sim::parse_options(c.args, o, error), *c.error == 0) << c.args[0] << ": " << error;
    // An empty text is found in every string, so for accepted rows this check passes whatever the
    // error holds; only refused rows are tested by it.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// The window's scale is one of four sizes; its options need the window.
TEST(Options, TheWindowsScaleAndShotFolder) {
  struct Case {
    std::vector<std::string> args;
    const char* error;  // empty: accepted
    // Compared for accepted rows only; the 0 in refused rows is a filler. In the first row 0 means
    // that no scale was given.
    int scale;
  } cases[] = {
      {{"--window"}, "", 0},  // chosen from the display
      {{"--window", "--scale", "1"}, "", 1},
      {{"--window", "--scale", "4", "--shot-dir", "shots"}, "", 4},
      {{"--window", "--scale", "0"}, "--scale: '0' is not a scale from 1 to 4", 0},
      {{"--window", "--scale", "5"}, "--scale: '5' is not a scale from 1 to 4", 0},
      {{"--window", "--scale", "22"}, "--scale: '22' is not a scale from 1 to 4", 0},
      {{"--window", "--scale", "3x"}, "--scale: '3x' is not a scale from 1 to 4", 0},
      {{"--window", "--scale", ""}, "option --scale has an empty value", 0},
      {{"--scale", "2"}, "--scale needs --window", 0},
      {{"--shot-dir", "shots"}, "--shot-dir needs --window", 0},
  };
  // The rows "22" and "3x" show that the whole value counts: their first characters alone, 2 and
  // 3, would be valid scales.
  for (const auto& c : cases) {
    sim::Options o;
    std::string error;
    EXPECT_EQ(sim::parse_options(c.args, o, error), *c.error == 0) << c.args.back() << ": " << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    if (*c.error == 0) {
      EXPECT_EQ(o.scale, c.scale);
    }
  }
}

// Escaping works byte by byte, as \x and two uppercase hex digits, while valid printable UTF-8
// passes through. Text of 100 characters keeps its first 64 and gains "...".
TEST(Shown, EscapesWhatATerminalWouldActOnAndCutsLongText) {
  struct Case {
    // A std::string rather than a char pointer, because one row holds a NUL byte: built with an
    // explicit length of 3, it keeps the "b" that follows the NUL.
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain 12:00", "plain 12:00"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x1b[2J\r\n\t", "\\x1B[2J\\x0D\\x0A\\x09"},
      {"\xD0\xA3\xD0\xBB", "\xD0\xA3\xD0\xBB"},  // valid UTF-8 ("Ул") is shown as it is
      {"\xC2\x9B"
       "1m",
       "\\xC2\\x9B1m"},                     // a C1 control, encoded
      {"\xFF\xD0", "\\xFF\\xD0"},           // not UTF-8 at all
      {"\xE0\x80\x80", "\\xE0\\x80\\x80"},  // overlong
      {std::string(100, 'x'), std::string(64, 'x') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(sim::shown(c.text), c.shown) << c.shown;
}

}  // namespace

namespace {

// The command line and a scenario read one grammar: a text is a duration in
// both (a scenario's "+TEXT" stamp, its motion's length, a tap's hold) or in
// neither, and means the same time in both.
TEST(Duration, TheCommandLineAndScenariosReadTheSame) {
  struct Case {
    const char* text;
    // Zero can serve as the mark for refusal only because no row here is a valid zero duration;
    // "0s" would need another marker.
    vmcu::Time expect;  // 0: refused
  } cases[] = {{"15min", 900 * kSecond},
               {"500us", 500 * vmcu::kUs},
               {"1h30m", 5400 * kSecond},
               {"2d3h", 51 * 3600 * kSecond},
               {"1min30s250ms", 90250 * kMs},
               {"45m", 2700 * kSecond},
               {"90", 0},
               {"1.5h", 0},
               {"5S", 0},
               {"3sec", 0},
               {"-1s", 0},
               {"1hm", 0}};
  for (const auto& c : cases) {
    // Adds the duration under test to every failure message in this pass, including those from the
    // scenario checks that don't name it.
    SCOPED_TRACE(c.text);
    vmcu::Time cli = 0;
    std::string error;
    EXPECT_EQ(sim::parse_duration(c.text, cli, error), c.expect != 0) << error;
    if (c.expect) {
      EXPECT_EQ(cli, c.expect);
    }
    const std::string d = c.text;
    // The same text goes into three places: a relative stamp, a motion length and a tap's hold.
    // The relative stamp comes first, on the second scenario line, so a refused text is reported
    // there.
    const std::string text =
        "01:00 outdoor 1\n+" + d + " outdoor 2\n01:00 motion " + d + "\n01:00 tap 5 5 hold " + d + "\n";
    const auto s = sim::Scenario::parse(text, "t.scn", error);
    ASSERT_EQ(s.has_value(), c.expect != 0) << error;
    if (!s) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test;
      // what follows in the message is left open.
      EXPECT_EQ(error.rfind("t.scn:2: '+" + d + "' is not a time", 0), 0u) << error;
      continue;
    }
    const vmcu::Time hour = 3600 * kSecond;
    // The "+" stamp counts from the stamp before it, 01:00. For "15min" the second outdoor point
    // falls at 3600 + 900 = 4500 s.
    EXPECT_EQ(s->points(sim::Quantity::Outdoor).back().at, hour + c.expect);
    EXPECT_EQ(s->motion_pulses().front().length, c.expect);
    // The last stylus event comes when the hold ends, so its time is the tap's 01:00 plus the
    // duration.
    EXPECT_EQ(s->stylus().back().at, hour + c.expect);
  }
}

// The rows of the README's option table name the options the program reads,
// every one of them and no other.
TEST(Options, TheReadmeTableNamesTheProgramsOptions) {
  std::ifstream readme(ORVALIS_SOURCE_DIR "/README.md");
  ASSERT_TRUE(readme) << "README.md";
  std::set<std::string> documented;
  bool in_table = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("| Option | Meaning |", 0) == 0) {
      in_table = true;
      continue;
    }
    // Text ahead of the table header is skipped, so tables elsewhere in the README before it add
    // no options.
    if (!in_table) continue;
    // The first line that doesn't begin with a bar ends the table. The dashed row under the header
    // does begin with one, but has no backquoted name to collect.
    if (line.empty() || line[0] != '|') break;
    // The first cell: "`--vcd-from TIME`, `--vcd-to TIME`".
    const std::string cell = line.substr(1, line.find('|', 1) - 1);
    // The backquote must stand directly before the dashes, and the captured group leaves it out.
    // Matching stops at the space, so "`--vcd-from TIME`" yields "--vcd-from"; a name with digits
    // or capitals would be cut short.
    const std::regex name("`(--[a-z-]+)");
    for (auto m = std::sregex_iterator(cell.begin(), cell.end(), name); m != std::sregex_iterator(); ++m)
      documented.insert((*m)[1]);
  }
  std::set<std::string> read;
  for (const sim::OptionRule& rule : sim::option_table()) read.insert(std::string(rule.name));
  // Comparing sets ignores order and repeats but fails on a name missing from either side. If the
  // header row was never found, the documented set is empty and can't match a filled option table.
  EXPECT_EQ(documented, read);
}

}  // namespace
