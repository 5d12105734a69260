// The decimal texts of the calibration record, without the C library: the
// chip image has no room for its floating-point printing and parsing.
#pragma once

#include <cstddef>
#include <cstdint>

// The same text as "%d". Returns its length; `out` gets the terminator too
// and must hold 12 bytes.
size_t Rec_IntToText(char* out, int32_t value);

// The same text as "%1.10f" of `value` widened to double: the exact binary
// value rounded to ten decimals, ties to even ("inf", "nan" with their sign
// as well). Returns its length; `out` gets the terminator too and must hold
// REC_FLOAT_TEXT_MAX bytes.
constexpr size_t REC_FLOAT_TEXT_MAX = 52;  // -, 39 integer digits, point, ten decimals, zero
size_t Rec_FloatToText(char* out, float value);

// The reading of a field of `n` bytes: a text that ends at its first zero
// byte or after its n-th byte, parsed as atoi does (white space, sign,
// digits; 0 without digits).
int32_t Rec_TextToInt(const char* text, size_t n);

// The same, parsed as atof does and narrowed to float: sign, digits, point
// and fraction (the record holds no exponents; no digits give 0). Exact
// (the double nearest to the decimal, then the float nearest to that) for
// every text of up to 15 significant digits, so for every field of the record.
float Rec_TextToFloat(const char* text, size_t n);
