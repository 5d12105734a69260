// The GPIO model's pin semantics and the board's pin helpers and delays.
#include <gtest/gtest.h>

#include "board.h"
#include "delays.h"
#include "stm32_GPIO.h"

namespace {

using vmcu::Drive;
using vmcu::Pull;

class GpioTest : public ::testing::Test {
 protected:
  sim::Board board;
  vmcu::Mcu& mcu = board.mcu();
  vmcu::GpioPort& portb = mcu.gpio('B');

  void SetUp() override {
    RCC_APB2PeriphClockCmd(RCC_APB2Periph_GPIOA | RCC_APB2Periph_GPIOB | RCC_APB2Periph_GPIOC, ENABLE);
  }
  void init(GPIO_TypeDef* port, uint16_t pins, GPIOMode_TypeDef mode) {
    GPIO_InitTypeDef init{pins, GPIO_Speed_50MHz, mode};
    GPIO_Init(port, &init);
  }
};

TEST_F(GpioTest, ModeBitsLandInTheRightConfigurationRegister) {
  struct Case {
    uint16_t pin;
    GPIOMode_TypeDef mode;
    uint32_t field;
  } cases[] = {
      {GPIO_Pin_0, GPIO_Mode_AIN, 0x0},    {GPIO_Pin_1, GPIO_Mode_IN_FLOATING, 0x4},
      {GPIO_Pin_2, GPIO_Mode_IPU, 0x8},    {GPIO_Pin_3, GPIO_Mode_IPD, 0x8},
      {GPIO_Pin_8, GPIO_Mode_Out_PP, 0x3}, {GPIO_Pin_9, GPIO_Mode_Out_OD, 0x7},
      {GPIO_Pin_14, GPIO_Mode_AF_PP, 0xB}, {GPIO_Pin_15, GPIO_Mode_AF_OD, 0xF},
  };
  for (const auto& c : cases) {
    init(GPIOB, c.pin, c.mode);
    const unsigned pin = static_cast<unsigned>(__builtin_ctz(c.pin));
    const uint32_t reg = pin < 8 ? GPIOB->CRL : GPIOB->CRH;
    EXPECT_EQ((reg >> ((pin % 8) * 4)) & 0xF, c.field) << "pin " << pin;
  }
  // Pins not named keep their reset configuration (floating input).
  EXPECT_EQ((GPIOB->CRL >> 16) & 0xF, 0x4u);
  EXPECT_EQ((GPIOB->CRH >> 8) & 0xF, 0x4u);
}

TEST_F(GpioTest, SetAndResetRegistersChangeOnlyTheirPins) {
  GPIOB->ODR = 0x00F0;
  GPIOB->BSRR = 0x0003;
  EXPECT_EQ(GPIOB->ODR, 0x00F3u);
  GPIOB->BRR = 0x0030;
  EXPECT_EQ(GPIOB->ODR, 0x00C3u);
  GPIOB->BSRR = (0x0040u << 16) | 0x0004u;  // reset one pin and set another at once
  EXPECT_EQ(GPIOB->ODR, 0x0087u);
  GPIOB->BSRR = (0x0001u << 16) | 0x0001u;  // set wins when both are given
  EXPECT_EQ(GPIOB->ODR & 1u, 1u);
}

TEST_F(GpioTest, PullDirectionComesFromTheOutputRegister) {
  init(GPIOC, GPIO_Pin_13, GPIO_Mode_IPU);
  EXPECT_EQ(GPIO_ReadInputDataBit(GPIOC, GPIO_Pin_13), 1);
  init(GPIOC, GPIO_Pin_13, GPIO_Mode_IPD);
  EXPECT_EQ(GPIO_ReadInputDataBit(GPIOC, GPIO_Pin_13), 0);
  GPIOC->BSRR = GPIO_Pin_13;  // same mode, output bit set: now pulled up
  EXPECT_EQ(GPIO_ReadInputDataBit(GPIOC, GPIO_Pin_13), 1);
}

TEST_F(GpioTest, DeviceOnAPulledUpLineAndOpenDrainWiredAnd) {
  portb.set_external_pull(1, Pull::Up);
  const int dev = portb.add_driver("thermometer");
  PIN_IN(GPIOB, GPIO_Pin_1);
  EXPECT_EQ(PIN_SYG(GPIOB, GPIO_Pin_1), 1);
  portb.drive(dev, 1, Drive::Low);
  EXPECT_EQ(PIN_SYG(GPIOB, GPIO_Pin_1), 0);
  portb.drive(dev, 1, Drive::None);
  PIN_OUT_OD(GPIOB, GPIO_Pin_1);
  PIN_ON(GPIOB, GPIO_Pin_1);  // open drain released: the resistor pulls up
  EXPECT_EQ(PIN_SYG(GPIOB, GPIO_Pin_1), 1);
  PIN_OFF(GPIOB, GPIO_Pin_1);
  EXPECT_EQ(PIN_SYG(GPIOB, GPIO_Pin_1), 0);
  EXPECT_TRUE(mcu.faults().empty());
}

TEST_F(GpioTest, PushPullHighAgainstADeviceLowIsAContention) {
  const int dev = portb.add_driver("short");
  portb.drive(dev, 1, Drive::Low);
  PIN_OUT_PP(GPIOB, GPIO_Pin_1);
  PIN_ON(GPIOB, GPIO_Pin_1);
  EXPECT_EQ(PIN_SYG(GPIOB, GPIO_Pin_1), 0);
  EXPECT_EQ(mcu.faults().size(), 1u);
}

TEST_F(GpioTest, AnalogInputReadsZeroAndListenersSeeEdgesWithTheirTime) {
  struct Recorder : vmcu::PinListener {
    std::vector<std::pair<bool, vmcu::Time>> edges;
    void pins_changed(uint16_t, uint16_t levels, vmcu::Time t) override { edges.push_back({(levels & 2) != 0, t}); }
  } rec;
  portb.set_external_pull(1, Pull::None);  // the board's one-wire pull-up would add an edge
  portb.listen(GPIO_Pin_1, &rec);
  PIN_OUT_PP(GPIOB, GPIO_Pin_1);
  PIN_ON(GPIOB, GPIO_Pin_1);
  const vmcu::Time rise = mcu.now();
  delay_us(10);
  PIN_OFF(GPIOB, GPIO_Pin_1);
  ASSERT_EQ(rec.edges.size(), 2u);
  EXPECT_TRUE(rec.edges[0].first);
  EXPECT_FALSE(rec.edges[1].first);
  EXPECT_EQ(rec.edges[1].second - rec.edges[0].second, 10 * vmcu::kUs + (mcu.now() - rise - 10 * vmcu::kUs));
  PIN_ON(GPIOB, GPIO_Pin_1);
  init(GPIOB, GPIO_Pin_1, GPIO_Mode_AIN);
  EXPECT_EQ(GPIOB->IDR & GPIO_Pin_1, 0u);
}

// A listener may take only the rising edges of some of its pins (a strobe):
// it is not called at their falls, while a second listener on the same pin
// still hears both edges, through the output register and its bit-band alias.
TEST_F(GpioTest, ARisingOnlyPinIsToldOnlyOfItsRises) {
  struct Recorder : vmcu::PinListener {
    std::vector<std::pair<uint16_t, uint16_t>> calls;  // changed, levels of PB10/PB11
    void pins_changed(uint16_t changed, uint16_t levels, vmcu::Time) override {
      calls.push_back({changed, static_cast<uint16_t>(levels & 0x0C00u)});
    }
  } strobe, both;
  init(GPIOB, GPIO_Pin_10 | GPIO_Pin_11, GPIO_Mode_Out_PP);
  portb.listen(GPIO_Pin_10 | GPIO_Pin_11, &strobe, GPIO_Pin_10);
  portb.listen(GPIO_Pin_10, &both);
  PBout(10) = 1;                       // rise of 10
  PBout(10) = 0;                       // fall of 10: the strobe's listener is not called
  GPIOB->ODR = GPIOB->ODR | 0x0C00u;   // 10 and 11 rise together
  GPIOB->ODR = GPIOB->ODR & ~0x0C00u;  // both fall: only 11 is told
  using Calls = std::vector<std::pair<uint16_t, uint16_t>>;
  EXPECT_EQ(strobe.calls, (Calls{{0x0400, 0x0400}, {0x0C00, 0x0C00}, {0x0800, 0x0000}}));
  EXPECT_EQ(both.calls, (Calls{{0x0400, 0x0400}, {0x0400, 0x0000}, {0x0400, 0x0C00}, {0x0400, 0x0000}}));
}

// A listener with a strobe entry (the TFT controller's WR) alone on its port
// hears the strobe's rise there, from the register path itself, with the
// port's levels, at the time the write began; every other change, and the
// strobe's rise too once a second listener shares the port, comes through
// pins_changed as before. A write that leaves the strobe as it was tells
// nobody.
struct StrobeRecorder final : vmcu::PinListener {
  struct Call {
    bool strobe;
    uint16_t changed, levels;
    vmcu::Time t;
    bool operator==(const Call&) const = default;
  };
  vmcu::Mcu* mcu = nullptr;
  std::vector<Call> calls;
  void pins_changed(uint16_t changed, uint16_t levels, vmcu::Time t) override {
    calls.push_back({false, changed, static_cast<uint16_t>(levels & 0x0F00u), t});
  }
  void strobe_rose(uint16_t levels) {
    calls.push_back({true, 0x0400, static_cast<uint16_t>(levels & 0x0F00u), mcu->now()});
  }
};

// Only an optimised build has the pin's address folded into the code, where
// the register path knows the strobe; otherwise the port tells of it as of
// any change.
#if defined(__OPTIMIZE__)
constexpr bool kInlinePath = true;
#else
constexpr bool kInlinePath = false;
#endif

TEST(GpioStrobe, AStrobeEntryHearsItsRiseFromTheRegisterPathAlone) {
  struct Case {
    const char* what;
    void (*write)();
    bool strobe;       // told at the strobe entry (else pins_changed), alone on the port
    uint16_t changed;  // 0: nobody is told
    uint16_t levels;   // of PB8..PB11 as told
  } cases[] = {
      {"the strobe rises", [] { PBout(10) = 1; }, true, 0x0400, 0x0D00},
      {"written high again", [] { PBout(10) = 1; }, false, 0, 0},
      {"the strobe falls", [] { PBout(10) = 0; }, false, 0, 0},
      {"it rises in a whole-register write", [] { GPIOB->ODR = GPIOB->ODR | 0x0400u; }, false, 0x0400, 0x0D00},
      {"it falls in a whole-register write", [] { GPIOB->ODR = GPIOB->ODR & ~0x0400u; }, false, 0, 0},
      {"the pin watched both ways falls", [] { PBout(11) = 0; }, false, 0x0800, 0x0100},
      {"the strobe rises again", [] { PBout(10) = 1; }, true, 0x0400, 0x0500},
  };
  for (const bool shared : {false, true}) {
    vmcu::Mcu m;  // no board: the port's listeners are the test's alone
    RCC_APB2PeriphClockCmd(RCC_APB2Periph_GPIOB, ENABLE);
    GPIO_InitTypeDef outputs{GPIO_Pin_10 | GPIO_Pin_11, GPIO_Speed_50MHz, GPIO_Mode_Out_PP};
    GPIO_Init(GPIOB, &outputs);
    vmcu::GpioPort& port = m.gpio('B');
    const int dev = port.add_driver("probe");
    port.drive(dev, 9, Drive::Low);  // pins the port resolves, not plain: their levels are told too
    port.set_external_pull(8, Pull::Up);
    PBout(11) = 1;
    StrobeRecorder rec, other;
    rec.mcu = other.mcu = &m;
    port.listen(GPIO_Pin_10 | GPIO_Pin_11, &rec, GPIO_Pin_10);
    if (shared) port.listen(GPIO_Pin_0, &other);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (shared ? ", the port shared" : ""));
      rec.calls.clear();
      c.write();
      const vmcu::Time began = m.now() - vmcu::kRegisterAccess;  // the write, the last access
      if (c.changed == 0) {
        EXPECT_TRUE(rec.calls.empty());
        continue;
      }
      ASSERT_EQ(rec.calls.size(), 1u);
      EXPECT_EQ(rec.calls[0], (StrobeRecorder::Call{c.strobe && !shared && kInlinePath, c.changed, c.levels, began}));
    }
    EXPECT_TRUE(m.faults().empty());
  }
}

