// The measurement cycle: conversions of the readings, the history store, and
// the sample step against the board's sensors and thermometers.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "adc.h"
#include "board.h"
#include "main.h"
#include "main_measure.h"
#include "stm32_GPIO.h"
#include "stm32f10x_adc.h"

namespace {

// The raw value counts sixteenths of a degree in 16-bit two's complement: 0x0190 is 400, and 400 /
// 16 = 25. Fractions round down, not towards zero, so 0xFF38 = -200 gives -12.5 and is stored as
// -13. The result is held within -40 to 40.
TEST(Conversions, TemperatureIsBoundedAndSigned) {
  struct Case {
    unsigned int raw;
    int8_t stored;
  } cases[] = {
      {0x0190, 25},   // 25.0 °C
      {0x0280, 40},   // 40.0 °C
      {0x02A8, 40},   // 42.5 °C, bounded
      {0x0550, 40},   // 85 °C, the chip's power-on value
      {0x0008, 0},    // +0.5 °C
      {0xFFF0, -1},   // -1 °C: the sign bit set, never bounded to +40
      {0xFFF8, -1},   // -0.5 °C shows the frost
      {0xFF38, -13},  // -12.5 °C
      {0xFD30, -40},  // -45 °C, bounded
      {0xFC90, -40},  // -55 °C, the chip's bottom
  };
  for (const auto& c : cases) EXPECT_EQ(main_TempValue(c.raw), c.stored) << std::hex << "raw 0x" << c.raw;
}

// Pressure is stored as whole mmHg above 700 and held within 0 to 90, so code 3347, 760.18 mmHg,
// becomes 60. Humidity is stored as whole percent within 0 to 100. Both drop the fraction. The
// lower bound matters because the stored type is unsigned and cannot hold the -6.1 % of code 500.
TEST(Conversions, PressureAndHumidityFromTheConverterCode) {
  struct Case {
    uint16_t adc;
    uint8_t stored;
    const char* what;
  } pressure[] = {
      {3347, 60, "760.18 mmHg"},
      {3600, 90, "811.66 mmHg, bounded to 790"},
      {3494, 90, "790.09 mmHg: 790 is not above 790"},
      {3052, 0, "700.16 mmHg"},
      {3000, 0, "689.6 mmHg, below the scale"},
      {0, 0, "the sensor's offset alone"},
  };
  for (const auto& c : pressure) EXPECT_EQ(main_PressureValue(c.adc), c.stored) << c.what;
  const Case humidity[] = {
      {2048, 54, "54.84 %"},
      {1000, 13, "13.57 %"},
      {4095, 100, "135.44 %, bounded"},
      {3213, 100, "100.71 %"},
      {3221, 100, "101.02 %, bounded"},
      {500, 0, "-6.1 %, below the scale"},
  };
  for (const auto& c : humidity) EXPECT_EQ(main_HumidityValue(c.adc), c.stored) << c.what;
}

// ---- the history store ----

TEST(History, AppendsKeepLatestAndExtremesWhileFilling) {
  // The history must be empty at the start. All but the last sample are below zero, so the maximum
  // has to come from the samples themselves: a maximum that began at 0 would hide the -5 and -3.
  struct Step {
    int8_t v;
    int8_t max, min;
  } steps[] = {{-5, -5, -5}, {-12, -5, -12}, {-3, -3, -12}, {-8, -3, -12}, {2, 2, -12}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    main_AppendTermoUli(steps[i].v);
    // An append writes at index nomData5Min and leaves the counter alone; this call moves it on,
    // so it comes after the appends.
    main_AdvanceHistory();
    EXPECT_EQ(massTermoUli[i], steps[i].v);
    EXPECT_EQ(TermUli, steps[i].v);
    EXPECT_EQ(maxUli, steps[i].max) << "after sample " << i;
    EXPECT_EQ(minUli, steps[i].min) << "after sample " << i;
    EXPECT_EQ(nomData5Min, i + 1);
  }
}

// Four appends share one advance: all land at index 0 because the counter moves once per sample,
// not once per quantity.
TEST(History, EachAppendFillsItsOwnQuantity) {
  main_AppendTermoHome(21);
  main_AppendTermoUli(-7);
  main_AppendPressure(55);
  main_AppendHumidity(38);
  main_AdvanceHistory();
  EXPECT_EQ(massTermoHome[0], 21);
  EXPECT_EQ(massTermoUli[0], -7);
  EXPECT_EQ(massPressure[0], 55);
  EXPECT_EQ(massHumidity[0], 38);
  using Three = std::array<int, 3>;  // latest, maximum, minimum
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  // As int, the small integer types also print as numbers when a check fails.
  EXPECT_EQ((Three{TermHome, maxHome, minHome}), (Three{21, 21, 21}));
  EXPECT_EQ((Three{TermUli, maxUli, minUli}), (Three{-7, -7, -7}));
  EXPECT_EQ((Three{Pressuregl, maxPressure, minPressure}), (Three{55, 55, 55}));
  EXPECT_EQ((Three{Humiditygl, maxHumidity, minHumidity}), (Three{38, 38, 38}));
}

TEST(History, OnceFullEachSampleShiftsAndTheExtremesCoverOnlyTheWindow) {
  // The oldest samples are the most extreme; they leave the window one by one.
  auto pattern = [](int g) -> int8_t { return g == 0 ? -40 : g == 1 ? 35 : static_cast<int8_t>(g % 7 - 3); };
  // Fills the window exactly: 263 samples, with -40 at index 0, 35 at index 1 and values from -3
  // to 3 after them.
  for (int g = 0; g < 263; ++g) {
    main_AppendTermoUli(pattern(g));
    main_AdvanceHistory();
  }
  EXPECT_EQ(nomData5Min, 263);
  EXPECT_EQ(maxUli, 35);
  EXPECT_EQ(minUli, -40);

  // The shift drops sample 0, the -40, so the minimum must be found again among the remaining
  // samples and rises to -3, while 35 is still inside.
  main_AppendTermoUli(10);  // the 264th sample
  main_AdvanceHistory();
  EXPECT_EQ(nomData5Min, 263);
  for (int g = 0; g < 262; ++g) ASSERT_EQ(massTermoUli[g], pattern(g + 1)) << g;
  EXPECT_EQ(massTermoUli[262], 10);
  EXPECT_EQ(massTermoUli[263], 10) << "index 263 keeps a copy of the newest";
  EXPECT_EQ(TermUli, 10);
  EXPECT_EQ(maxUli, 35);
  EXPECT_EQ(minUli, -3) << "-40 has left the window";

  // Now 35 leaves as well, and the maximum falls to the 10 that was appended one sample earlier.
  main_AppendTermoUli(0);
  main_AdvanceHistory();
  EXPECT_EQ(nomData5Min, 263);
  EXPECT_EQ(massTermoUli[261], 10);
  EXPECT_EQ(massTermoUli[262], 0);
  EXPECT_EQ(maxUli, 10) << "35 has left the window";
  EXPECT_EQ(minUli, -3);
}

// ---- the sample step on the board ----

class SampleStepTest : public ::testing::Test {
 protected:
  // Derived fixtures pass another list to run the same board with one thermometer or none.
  explicit SampleStepTest(std::vector<sim::RomCode> thermometers = {sim::kIndoorThermometer, sim::kOutdoorThermometer})
      : board(config(std::move(thermometers))) {
    GPIO_config();
    adc_Init();
  }
  // Static because it is called in the initializer list, before board exists.
  static sim::BoardConfig config(std::vector<sim::RomCode> thermometers) {
    sim::BoardConfig c;
    c.thermometers = std::move(thermometers);
    return c;
  }
  // A failed ASSERT here returns from apply() only; the calling test goes on, marked as failed.
  void apply(const std::string& text) {
    std::string error;
    auto s = sim::Scenario::parse(text, "test", error);
    ASSERT_TRUE(s) << error;
    board.apply(*s);
  }
  void TearDown() override {
    for (const auto& [what, f] : board.mcu().faults()) ADD_FAILURE() << what << " (" << f.count << "x)";
  }

