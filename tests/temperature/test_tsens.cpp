// The thermometer driver against thermometer models on the board's line.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "bus_disturbance.h"
#include "scenario.h"
#include "stm32_GPIO.h"
#include "Tsens.h"

namespace {

using sim::kIndoorThermometer;
using sim::kOutdoorThermometer;
using sim::RomCode;
using temperature_test::AtFallingEdge;
using temperature_test::faults;
using temperature_test::SlotStretcher;
using vmcu::kUs;

// Three codes whose order on the bus differs from their numeric order: the
// first serial byte is 0x02, 0x01, 0x03, so bit 0 puts A first and bit 1
// then puts B before C.
constexpr RomCode A = sim::thermometer_rom(0x00000A0B0C02);
constexpr RomCode B = sim::thermometer_rom(0x00000A0B0C01);
constexpr RomCode C = sim::thermometer_rom(0x00000A0B0C03);

// In a read by ROM: edge 1 the reset pulse, 2 the presence, 3..82 the 80
// written slots (Match ROM, code, Read Scratchpad), 83 the first read slot.
constexpr unsigned kFirstScratchpadSlot = 83;
// In a one-device search: reset, presence, the 8 slots of Search ROM.
constexpr unsigned kFirstSearchSlot = 11;

// The board's world hands the thermometers its temperatures once a second; a
// temperature set on a thermometer directly holds until then, which covers
// one conversion started at power-on.
struct Bus {
  explicit Bus(std::vector<RomCode> roms) : board(config(std::move(roms))) { GPIO_config(); }
  static sim::BoardConfig config(std::vector<RomCode> roms) { return temperature_test::corner_config(std::move(roms)); }
  sim::Board board;
};

using Table = unsigned char[One_Wire_Device_Number_MAX][Tsens_SERIAL_NUM_SIZE];

RomCode row(const unsigned char* p) {
  RomCode r;
  std::memcpy(r.data(), p, r.size());
  return r;
}

TEST(TsensSearch, FindsTheCodesInBusOrderAndNeverWritesPastTheTable) {
  struct Case {
    const char* what;
    std::vector<RomCode> on_bus;
    unsigned char count;
    std::vector<RomCode> found;
  } cases[] = {
      {"one", {A}, 1, {A}},
      {"two", {B, A}, 2, {A, B}},
      {"three: the table is full after two", {C, B, A}, 2, {A, B}},
  };
  for (const auto& c : cases) {
    Bus bus(c.on_bus);
    unsigned char rows[One_Wire_Device_Number_MAX + 1][Tsens_SERIAL_NUM_SIZE];
    std::memset(rows, 0xA5, sizeof rows);
    unsigned char count = 0;
    ASSERT_EQ(Tsens_Search_Rom2(GPIOB, GPIO_Pin_1, &count, rows), One_Wire_Success) << c.what;
    EXPECT_EQ(count, c.count) << c.what;
    for (size_t k = 0; k < c.found.size(); ++k) EXPECT_EQ(row(rows[k]), c.found[k]) << c.what << " entry " << k;
    for (size_t k = c.found.size(); k <= One_Wire_Device_Number_MAX; ++k)
      for (unsigned char byte : rows[k]) EXPECT_EQ(byte, 0xA5) << c.what << " entry " << k << " was written";

    // The driver's own table gets the same.
    unsigned char count2 = 0;
    ASSERT_EQ(Tsens_Search_Rom(&count2, GPIOB, GPIO_Pin_1), One_Wire_Success) << c.what;
    EXPECT_EQ(count2, c.count) << c.what;
    for (size_t k = 0; k < c.found.size(); ++k) EXPECT_EQ(row(Search_Rom_SN[k]), c.found[k]) << c.what;
    EXPECT_EQ(faults(bus.board), "") << c.what;
  }
}

TEST(TsensFailures, EveryOperationStopsAtAFailedResetAndWritesNoOutput) {
  struct Case {
    const char* what;
    bool device_holds_low;
    unsigned char code;
  } cases[] = {
      {"no thermometer", false, One_Wire_Error_No_Echo},
      {"line held low", true, One_Wire_Bus_Low_Error},
  };
  for (const auto& c : cases) {
    Bus bus(c.device_holds_low ? std::vector<RomCode>{A} : std::vector<RomCode>{});
    if (c.device_holds_low) bus.board.thermometer(0).set_holding_low(true);
    Table table;
    std::memset(table, 0xA5, sizeof table);
    unsigned char count = 7;
    unsigned char serial[Tsens_SERIAL_NUM_SIZE];
    std::memset(serial, 0xA5, sizeof serial);
    unsigned int temp = 0x1234;

    EXPECT_EQ(Tsens_Search_Rom2(GPIOB, GPIO_Pin_1, &count, table), c.code) << c.what;
    EXPECT_EQ(Tsens_Search_Rom(&count, GPIOB, GPIO_Pin_1), c.code) << c.what;
    EXPECT_EQ(Tsens_Search_Rom_One_Device(GPIOB, GPIO_Pin_1, serial), c.code) << c.what;
    EXPECT_EQ(Tsens_Start_Conversion_by_ROM(GPIOB, GPIO_Pin_1, A.data()), c.code) << c.what;
    EXPECT_EQ(Tsens_Get_Conversion_Result_by_ROM_CRC(GPIOB, GPIO_Pin_1, A.data(), &temp), c.code) << c.what;
    EXPECT_EQ(Tsens_Start_Conversion_Skip_Rom(GPIOB, GPIO_Pin_1), c.code) << c.what;
    EXPECT_EQ(Tsens_Read_Temp_NoCRC_Skip_Rom(&temp, GPIOB, GPIO_Pin_1), c.code) << c.what;

    EXPECT_EQ(count, 7) << c.what;
    for (const auto& r : table)
      for (unsigned char byte : r) EXPECT_EQ(byte, 0xA5) << c.what;
    for (unsigned char byte : serial) EXPECT_EQ(byte, 0xA5) << c.what;
    EXPECT_EQ(temp, 0x1234u) << c.what;
    EXPECT_EQ(faults(bus.board), "") << c.what;
  }
}

TEST(TsensRead, DeliversTheRegisterZeroExtended) {
  struct Case {
    std::optional<double> celsius;  // none: no conversion since power-on
    unsigned int code;
  } cases[] = {
      {std::nullopt, 0x0550}, {25.0625, 0x0191}, {-1.0, 0xFFF0},  {-0.5, 0xFFF8},
      {-10.125, 0xFF5E},      {130.0, 0x07D0},   {-60.0, 0xFC90},  // the last two clamped by the chip
  };
  for (const auto& c : cases) {
    const std::string what = c.celsius ? std::to_string(*c.celsius) + " °C" : "power-on";
    Bus bus({A});
    if (c.celsius) {
      bus.board.thermometer(0).set_temperature(*c.celsius);
      ASSERT_EQ(Tsens_Start_Conversion_by_ROM(GPIOB, GPIO_Pin_1, A.data()), One_Wire_Success);
      delay_ms(750);
    }
    unsigned int temp = 0;
    EXPECT_EQ(Tsens_Get_Conversion_Result_by_ROM_CRC(GPIOB, GPIO_Pin_1, A.data(), &temp), One_Wire_Success) << what;
    EXPECT_EQ(temp, c.code) << what;
    unsigned int unchecked = 0;
    EXPECT_EQ(Tsens_Read_Temp_NoCRC_Skip_Rom(&unchecked, GPIOB, GPIO_Pin_1), One_Wire_Success) << what;
    EXPECT_EQ(unchecked, c.code) << what;
    EXPECT_EQ(faults(bus.board), "") << what;
  }
}

TEST(TsensRead, AScratchpadThatFailsItsCheckLeavesThePreviousCode) {
  enum class Disturbance { None, AbsentCode, LateSample, HeldLow };
  struct Case {
    const char* what;
    Disturbance disturbance;
    unsigned char result;
    unsigned int temp;
    const char* faults;  // the thermometer names a late sample
  } cases[] = {
      {"undisturbed", Disturbance::None, One_Wire_Success, 0x0550, ""},
      {"nobody answers the code: nine 0xFF", Disturbance::AbsentCode, One_Wire_CRC_Error, 0x0123, ""},
      {"an interrupt in a read slot waits for its sample", Disturbance::LateSample, One_Wire_Success, 0x0550, ""},
      {"line held low from the first read slot: nine 0x00", Disturbance::HeldLow, One_Wire_CRC_Error, 0x0123, ""},
  };
  for (const auto& c : cases) {
    Bus bus({A});
    SlotStretcher stretcher(bus.board);
    AtFallingEdge first_read(bus.board, kFirstScratchpadSlot, [&](vmcu::Time t) {
      if (c.disturbance == Disturbance::LateSample) stretcher.at(t + 4 * kUs);
      if (c.disturbance == Disturbance::HeldLow) bus.board.thermometer(0).set_holding_low(true);
    });
    unsigned int temp = 0x0123;
    const RomCode& code = c.disturbance == Disturbance::AbsentCode ? B : A;
    EXPECT_EQ(Tsens_Get_Conversion_Result_by_ROM_CRC(GPIOB, GPIO_Pin_1, code.data(), &temp), c.result) << c.what;
    EXPECT_EQ(temp, c.temp) << c.what;
    EXPECT_EQ(faults(bus.board), c.faults) << c.what;
  }
}

TEST(TsensSearch, OneDeviceSearchFollowsTheZeroBranchAndChecksTheCode) {
  struct Case {
    const char* what;
    std::vector<RomCode> on_bus;
    bool held_low;
    unsigned char result;
    RomCode code;
  } cases[] = {
      {"one thermometer", {B}, false, One_Wire_Success, B},
      {"two: the first in bus order", {B, A}, false, One_Wire_Success, A},
      {"line held low after the command: a code of zeros", {A}, true, One_Wire_CRC_Error, RomCode{}},
  };
  for (const auto& c : cases) {
    Bus bus(c.on_bus);
    AtFallingEdge first_read(bus.board, kFirstSearchSlot, [&](vmcu::Time) {
      if (c.held_low) bus.board.thermometer(0).set_holding_low(true);
    });
    unsigned char serial[Tsens_SERIAL_NUM_SIZE];
    EXPECT_EQ(Tsens_Search_Rom_One_Device(GPIOB, GPIO_Pin_1, serial), c.result) << c.what;
    EXPECT_EQ(row(serial), c.code) << c.what;
    // The write slots let go of the line held low by the stuck device: no contention, no other fault.
    EXPECT_EQ(faults(bus.board), "") << c.what;
  }
}

TEST(TsensConvert, SkipRomStartAnswersWhetherTheSensorConverts) {
  struct Case {
    const char* what;
    bool converts;
    unsigned char result;
    unsigned int after;
  } cases[] = {
      {"converting sensor", true, One_Wire_Success, 0x0178},
      {"sensor that does not convert", false, One_Wire_Device_Busy, 0x0550},
  };
  for (const auto& c : cases) {
    Bus bus({A});
    auto& sensor = bus.board.thermometer(0);
    sensor.set_temperature(23.5);
    sensor.set_not_converting(!c.converts);
    EXPECT_EQ(Tsens_Start_Conversion_Skip_Rom(GPIOB, GPIO_Pin_1), c.result) << c.what;
    delay_ms(750);
    unsigned int temp = 0;
    ASSERT_EQ(Tsens_Read_Temp_NoCRC_Skip_Rom(&temp, GPIOB, GPIO_Pin_1), One_Wire_Success);
    EXPECT_EQ(temp, c.after) << c.what;
    EXPECT_EQ(faults(bus.board), "") << c.what;
  }
}

// The station's reading: reset, search, a start on each sensor, a read of
// each. A read returns the last completed conversion, so the temperatures
// of the world show once a conversion has had its 750 ms.
TEST(TsensStation, ReadsBothThermometersIndoorFirst) {
  sim::Board board(temperature_test::corner_config({kIndoorThermometer, kOutdoorThermometer}));
  GPIO_config();
  std::string error;
  const auto scenario = sim::Scenario::parse("00:00 indoor 21.5\n00:00 outdoor -7.25\n", "winter", error);
  ASSERT_TRUE(scenario) << error;
  board.apply(*scenario);
  Table rom_sn{};
  unsigned char devices_cnt = 0;
  unsigned int temp[2] = {0, 0};
  auto reading = [&] {
    One_Wire_Reset(GPIOB, GPIO_Pin_1);
    ASSERT_EQ(Tsens_Search_Rom2(GPIOB, GPIO_Pin_1, &devices_cnt, rom_sn), One_Wire_Success);
    ASSERT_EQ(devices_cnt, 2);
    for (unsigned k = 0; k < devices_cnt; ++k)
      EXPECT_EQ(Tsens_Start_Conversion_by_ROM(GPIOB, GPIO_Pin_1, rom_sn[k]), One_Wire_Success);
    for (unsigned k = 0; k < devices_cnt; ++k)
      EXPECT_EQ(Tsens_Get_Conversion_Result_by_ROM_CRC(GPIOB, GPIO_Pin_1, rom_sn[k], &temp[k]), One_Wire_Success);
  };
  reading();
  EXPECT_EQ(row(rom_sn[0]), kIndoorThermometer);
  EXPECT_EQ(row(rom_sn[1]), kOutdoorThermometer);
  EXPECT_EQ(temp[0], 0x0550u);  // still converting: the power-on value
  EXPECT_EQ(temp[1], 0x0550u);
  delay_ms(750);
  reading();
  EXPECT_EQ(temp[0], 0x0158u);  // 21.5 °C
  EXPECT_EQ(temp[1], 0xFF8Cu);  // -7.25 °C
  EXPECT_EQ(faults(board), "");
}

}  // namespace

