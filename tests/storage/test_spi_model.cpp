// The SPI1 model driven through its registers, with a device on the pins.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "board.h"
#include "spi.h"
#include "spi_device.h"
#include "stm32f10x.h"

namespace {

using vmcu::kNs;
using vmcu::kUs;
using vmcu::Time;

constexpr uint32_t kCpha = 1u << 0, kCpol = 1u << 1, kMstr = 1u << 2, kSpe = 1u << 6, kSsi = 1u << 8, kSsm = 1u << 9;
constexpr uint32_t kRxne = 1u << 0, kTxe = 1u << 1, kModf = 1u << 5, kOvr = 1u << 6, kBsy = 1u << 7;
constexpr uint32_t kBr256 = 7u << 3, kBr8 = 2u << 3;

// A test device on a chip select of port B: it keeps the bytes it took from
// MOSI and answers with the bytes it was given, MSB first.
class ScriptedDevice : public sim::SpiDevice {
 public:
  ScriptedDevice(vmcu::Mcu& mcu, unsigned cs_pin) : SpiDevice(mcu, "test device", sim::Pin{'B', cs_pin}) {}
  std::vector<uint8_t> received;
  std::vector<uint8_t> answers;

 protected:
  void on_select(Time) override { in_ = 0; }
  void on_bit(bool mosi, Time) override {
    in_ = static_cast<uint8_t>(in_ << 1 | mosi);
    if (rising_edges() % 8 == 7) received.push_back(in_);
  }
  int out_bit(uint64_t rising, Time) override {
    const size_t byte = rising / 8;
    if (byte >= answers.size()) return 1;
    return (answers[byte] >> (7 - rising % 8)) & 1u;
  }

 private:
  uint8_t in_ = 0;
};

class SpiModelTest : public ::testing::Test {
 protected:
  sim::Board board;
  vmcu::Mcu& mcu = board.mcu();
  ScriptedDevice device{mcu, 10};  // on PB10, a pin the board leaves free

