// The touch screen: the converter on SPI1 (ADS7843 command set), the
// conversion of a raw reading to a screen position, and the calibration on
// four crosses that yields the conversion's factors.
#pragma once

#include <cstdint>

// Touch state and calibration. X and Y hold the last raw 12-bit reading;
// X0/Y0 the last converted position; screen x = xfac * X + xoff, screen
// y = yfac * Y + yoff.
struct Pen_Holder {
  uint16_t X0;
  uint16_t Y0;
  uint16_t X;
  uint16_t Y;
  float xfac;
  float yfac;
  int16_t xoff;
  int16_t yoff;
};
extern Pen_Holder Pen_Point;

// Control bytes: start bit, channel X (001) or Y (101), 12-bit mode,
// differential reference, power-down between conversions with the pen
// output enabled.
constexpr uint8_t CMD_RDX = 0x90;
constexpr uint8_t CMD_RDY = 0xD0;

// A raw value below this on either axis is no touch (released, or no converter).
constexpr uint16_t TP_MIN_VALID = 100;
// The largest raw value: the converter gives 12 bits.
constexpr uint16_t TP_MAX_RAW = 4095;
// A calibration tap must end within this many 1 ms polls.
constexpr uint16_t TP_TAP_POLLS = 250;

// The calibration crosses, in the order they are shown.
struct TouchCross {
  uint16_t x, y;
};
constexpr TouchCross TOUCH_CROSS[4] = {{20, 220}, {20, 20}, {300, 220}, {300, 20}};

void DelayUS(uint32_t cnt);
uint8_t WR_CMD(uint8_t cmd);
int RD_AD();
int Read_X();
int Read_Y();
uint8_t TP_GetAdXY(uint16_t* x, uint16_t* y);
uint8_t Read_TP_Once();
void Convert_Pos();

void Touch_Init();
void Touch_Adjust();
void Drow_Touch_Point(uint16_t x, uint16_t y);
void Draw_Big_Point(uint8_t x, uint16_t y);

// The calibration's two checks on four accepted raw pairs (crosses 1..4):
// the plausible-rectangle test, then the factors. Touch_Factors writes
// xfac, yfac, xoff and yoff of `pen` only when all four are usable (finite,
// factors not 0, offsets within 16 bits, each read back from its field of
// the calibration record as it was) and returns 1 then, else 0.
uint8_t Touch_Geometry_OK(const uint16_t raw[4][2]);
uint8_t Touch_Factors(const uint16_t raw[4][2], Pen_Holder* pen);
// 1 when the conversion of every raw value 0..4095 with this factor and
// offset stays below 2^32 before it is made an unsigned integer; 0 for a
// factor that is not finite or a sum too large for it.
uint8_t Touch_Conversion_Fits(float fac, int16_t off);
