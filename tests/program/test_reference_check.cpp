// A scenario as a test: its shots, and its expectations failing the run with
// the place of the difference, a difference image and the file and line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "png_image.h"
#include "program/program_run.h"

namespace {

namespace fs = std::filesystem;
using program_test::read_all;

using ReferenceCheck = program_test::ProgramRun;

TEST_F(ReferenceCheck, AChangedPixelFailsTheRunWithItsPlaceAndADifferenceImage) {
  ASSERT_EQ(run("take.scenario", "00:00:20 shot seen.png\n"), 0) << err_;
  sim::RgbImage seen, changed;
  std::string error;
  ASSERT_TRUE(sim::read_png((dir_ / "seen.png").string(), seen, error)) << error;
  changed = seen;
  changed.at(100, 150)[1] ^= 0x80;
  changed.at(7, 200)[0] ^= 0x80;
  ASSERT_TRUE(sim::write_png((dir_ / "changed.png").string(), changed, error)) << error;

  // The same instant again: the unchanged picture matches, the changed one does not.
  fs::create_directory(dir_ / "diffs");
  EXPECT_EQ(run("check.scenario",
                "00:00:20 expect seen.png\n"
                "00:00:20 expect changed.png\n",
                "--out-dir " + (dir_ / "diffs").string()),
            1);
  EXPECT_NE(err_.find("check.scenario:2: the screen differs from " + (dir_ / "changed.png").string() +
                      " in 2 pixels, the first at (100, 150); the difference is marked in " +
                      (dir_ / "diffs" / "changed.diff.png").string() + ", the screen is in " +
                      (dir_ / "diffs" / "changed.actual.png").string()),
            std::string::npos)
      << err_;
  EXPECT_EQ(err_.find("check.scenario:1"), std::string::npos) << err_;
  EXPECT_FALSE(fs::exists(dir_ / "diffs" / "seen.diff.png"));
  EXPECT_FALSE(fs::exists(dir_ / "diffs" / "seen.actual.png"));
  sim::RgbImage diff;
  ASSERT_TRUE(sim::read_png((dir_ / "diffs" / "changed.diff.png").string(), diff, error)) << error;
  for (auto [x, y] : {std::pair{100u, 150u}, {7u, 200u}}) {
    const uint8_t* p = diff.at(x, y);
    EXPECT_TRUE(p[0] == 255 && p[1] == 0 && p[2] == 255) << "the differing pixel is marked at " << x << "," << y;
  }
  // What the station showed, as a screenshot of that instant would have it.
  sim::RgbImage actual;
  ASSERT_TRUE(sim::read_png((dir_ / "diffs" / "changed.actual.png").string(), actual, error)) << error;
  EXPECT_EQ(sim::compare_images(actual, seen).pixels, 0u);
  EXPECT_NE(out_.find("checks: 1 of 2 held"), std::string::npos) << out_;
}

// A check the run does not reach is never passed over in silence: a scenario
// that checks runs to its end by default, a --stop-at before its checks is
// refused before the run, and the log counts what ran and held.
TEST_F(ReferenceCheck, EveryCheckRunsOrTheRunFailsNamingIt) {
  // The default 60 s would end before line 2.
  const std::string text =
      "00:00:20 expect page start\n"
      "00:02:00 expect pin PC13 high\n"
      "00:02:00 shot late.png\n";
  const std::string file = (dir_ / "late.scenario").string();
  struct Case {
    const char* stop;
    int exit;
    const char* out;  // in the log, "" for nothing ran
    std::string err;  // in the messages, "" for none
  } cases[] = {
      {"", 0, "checks: 2 of 2 held", ""},
      {"--stop-at end", 0, "checks: 2 of 2 held", ""},
      {"--stop-at 2min", 0, "checks: 2 of 2 held", ""},
      {"--stop-at 90s", 2, "",
       "Orvalis: --stop-at: the run ends at 00:01:30, and 2 checks of " + file +
           " would not be reached: line 2 (expect pin PC13 high at 00:02:00), line 3 (shot late.png at 00:02:00)\n"},
      {"--stop-at 10s", 2, "", "3 checks of " + file + " would not be reached: line 1 (expect page start at 00:00:20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop);
    fs::remove(dir_ / "late.png");
    EXPECT_EQ(run("late.scenario", text, "", c.stop), c.exit) << err_;
    if (*c.out) {
      EXPECT_NE(out_.find(c.out), std::string::npos) << out_;
      EXPECT_TRUE(fs::exists(dir_ / "late.png"));
    } else {
      EXPECT_EQ(out_, "") << "refused before the run";
    }
    if (!c.err.empty())
      EXPECT_NE(err_.find(c.err), std::string::npos) << err_;
    else
      EXPECT_EQ(err_, "");
  }
}

TEST_F(ReferenceCheck, PageAndPinExpectationsNameWhatTheyFound) {
  EXPECT_EQ(run("pins.scenario",
                "00:00:30 expect page start\n"
                "00:00:30 expect page clock\n"
                "00:00:30 expect pin PB7 duty 90..100\n"
                "00:00:30 expect pin PB7 duty 1.5..2.5\n"
                "00:00:30 expect pin PC13 low\n"),
            1);
  for (const char* want : {"pins.scenario:2: expect page clock: the station shows page start",
                           "pins.scenario:3: expect pin PB7 duty 90.0 %..100.0 %: the duty is 2.0 %",
                           "pins.scenario:5: expect pin PC13 low: it is high"})
    EXPECT_NE(err_.find(want), std::string::npos) << want << "\n" << err_;
  for (const char* passed : {"pins.scenario:1", "pins.scenario:4"})
    EXPECT_EQ(err_.find(passed), std::string::npos) << err_;
}

TEST_F(ReferenceCheck, AMissingReferenceIsRefusedBeforeTheRun) {
  EXPECT_EQ(run("missing.scenario", "# nothing yet\n24:00 expect nowhere.png\n"), 2);
  EXPECT_EQ(err_.rfind("Orvalis: " + (dir_ / "missing.scenario").string() + ":2: expect: ", 0), 0u) << err_;
  EXPECT_EQ(read_all(dir_ / "out"), "") << "refused before a day was run";
}

TEST_F(ReferenceCheck, UpdatingWritesTheReferencesAThirdRunMatches) {
  const std::string text = "00:00:20 expect first.png\n00:01:00 expect later.png\n";
  ASSERT_EQ(run("refs.scenario", text, "--update-references"), 0) << err_;
  ASSERT_TRUE(fs::exists(dir_ / "first.png"));
  ASSERT_TRUE(fs::exists(dir_ / "later.png"));
  EXPECT_EQ(run("refs.scenario", text), 0) << err_;
}

}  // namespace