  void SetUp() override {
    RCC->APB2ENR = RCC->APB2ENR | (1u << 12) | (1u << 2) | (1u << 3);  // SPI1, GPIOA, GPIOB
    // PA5, PA7 alternate-function push-pull, PA6 too (as the board's pin map has it), PA4 output.
    GPIOA->CRL = (GPIOA->CRL & 0x0000FFFFu) | 0xBBB30000u;
    GPIOB->CRH = (GPIOB->CRH & ~0xF00u) | 0x300u;            // PB10 output
    GPIOB->CRL = (GPIOB->CRL & ~0x0F000000u) | 0x03000000u;  // PB6 output
    // The board's own devices stay deselected.
    GPIOA->BSRR = 1u << 4;
    GPIOB->BSRR = (1u << 10) | (1u << 6);
  }
  void configure(uint32_t cr1) {
    SPI1->CR1 = cr1;
    SPI1->CR1 = cr1 | kSpe;
  }
  uint8_t exchange(uint8_t out) {
    while (!(SPI1->SR & kTxe)) {
    }
    SPI1->DR = out;
    while (!(SPI1->SR & kRxne)) {
    }
    return static_cast<uint8_t>(SPI1->DR);
  }
  std::string faults() const {
    std::string all;
    for (const auto& [what, f] : mcu.faults()) all += what + "\n";
    return all;
  }
};

TEST_F(SpiModelTest, AByteTakesEightClocksOfThePrescaledPeripheralClock) {
  struct Case {
    uint32_t br;
    uint32_t ppre2;  // RCC_CFGR APB2 divider bits
    Time expected;
  } cases[] = {
      {kBr256, 0, 256 * 8 * 1000 * kNs / 72},     // 72 MHz / 256: 28.44 us
      {kBr8, 0, 8 * 8 * 1000 * kNs / 72},         // 72 MHz / 8: 0.89 us
      {kBr8, 4u << 11, 8 * 8 * 2000 * kNs / 72},  // APB2 at 36 MHz, / 8: 1.78 us
  };
  for (const auto& c : cases) {
    RCC->CFGR = c.ppre2;
    configure(kMstr | kSsm | kSsi | kCpol | kCpha | c.br);
    EXPECT_EQ(mcu.spi1().frame_time(), c.expected);
    SPI1->DR = 0x5A;
    const Time start = mcu.now();
    while (!(SPI1->SR & kRxne)) {
    }
    const Time took = mcu.now() - start;
    EXPECT_GE(took, c.expected) << "BR " << (c.br >> 3);
    EXPECT_LE(took, c.expected + 2 * vmcu::kRegisterAccess) << "BR " << (c.br >> 3);
    static_cast<void>(static_cast<uint32_t>(SPI1->DR));
  }
  EXPECT_EQ(faults(), "");
}

TEST_F(SpiModelTest, FlagsFollowTheBufferAndTheShiftRegister) {
  configure(kMstr | kSsm | kSsi | kCpol | kCpha | kBr256);
  EXPECT_EQ(SPI1->SR & 0xFFu, kTxe);
  SPI1->DR = 0x11;  // straight into the shift register
  EXPECT_EQ(SPI1->SR & 0xFFu, kTxe | kBsy);
  SPI1->DR = 0x22;  // waits in the buffer
  EXPECT_EQ(SPI1->SR & 0xFFu, kBsy);
  while (!(SPI1->SR & kRxne)) {
  }
  // The first byte is in; the second moved into the shift register.
  EXPECT_EQ(SPI1->SR & 0xFFu, kRxne | kTxe | kBsy);
  EXPECT_EQ(SPI1->DR, 0x00u);  // nobody selected: MISO floats and reads low
  EXPECT_EQ(SPI1->SR & kRxne, 0u);
  mcu.advance(30 * kUs);
  EXPECT_EQ(SPI1->SR & 0xFFu, kRxne | kTxe);
  // A third byte ending with RXNE still set overruns and is lost.
  SPI1->DR = 0x33;
  mcu.advance(30 * kUs);
  EXPECT_EQ(SPI1->SR & 0xFFu, kRxne | kTxe | kOvr);
  static_cast<void>(static_cast<uint32_t>(SPI1->DR));
  EXPECT_EQ(SPI1->SR & kOvr, 0u);  // a read of DR then SR clears it
}

TEST_F(SpiModelTest, WithoutTheSoftwareSlaveSelectHighTheMasterHasAModeFault) {
  configure(kMstr | kSsm | kBr256);  // SSI 0
  EXPECT_EQ(SPI1->SR & kModf, kModf);
  EXPECT_EQ(SPI1->CR1 & (kMstr | kSpe), 0u);
  SPI1->DR = 0x12;
  mcu.advance(100 * kUs);
  EXPECT_EQ(mcu.spi1().frames(), 0u);
}

// Mode 3 against a mode 0/3 device: both directions arrive whole; SCK rests high.
// Mode 0 works too; modes 1 and 2 sample on the wrong edge and lose a bit.
TEST_F(SpiModelTest, ModeThreeExchangesBytesWithADeviceOnThePins) {
  struct Case {
    uint32_t mode;
    bool whole;
  } cases[] = {{kCpol | kCpha, true}, {0, true}, {kCpha, false}, {kCpol, false}};
  for (const auto& c : cases) {
    device.received.clear();
    device.answers = {0xA5, 0x3C, 0x81};
    configure(kMstr | kSsm | kSsi | kBr256 | c.mode);
    EXPECT_EQ(mcu.gpio('A').level(5), (c.mode & kCpol) != 0);
    GPIOB->BRR = 1u << 10;
    std::vector<uint8_t> got;
    for (uint8_t b : {0x9F, 0x00, 0x7E}) got.push_back(exchange(b));
    GPIOB->BSRR = 1u << 10;
    if (c.whole) {
      EXPECT_EQ(got, (std::vector<uint8_t>{0xA5, 0x3C, 0x81})) << "mode " << c.mode;
      EXPECT_EQ(device.received, (std::vector<uint8_t>{0x9F, 0x00, 0x7E})) << "mode " << c.mode;
    } else {
      // One direction or the other is taken half a clock off.
      EXPECT_TRUE(got != (std::vector<uint8_t>{0xA5, 0x3C, 0x81}) ||
                  device.received != (std::vector<uint8_t>{0x9F, 0x00, 0x7E}))
          << "mode " << c.mode;
    }
    EXPECT_EQ(mcu.gpio('A').level(5), (c.mode & kCpol) != 0);
    SPI1->CR1 = 0;
  }
}

TEST_F(SpiModelTest, SixteenBitFramesAndLsbFirst) {
  constexpr uint32_t kLsbFirst = 1u << 7, kDff = 1u << 11;
  device.answers = {0xA5, 0x3C};
  configure(kMstr | kSsm | kSsi | kCpol | kCpha | kBr256 | kDff);
  EXPECT_EQ(mcu.spi1().frame_time(), 16 * 256 * 1000 * kNs / 72);
  GPIOB->BRR = 1u << 10;
  SPI1->DR = 0x9F01;
  while (!(SPI1->SR & kRxne)) {
  }
  EXPECT_EQ(SPI1->DR, 0xA53Cu);
  GPIOB->BSRR = 1u << 10;
  EXPECT_EQ(device.received, (std::vector<uint8_t>{0x9F, 0x01}));
  SPI1->CR1 = 0;
  device.received.clear();
  device.answers = {0x12};
  configure(kMstr | kSsm | kSsi | kCpol | kCpha | kBr256 | kLsbFirst);
  GPIOB->BRR = 1u << 10;
  EXPECT_EQ(exchange(0x01), 0x48);  // 0x12 taken least significant bit first
  GPIOB->BSRR = 1u << 10;
  EXPECT_EQ(device.received, (std::vector<uint8_t>{0x80}));
}

TEST_F(SpiModelTest, TheDeviceLeavesMisoWhenDeselected) {
  configure(kMstr | kSsm | kSsi | kCpol | kCpha | kBr256);
  device.answers = {0x00};
  GPIOB->BRR = 1u << 10;
  EXPECT_EQ(exchange(0xFF), 0x00);
  GPIOB->BSRR = 1u << 10;
  mcu.gpio('A').set_external_pull(6, vmcu::Pull::Up);
  EXPECT_EQ(exchange(0xFF), 0xFF);  // nobody drives MISO: the pull-up reads
  mcu.gpio('A').set_external_pull(6, vmcu::Pull::None);
  EXPECT_EQ(exchange(0xFF), 0x00);
}

TEST_F(SpiModelTest, AnAccessWithTheClockOffIsAFault) {
  RCC->APB2ENR = RCC->APB2ENR & ~(1u << 12);
  SPI1->CR1 = kMstr;
  EXPECT_EQ(SPI1->CR1, 0u);
  EXPECT_NE(faults().find("write of SPI1 while its clock is off"), std::string::npos) << faults();
  EXPECT_NE(faults().find("read of SPI1 while its clock is off"), std::string::npos) << faults();
}

TEST(SpiChipSelects, BothLowIsAFaultOnceTheBusIsUp) {
  sim::Board board;
  RCC->APB2ENR = (1u << 2) | (1u << 3);
  GPIOA->CRL = 0x00030000u;  // PA4 output
  GPIOB->CRL = 0x03000000u;  // PB6 output
  auto faults = [&] {
    std::string all;
    for (const auto& [what, f] : board.mcu().faults()) all += what + "\n";
    return all;
  };
  // After reset both drive low until the set-up raises them: not yet a fault.
  EXPECT_EQ(faults(), "");
  GPIOA->BSRR = 1u << 4;
  GPIOB->BSRR = 1u << 6;
  GPIOB->BRR = 1u << 6;
  EXPECT_EQ(faults(), "");
  GPIOA->BRR = 1u << 4;  // both selected
  EXPECT_EQ(faults(), std::string(sim::SpiChipSelectWatch::kFault) + "\n");
}

TEST_F(SpiModelTest, ClockingWithBothChipSelectsLowIsAFaultEvenBeforeTheBusIsUp) {
  board.power_cycle();  // the watch starts over, as after a reset
  RCC->APB2ENR = (1u << 12) | (1u << 2) | (1u << 3);
  GPIOB->CRL = 0x03000000u;
  GPIOB->BSRR = 1u << 6;  // the dataflash deselected while the bus comes up
  GPIOA->CRL = 0xBBB30000u;
  configure(kMstr | kSsm | kSsi | kCpol | kCpha | kBr256);
  GPIOA->BRR = 1u << 4;
  GPIOB->BRR = 1u << 6;
  EXPECT_EQ(faults(), "");                                  // both low, but the bus was never up
  SPI1->CR1 = kMstr | kSsm | kSsi | kBr256;                 // SCK falls to rest: no frame
  configure(kMstr | kSsm | kSsi | kCpol | kCpha | kBr256);  // ... and rises again
  // No frame for the watch, though the selected converter saw a clock pulse
  // of a few tens of nanoseconds, shorter than it takes.
  EXPECT_EQ(faults().find(sim::SpiChipSelectWatch::kFault), std::string::npos) << faults();
  EXPECT_NE(faults().find("touch converter (ADS7843): clock low below the 200 ns minimum"), std::string::npos);
  exchange(0xD7);
  // (The dataflash, selected all along, took the rising SCK for a clock too.)
  EXPECT_NE(faults().find(sim::SpiChipSelectWatch::kFault), std::string::npos) << faults();
}

}  // namespace

