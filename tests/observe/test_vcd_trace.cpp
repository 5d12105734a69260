// The pin trace: a dump GTKWave reads, showing what the firmware did on the
// board's nets.
#include <gtest/gtest.h>

#include <filesystem>

#include "board.h"
#include "calibration/stored_record.h"
#include "host_startup.h"
#include "vcd_dump.h"
#include "vcd_trace.h"

namespace {

using vmcu::kSecond;

using vcd_test::Dump;
using vcd_test::read_dump;

TEST(VcdTrace, ShowsTheOneWireResetPulseInItsWindow) {
  const auto path = std::filesystem::temp_directory_path() / "orvalis_trace_test.vcd";
  sim::Board board;
  calib_test::store_calibration(board);
  vmcu::power_on_firmware(board.mcu());
  // The first sample pass talks to the thermometers a few seconds after power-on.
  sim::VcdTrace trace(board.mcu(), path.string(), 1 * kSecond, 12 * kSecond);
  std::string error;
  ASSERT_TRUE(trace.start(error)) << error;
  board.run_until(13 * kSecond);
  ASSERT_TRUE(trace.finish(error)) << error;
  ASSERT_FALSE(std::filesystem::exists(path.string() + ".part"));

  const Dump d = read_dump(path.string());
  for (const auto& net : sim::VcdTrace::board_nets()) EXPECT_TRUE(d.id_of.count(net.name)) << net.name;
  EXPECT_EQ(d.first_stamp, 1 * kSecond) << "the dump starts with the levels at the window's start";
  EXPECT_TRUE(d.has_onewire_reset());
  for (const auto& [id, list] : d.changes)
    for (const auto& [at, level] : list) EXPECT_LE(at, 12 * kSecond);
  std::filesystem::remove(path);
}

}  // namespace
