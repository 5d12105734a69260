// Measurement: the analog front end, the thermometers' warm-up and the
// five-minute sample with its conversions and the history store.
#include "Tsens.h"
#include "delays.h"
#include "main.h"
#include "main_measure.h"
#include "stm32_GPIO.h"
#include "stm32f10x_adc.h"

namespace {

constexpr uint8_t ADC_CH_PRESSURE = ADC_Channel_2;  // PA2
constexpr uint8_t ADC_CH_HUMIDITY = ADC_Channel_3;  // PA3

constexpr uint8_t WARM_UP_CYCLES = 10;
constexpr unsigned long WARM_UP_PAUSE_MS = 100;
constexpr unsigned long TSENS_CONVERSION_MS = 750;  // a 12-bit conversion

// Index of the last history entry shown; from here on the history is full.
constexpr uint16_t HISTORY_FULL = sizemass5Min - 1;
static_assert(HISTORY_FULL == 263);

// Raw thermometer readings are 1/16 °C.
constexpr int TEMP_RAW_MAX = MAXp * 16;
// Both temperature histories hold -40..+40 °C. When the extremes are
// recomputed they start from the far ends of that range, so that any reading
// replaces them.
constexpr int8_t TEMP_MAX_START = -MAXp;
constexpr int8_t TEMP_MIN_START = MAXp;

constexpr int PRESSURE_BASE = 700;  // stored pressure is mmHg above this

// The thermometers whose codes the last search left in ROM_SN; the table has
// room for two, whatever the search counted.
unsigned thermometers_found(const MainTaskLocals& l) { return l.devices_cnt < 2 ? l.devices_cnt : 2; }

void start_conversions(MainTaskLocals& l) {
  for (unsigned k = 0; k < thermometers_found(l); ++k) Tsens_Start_Conversion_by_ROM(One_Wire_Pin, l.ROM_SN[k]);
}

// A history: value at the fill counter's index, latest value, extremes. Until
// it is full the extremes cover every sample since power-up; the first sample
// starts both, since the power-up values are no readings (and below 0 °C the
// power-up maximum of 0 would otherwise stay). Once full, every sample shifts
// the history by one and the extremes are recomputed over the 263 shown.
template <typename T>
void history_Append(T* mass, T v, T& latest, T& maxv, T& minv, T maxStart, T minStart) {
  const uint16_t n = nomData5Min;
  if (n != HISTORY_FULL) {
    mass[n] = v;
    latest = v;
    if (n == 0 || v > maxv) maxv = v;
    if (n == 0 || v < minv) minv = v;
    return;
  }
  maxv = maxStart;
  minv = minStart;
  mass[HISTORY_FULL] = v;
  latest = v;
  for (uint16_t g = 0; g < HISTORY_FULL; ++g) {
    mass[g] = mass[g + 1];
    if (mass[g] > maxv) maxv = mass[g];
    if (mass[g] < minv) minv = mass[g];
  }
}

}  // namespace

// ---- the analog front end ----

void adc_Init() {
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_ADC1 | RCC_APB2Periph_GPIOA | RCC_APB2Periph_GPIOB, ENABLE);
  // The converter is rated for a 14 MHz clock; PCLK2 is 72 MHz, so 72 / 6 = 12 MHz.
  RCC_ADCCLKConfig(RCC_PCLK2_Div6);

  GPIO_InitTypeDef pins = {GPIO_Pin_1 | GPIO_Pin_2 | GPIO_Pin_3, GPIO_Speed_50MHz, GPIO_Mode_AIN};
  GPIO_Init(GPIOA, &pins);
  pins.GPIO_Pin = GPIO_Pin_0;
  GPIO_Init(GPIOB, &pins);

  // Only rank 1 is used: each reading selects its channel there.
  const ADC_InitTypeDef adc = {ADC_Mode_Independent, DISABLE, ENABLE, ADC_ExternalTrigConv_None,
                               ADC_DataAlign_Right,  4};
  ADC_Init(ADC1, &adc);
  ADC_Cmd(ADC1, ENABLE);

  // Self-calibration needs the converter on; it takes 83 ADC clocks (about 7 us).
  ADC_ResetCalibration(ADC1);
  while (ADC_GetResetCalibrationStatus(ADC1) == SET) {
  }
  ADC_StartCalibration(ADC1);
  while (ADC_GetCalibrationStatus(ADC1) == SET) {
  }
}

// One conversion of `channel`, waited for without a time-out. The converter
// runs on in continuous mode afterwards; the next reading restarts it on its
// own channel.
uint16_t adc_Read(uint8_t channel) {
  ADC_RegularChannelConfig(ADC1, channel, 1, ADC_SampleTime_28Cycles5);
  ADC_ClearFlag(ADC1, ADC_FLAG_EOC);
  ADC_SoftwareStartConvCmd(ADC1, ENABLE);
  while (ADC_GetFlagStatus(ADC1, ADC_FLAG_EOC) == RESET) {
  }
  return ADC_GetConversionValue(ADC1);
}

// ---- conversions ----

