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

// A net nothing drives or pulls is floating, not low: before the firmware
// sets its pins up no chip is selected and the pen is not down. A net only
// pulled (the one-wire line's resistor) shows its pulled level, and MISO,
// which only a selected chip drives, floats while neither is selected.
TEST(VcdTrace, NetsNothingDrivesFloatUntilDriven) {
  const auto path = std::filesystem::temp_directory_path() / "orvalis_trace_floating.vcd";
  sim::Board board;
  calib_test::store_calibration(board);
  vmcu::power_on_firmware(board.mcu());
  sim::VcdTrace trace(board.mcu(), path.string(), 0, 3 * kSecond);
  std::string error;
  ASSERT_TRUE(trace.start(error)) << error;
  board.run_until(3 * kSecond);
  ASSERT_TRUE(trace.finish(error)) << error;
  const Dump d = read_dump(path.string());
  auto first = [&](const char* net) { return d.changes.at(d.id_of.at(net)).front(); };
  EXPECT_EQ(first("onewire_PB1"), (std::pair<uint64_t, int>{0, 1})) << "pulled up by its resistor";
  for (const char* net : {"touch_cs_PA4", "flash_cs_PB6", "pen_PC13", "tft_cs_PC8", "tft_wr_PC10", "spi_miso_PA6"}) {
    SCOPED_TRACE(net);
    EXPECT_EQ(first(net), (std::pair<uint64_t, int>{0, vcd_test::kFloating}));
    // Then driven, by the MCU's pin set-up or a device.
    bool driven = false;
    for (const auto& [at, v] : d.changes.at(d.id_of.at(net))) driven = driven || v != vcd_test::kFloating;
    EXPECT_TRUE(driven);
  }
  // Every change of MISO while both chips are deselected leaves it floating.
  const char miso = d.id_of.at("spi_miso_PA6"), touch = d.id_of.at("touch_cs_PA4"), flash = d.id_of.at("flash_cs_PB6");
  int checked = 0;
  for (const auto& [at, v] : d.changes.at(miso)) {
    if (d.level_at(touch, at) == 1 && d.level_at(flash, at) == 1) {
      EXPECT_EQ(v, vcd_test::kFloating) << "MISO driven at " << at << " ns with no chip selected";
      ++checked;
    }
  }
  EXPECT_GT(checked, 0) << "the run selects and releases a chip";
  std::filesystem::remove(path);
}

}  // namespace
