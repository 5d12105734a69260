// The touch converter, the conversion to screen positions and the calibration.

#include "Touch.h"

#include <cmath>

#include "cortex_m3.h"
#include "delays.h"
#include "memstore.h"
#include "serlink.h"
#include "stm32_GPIO.h"
#include "stm32f10x_spi.h"
#include "tftpanel.h"

Pen_Holder Pen_Point;

namespace {

// The raw pair of the last calibration tap. The touch task reads the panel
// into Pen_Point too, and may do so while a tap is held; the calibration keeps
// the pair its own read took.
uint16_t tap_X, tap_Y;

}  // namespace

// ---------------- the converter ----------------

// One count is one microsecond of core cycles.
void DelayUS(uint32_t cnt) { busy_wait_cycles(cnt * (SystemCoreClock / 1000000u)); }

uint8_t WR_CMD(uint8_t cmd) {
  while (SPI_I2S_GetFlagStatus(SPI1, SPI_I2S_FLAG_TXE) == RESET) {
  }
  SPI_I2S_SendData(SPI1, cmd);
  while (SPI_I2S_GetFlagStatus(SPI1, SPI_I2S_FLAG_RXNE) == RESET) {
  }
  return static_cast<uint8_t>(SPI_I2S_ReceiveData(SPI1));
}

// The 16 bits after the command hold a leading zero, the 12 result bits and
// three filler bits.
int RD_AD() {
  const int high = WR_CMD(0x00);
  DelayUS(100);
  const int low = WR_CMD(0x00);
  return ((high * 256 | low) >> 3) & 0x0FFF;
}

namespace {

// One conversion, the chip select low throughout and the bus owned.
int read_axis(uint8_t cmd) {
  SPI_Transaction bus;
  TCS = 0;
  DelayUS(100);
  WR_CMD(cmd);
  DelayUS(1);
  const int value = RD_AD();
  TCS = 1;
  return value;
}

}  // namespace

int Read_X() { return read_axis(CMD_RDX); }

int Read_Y() { return read_axis(CMD_RDY); }

// Both values are stored whatever they are; only the result says if they make a touch.
uint8_t TP_GetAdXY(uint16_t* x, uint16_t* y) {
  const int ax = Read_X();
  DelayUS(1);
  const int ay = Read_Y();
  *x = static_cast<uint16_t>(ax);
  *y = static_cast<uint16_t>(ay);
  return (ax >= TP_MIN_VALID && ay >= TP_MIN_VALID) ? 1 : 0;
}

// A tap counts when the pen is lifted within 250 polls of the reading; a
// longer press gives 0 (the raw pair stays in Pen_Point all the same). Under
// the scheduler each poll blocks for a tick, so the other tasks run.
uint8_t Read_TP_Once() {
  TP_GetAdXY(&Pen_Point.X, &Pen_Point.Y);
  tap_X = Pen_Point.X;
  tap_Y = Pen_Point.Y;
  uint16_t polls = 0;
  while (PEN == 0) {
    if (polls > TP_TAP_POLLS) return 0;
    ++polls;
    wait_ms(1);
  }
  return polls < TP_TAP_POLLS ? 1 : 0;
}

namespace {

// One axis of the conversion, in single precision; a negative sum counts by
// its magnitude.
float convert_axis(float fac, uint16_t raw, int16_t off) {
  return std::fabs(fac * static_cast<float>(raw) + static_cast<float>(off));
}

constexpr float TWO_TO_32 = 4294967296.0f;

}  // namespace

// A touch just left of or above the calibrated area lands in the first
// columns or rows.
void Convert_Pos() {
  if (TP_GetAdXY(&Pen_Point.X, &Pen_Point.Y) == 0) return;
  Pen_Point.X0 =
      static_cast<uint16_t>(static_cast<uint32_t>(convert_axis(Pen_Point.xfac, Pen_Point.X, Pen_Point.xoff)));
  Pen_Point.Y0 =
      static_cast<uint16_t>(static_cast<uint32_t>(convert_axis(Pen_Point.yfac, Pen_Point.Y, Pen_Point.yoff)));
}

// The sum grows with the raw value either way, so the two ends of the 12-bit
// range are the extremes.
uint8_t Touch_Conversion_Fits(float fac, int16_t off) {
  if (!std::isfinite(fac)) return 0;
  return convert_axis(fac, 0, off) < TWO_TO_32 && convert_axis(fac, TP_MAX_RAW, off) < TWO_TO_32 ? 1 : 0;
}

// ---------------- the calibration ----------------

void Drow_Touch_Point(uint16_t x, uint16_t y) {
  LCD_DrawLine(x - 12, y, x + 13, y, BLACK);
  LCD_DrawLine(x, y - 12, x, y + 13, BLACK);
  LCD_SetPoint(x + 1, y + 1, BLACK);
  LCD_SetPoint(x - 1, y + 1, BLACK);
  LCD_SetPoint(x + 1, y - 1, BLACK);
  LCD_SetPoint(x - 1, y - 1, BLACK);
  LCD_DrawCircle(x, y, 6, BLACK);
}

void Draw_Big_Point(uint8_t x, uint16_t y) {
  LCD_SetPoint(x, y, BLACK);
  LCD_SetPoint(x + 1, y, BLACK);
  LCD_SetPoint(x, y + 1, BLACK);
  LCD_SetPoint(x + 1, y + 1, BLACK);
}

