#include "record_text.h"

#include <cstring>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Decimal digits of an unsigned value, most significant first.
size_t put_unsigned(char* out, uint64_t v) {
  char rev[20];
  size_t n = 0;
  do {
    rev[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (size_t i = 0; i < n; ++i) out[i] = rev[n - 1 - i];
  return n;
}

constexpr uint64_t kScale = 10000000000ull;  // 10^10, one unit of the tenth decimal

// A float that is a whole number, m * 2^e, in decimal: doubled e times in
// base 10^9 limbs (a float stays below 2^128, 39 digits).
size_t put_big_integer(char* out, uint32_t m, int e) {
  uint32_t limb[5] = {m, 0, 0, 0, 0};  // least significant first, each below 10^9
  size_t used = 1;
  if (limb[0] >= 1000000000u) {
    limb[1] = limb[0] / 1000000000u;
    limb[0] %= 1000000000u;
    used = 2;
  }
  for (int i = 0; i < e; ++i) {
    uint32_t carry = 0;
    for (size_t j = 0; j < used; ++j) {
      const uint32_t d = limb[j] * 2 + carry;
      carry = d >= 1000000000u ? 1 : 0;
      limb[j] = d - carry * 1000000000u;
    }
    if (carry) limb[used++] = carry;
  }
  size_t n = put_unsigned(out, limb[used - 1]);
  for (size_t j = used - 1; j-- > 0;) {
    uint32_t v = limb[j];
    for (int k = 8; k >= 0; --k) {
      out[n + static_cast<size_t>(k)] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    n += 9;
  }
  return n;
}

}  // namespace

size_t Rec_IntToText(char* out, int32_t value) {
  size_t n = 0;
  uint64_t magnitude = static_cast<uint64_t>(value < 0 ? -static_cast<int64_t>(value) : value);
  if (value < 0) out[n++] = '-';
  n += put_unsigned(out + n, magnitude);
  out[n] = '\0';
  return n;
}

size_t Rec_FloatToText(char* out, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  size_t n = 0;
  if (bits >> 31) out[n++] = '-';
  const uint32_t exp_field = (bits >> 23) & 0xFFu;
  const uint32_t frac = bits & 0x7FFFFFu;
  if (exp_field == 0xFFu) {
    std::memcpy(out + n, frac ? "nan" : "inf", 4);
    return n + 3;
  }
  // value = m * 2^e exactly
  uint32_t m = exp_field ? (frac | 0x800000u) : frac;
  int e = exp_field ? static_cast<int>(exp_field) - 150 : -149;

  if (e >= 0) {  // a whole number, up to 39 digits
    n += put_big_integer(out + n, m, e);
    std::memcpy(out + n, ".0000000000", 12);
    return n + 11;
  }
  // Units of 10^-10, rounded half to even from the exact value.
  uint64_t units;
  const uint64_t exact = static_cast<uint64_t>(m) * kScale;  // below 2^58
  const int shift = -e;
  if (shift >= 64) {
    units = 0;  // below 2^-40: far under half a unit
  } else {
    units = exact >> shift;
    const uint64_t rest = exact & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (units & 1u))) ++units;
  }
  n += put_unsigned(out + n, units / kScale);
  out[n++] = '.';
  uint64_t decimals = units % kScale;
  for (int k = 9; k >= 0; --k) {
    out[n + static_cast<size_t>(k)] = static_cast<char>('0' + decimals % 10);
    decimals /= 10;
  }
  n += 10;
  out[n] = '\0';
  return n;
}

int32_t Rec_TextToInt(const char* text, size_t n) {
  size_t i = 0;
  while (i < n && is_space(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int32_t value = 0;
  for (; i < n && is_digit(text[i]); ++i) {
    if (value < 100000000) value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

float Rec_TextToFloat(const char* text, size_t n) {
  size_t i = 0;
  while (i < n && is_space(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // The significant digits as an integer and the power of ten below it.
  uint64_t digits = 0;
  int scale = 0;
  int significant = 0;
  const size_t start = i;
  for (; i < n && is_digit(text[i]); ++i) {
    if (digits == 0 && text[i] == '0') continue;
    if (significant < 15) {
      digits = digits * 10 + static_cast<uint64_t>(text[i] - '0');
      ++significant;
    } else {
      --scale;  // a digit beyond what is kept still counts for the magnitude
    }
  }
  bool any_digit = i > start;
  if (i < n && text[i] == '.') {
    any_digit = any_digit || (i + 1 < n && is_digit(text[i + 1]));
    for (++i; i < n && is_digit(text[i]); ++i) {
      if (digits == 0 && text[i] == '0') {
        ++scale;
        continue;
      }
      if (significant < 15) {
        digits = digits * 10 + static_cast<uint64_t>(text[i] - '0');
        ++significant;
        ++scale;
      }
    }
  }
  if (!any_digit) return 0.0f;  // no number: 0, without the sign
  // Both operands are exact doubles (digits below 10^15 < 2^53, powers of ten
  // up to 10^22), so the one rounding of the division gives the nearest double.
  double power = 1.0;
  const int k = scale < 0 ? -scale : scale;
  for (int j = 0; j < k && j < 22; ++j) power *= 10.0;
  double value = static_cast<double>(digits);
  value = scale >= 0 ? value / power : value * power;
  return static_cast<float>(negative ? -value : value);
}
