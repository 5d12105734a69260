// The calendar conversion between the RTC count and ftime.
#include <gtest/gtest.h>

#include "rtc.h"

namespace {

// The fields can hold values outside the calendar, such as month 13 or day 0, which the carry-over
// test needs.
struct Instant {
  uint16_t year;
  uint8_t month, day, hour, minute, second;
};

void set_ftime(const Instant& t) {
  // This clears dweek as well, so FtimeToCounter has to get the count from the date and time
  // alone.
  ftime = ftime_t{};
  ftime.year = t.year;
  ftime.month = t.month;
  ftime.day = t.day;
  ftime.hour = t.hour;
  ftime.minute = t.minute;
  ftime.second = t.second;
}

::testing::AssertionResult ftime_is(const Instant& t, uint16_t dweek) {
  const ftime_t f = ftime;
  if (f.year == t.year && f.month == t.month && f.day == t.day && f.hour == t.hour && f.minute == t.minute &&
      f.second == t.second && f.dweek == dweek)
    return ::testing::AssertionSuccess();
  // int{} makes byte-wide fields print as numbers; a stream would write them as characters.
  return ::testing::AssertionFailure() << "ftime is " << f.year << "-" << int{f.month} << "-" << int{f.day} << " "
                                       << int{f.hour} << ":" << int{f.minute} << ":" << int{f.second} << " dweek "
                                       << f.dweek;
}

TEST(Calendar, KnownInstantsConvertBothWays) {
  // dweek is 0 on a Sunday and equals (days since the epoch + 1) % 7: the largest count falls on
  // day 49710, and 49711 % 7 = 4, a Thursday.
  struct Case {
    const char* what;
    uint32_t counter;
    Instant at;
    uint16_t dweek;
  } cases[] = {
      {"the epoch, a Monday", 0, {2001, 1, 1, 0, 0, 0}, 1},
      {"29 February of a leap year at noon", 99748800, {2004, 2, 29, 12, 0, 0}, 0},
      {"29 February 2024 at noon", 730900800, {2024, 2, 29, 12, 0, 0}, 4},
      {"the last second of 2025", 788918399, {2025, 12, 31, 23, 59, 59}, 3},
      {"one second later, the next year", 788918400, {2026, 1, 1, 0, 0, 0}, 4},
      {"1 March 2100, after a February without a 29th", 3129235200u, {2100, 3, 1, 0, 0, 0}, 1},
      {"the largest count", 0xFFFFFFFFu, {2137, 2, 7, 6, 28, 15}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CounterToFtime(c.counter);
    EXPECT_TRUE(ftime_is(c.at, c.dweek));
    set_ftime(c.at);
    EXPECT_EQ(FtimeToCounter(), c.counter);
  }
}

TEST(Calendar, FieldsOutOfRangeCarryOver) {
  struct Case {
    const char* what;
    Instant given;
    Instant reads_back;
  } cases[] = {
      {"month 13", {2021, 13, 1, 10, 0, 0}, {2022, 1, 1, 10, 0, 0}},
      {"month 0", {2021, 0, 15, 10, 0, 0}, {2020, 12, 15, 10, 0, 0}},
      {"day 0", {2021, 3, 0, 10, 0, 0}, {2021, 2, 28, 10, 0, 0}},
      {"31 February 2021", {2021, 2, 31, 10, 0, 0}, {2021, 3, 3, 10, 0, 0}},
      {"29 February 2100", {2100, 2, 29, 10, 0, 0}, {2100, 3, 1, 10, 0, 0}},
      {"hour 24", {2021, 6, 10, 24, 0, 0}, {2021, 6, 11, 0, 0, 0}},
      {"a date before the epoch wraps", {2000, 12, 31, 23, 59, 59}, {2137, 2, 7, 6, 28, 15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_ftime(c.given);
    // Taken before set_ftime overwrites the same global. Comparing the two counts also covers the
    // minute and second, which are not checked one by one below.
    const uint32_t counter = FtimeToCounter();
    set_ftime(c.reads_back);
    EXPECT_EQ(counter, FtimeToCounter());
    CounterToFtime(counter);
    EXPECT_EQ(ftime.year, c.reads_back.year);
    EXPECT_EQ(ftime.month, c.reads_back.month);
    EXPECT_EQ(ftime.day, c.reads_back.day);
    EXPECT_EQ(ftime.hour, c.reads_back.hour);
  }
  // The loop shows only that two spellings of an instant agree; this fixes the value. One second
  // before the epoch is -1, which is 0xFFFFFFFF in 32 bits.
  set_ftime({2000, 12, 31, 23, 59, 59});
  EXPECT_EQ(FtimeToCounter(), 0xFFFFFFFFu);
}

// The weekday follows the date day after day, and every field stays in range.
TEST(Calendar, DenseSampleRoundTripsWithWeekdaysInStep) {
  uint16_t previous_dweek = 0;
  uint32_t previous_day = 0xFFFFFFFF;
  // The loop variable has 64 bits because a 32-bit one would wrap and never pass the limit. A step
  // of 9973 s is shorter than a day, so no day is skipped, and the time of day shifts from sample
  // to sample.
  for (uint64_t c = 0; c <= 0xFFFFFFFFu; c += 9973) {
    const auto counter = static_cast<uint32_t>(c);
    CounterToFtime(counter);
    ASSERT_EQ(FtimeToCounter(), counter);
    ASSERT_GE(ftime.month, 1);
    ASSERT_LE(ftime.month, 12);
    ASSERT_GE(ftime.day, 1);
    ASSERT_LE(ftime.day, 31);
    ASSERT_LE(ftime.hour, 23);
    ASSERT_LE(ftime.minute, 59);
    ASSERT_LE(ftime.second, 59);
    const uint32_t day = counter / 86400;
    // 0xFFFFFFFF cannot be a day number, so it marks the first sample, which has no earlier
    // weekday to compare with.
    if (previous_day != 0xFFFFFFFF && day != previous_day) {
      ASSERT_EQ(ftime.dweek, (previous_dweek + (day - previous_day)) % 7) << "counter " << counter;
    }
    previous_day = day;
    previous_dweek = ftime.dweek;
  }
  // The range ends 23295 s into this day, more than two steps, so the loop cannot jump over it.
  EXPECT_EQ(previous_day, 49710u);  // the sample reached the last day
}

}  // namespace
