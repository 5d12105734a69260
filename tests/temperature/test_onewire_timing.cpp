// The thermometer model against masters that leave the one-wire timing
// limits. Each master is a copy of the link layer with one timing changed;
// it reads the ROM code of a quick and of a slow part. A master inside the
// limits works with both; each mistake fails with at least one of them, the
// way a real bus fails (no presence, a bit misread), and is recorded as a
// fault naming the slot and the time measured.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "board.h"
#include "bus_disturbance.h"
#include "delays.h"
#include "pulsebus.h"
#include "stm32_GPIO.h"

namespace {

using sim::kIndoorThermometer;
using temperature_test::AtFallingEdge;
using temperature_test::faults;
using vmcu::kUs;

// The link layer's phases, in microseconds of delay_us.
struct MasterTiming {
  unsigned write1_low = 10, write1_high = 60;
  unsigned write0_low = 60, write0_high = 10;  // write0_high 0: released at once, no recovery
  unsigned read_low = 2, read_sample = 10, read_tail = 60;
  unsigned presence_sample = 60, after_presence = 350;
};

class Master {
 public:
  explicit Master(const MasterTiming& t) : t_(t) {}

  bool reset() {
    PIN_IN(GPIOB, GPIO_Pin_1);
    if (!PIN_SYG(GPIOB, GPIO_Pin_1)) return false;
    low();
    delay_us(480);
    PIN_ON(GPIOB, GPIO_Pin_1);
    PIN_IN(GPIOB, GPIO_Pin_1);
    delay_us(t_.presence_sample);
    const bool presence = !PIN_SYG(GPIOB, GPIO_Pin_1);
    delay_us(t_.after_presence);
    return presence;
  }
  void write_byte(unsigned char byte) {
    for (int i = 0; i < 8; ++i) write_bit((byte >> i) & 1u);
  }
  unsigned char read_byte() {
    unsigned char byte = 0;
    for (int i = 0; i < 8; ++i)
      if (read_bit()) byte = static_cast<unsigned char>(byte | (1u << i));
    delay_us(60);
    return byte;
  }

 private:
  void low() {
    PIN_OFF(GPIOB, GPIO_Pin_1);
    PIN_OUT_OD(GPIOB, GPIO_Pin_1);
  }
  void write_bit(bool one) {
    low();
    delay_us(one ? t_.write1_low : t_.write0_low);
    const unsigned high = one ? t_.write1_high : t_.write0_high;
    if (high) {
      PIN_ON(GPIOB, GPIO_Pin_1);
      delay_us(high);
    }
    PIN_IN(GPIOB, GPIO_Pin_1);
  }
  bool read_bit() {
    low();
    delay_us(t_.read_low);
    PIN_IN(GPIOB, GPIO_Pin_1);
    delay_us(t_.read_sample);
    const bool bit = PIN_SYG(GPIOB, GPIO_Pin_1);
    delay_us(t_.read_tail);
    return bit;
  }