TEST_F(GpioTest, BitBandAliasesReachOnePin) {
  init(GPIOC, GPIO_Pin_8 | GPIO_Pin_9, GPIO_Mode_Out_PP);
  PCout(8) = 1;
  EXPECT_EQ(GPIOC->ODR, 0x0100u);
  PCout(9) = 1;
  PCout(8) = 0;
  EXPECT_EQ(GPIOC->ODR, 0x0200u);
  EXPECT_EQ(static_cast<uint32_t>(PCin(9)), 1u);
  EXPECT_EQ(BITBAND(GPIOC_ODR_Addr, 8), 0x422201A0u);
}

// One free pin walked through every mode, output bit, peripheral level, device
// drive, board resistor and release by its peripheral in turn: each kind of
// change alone must give the level of the whole net (and a contention only
// where the MCU drives high against a device's low), whatever the pin was
// before. A released alternate-function pin floats.
TEST_F(GpioTest, EachChangeOnANetGivesItsResolvedLevel) {
  auto& porta = mcu.gpio('A');
  const int dev = porta.add_driver("probe");
  constexpr unsigned kPin = 12;
  constexpr uint32_t kAnalog = 0x0, kFloating = 0x4, kInputPull = 0x8, kPushPull = 0x3, kOpenDrain = 0x7,
                     kAfPushPull = 0xB, kAfOpenDrain = 0xF;
  struct Case {
    uint32_t cnf_mode;
    uint32_t out;
    bool af;
    Drive device;
    Pull resistor;
    uint32_t idr;
    bool contention;
    bool released = false;
  } cases[] = {
      {kFloating, 0, false, Drive::None, Pull::None, 0, false},
      {kFloating, 0, false, Drive::None, Pull::Up, 1, false},
      {kFloating, 0, false, Drive::High, Pull::Down, 1, false},
      {kInputPull, 1, false, Drive::None, Pull::None, 1, false},
      {kInputPull, 0, false, Drive::None, Pull::None, 0, false},
      {kInputPull, 0, false, Drive::None, Pull::Up, 1, false},
      {kInputPull, 1, false, Drive::Low, Pull::None, 0, false},
      {kPushPull, 1, false, Drive::None, Pull::Down, 1, false},
      {kPushPull, 0, false, Drive::High, Pull::None, 0, false},
      {kPushPull, 1, false, Drive::High, Pull::None, 1, false},
      {kPushPull, 1, false, Drive::Low, Pull::None, 0, true},
      {kOpenDrain, 1, false, Drive::None, Pull::None, 0, false},
      {kOpenDrain, 1, false, Drive::None, Pull::Up, 1, false},
      {kOpenDrain, 1, false, Drive::High, Pull::None, 1, false},
      {kOpenDrain, 0, false, Drive::High, Pull::Up, 0, false},
      {kAnalog, 1, false, Drive::High, Pull::None, 0, false},
      {kAfPushPull, 0, true, Drive::None, Pull::None, 1, false},
      {kAfPushPull, 0, false, Drive::High, Pull::None, 0, false},
      {kAfPushPull, 0, true, Drive::Low, Pull::None, 0, true},
      {kAfOpenDrain, 0, true, Drive::None, Pull::Up, 1, false},
      {kAfOpenDrain, 0, false, Drive::None, Pull::Up, 0, false},
      {kAfOpenDrain, 0, false, Drive::None, Pull::Up, 1, false, true},
      {kAfPushPull, 0, true, Drive::None, Pull::None, 0, false, true},
      {kAfPushPull, 0, true, Drive::None, Pull::None, 1, false},
      {kAfPushPull, 0, true, Drive::Low, Pull::None, 0, false, true},
      {kAfPushPull, 0, false, Drive::None, Pull::Up, 1, false, true},
      {kPushPull, 0, false, Drive::None, Pull::None, 0, false},
      {kPushPull, 1, false, Drive::None, Pull::None, 1, false},
  };
  int step = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(step++);
    porta.drive(dev, kPin, Drive::None);  // no passing contention while the pin is set up
    mcu.clear_faults();
    GPIOA->CRH = (GPIOA->CRH & ~(0xFu << 16)) | (c.cnf_mode << 16);
    PAout(kPin) = c.out;
    porta.set_af_level(kPin, c.af);
    porta.set_af_released(kPin, c.released);
    porta.drive(dev, kPin, c.device);
    porta.set_external_pull(kPin, c.resistor);
    EXPECT_EQ((GPIOA->IDR >> kPin) & 1u, c.idr);
    EXPECT_EQ(static_cast<uint32_t>(PAin(kPin)), c.idr);
    EXPECT_EQ(!mcu.faults().empty(), c.contention);
  }
}

