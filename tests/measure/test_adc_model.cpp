// The ADC1 model driven through the peripheral library, and the analog
// sensors on its pins.
#include <gtest/gtest.h>

#include <string>

#include "adc.h"
#include "board.h"
#include "stm32f10x_adc.h"
#include "stm32f10x_gpio.h"
#include "stm32f10x_rcc.h"

namespace {

using vmcu::kNs;
using vmcu::kUs;

// Programs ADC1 through the peripheral library as firmware would, then checks the model's timing,
// flags, results and recorded faults. The fixture owns a simulated board; its tests configure the
// converter, let virtual time pass and look at the model directly. Scenario text sets the physical
// quantities that become voltages on the pins. Misuse shows up as fault texts collected by the
// Mcu, so tests look for a certain text or for none. Two tests outside the fixture cover the
// voltage-to-code rule and the sensors' transfer functions.
class AdcModelTest : public ::testing::Test {
 protected:
  // Must stay the first member: the two references below are initialised from it in declaration
  // order.
  sim::Board board;
  vmcu::Mcu& mcu = board.mcu();
  vmcu::Adc& adc = mcu.adc1();

  void SetUp() override {
    RCC_APB2PeriphClockCmd(RCC_APB2Periph_ADC1 | RCC_APB2Periph_GPIOA | RCC_APB2Periph_GPIOB, ENABLE);
    // PB0 is left out, and the test of a pin that is not analog relies on that.
    GPIO_InitTypeDef pins = {GPIO_Pin_1 | GPIO_Pin_2 | GPIO_Pin_3, GPIO_Speed_50MHz, GPIO_Mode_AIN};
    GPIO_Init(GPIOA, &pins);
  }
  // Converter on and past its stabilisation time, single or continuous.
  void power_up(uint32_t prescaler, FunctionalState continuous = DISABLE) {
    RCC_ADCCLKConfig(prescaler);
    const ADC_InitTypeDef init = {ADC_Mode_Independent, DISABLE, continuous, ADC_ExternalTrigConv_None,
                                  ADC_DataAlign_Right,  1};
    ADC_Init(ADC1, &init);
    ADC_Cmd(ADC1, ENABLE);
    mcu.advance(2 * kUs);
  }
  bool eoc() { return adc.read(0x00) & ADC_FLAG_EOC; }  // the model's flag, without a bus access
  // Runs until EOC, at most `limit`; returns the time it took.
  vmcu::Time until_eoc(vmcu::Time limit = 100 * kUs) {
    // Steps of 1 ns make the result exact to the nanosecond. If no conversion ends, the loop stops
    // at the limit and returns about that time, so a caller that must tell the two apart checks
    // eoc().
    const vmcu::Time start = mcu.now();
    while (!eoc() && mcu.now() - start < limit) mcu.advance(1 * kNs);
    return mcu.now() - start;
  }
  void apply(const std::string& text) {
    std::string error;
    auto s = sim::Scenario::parse(text, "test", error);
    // ASSERT_TRUE returns from the function it stands in, which is why this helper returns void.
    ASSERT_TRUE(s) << error;
    board.apply(*s);
  }
  // One fault text per line, and an empty string when nothing was recorded.
  std::string faults() const {
    std::string all;
    for (const auto& [what, f] : mcu.faults()) all += what + "\n";
    return all;
  }
};

TEST_F(AdcModelTest, EndOfConversionComesAfterSamplingPlusTwelveAndAHalfClocks) {
  struct Case {
    uint32_t prescaler;
    uint8_t sample_time;
    double expected_us;  // (sample + 12.5) cycles at 72 MHz / prescaler
  } cases[] = {
      {RCC_PCLK2_Div6, ADC_SampleTime_28Cycles5, 41.0 / 12.0},
      {RCC_PCLK2_Div6, ADC_SampleTime_1Cycles5, 14.0 / 12.0},
      {RCC_PCLK2_Div8, ADC_SampleTime_239Cycles5, 252.0 / 9.0},
  };
  for (const auto& c : cases) {
    power_up(c.prescaler);
    // For the first case, 28.5 + 12.5 = 41 cycles at 72 / 6 = 12 MHz take about 3.417 us. The
    // slowest, 252 cycles at 9 MHz, takes 28 us, well under the 100 us limit.
    ADC_RegularChannelConfig(ADC1, ADC_Channel_2, 1, c.sample_time);
    // A flag left set from before would end the wait below at once.
    ADC_ClearFlag(ADC1, ADC_FLAG_EOC);
    ADC_SoftwareStartConvCmd(ADC1, ENABLE);
    // The start took effect with the write, one register access before now.
    const double took_us = static_cast<double>(until_eoc() + vmcu::kRegisterAccess) / 1000.0;
    EXPECT_NEAR(took_us, c.expected_us, 0.002) << "sample time code " << int(c.sample_time);
    EXPECT_FALSE(adc.converting()) << "single mode stops after one conversion";
    ADC_GetConversionValue(ADC1);
    EXPECT_FALSE(eoc()) << "reading DR clears EOC";
  }
  EXPECT_EQ(faults(), "");
}

TEST_F(AdcModelTest, AClockAboveFourteenMegahertzIsAFault) {
  struct Case {
    uint32_t prescaler;
    bool fault;
  } cases[] = {{RCC_PCLK2_Div2, true}, {RCC_PCLK2_Div4, true}, {RCC_PCLK2_Div6, false}, {RCC_PCLK2_Div8, false}};
  // The prescalers give 36, 18, 12 and 9 MHz, so only the first two exceed the limit. Faults are
  // cleared in each round, or the first one would still be found in the later rounds.
  for (const auto& c : cases) {
    mcu.clear_faults();
    power_up(c.prescaler);
    ADC_RegularChannelConfig(ADC1, ADC_Channel_2, 1, ADC_SampleTime_28Cycles5);
    ADC_SoftwareStartConvCmd(ADC1, ENABLE);
    until_eoc();
    EXPECT_EQ(faults().find("above the rated 14 MHz") != std::string::npos, c.fault)
        << "ADC clock " << adc.clock_hz() << " Hz: " << faults();
  }
}

TEST_F(AdcModelTest, CalibrationBitsClearThemselvesAndNeedThePowerOn) {
  RCC_ADCCLKConfig(RCC_PCLK2_Div6);
  ADC_StartCalibration(ADC1);  // converter still off
  EXPECT_NE(faults().find("calibration requested while the converter is off"), std::string::npos);
  EXPECT_EQ(ADC_GetCalibrationStatus(ADC1), RESET) << "nothing runs while off";

  mcu.clear_faults();
  ADC_Cmd(ADC1, ENABLE);
  ADC_ResetCalibration(ADC1);
  EXPECT_EQ(ADC_GetResetCalibrationStatus(ADC1), SET);
  // Virtual time moves only when advanced or by register accesses, so the reset needs this to
  // finish.
  mcu.advance(1 * kUs);
  EXPECT_EQ(ADC_GetResetCalibrationStatus(ADC1), RESET);

  ADC_StartCalibration(ADC1);
  const vmcu::Time started = mcu.now();
  // Each status read is a register access that moves virtual time on, which is what lets this
  // empty loop end.
  while (ADC_GetCalibrationStatus(ADC1) == SET) {
  }
  // 83 ADC clocks at 12 MHz, within the polling's register accesses.
  EXPECT_NEAR(static_cast<double>(mcu.now() - started) / 1000.0, 83.0 / 12.0, 0.1);
  EXPECT_EQ(faults(), "");
}

TEST_F(AdcModelTest, ChangingTheChannelRestartsAContinuousConversionOnTheNewOne) {
  apply("00:00 pressure 760\n00:00 humidity 45\n");
  power_up(RCC_PCLK2_Div6, ENABLE);
  ADC_RegularChannelConfig(ADC1, ADC_Channel_2, 1, ADC_SampleTime_28Cycles5);
  ADC_SoftwareStartConvCmd(ADC1, ENABLE);
  until_eoc();
  // Reading the result also clears EOC, so the flag now belongs to the next conversion.
  const uint16_t pressure = ADC_GetConversionValue(ADC1);
  EXPECT_TRUE(adc.converting()) << "continuous mode converts on";

  // Halfway through the next pressure conversion, switch to humidity.
  mcu.advance(adc.conversion_time(2) / 2);
  ADC_RegularChannelConfig(ADC1, ADC_Channel_3, 1, ADC_SampleTime_28Cycles5);
  // Drops any end of a pressure conversion, so that the wait below ends on the humidity result.
  ADC_ClearFlag(ADC1, ADC_FLAG_EOC);
  ADC_SoftwareStartConvCmd(ADC1, ENABLE);
  until_eoc();
  const uint16_t humidity = ADC_GetConversionValue(ADC1);
  EXPECT_EQ(humidity, vmcu::Adc::code_for(mcu.gpio('A').analog_volts(3)));
  // Guards the check above: the two inputs are about 0.82 and 0.44 of the supply, so a stale
  // pressure result could not pass for humidity.
  EXPECT_NE(humidity, pressure);
  EXPECT_EQ(faults(), "");
}

TEST_F(AdcModelTest, AChannelWhosePinIsNotAnalogConvertsItsDigitalLevelAndIsAFault) {
  apply("00:00 light 1.0\n");  // PB0 is still a floating input: its input buffer sees low
  power_up(RCC_PCLK2_Div6);
  ADC_RegularChannelConfig(ADC1, ADC_Channel_8, 1, ADC_SampleTime_28Cycles5);
  ADC_SoftwareStartConvCmd(ADC1, ENABLE);
  until_eoc();
  // The pin reads as a low level, so the code is 0, although 1 V on an analog pin would give a
  // code well above that.
  EXPECT_EQ(ADC_GetConversionValue(ADC1), 0);
  EXPECT_NE(faults().find("channel 8 but PB0 is not an analog input"), std::string::npos) << faults();
}

TEST_F(AdcModelTest, ASoftwareStartWithoutTheSoftwareTriggerStartsNothing) {
  RCC_ADCCLKConfig(RCC_PCLK2_Div6);
  // power_up is not used here because its ADC_Init would select the software trigger.
  ADC_Cmd(ADC1, ENABLE);  // EXTSEL left at its reset value, timer 1's compare
  mcu.advance(2 * kUs);
  ADC_SoftwareStartConvCmd(ADC1, ENABLE);
  mcu.advance(10 * kUs);
  EXPECT_FALSE(eoc());
  EXPECT_NE(faults().find("software start ignored"), std::string::npos);
}

TEST(AdcCode, CodesRoundUpWithinTheRails) {
  // One step of the 12-bit scale. A part step counts as a whole one, so 0.25 gives 1 and 2047.5
  // gives 2048, while inputs outside the rails stay at 0 or 4095.
  const double lsb = vmcu::kAnalogSupplyVolts / 4096;
  struct Case {
    double volts;
    uint16_t code;
  } cases[] = {{0.0, 0},    {-0.2, 0},  {0.25 * lsb, 1}, {1.0 * lsb, 1}, {2047.5 * lsb, 2048}, {4094.5 * lsb, 4095},
               {3.3, 4095}, {5.0, 4095}};
  for (const auto& c : cases) EXPECT_EQ(vmcu::Adc::code_for(c.volts), c.code) << c.volts << " V";
}

TEST(AnalogSensors, EachQuantityReachesItsPinThroughItsTransferFunction) {
  sim::Board board;
  std::string error;
  auto s =
      sim::Scenario::parse("00:00 pressure 760\n00:00 humidity 50\n00:00 light 0.3\n00:00 motion 2s\n", "test", error);
  ASSERT_TRUE(s) << error;
  board.apply(*s);
  vmcu::Mcu& mcu = board.mcu();
  const double vs = vmcu::kAnalogSupplyVolts;
  // Dividing by 7.5006375 turns mmHg into kPa: 760 becomes 101.325, and 0.009 * 101.325 - 0.095 is
  // about 0.817 of the supply.
  EXPECT_NEAR(mcu.gpio('A').analog_volts(2), vs * (0.009 * 760 / 7.5006375 - 0.095), 1e-9);
  // At 50 % the output is 0.31 + 0.16 = 0.47 of the supply.
  EXPECT_NEAR(mcu.gpio('A').analog_volts(3), vs * (0.0062 * 50 + 0.16), 1e-9);
  EXPECT_NEAR(mcu.gpio('B').analog_volts(0), 0.3, 1e-9);
  EXPECT_NEAR(mcu.gpio('A').analog_volts(1), vs, 1e-9) << "motion: the PIR output is high";
  // Three seconds outlast the 2 s motion pulse, so the output must have dropped again.
  mcu.advance(3 * vmcu::kSecond);
  EXPECT_NEAR(mcu.gpio('A').analog_volts(1), 0.0, 1e-9) << "after the pulse";
}

}  // namespace
