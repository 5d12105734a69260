// The one-wire link layer against thermometer models on the board's line.
#include <gtest/gtest.h>

#include <vector>

#include "board.h"
#include "bus_disturbance.h"
#include "pulsebus.h"
#include "stm32_GPIO.h"

namespace {

using sim::kIndoorThermometer;
using sim::kOutdoorThermometer;
using temperature_test::AtFallingEdge;
using temperature_test::faults;
using temperature_test::SlotStretcher;
using vmcu::kUs;

// A board with the given thermometers, its pins as the station's start-up
// leaves them (the bus driven low until the first reset).
struct Bus {
  explicit Bus(std::vector<sim::RomCode> roms) : board(config(std::move(roms))) { GPIO_config(); }
  static sim::BoardConfig config(std::vector<sim::RomCode> roms) {
    return temperature_test::corner_config(std::move(roms));
  }
  sim::Board board;
};

TEST(OneWireReset, PresenceDecidesTheResultAfterTheFullResetTime) {
  struct Case {
    const char* what;
    std::vector<sim::RomCode> roms;
    bool silent;
    unsigned int result;
  } cases[] = {
      {"empty bus", {}, false, One_Wire_Error_No_Echo},
      {"one thermometer", {kIndoorThermometer}, false, One_Wire_Success},
      {"two thermometers", {kIndoorThermometer, kOutdoorThermometer}, false, One_Wire_Success},
      {"a thermometer fallen silent", {kIndoorThermometer}, true, One_Wire_Error_No_Echo},
  };
  for (const auto& c : cases) {
    Bus bus(c.roms);
    if (c.silent) bus.board.thermometer(0).set_silent(true);
    const vmcu::Time t0 = bus.board.now();
    EXPECT_EQ(One_Wire_Reset(GPIOB, GPIO_Pin_1), c.result) << c.what;
    const vmcu::Time spent = bus.board.now() - t0;
    EXPECT_GE(spent, 890 * kUs) << c.what;
    EXPECT_LT(spent, 891 * kUs) << c.what;
    EXPECT_EQ(faults(bus.board), "") << c.what;
  }
}

TEST(OneWireReset, LineHeldLowFailsAtOnceWithoutDriving) {
  Bus bus({kIndoorThermometer});
  bus.board.thermometer(0).set_holding_low(true);
  const vmcu::Time t0 = bus.board.now();
  EXPECT_EQ(One_Wire_Reset(GPIOB, GPIO_Pin_1), One_Wire_Bus_Low_Error);
  EXPECT_LT(bus.board.now() - t0, 1 * kUs);  // no reset pulse fits in that
  EXPECT_EQ(bus.board.mcu().gpio('B').mode(1), vmcu::PinMode::Floating);
  EXPECT_EQ(faults(bus.board), "");
}

TEST(OneWireSlots, BytesGoLeastSignificantBitFirstAndAnyNonZeroBitIsAOne) {
  Bus bus({kIndoorThermometer});
  auto& device = bus.board.thermometer(0);
  ASSERT_EQ(One_Wire_Reset(GPIOB, GPIO_Pin_1), One_Wire_Success);
  const vmcu::Time t0 = bus.board.now();
  One_Wire_Write_Byte(0x55, GPIOB, GPIO_Pin_1);
  EXPECT_LT(bus.board.now() - t0, 562 * kUs);
  EXPECT_EQ(device.written_bits(), (std::vector<uint8_t>{1, 0, 1, 0, 1, 0, 1, 0}));

  ASSERT_EQ(One_Wire_Reset(GPIOB, GPIO_Pin_1), One_Wire_Success);
  One_Wire_Write_Bit(0, GPIOB, GPIO_Pin_1);
  One_Wire_Write_Bit(1, GPIOB, GPIO_Pin_1);
  One_Wire_Write_Bit(0x80, GPIOB, GPIO_Pin_1);
  EXPECT_EQ(device.written_bits(), (std::vector<uint8_t>{0, 1, 1}));
  EXPECT_EQ(faults(bus.board), "");
}

TEST(OneWireSlots, ReadByteOnAnEmptyBusReadsThePullUp) {
  Bus bus({});
  const vmcu::Time t0 = bus.board.now();
  EXPECT_EQ(One_Wire_Read_Byte(GPIOB, GPIO_Pin_1), 0xFF);
  const vmcu::Time spent = bus.board.now() - t0;
  EXPECT_GE(spent, 636 * kUs);
  EXPECT_LT(spent, 638 * kUs);
}

TEST(OneWireSlots, ReadSlotsCarryTheDevicesZeros) {
  Bus bus({kOutdoorThermometer});
  ASSERT_EQ(One_Wire_Reset(GPIOB, GPIO_Pin_1), One_Wire_Success);
  One_Wire_Write_Byte(One_Wire_Read_ROM, GPIOB, GPIO_Pin_1);
  sim::RomCode read{};
  for (auto& byte : read) byte = One_Wire_Read_Byte(GPIOB, GPIO_Pin_1);
  EXPECT_EQ(read, kOutdoorThermometer);
  EXPECT_EQ(faults(bus.board), "");
}

// A device stuck low after its presence pulse, as in a read that returns
// zeros: the slots read its 0s, and the master never pushes high against it
// although the reset left the pin's output bit high.
TEST(OneWireSlots, ReadSlotsNeverDriveAgainstALineHeldLow) {
  Bus bus({kIndoorThermometer});
  ASSERT_EQ(One_Wire_Reset(GPIOB, GPIO_Pin_1), One_Wire_Success);
  bus.board.thermometer(0).set_holding_low(true);
  EXPECT_EQ(One_Wire_Read_Byte(GPIOB, GPIO_Pin_1), 0x00);
  EXPECT_EQ(faults(bus.board), "");
}

// A short that appears in the middle of a write slot, while the master holds
// the line low: when the low phase ends the master lets go, and the stuck
// part keeps the line low, with no current through the pin. Each slot after
// it, and a whole byte written onto the held line, the same.
TEST(OneWireSlots, WriteSlotsNeverDriveAgainstALineHeldLow) {
  struct Case {
    const char* what;
    unsigned char bit;
    vmcu::Time held_from;  // after the slot's falling edge
  } cases[] = {
      {"a 1, held from inside its low phase", 1, 5 * kUs},
      {"a 0, held from 41 us before its low phase ends", 0, 19 * kUs},
      {"a 0, held from just before its low phase ends", 0, 59 * kUs},
  };
  for (const auto& c : cases) {
    Bus bus({kIndoorThermometer});
    ASSERT_EQ(One_Wire_Reset(GPIOB, GPIO_Pin_1), One_Wire_Success) << c.what;
    auto& device = bus.board.thermometer(0);
    AtFallingEdge slot(bus.board, 1, [&](vmcu::Time t) {
      bus.board.mcu().schedule(t + c.held_from, [&] { device.set_holding_low(true); });
    });
    One_Wire_Write_Bit(c.bit, GPIOB, GPIO_Pin_1);
    One_Wire_Write_Byte(0xA5, GPIOB, GPIO_Pin_1);
    EXPECT_FALSE(bus.board.mcu().gpio('B').level(1)) << c.what;
    EXPECT_EQ(faults(bus.board), "") << c.what;
  }
}

// An interrupt that falls inside a slot's timed part waits until that part is
// done: the long low of a write 1 or a late sample of a read would otherwise
// change the bit. It is taken at once afterwards, not lost.
TEST(OneWireSlots, AnInterruptInsideASlotWaitsUntilItsTimedPartIsDone) {
  {
    Bus bus({kIndoorThermometer});
    SlotStretcher stretcher(bus.board);
    ASSERT_EQ(One_Wire_Reset(GPIOB, GPIO_Pin_1), One_Wire_Success);
    AtFallingEdge in_low_phase(bus.board, 1, [&](vmcu::Time t) { stretcher.at(t + 4 * kUs); });
    const vmcu::Time start = bus.board.now();
    One_Wire_Write_Bit(1, GPIOB, GPIO_Pin_1);
    EXPECT_EQ(bus.board.thermometer(0).written_bits(), (std::vector<uint8_t>{1}));
    EXPECT_GE(bus.board.now() - start, 70 * kUs + SlotStretcher::kStretch) << "the interrupt ran after the slot";
  }
  {
    Bus bus({kIndoorThermometer});
    SlotStretcher stretcher(bus.board);
    ASSERT_EQ(One_Wire_Reset(GPIOB, GPIO_Pin_1), One_Wire_Success);
    One_Wire_Write_Byte(One_Wire_Read_ROM, GPIOB, GPIO_Pin_1);
    // Family 0x28 begins with a 0, sampled at 12 us although the interrupt is due at 4 us.
    AtFallingEdge before_sample(bus.board, 1, [&](vmcu::Time t) { stretcher.at(t + 4 * kUs); });
    EXPECT_EQ(One_Wire_Read_Byte(GPIOB, GPIO_Pin_1), kIndoorThermometer[0]);
    EXPECT_EQ(One_Wire_Read_Byte(GPIOB, GPIO_Pin_1), kIndoorThermometer[1]);
  }
}

}  // namespace
