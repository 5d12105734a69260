// The one-wire analyser of `make run`'s summary against the thermometer
// driver: what it decodes from the line must be what the driver concluded.
#include <gtest/gtest.h>

#include <vector>

#include "Tsens.h"
#include "board.h"
#include "onewire_monitor.h"
#include "stm32_GPIO.h"

namespace {

using sim::kIndoorThermometer;
using sim::kOutdoorThermometer;
using sim::RomCode;

// A code no thermometer on the board answers: nobody drives the read slots,
// so the master reads nine bytes of ones, which fail their CRC.
constexpr RomCode kAbsent = sim::thermometer_rom(0x00000B3F0001);

TEST(OneWireMonitor, DecodesWhatTheDriverReadAndConcluded) {
  struct Case {
    const char* what;
    bool silent;   // every thermometer unplugged
    RomCode read;  // the code the driver reads by
    unsigned char result;
    uint64_t unanswered, readings, crc_errors;
  } cases[] = {
      {"a thermometer on the bus", false, kOutdoorThermometer, One_Wire_Success, 0, 1, 0},
      {"a code nobody answers", false, kAbsent, One_Wire_CRC_Error, 0, 1, 1},
      {"nobody on the bus", true, kIndoorThermometer, One_Wire_Error_No_Echo, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Board board;
    GPIO_config();
    sim::OneWireMonitor monitor(board.mcu().gpio('B'), 1);
    One_Wire_Reset(GPIOB, GPIO_Pin_1);  // the line idles high before the read
    if (c.silent)
      for (size_t i = 0; i < board.config().thermometers.size(); ++i) board.thermometer(i).set_silent(true);
    const uint64_t resets_before = monitor.resets();
    unsigned int code = 0;
    EXPECT_EQ(Tsens_Get_Conversion_Result_by_ROM_CRC(GPIOB, GPIO_Pin_1, c.read.data(), &code), c.result);
    EXPECT_EQ(monitor.resets() - resets_before, 1u);
    EXPECT_EQ(monitor.resets_unanswered(), c.unanswered);
    const auto it = monitor.readings().find(c.read);
    const sim::OneWireMonitor::Readings r =
        it == monitor.readings().end() ? sim::OneWireMonitor::Readings{} : it->second;
    EXPECT_EQ(r.total, c.readings);
    EXPECT_EQ(r.crc_errors, c.crc_errors);
    EXPECT_EQ(monitor.readings().size(), c.readings ? 1u : 0u) << "a reading is filed under the code matched";
  }
}

// A search, the conversions and the reads of both thermometers, as a sample
// makes them: each code's reading is counted once, and Search ROM's read and
// write slots are not mistaken for a command.
TEST(OneWireMonitor, FollowsASampleRound) {
  sim::Board board;
  GPIO_config();
  sim::OneWireMonitor monitor(board.mcu().gpio('B'), 1);
  unsigned char count = 0;
  unsigned char table[One_Wire_Device_Number_MAX][Tsens_SERIAL_NUM_SIZE] = {};
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(Tsens_Search_Rom2(GPIOB, GPIO_Pin_1, &count, table), One_Wire_Success);
    ASSERT_EQ(count, 2);
    for (auto& rom : table) ASSERT_EQ(Tsens_Start_Conversion_by_ROM(GPIOB, GPIO_Pin_1, rom), One_Wire_Success);
    board.run_for(800 * vmcu::kMs);
    unsigned int code = 0;
    for (auto& rom : table)
      ASSERT_EQ(Tsens_Get_Conversion_Result_by_ROM_CRC(GPIOB, GPIO_Pin_1, rom, &code), One_Wire_Success);
  }
  ASSERT_EQ(monitor.readings().size(), 2u);
  for (const RomCode& rom : {kIndoorThermometer, kOutdoorThermometer}) {
    EXPECT_EQ(monitor.readings().at(rom).total, 3u);
    EXPECT_EQ(monitor.readings().at(rom).crc_errors, 0u);
  }
  EXPECT_EQ(monitor.resets_unanswered(), 0u);
}

}  // namespace