// ---- the chips' own limits ----

namespace timing {

// A device whose datasheet asks for: SCK at most 1 MHz, high and low 400 ns,
// CS set-up 300 ns, hold 200 ns, high between selections 500 ns.
constexpr sim::SpiTiming kLimits = {"test part", 1e6, 400, 400, 300, 200, 500};

class TimedDevice : public sim::SpiDevice {
 public:
  explicit TimedDevice(vmcu::Mcu& mcu) : SpiDevice(mcu, "timed device", sim::Pin{'B', 10}, kLimits) {}

 protected:
  void on_bit(bool, Time) override {}
  int out_bit(uint64_t, Time) override { return -1; }
};

}  // namespace timing

// The lines moved by hand (PA5 as a plain output), each wait a case's:
// CS falls, `setup` later SCK rises, `high` later falls, `low` later rises
// again, `hold` later CS rises and `gap` later falls for a second selection.
// Every register access adds its 28 ns to the wait before it.
TEST_F(SpiModelTest, EachLimitOfTheChipsDatasheetIsHeldToOnItsPins) {
  struct Case {
    Time setup, high, low, hold, gap;
    bool judge_gap;
    const char* fault;  // the one limit broken, or "" for none
  } cases[] = {
      {1000, 1000, 1000, 1000, 1000, true, ""},
      {100, 1000, 1000, 1000, 1000, true,
       "test part: chip select set-up before the first rising clock edge below the 300 ns minimum"},
      {1000, 100, 1000, 1000, 1000, true, "test part: clock high below the 400 ns minimum"},
      {1000, 1000, 100, 1000, 1000, true, "test part: clock low below the 400 ns minimum"},
      {1000, 450, 450, 1000, 1000, true, "test part: clock above the 1 MHz the part allows"},
      {1000, 1000, 1000, 100, 1000, true,
       "test part: chip select hold after the last rising clock edge below the 200 ns minimum"},
      {1000, 1000, 1000, 1000, 100, true, "test part: chip select high between commands below the 500 ns minimum"},
      {1000, 1000, 1000, 1000, 100, false, ""},  // measured only, as on the plain host build
  };
  for (const auto& c : cases) {
    timing::TimedDevice part(mcu);
    part.set_judge_cs_high(c.judge_gap);
    GPIOA->CRL = (GPIOA->CRL & ~0x00F00000u) | 0x00300000u;  // PA5 a plain output
    GPIOA->BRR = 1u << 5;
    mcu.clear_faults();
    GPIOB->BRR = 1u << 10;
    mcu.advance(c.setup);
    GPIOA->BSRR = 1u << 5;
    mcu.advance(c.high);
    GPIOA->BRR = 1u << 5;
    mcu.advance(c.low);
    GPIOA->BSRR = 1u << 5;
    mcu.advance(c.hold);
    GPIOB->BSRR = 1u << 10;
    mcu.advance(c.gap);
    GPIOB->BRR = 1u << 10;
    GPIOB->BSRR = 1u << 10;
    const std::string all = faults();
    if (*c.fault) {
      EXPECT_EQ(all.find(c.fault), 0u) << all;
      EXPECT_EQ(mcu.faults().size(), 1u) << all;
    } else {
      EXPECT_EQ(all, "");
    }
    EXPECT_GE(part.shortest_cs_high(), c.gap);
    EXPECT_LE(part.shortest_cs_high(), c.gap + 2 * vmcu::kRegisterAccess);
  }
}

