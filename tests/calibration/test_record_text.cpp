// The record's decimal texts against the host's C library: the same bytes as
// "%d" and "%1.10f", the same values as atoi and atof of the field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "record_text.h"

namespace {

std::string libc_fixed10(float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%1.10f", static_cast<double>(v));
  return text;
}

std::string ours_fixed10(float v) {
  char text[REC_FLOAT_TEXT_MAX];
  const size_t n = Rec_FloatToText(text, v);
  EXPECT_EQ(n, std::strlen(text));
  return text;
}

// atof of an n-byte field: the text ends at its first zero byte or after n bytes.
float libc_field_float(const char* field, size_t n) {
  std::string text(field, strnlen(field, n));
  return static_cast<float>(std::atof(text.c_str()));
}

// Same bits, so that -0 and 0 differ and NaN equals NaN.
bool same_float(float a, float b) {
  uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y;
}

// A float printed, cut to the 13-byte field and read back, both ways.
void expect_field_round_trip(float v) {
  const std::string printed = libc_fixed10(v);
  ASSERT_EQ(ours_fixed10(v), printed) << "value " << v;
  char field[13] = {};
  std::memcpy(field, printed.c_str(), std::min<size_t>(printed.size() + 1, sizeof field));
  const float ours = Rec_TextToFloat(field, sizeof field);
  const float libc = libc_field_float(field, sizeof field);
  ASSERT_TRUE(same_float(ours, libc)) << printed << ": ours " << ours << ", atof " << libc;
}

TEST(RecordText, FixedTenDecimalsMatchTheCLibrary) {
  const float cases[] = {
      0.0f,
      -0.0f,
      1.0f,
      -1.0f,
      0.5f,
      280.0f,
      -280.0f,
      0.125f,
      0.0795454532f,
      -0.0795454532f,
      -0.9999999f,
      -0.1234567f,
      0.9999999f,
      1.0000001f,
      17.5f,
      123.456789f,
      4095.0f,
      65535.5f,
      8388607.5f,
      16777216.0f,
      1e-10f,
      5e-11f,
      4.9e-11f,
      1e-12f,
      1e-30f,
      1e-45f,
      3.4e38f,
      -3.4e38f,
      1e20f,
      // whole numbers whose ten decimals would not fit 64 bits
      1.8e9f,
      2147483648.0f,
      -4294967296.0f,
      1e10f,
      8589934592.0f,
      16777215.0f * 1024.0f,
      // exact binary ties at the tenth decimal go to the even digit
      0.00048828125f,
      -0.00048828125f,
      0.00146484375f,
      0.0009765625f * 3.0f,
      std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::denorm_min(),
      std::numeric_limits<float>::max(),
  };
  for (float v : cases) EXPECT_EQ(ours_fixed10(v), libc_fixed10(v)) << v;
  EXPECT_EQ(ours_fixed10(std::nanf("")), "nan");
  EXPECT_EQ(ours_fixed10(-std::nanf("")), "-nan");
}

// Every factor a calibration can produce: 560 or 400 over a raw difference of
// either sign, raw readings 0..4095 summed in pairs.
TEST(RecordText, EveryCalibrationFactorSurvivesTheField) {
  for (int d = 1; d <= 8190; ++d) {
    for (float num : {560.0f, 400.0f}) {
      expect_field_round_trip(num / static_cast<float>(d));
      expect_field_round_trip(num / static_cast<float>(-d));
    }
  }
}

// Beyond the factors: random floats between -300 and 300 and across the
// magnitudes down to 1e-12, which round at the tenth decimal in every way.
TEST(RecordText, RandomFloatsSurviveTheField) {
  std::mt19937 rng(20261222);
  std::uniform_real_distribution<float> near(-300.0f, 300.0f);
  std::uniform_int_distribution<uint32_t> bits(0x2B000000u, 0x43FFFFFFu);  // about 4.5e-13 .. 512
  for (int i = 0; i < 200000; ++i) {
    expect_field_round_trip(near(rng));
    uint32_t b = bits(rng) | (i & 1 ? 0x80000000u : 0u);
    float v;
    std::memcpy(&v, &b, 4);
    expect_field_round_trip(v);
  }
}

// Fields read as atof and atoi read them, whatever the bytes: cut texts,
// no terminator, garbage after the number, no digits at all.
TEST(RecordText, FieldsReadAsTheCLibraryReadsThem) {
  const char* float_fields[] = {"-0.0795454532",
                                "0.079545453\0",
                                "123.456789012",
                                "-123.45678901",
                                "12",
                                "-",
                                "",
                                "abc",
                                " +1.5x",
                                "0.000000000001",
                                "1e5",
                                "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF",
                                "99999999999.9",
                                ".5",
                                "-.25"};
  for (const char* f : float_fields) {
    char field[13] = {};
    std::memcpy(field, f, std::min<size_t>(std::strlen(f), sizeof field));
    // The record holds no exponents: reading stops at the e.
    const float expected = f == std::string("1e5") ? 1.0f : libc_field_float(field, sizeof field);
    EXPECT_TRUE(same_float(Rec_TextToFloat(field, sizeof field), expected)) << f;
  }
  struct IntCase {
    const char* field;
    int32_t value;
  } int_fields[] = {{"1234", 1234}, {"-36", -36}, {"-123", -123}, {"0", 0},    {"", 0},
                    {"ab", 0},      {" 7", 7},    {"+12", 12},    {"12x", 12}, {"\xFF\xFF\xFF\xFF", 0}};
  for (const auto& c : int_fields) {
    char field[4] = {};
    std::memcpy(field, c.field, std::min<size_t>(std::strlen(c.field), sizeof field));
    std::string text(field, strnlen(field, sizeof field));
    EXPECT_EQ(Rec_TextToInt(field, sizeof field), c.value) << c.field;
    EXPECT_EQ(Rec_TextToInt(field, sizeof field), std::atoi(text.c_str())) << c.field;
  }
}

TEST(RecordText, IntegersAsPercentD) {
  for (int32_t v : {0, 7, -7, 36, -36, 1234, -1234, 4095, 32767, -32768, 2147483647, -2147483647 - 1}) {
    char ours[12], libc[16];
    EXPECT_EQ(Rec_IntToText(ours, v), static_cast<size_t>(std::snprintf(libc, sizeof libc, "%d", v)));
    EXPECT_STREQ(ours, libc);
  }
}

}  // namespace
