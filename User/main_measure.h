// The measurement's conversions and the history store, as the sample step
// uses them; on their own so that each can be checked by itself.
#pragma once

#include <cstdint>

// ---- stored values ----
// Temperature from the thermometer's raw reading: its 16-bit register in
// 1/16 °C, two's complement, delivered zero-extended. Bounded to -40..+40 °C
// and kept in whole degrees, rounded down (-0.5 °C is -1: anything below
// 0 °C shows its minus sign).
int8_t main_TempValue(unsigned int raw);
// Pressure as mmHg above 700 (0..90) from the converter's code.
uint8_t main_PressureValue(uint16_t adc_pressure);
// Relative humidity in whole percent (0..100) from the converter's code.
uint8_t main_HumidityValue(uint16_t adc_humidity);

// ---- the history store ----
// Appends of one sample, each at the index nomData5Min: value, latest value
// and extremes of that quantity.
void main_AppendTermoHome(int8_t v);
void main_AppendTermoUli(int8_t v);
void main_AppendPressure(uint8_t v);
void main_AppendHumidity(uint8_t v);
// Advances the fill counter once per sample, after the appends.
void main_AdvanceHistory();