TEST_F(GpioTest, AccessWithTheClockOffIsAFault) {
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_GPIOA, DISABLE);
  GPIOA->ODR = 1;
  EXPECT_EQ(GPIOA->ODR, 0u);
  EXPECT_EQ(mcu.faults().size(), 2u);
}

TEST(Delays, LastExactlyTheirNominalVirtualTime) {
  sim::Board board;
  struct Case {
    void (*fn)(unsigned long);
    unsigned long n;
    vmcu::Time expect;
  } cases[] = {{delay_us, 0, 0},
               {delay_ms, 0, 0},
               {delay_us, 1, vmcu::kUs},
               {delay_us, 480, 480 * vmcu::kUs},
               {delay_ms, 100, 100 * vmcu::kMs},
               {delay_us, 123456, 123456 * vmcu::kUs}};
  for (const auto& c : cases) {
    const vmcu::Time t0 = board.now();
    c.fn(c.n);
    EXPECT_EQ(board.now() - t0, c.expect) << c.n;
  }
}

TEST(PinHelpers, StartUpLevelsOfTheSharedPins) {
  sim::Board board;
  GPIO_config();
  auto& a = board.mcu().gpio('A');
  auto& b = board.mcu().gpio('B');
  auto& c = board.mcu().gpio('C');
  EXPECT_EQ(b.mode(1), vmcu::PinMode::OutOpenDrain);
  EXPECT_FALSE(b.level(1));  // the one-wire bus is held low until the first reset
  EXPECT_FALSE(b.level(6));
  EXPECT_FALSE(a.level(4));
  EXPECT_EQ(a.mode(5), vmcu::PinMode::AfPushPull);
  EXPECT_EQ(c.mode(13), vmcu::PinMode::InputPull);
  EXPECT_TRUE(c.level(13));
  EXPECT_EQ(b.mode(0), vmcu::PinMode::InputPull);
  // Several pins: any one high reads 1.
  EXPECT_EQ(PIN_SYG(GPIOC, GPIO_Pin_12 | GPIO_Pin_13), 1);
  EXPECT_EQ(PIN_SYG(GPIOB, GPIO_Pin_1 | GPIO_Pin_6), 0);
  EXPECT_TRUE(board.mcu().faults().empty());
}

}  // namespace