// The touch converter takes DCLK up to 2 MHz with 200 ns high and low; the
// dataflash SCK up to 66 MHz, more than SPI1 can give, except for its
// low-frequency array read (0x03, at most 33 MHz). A conversion and two
// dataflash reads at each prescaler of the 72 MHz PCLK2.
TEST_F(SpiModelTest, EachChipIsHeldToItsClockRate) {
  struct Case {
    uint32_t br;
    bool touch_rate, touch_high_low, flash_slow_read;
  } cases[] = {
      {0u << 3, true, true, true},     // 36 MHz
      {1u << 3, true, true, false},    // 18 MHz
      {2u << 3, true, true, false},    // 9 MHz
      {3u << 3, true, true, false},    // 4.5 MHz: 111 ns high and low
      {4u << 3, true, false, false},   // 2.25 MHz: 222 ns high and low, yet too fast
      {5u << 3, false, false, false},  // 1.125 MHz
      {7u << 3, false, false, false},  // 281 kHz, the station's
  };
  for (const auto& c : cases) {
    mcu.clear_faults();
    configure(kMstr | kSsm | kSsi | kCpol | kCpha | c.br);
    GPIOA->BRR = 1u << 4;
    for (uint8_t b : {0x90, 0x00, 0x00}) exchange(b);
    GPIOA->BSRR = 1u << 4;
    GPIOB->BRR = 1u << 6;
    for (uint8_t b : {0xD7, 0x00}) exchange(b);
    GPIOB->BSRR = 1u << 6;
    GPIOB->BRR = 1u << 6;
    for (uint8_t b : {0x03, 0x00, 0x00, 0x00, 0x00}) exchange(b);
    GPIOB->BSRR = 1u << 6;
    const std::string all = faults();
    const auto has = [&](const char* text) { return all.find(text) != std::string::npos; };
    EXPECT_EQ(has("touch converter (ADS7843): clock above the 2 MHz the part allows"), c.touch_rate) << c.br << all;
    EXPECT_EQ(has("touch converter (ADS7843): clock high below the 200 ns minimum"), c.touch_high_low) << c.br << all;
    EXPECT_EQ(has("touch converter (ADS7843): clock low below the 200 ns minimum"), c.touch_high_low) << c.br << all;
    EXPECT_EQ(has("dataflash (AT45DB041D): clock above the 33 MHz its low-frequency array read (0x03) allows"),
              c.flash_slow_read)
        << c.br << all;
    EXPECT_FALSE(has("dataflash (AT45DB041D): clock above the 66 MHz")) << all;
    EXPECT_FALSE(has("dataflash (AT45DB041D): clock high")) << all;
  }
}

