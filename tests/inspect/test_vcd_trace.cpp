// The pin trace: a dump GTKWave reads, showing what the firmware did on the
// board's nets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "board.h"
#include "calibration/stored_record.h"
#include "host_startup.h"
#include "vcd_trace.h"

namespace {

using vmcu::kMs;
using vmcu::kSecond;
using vmcu::kUs;

// Traces a calibrated board's nets into a file while the firmware runs, then parses the file back
// and checks its contents. The parser works in two stages: the header maps net names to
// identifiers, and the body files each level change under its identifier, so a net's history takes
// two lookups. The trace must start before the board runs and finish before the file is read.
struct Dump {
  std::map<std::string, char> id_of;                              // net name -> identifier
  std::map<char, std::vector<std::pair<uint64_t, int>>> changes;  // identifier -> (time, level)
  uint64_t first_stamp = 0;
};

Dump read_dump(const std::string& path) {
  Dump d;
  std::ifstream in(path);
  std::string line;
  uint64_t t = 0;
  bool defs = true, first = true;
  while (std::getline(in, line)) {
    if (defs) {
      std::istringstream w(line);
      std::string tok, type, size, id, name;
      w >> tok;
      if (tok == "$var" && (w >> type >> size >> id >> name)) d.id_of[name] = id[0];
      if (tok == "$enddefinitions") defs = false;
      continue;
    }
    if (line.empty() || line[0] == '$') continue;
    if (line[0] == '#') {
      t = std::stoull(line.substr(1));
      if (first) d.first_stamp = t, first = false;
      continue;
    }
    // A value line is a level digit and then a one-character identifier; it carries no time of its
    // own and takes that of the last # line.
    d.changes[line[1]].push_back({t, line[0] - '0'});
  }
  return d;
}

TEST(VcdTrace, ShowsTheOneWireResetPulseInItsWindow) {
  const auto path = std::filesystem::temp_directory_path() / "orvalis_trace_test.vcd";
  sim::Board board;
  calib_test::store_calibration(board);
  vmcu::power_on_firmware(board.mcu());
  // The first sample pass talks to the thermometers a few seconds after power-on.
  sim::VcdTrace trace(board.mcu(), path.string(), 1 * kSecond, 12 * kSecond);
  std::string error;
  ASSERT_TRUE(trace.start(error)) << error;
  // Runs a second past the window's end, so the check on the stamps below can catch changes
  // recorded too late.
  board.run_until(13 * kSecond);
  ASSERT_TRUE(trace.finish(error)) << error;
  ASSERT_FALSE(std::filesystem::exists(path.string() + ".part"));

  const Dump d = read_dump(path.string());
  for (const auto& net : sim::VcdTrace::board_nets()) EXPECT_TRUE(d.id_of.count(net.name)) << net.name;
  EXPECT_EQ(d.first_stamp, 1 * kSecond) << "the dump starts with the levels at the window's start";
  const auto& wire = d.changes.at(d.id_of.at("onewire_PB1"));
  // A reset: the master holds the line low for at least 480 us.
  bool reset = false;
  // A low pulse lasts from a 0 to the 1 after it: 500 us counts as a reset, while 60 us or a full
  // 1 ms does not.
  for (size_t i = 1; i < wire.size(); ++i)
    if (wire[i - 1].second == 0 && wire[i].second == 1 && wire[i].first - wire[i - 1].first >= 480 * kUs &&
        wire[i].first - wire[i - 1].first < 1 * kMs)
      reset = true;
  EXPECT_TRUE(reset);
  for (const auto& [id, list] : d.changes)
    for (const auto& [at, level] : list) EXPECT_LE(at, 12 * kSecond);
  std::filesystem::remove(path);
}

}  // namespace