int8_t main_TempValue(unsigned int raw) {
  // The register is signed: bound it as a signed number, so that a frost
  // reading (0xFFF0 is -1 °C) is never taken for a huge positive one.
  int reading = static_cast<int16_t>(raw & 0xFFFFu);
  if (reading > TEMP_RAW_MAX) reading = TEMP_RAW_MAX;
  if (reading < -TEMP_RAW_MAX) reading = -TEMP_RAW_MAX;
  return static_cast<int8_t>(reading >> 4);  // bits 4..11: whole degrees, rounded down
}

uint8_t main_PressureValue(uint16_t adc_pressure) {
  const float x = adc_pressure / static_cast<float>(ADC_resolution);
  // Inverts the sensor's Vout = Vs × (0.009 × p − 0.095) and turns kPa into mmHg.
  float Pressure = static_cast<float>((x + 0.095) * 7.5006375 / 0.009);
  if (static_cast<int32_t>(Pressure) > PRESSURE_BASE + MAXpressure) Pressure = PRESSURE_BASE + MAXpressure;
  const int32_t above = static_cast<int32_t>(Pressure - static_cast<double>(PRESSURE_BASE));
  return above < 0 ? 0 : static_cast<uint8_t>(above);  // below 700 mmHg: the bottom of the scale
}

uint8_t main_HumidityValue(uint16_t adc_humidity) {
  const float x = adc_humidity / static_cast<float>(ADC_resolution);
  // Inverts the sensor's Vout = Vs × (0.0062 × RH + 0.16).
  float Humidity = static_cast<float>((x - 0.16) / 0.0062);
  if (static_cast<int32_t>(Humidity) > MAXhumidity) Humidity = MAXhumidity;
  const int32_t percent = static_cast<int32_t>(Humidity);
  return percent < 0 ? 0 : static_cast<uint8_t>(percent);  // below 0 %: stored as 0
}

// ---- the history store ----

void main_AppendTermoHome(int8_t v) {
  history_Append(massTermoHome, v, TermHome, maxHome, minHome, TEMP_MAX_START, TEMP_MIN_START);
}

void main_AppendTermoUli(int8_t v) {
  history_Append(massTermoUli, v, TermUli, maxUli, minUli, TEMP_MAX_START, TEMP_MIN_START);
}

void main_AppendPressure(uint8_t v) {
  history_Append(massPressure, v, Pressuregl, maxPressure, minPressure, uint8_t{0}, MAXpressure);
}

void main_AppendHumidity(uint8_t v) {
  history_Append(massHumidity, v, Humiditygl, maxHumidity, minHumidity, uint8_t{0}, MAXhumidity);
}

void main_AdvanceHistory() {
  if (nomData5Min < HISTORY_FULL) ++nomData5Min;
}

// ---- steps of the main task ----

// Ten rounds of search, conversion and read-back, and then the time of one
// conversion. The chips hold 85 °C from power-on until a conversion ends, and
// a Convert T given while one runs starts it afresh: the rounds, 100 ms apart,
// never let one end. Without the last wait the first sample would store the
// power-on value (bounded to +40 °C) for both thermometers.
void main_SensorWarmUp(MainTaskLocals& l) {
  for (uint8_t cycle = 0; cycle < WARM_UP_CYCLES; ++cycle) {
    One_Wire_Reset(One_Wire_Pin);
    Tsens_Search_Rom2(One_Wire_Pin, &l.devices_cnt, l.ROM_SN);
    start_conversions(l);
    for (unsigned k = 0; k < thermometers_found(l); ++k)
      Tsens_Get_Conversion_Result_by_ROM_CRC(One_Wire_Pin, l.ROM_SN[k], &l.temp[k]);
    delay_ms(WARM_UP_PAUSE_MS);
  }
  delay_ms(TSENS_CONVERSION_MS);
}

// One sample every 301 passes, the first on the first pass. The conversions
// started here are not awaited: each read gives the chip's previous one.
void main_SampleStep(MainTaskLocals& l) {
  if (cnt5Min != 0) {
    --cnt5Min;
    return;
  }
  cnt5Min = T_5min;

  One_Wire_Reset(One_Wire_Pin);
  Tsens_Search_Rom2(One_Wire_Pin, &l.devices_cnt, l.ROM_SN);
  start_conversions(l);
  // The first code of the search is the indoor thermometer, the second the outdoor one.
  for (unsigned k = 0; k < thermometers_found(l); ++k) {
    Tsens_Get_Conversion_Result_by_ROM_CRC(One_Wire_Pin, l.ROM_SN[k], &l.temp[k]);
    const int8_t t = main_TempValue(l.temp[k]);
    if (k == 0) {
      main_AppendTermoHome(t);
    } else {
      main_AppendTermoUli(t);
    }
  }
  main_AppendPressure(main_PressureValue(adc_Read(ADC_CH_PRESSURE)));
  main_AppendHumidity(main_HumidityValue(adc_Read(ADC_CH_HUMIDITY)));
  main_AdvanceHistory();
}