// Both chips take SPI modes 0 and 3: the same answers, no fault.
TEST_F(SpiModelTest, BothChipsAnswerInModes0And3) {
  board.touch_panel().press(160, 120);
  const unsigned x = board.touch_panel().raw_at(sim::TouchPanel::Plate::X, 160);
  for (uint32_t mode : {kCpol | kCpha, 0u}) {
    configure(kMstr | kSsm | kSsi | mode | kBr256);
    GPIOA->BRR = 1u << 4;
    exchange(0x90);
    const unsigned high = exchange(0x00), low = exchange(0x00);
    GPIOA->BSRR = 1u << 4;
    EXPECT_EQ(((high << 8 | low) >> 3) & 0xFFFu, x) << "mode " << mode;
    GPIOB->BRR = 1u << 6;
    exchange(0x9F);
    const std::vector<uint8_t> id = {uint8_t(exchange(0)), uint8_t(exchange(0)), uint8_t(exchange(0))};
    GPIOB->BSRR = 1u << 6;
    EXPECT_EQ(id, (std::vector<uint8_t>{0x1F, 0x24, 0x00})) << "mode " << mode;
  }
  EXPECT_EQ(faults(), "");
}

// AFIO_MAPR's SPI1_REMAP takes the lines to PB3..PB5, where the board has
// nothing: neither chip hears a clock, and the fault says why.
TEST_F(SpiModelTest, ARemappedSpi1ReachesNeitherChip) {
  RCC->APB2ENR = RCC->APB2ENR | 1u;  // AFIO
  configure(kMstr | kSsm | kSsi | kCpol | kCpha | kBr256);
  for (uint32_t mapr : {0u, 1u, 0u}) {
    AFIO->MAPR = mapr;
    mcu.clear_faults();
    GPIOB->BRR = 1u << 6;
    exchange(0x9F);
    const uint8_t id = exchange(0x00);
    GPIOB->BSRR = 1u << 6;
    EXPECT_EQ(id, mapr ? 0x00 : 0x1F);
    EXPECT_EQ(faults().find("SPI1 clocks a frame remapped to PB3..PB5 (AFIO_MAPR SPI1_REMAP)") == 0, mapr != 0)
        << faults();
  }
}