  sim::Board board;
  MainTaskLocals l = {};
};

TEST_F(SampleStepTest, ScenarioValuesReadBackThroughTheConverter) {
  for (int mmhg = 740; mmhg <= 790; ++mmhg) {
    apply("00:00 pressure " + std::to_string(mmhg) + "\n");
    // The conversion drops fractions, so a scenario value must reach the converter as a code that
    // does not fall just below the whole number. One code is about 0.2 mmHg, which leaves room for
    // that.
    EXPECT_EQ(main_PressureValue(adc_Read(2)) + 700, mmhg);
  }
  for (int percent = 0; percent <= 100; ++percent) {
    apply("00:00 humidity " + std::to_string(percent) + "\n");
    EXPECT_EQ(main_HumidityValue(adc_Read(3)), percent);
  }
  apply("00:00 light 0.25\n00:00 motion 1m\n");
  EXPECT_EQ(adc_Read(8), vmcu::Adc::code_for(0.25));
  EXPECT_EQ(adc_Read(1), 4095);
  // The converter ran at 12 MHz: adc_Init's divider keeps it within its rating (no fault at TearDown).
  EXPECT_EQ(board.mcu().adc1().clock_hz(), 12'000'000u);
}

TEST_F(SampleStepTest, OneSampleOnTheFirstPassThenEvery301Passes) {
  apply("00:00 indoor 21\n00:00 outdoor -12\n00:00 pressure 752\n00:00 humidity 41\n");
  main_SensorWarmUp(l);
  EXPECT_EQ(l.devices_cnt, 2);
  main_SampleStep(l);
  EXPECT_EQ(nomData5Min, 1);
  EXPECT_EQ(TermHome, 21) << "the thermometer the search finds first is indoors";
  EXPECT_EQ(TermUli, -12);
  EXPECT_EQ(Pressuregl, 52);
  EXPECT_EQ(Humiditygl, 41);
  // Pass 1 sampled, passes 2 to 301 only count down, and pass 302 takes the second sample.
  for (int pass = 2; pass <= 301; ++pass) main_SampleStep(l);
  EXPECT_EQ(nomData5Min, 1);
  main_SampleStep(l);
  EXPECT_EQ(nomData5Min, 2);
}

// A sample step starts a conversion and reads straight away, so it gets the result of the one
// before. The change to -20 therefore shows one sample late.
TEST_F(SampleStepTest, TemperaturesAreThoseOfThePreviousConversion) {
  apply("00:00 outdoor -12\n");
  main_SensorWarmUp(l);
  board.mcu().advance(vmcu::kSecond);  // the warm-up's last conversion ends
  apply("00:00 outdoor -20\n");
  main_SampleStep(l);
  EXPECT_EQ(TermUli, -12) << "the read follows the start of a new conversion at once";
  board.mcu().advance(vmcu::kSecond);  // that conversion ends
  // Zero makes the next pass a sampling one, without 300 idle passes in between.
  cnt5Min = 0;
  main_SampleStep(l);
  EXPECT_EQ(TermUli, -20);
}

class OneThermometer : public SampleStepTest {
 protected:
  OneThermometer() : SampleStepTest({sim::kIndoorThermometer}) {}
};

TEST_F(OneThermometer, TheOutdoorHistoryIsNotAppendedButTheCounterAdvances) {
  // A marker: if the step wrote anything for the missing thermometer, the 7 would be gone.
  massTermoUli[0] = 7;
  apply("00:00 indoor 22\n");
  main_SensorWarmUp(l);
  main_SampleStep(l);
  EXPECT_EQ(nomData5Min, 1);
  EXPECT_EQ(massTermoHome[0], 22);
  EXPECT_EQ(massTermoUli[0], 7) << "the missing chip's entry keeps what it held";
  EXPECT_EQ(TermUli, 0);
}

class NoThermometer : public SampleStepTest {
 protected:
  NoThermometer() : SampleStepTest({}) {}
};

// A sample without thermometers still counts, so the counter advances and pressure is stored. The
// indoor extremes keep their starting values, 0 for the maximum and MAXp for the minimum.
TEST_F(NoThermometer, NoTemperatureIsAppendedButTheOtherQuantitiesAre) {
  apply("00:00 pressure 748\n");
  main_SensorWarmUp(l);
  main_SampleStep(l);
  EXPECT_EQ(l.devices_cnt, 0);
  EXPECT_EQ(nomData5Min, 1);
  EXPECT_EQ(massPressure[0], 48);
  EXPECT_EQ(maxHome, 0);
  EXPECT_EQ(minHome, MAXp);
}

}  // namespace
