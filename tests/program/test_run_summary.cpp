// The run's summary file over two lives of the firmware: what each figure
// counts, with the power cycle emptying the histories but not the counts.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "program/program_run.h"

namespace {

using RunSummary = program_test::ProgramRun;
using program_test::read_all;

TEST_F(RunSummary, CountsSamplesReadingsPassesAndLivesOverAPowerCycle) {
  ASSERT_EQ(run("cut.scenario", "00:05:00 power cycle 2s\n00:12:00 expect page start\n",
                "--summary " + (dir_ / "summary.txt").string()),
            0)
      << err_;
  const std::string summary = read_all(dir_ / "summary.txt");
  // Each life samples on its first pass and every 301 s after: at 0:10 in the
  // first (cut at 5:00), at 5:12 and 10:13 in the second.
  for (const char* want : {
           "virtual time: 0:12:00.000 in ",
           "samples: 3 sample passes (one every 301 s)",
           "  outdoor temperature         3        2\n",
           "  humidity                    3        2\n",
           // Ten warm-up rounds each life and one reading a sample.
           "  indoor  28127A3F0B0000E8: 23 readings, 0 with a CRC error\n",
           "  outdoor 28558C3F0B000022: 23 readings, 0 with a CRC error\n",
           ", 0 without a presence pulse (timeouts)\n",
           "within its 1000 ms budget\n",
           "power cycles: 1\n",
           "tours started: 0\n",
           "kernel heap: ",
           "  MainTask            0          256            not checked\n",
           "faults: none\n",
       })
    EXPECT_NE(summary.find(want), std::string::npos) << "missing: " << want << "\n" << summary;
}

TEST_F(RunSummary, TheChipsStackCheckGivesEachTaskItsLeastFreeStack) {
  std::ofstream(dir_ / "stack.txt") << "stackcheck: task vMainTask (256 words - 16 of context - 2 of alignment = 952 "
                                       "bytes): deepest path 564 bytes, OK\n"
                                       "stackcheck: task vTouchTask (144 words - 16 of context - 2 of alignment = 504 "
                                       "bytes): deepest path 72 bytes, OK\n";
  ASSERT_EQ(run("short.scenario", "00:00:20 expect page start\n",
                "--summary " + (dir_ / "summary.txt").string() + " --stack-report " + (dir_ / "stack.txt").string()),
            0)
      << err_;
  const std::string summary = read_all(dir_ / "summary.txt");
  for (const char* want : {"  TouchTask           1          144              432 bytes\n",
                           "  MainTask            0          256              388 bytes\n",
                           "  IDLE                0          128            not checked\n"})
    EXPECT_NE(summary.find(want), std::string::npos) << "missing: " << want << "\n" << summary;
}

// While the settings are open there is no main task, only the settings task
// keeping the clock's colon blinking: no pass is counted then. Two minutes
// of the menu lie between the main task's two stretches, from the first
// start's calibration (about 12 s) to 40 s and from 160 s to 180 s.
TEST_F(RunSummary, CountsNoPassWhileTheSettingsAreOpen) {
  ASSERT_EQ(run("menu.scenario",
                "00:00:30 tap 290 16\n00:00:40 tap 150 150\n00:01:00 expect page menu\n"
                "00:02:40 tap 40 225\n00:03:00 expect page clock\n",
                "--summary " + (dir_ / "summary.txt").string()),
            0)
      << err_;
  const std::string summary = read_all(dir_ / "summary.txt");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(summary, m, std::regex("main task: ([0-9]+) passes"))) << summary;
  EXPECT_GE(std::stoi(m[1]), 40) << summary;
  EXPECT_LE(std::stoi(m[1]), 50) << summary;
}

}  // namespace