  MasterTiming t_;
};

// What a Read ROM transaction gave the master.
std::string read_rom(const MasterTiming& timing, const sim::OneWireTiming& part, std::string& recorded) {
  sim::BoardConfig config;
  config.thermometers = {kIndoorThermometer};
  config.thermometer_timing = {part};
  sim::Board board(config);
  GPIO_config();
  Master master(timing);
  std::string outcome;
  if (!master.reset()) {
    outcome = "no presence";
  } else {
    master.write_byte(One_Wire_Read_ROM);
    sim::RomCode code{};
    for (auto& byte : code) byte = master.read_byte();
    outcome = code == kIndoorThermometer ? "read" : "misread";
  }
  recorded = faults(board);
  return outcome;
}

TEST(OneWireTiming, AMasterOutsideTheLimitsFailsWithSomePartAndIsNamed) {
  auto with = [](void (*change)(MasterTiming&)) {
    MasterTiming t;
    change(t);
    return t;
  };
  struct Case {
    const char* what;
    MasterTiming timing;
    const char* quick;  // what the master gets from the quickest part
    const char* slow;   // and from the slowest
    const char* fault;  // the start of the fault recorded, "" for none
  } cases[] = {
      {"the link layer's own timing", MasterTiming{}, "read", "read", ""},
      {"write 1 held low 25 us", with([](MasterTiming& t) { t.write1_low = 25, t.write1_high = 45; }), "misread",
       "read", "one-wire slot 1 is low for 25."},
      {"write 0 held low 35 us", with([](MasterTiming& t) { t.write0_low = 35, t.write0_high = 35; }), "read",
       "misread", "one-wire slot 3 is low for 35."},
      {"read sampled 25 us into the slot", with([](MasterTiming& t) { t.read_sample = 23, t.read_tail = 47; }),
       "misread", "read", "one-wire slot 9 is sampled at 25."},
      {"presence sampled at 35 us", with([](MasterTiming& t) { t.presence_sample = 35, t.after_presence = 375; }),
       "read", "no presence", "one-wire presence sampled 35."},
      {"presence sampled at 140 us", with([](MasterTiming& t) { t.presence_sample = 140, t.after_presence = 270; }),
       "no presence", "read", "one-wire presence sampled 140."},
      {"first slot 160 us after the reset", with([](MasterTiming& t) { t.after_presence = 100; }), "read", "misread",
       "one-wire slot 1 starts 160."},
      {"no recovery after a write 0", with([](MasterTiming& t) { t.write0_low = 70, t.write0_high = 0; }), "misread",
       "misread", "one-wire slot 4 starts 0."},
  };
  for (const auto& c : cases) {
    std::string quick_faults, slow_faults;
    EXPECT_EQ(read_rom(c.timing, sim::kOneWireFast, quick_faults), c.quick) << c.what;
    EXPECT_EQ(read_rom(c.timing, sim::kOneWireSlow, slow_faults), c.slow) << c.what;
    const std::string all = quick_faults + slow_faults;
    if (*c.fault == '\0') {
      EXPECT_EQ(all, "") << c.what;
    } else {
      EXPECT_NE(all.find(c.fault), std::string::npos) << c.what << ": " << all;
    }
  }
}

// A part that leaves the bus or holds it low is out of any exchange: the
// master's next transaction, seconds later and done right, is no fault.
TEST(OneWireTiming, APartThatLeftTheBusOrHeldItLowTakesTheNextResetAfresh) {
  struct Case {
    const char* what;
    void (*before)(sim::Board&, Master&);
  } cases[] = {
      {"silent from inside a reset's presence window, back a second later",
       [](sim::Board& board, Master&) {
         board.thermometer(1).set_silent(true);  // only the first part answers the Read ROM
         // The master's reset low and release, and the part gone before it answers.
         PIN_OFF(GPIOB, GPIO_Pin_1);
         PIN_OUT_PP(GPIOB, GPIO_Pin_1);
         delay_us(480);
         PIN_IN(GPIOB, GPIO_Pin_1);
         delay_us(5);
         board.thermometer(0).set_silent(true);
         delay_us(1000000);
         board.thermometer(0).set_silent(false);
         delay_us(1000000);
       }},
      {"the other part holds the line low for a second and lets go",
       [](sim::Board& board, Master&) {
         board.thermometer(1).set_holding_low(true);
         delay_us(1000000);
         board.thermometer(1).set_holding_low(false);
         board.thermometer(1).set_silent(true);  // only the first part answers the Read ROM
         delay_us(5000000);
       }},
  };
  for (const auto& c : cases) {
    sim::BoardConfig config;
    config.thermometers = {kIndoorThermometer, sim::kOutdoorThermometer};
    sim::Board board(config);
    GPIO_config();
    Master master(MasterTiming{});
    ASSERT_TRUE(master.reset()) << c.what;
    board.mcu().clear_faults();
    c.before(board, master);
    ASSERT_TRUE(master.reset()) << c.what;
    master.write_byte(One_Wire_Read_ROM);
    sim::RomCode code{};
    for (auto& byte : code) byte = master.read_byte();
    EXPECT_EQ(code, kIndoorThermometer) << c.what;
    EXPECT_EQ(faults(board), "") << c.what;
  }
}

// A part that goes stuck low in the middle of a scratchpad read, and lets go
// while the master still reads: the other part takes the fall for a slot, or
// the let-go for a reset, as any part would, but the slots it would measure
// from them are not the master's. The master reads on through the stuck line,
// and its next transaction, done right, reads the scratchpad whole.
TEST(OneWireTiming, APartStuckLowInTheMiddleOfAReadIsNoFaultOfTheMaster) {
  struct Case {
    const char* what;
    vmcu::Time stuck_at;  // after the falling edge of the eleventh read slot
  } cases[] = {
      // The line falls with the master's pin let go: the master's next slot
      // shows no edge and is sampled 22 us after that fall (the soak's case).
      {"stuck between two read slots", 50 * kUs},
      // No fall at all; the let-go, 2 ms later amid the reads, ends a low the
      // master began.
      {"stuck inside a read slot's low", 1 * kUs},
  };
  constexpr unsigned char kReadScratchpad = 0xBE;
  constexpr unsigned kEleventhReadSlot = 2 + 80 + 11;  // reset, presence, Match ROM, code, Read Scratchpad, ...
  const auto read_scratchpad = [](std::array<uint8_t, 9>& pad) {
    if (One_Wire_Reset(GPIOB, GPIO_Pin_1) != One_Wire_Success) return false;
    One_Wire_Write_Byte(One_Wire_Match_ROM, GPIOB, GPIO_Pin_1);
    for (uint8_t byte : kIndoorThermometer) One_Wire_Write_Byte(byte, GPIOB, GPIO_Pin_1);
    One_Wire_Write_Byte(kReadScratchpad, GPIOB, GPIO_Pin_1);
    for (auto& byte : pad) byte = One_Wire_Read_Byte(GPIOB, GPIO_Pin_1);
    return true;
  };
  for (const auto& c : cases) {
    sim::BoardConfig config;
    config.thermometers = {kIndoorThermometer, sim::kOutdoorThermometer};
    sim::Board board(config);
    GPIO_config();
    auto& stuck = board.thermometer(1);
    std::array<uint8_t, 9> disturbed{}, pad{};
    {
      AtFallingEdge in_read(board, kEleventhReadSlot, [&](vmcu::Time t) {
        board.mcu().schedule(t + c.stuck_at, [&] { stuck.set_holding_low(true); });
        board.mcu().schedule(t + c.stuck_at + 2000 * kUs, [&] { stuck.set_holding_low(false); });
      });
      ASSERT_TRUE(read_scratchpad(disturbed)) << c.what;
    }
    delay_us(1000);
    ASSERT_TRUE(read_scratchpad(pad)) << c.what;
    EXPECT_EQ(pad[0], 0x50) << c.what;  // 85 degrees, the register at power-on
    EXPECT_EQ(sim::onewire_crc8(pad.data(), 8), pad[8]) << c.what;
    EXPECT_NE(disturbed, pad) << c.what << ": the stuck line was read";
    EXPECT_EQ(faults(board), "") << c.what;
  }
}

}  // namespace
