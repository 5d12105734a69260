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
                      (dir_ / "diffs" / "changed.diff.png").string()),
            std::string::npos)
      << err_;
  EXPECT_EQ(err_.find("check.scenario:1"), std::string::npos) << err_;
  EXPECT_FALSE(fs::exists(dir_ / "diffs" / "seen.diff.png"));
  sim::RgbImage diff;
  ASSERT_TRUE(sim::read_png((dir_ / "diffs" / "changed.diff.png").string(), diff, error)) << error;
  for (auto [x, y] : {std::pair{100u, 150u}, {7u, 200u}}) {
    const uint8_t* p = diff.at(x, y);
    EXPECT_TRUE(p[0] == 255 && p[1] == 0 && p[2] == 255) << "the differing pixel is marked at " << x << "," << y;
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
  for (const char* passed : {"pins.scenario:1", "pins.scenario:4"}) EXPECT_EQ(err_.find(passed), std::string::npos) << err_;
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
