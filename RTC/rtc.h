// The real-time clock and the calendar.
//
// The RTC counter holds the seconds since 2001-01-01 00:00:00 (local time, no
// time zone, no daylight saving), advanced by the 32.768 kHz crystal (LSE)
// through a prescaler of 32768. The backup domain keeps it, with the
// first-start marker in BKP_DR1, while the battery lasts.
#pragma once

#include <cstdint>

#include "stm32f10x_rtc.h"

// Julian Day Number of the epoch day, 2001-01-01.
constexpr uint32_t JD0 = 2451911;

// BKP_DR1 holds this once the RTC has been configured.
constexpr uint16_t RTC_MARKER = 0xA5A5;

// The crystal gets this long to start; a healthy one needs about 1.5 s.
constexpr uint16_t LSE_START_LIMIT_MS = 5000;

struct ftime_t {
  uint16_t year;   // full year, 2001..2137
  uint8_t month;   // 1..12
  uint16_t dweek;  // 0 Sunday, 1 Monday .. 6 Saturday
  uint8_t day;     // 1..31
  uint8_t hour;    // 0..23
  uint8_t minute;  // 0..59
  uint8_t second;  // 0..59
};

// The calendar record: CounterToFtime fills it, FtimeToCounter reads it.
extern ftime_t ftime;

// Start-up: configures the RTC from scratch on the first start (no marker),
// else only re-enables access and the second interrupt; the counter runs on.
void RTC_config();
// The full configuration of the backup domain and the RTC; false when the
// crystal did not start within LSE_START_LIMIT_MS.
bool RTC_Configuration();
// The RTC interrupt at the most urgent priority.
void NVIC_config();
// Acknowledges the second interrupt; nothing else.
extern "C" void RTC_IRQHandler();

// ftime's date and time (not dweek) as seconds since the epoch; fields out of
// range carry over (month 13 is January of the next year, day 0 the last day
// of the month before), a date before the epoch wraps around.
uint32_t FtimeToCounter();
// All seven fields of ftime from a seconds count.
void CounterToFtime(uint32_t counter);