namespace {

// Integer part of the distance between two raw pairs.
uint16_t raw_distance(const uint16_t a[2], const uint16_t b[2]) {
  const int32_t dx = static_cast<int32_t>(a[0]) - b[0];
  const int32_t dy = static_cast<int32_t>(a[1]) - b[1];
  const uint32_t sum = static_cast<uint32_t>(dx * dx) + static_cast<uint32_t>(dy * dy);
  return static_cast<uint16_t>(std::sqrt(static_cast<double>(sum)));
}

// A ratio passes above 0.95 and up to 1.05; a zero distance gives an
// infinite or undefined ratio, which fails.
bool ratio_ok(uint16_t d1, uint16_t d2) {
  const float ratio = static_cast<float>(d1) / static_cast<float>(d2);
  return ratio > 0.95f && ratio <= 1.05f;
}

void show_cross(uint8_t index) {
  LCD_Clear(LGRAY);
  Drow_Touch_Point(TOUCH_CROSS[index].x, TOUCH_CROSS[index].y);
}

// Truncation toward zero into 16 bits, or false when it does not fit.
bool to_offset(float v, int16_t* out) {
  if (!(v > -32769.0f && v < 32768.0f)) return false;
  *out = static_cast<int16_t>(v);
  return true;
}

}  // namespace

// Left edge against right edge (neither of zero length), lower edge against
// upper, and the two diagonals.
uint8_t Touch_Geometry_OK(const uint16_t raw[4][2]) {
  const uint16_t left = raw_distance(raw[0], raw[1]);
  const uint16_t right = raw_distance(raw[2], raw[3]);
  if (left == 0 || right == 0 || !ratio_ok(left, right)) return 0;
  if (!ratio_ok(raw_distance(raw[0], raw[2]), raw_distance(raw[1], raw[3]))) return 0;
  if (!ratio_ok(raw_distance(raw[1], raw[2]), raw_distance(raw[0], raw[3]))) return 0;
  return 1;
}

// Each axis from the crosses that differ along it: x from the right pair
// (crosses 3, 4 at screen x 300) against the left pair (crosses 1, 2 at 20),
// y from the lower pair (1, 3 at screen y 220) against the upper (2, 4 at
// 20). Both pairs are averaged, and the offset puts the middle of the four
// raw readings at the middle of the screen, so Convert_Pos gives the tapped
// position for a panel whose axes have their own gains and directions.
uint8_t Touch_Factors(const uint16_t raw[4][2], Pen_Holder* pen) {
  const int32_t dx = (static_cast<int32_t>(raw[2][0]) + raw[3][0]) - (static_cast<int32_t>(raw[0][0]) + raw[1][0]);
  const int32_t dy = (static_cast<int32_t>(raw[0][1]) + raw[2][1]) - (static_cast<int32_t>(raw[1][1]) + raw[3][1]);
  if (dx == 0 || dy == 0) return 0;
  const float xfac = 560.0f / static_cast<float>(dx);  // 2 x 280 between the pairs
  const float yfac = 400.0f / static_cast<float>(dy);  // 2 x 200
  const float xsum = static_cast<float>(raw[0][0] + raw[1][0] + raw[2][0] + raw[3][0]);
  const float ysum = static_cast<float>(raw[0][1] + raw[1][1] + raw[2][1] + raw[3][1]);
  int16_t xoff, yoff;
  if (!std::isfinite(xfac) || !std::isfinite(yfac) || xfac == 0.0f || yfac == 0.0f) return 0;
  if (!to_offset((320.0f - xfac * xsum / 2.0f) / 2.0f, &xoff)) return 0;
  if (!to_offset((240.0f - yfac * ysum / 2.0f) / 2.0f, &yoff)) return 0;
  // Kept only if the record gives back the same numbers at the next start.
  if (!AT45_Record_Holds(xfac, yfac, xoff, yoff)) return 0;
  pen->xfac = xfac;
  pen->yfac = yfac;
  pen->xoff = xoff;
  pen->yoff = yoff;
  return 1;
}

void Touch_Init() {
  TP_GetAdXY(&Pen_Point.X, &Pen_Point.Y);  // wakes the converter; the values are not used
  LCD_Clear(LGRAY);
  Touch_Adjust();
}

// Four crosses, one tap each, repeated from cross 1 until the taps form a
// plausible rectangle and give usable factors. The pen is polled once a
// millisecond; under the scheduler each poll blocks for a tick, so the
// touch task, the idle task (which frees deleted tasks) and the rest run.
void Touch_Adjust() {
  uint16_t raw[4][2];
  uint8_t accepted = 0;
  show_cross(0);
  Pen_Point.xfac = 0;
  for (;;) {
    while (TP_INT_IN != 0) wait_ms(1);
    if (Read_TP_Once() == 1) {
      raw[accepted][0] = tap_X;
      raw[accepted][1] = tap_Y;
      ++accepted;
    }
    if (accepted == 0) continue;  // a rejected tap on cross 1 leaves the screen as it is
    if (accepted < 4) {
      show_cross(accepted);
      continue;
    }
    if (Touch_Geometry_OK(raw) && Touch_Factors(raw, &Pen_Point)) break;
    accepted = 0;
    show_cross(0);
  }
  LCD_Clear(LGRAY);
  Putstring_Shadow(35, 35, "Калибровка успешно завершена", BLACK, LGRAY, 1, 2);
  wait_ms(2000);
  LCD_Clear(BLACK);
}