namespace {

// A search pass is the reset (edge 1), the presence (2), the 8 slots of
// Search ROM and three slots per code bit: 202 falling edges.
constexpr unsigned kSearchPassEdges = 202;

TEST(TsensSearch, AFailedResetInALaterPassKeepsTheEarlierEntries) {
  Bus bus({B, A});
  // Both fall silent as the second pass's reset begins.
  AtFallingEdge second_reset(bus.board, kSearchPassEdges + 1, [&](vmcu::Time) {
    bus.board.thermometer(0).set_silent(true);
    bus.board.thermometer(1).set_silent(true);
  });
  unsigned char rows[One_Wire_Device_Number_MAX][Tsens_SERIAL_NUM_SIZE];
  std::memset(rows, 0xA5, sizeof rows);
  unsigned char count = 7;
  EXPECT_EQ(Tsens_Search_Rom2(GPIOB, GPIO_Pin_1, &count, rows), One_Wire_Error_No_Echo);
  EXPECT_EQ(count, 7) << "the count is written only by a search that ends";
  EXPECT_EQ(row(rows[0]), A) << "the first pass's code stays";
  for (unsigned char byte : rows[1]) EXPECT_EQ(byte, 0xA5);
  EXPECT_EQ(faults(bus.board), "");
}

TEST(TsensSearch, ADeviceLeavingInAPassMakesTheRestOfThePassOnes) {
  struct Case {
    unsigned leaves_at_bit;  // the first code bit it no longer answers
    RomCode found;
  } cases[] = {
      {32, {A[0], A[1], A[2], A[3], 0xFF, 0xFF, 0xFF, 0xFF}},
      {3, {static_cast<unsigned char>(A[0] | 0xF8), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    Bus bus({A});
    AtFallingEdge leaves(bus.board, kFirstSearchSlot + 3 * c.leaves_at_bit,
                         [&](vmcu::Time) { bus.board.thermometer(0).set_silent(true); });
    Table rows;
    std::memset(rows, 0xA5, sizeof rows);
    unsigned char count = 0;
    EXPECT_EQ(Tsens_Search_Rom2(GPIOB, GPIO_Pin_1, &count, rows), One_Wire_Success) << c.leaves_at_bit;
    EXPECT_EQ(count, 1) << "1 and 1 is no discrepancy: the pass ends the search";
    EXPECT_EQ(row(rows[0]), c.found) << c.leaves_at_bit;
    EXPECT_EQ(faults(bus.board), "") << c.leaves_at_bit;
  }
}

}  // namespace
