// The display module: bus cycles on the port pins, controller start-up, the
// landscape-to-portrait mapping, the drawing primitives, text and buttons.
//
// The public calls are thin: each makes itself one drawing unit (see
// DisplayUnit) and runs an internal routine; composite routines call the
// internal ones, so a button or a string is one unit as a whole and the
// suspension is paid once per call, not once per point.

#include "tftpanel.h"

#include <cstring>
#include <utility>

#include "FreeRTOS.h"
#include "cortex_m3.h"
#include "lcd_font.h"
#include "stm32_GPIO.h"
#include "task.h"

uint16_t LCD_DeviceCode;

namespace {

// ---------------- drawing units ----------------

// A drawing call runs with the scheduler suspended. No other task runs until
// it ends, so no other display call comes in between (the controller's index,
// cursor and window are shared), and no task can delete the drawing one in
// the middle of it: deleting needs the deleting task to run. Interrupts stay
// enabled; the only device interrupt, the RTC second, does not draw. The
// suspension nests, so a composite call (a button, a string) is one unit.
// Before the scheduler starts it is only a count: start-up draws as usual.
class DisplayUnit {
 public:
  DisplayUnit() { vTaskSuspendAll(); }
  ~DisplayUnit() { (void)xTaskResumeAll(); }
  DisplayUnit(const DisplayUnit&) = delete;
  DisplayUnit& operator=(const DisplayUnit&) = delete;
};

// ---------------- bus cycles ----------------

constexpr uint32_t kDataPinsInput = 0x44444444u;   // floating inputs
constexpr uint32_t kDataPinsOutput = 0x33333333u;  // push-pull outputs, 50 MHz

// One write cycle; the data halves are written with a read-modify-write of
// each port's output register that keeps the port's other half.
void bus_write(uint32_t rs, uint16_t value) {
  LCD_CS = 0;
  LCD_RS = rs;
  GPIOC->ODR = (GPIOC->ODR & 0xFF00u) | (value & 0x00FFu);
  GPIOB->ODR = (value & 0xFF00u) | (GPIOB->ODR & 0x00FFu);
  LCD_WR = 0;
  LCD_WR = 1;
  LCD_CS = 1;
}

void write_cmd(uint16_t reg) { bus_write(0, reg); }
void write_dat(uint16_t dat) { bus_write(1, dat); }

void write_reg(uint16_t reg, uint16_t dat) {
  write_cmd(reg);
  write_dat(dat);
}

// One read cycle: the data pins float while the controller drives them.
uint16_t bus_read() {
  GPIOB->CRH = kDataPinsInput;
  GPIOC->CRL = kDataPinsInput;
  LCD_CS = 0;
  LCD_RS = 1;
  LCD_RD = 0;
  const uint16_t value = static_cast<uint16_t>((GPIOB->IDR & 0xFF00u) | (GPIOC->IDR & 0x00FFu));
  LCD_RD = 1;
  LCD_CS = 1;
  GPIOB->CRH = kDataPinsOutput;
  GPIOC->CRL = kDataPinsOutput;
  return value;
}

// ---------------- start-up sequences ----------------

struct RegWrite {
  uint16_t reg;
  uint16_t value;
};

// An entry with this register index is a pause of `value` delay passes.
constexpr uint16_t kPause = 0xFFFF;

// ILI9325 / ILI9328.
constexpr RegWrite kSequenceA[] = {
    {R229, 0x78F0}, {R1, 0x0100},   {R2, 0x0700},   {R3, 0x1030},   {R4, 0x0000},   {R8, 0x0202},   {R9, 0x0000},
    {R10, 0x0000},  {R12, 0x0001},  {R13, 0x0000},  {R15, 0x0000},  {R16, 0x0000},  {R17, 0x0007},  {R18, 0x0000},
    {R19, 0x0000},  {R7, 0x0001},   {kPause, 50},   {R16, 0x1690},  {R17, 0x0227},  {kPause, 50},   {R18, 0x009D},
    {kPause, 50},   {R19, 0x1900},  {R41, 0x0025},  {R43, 0x000D},  {kPause, 50},   {R32, 0x0000},  {R33, 0x0000},
    {kPause, 50},   {R48, 0x0007},  {R49, 0x0303},  {R50, 0x0003},  {R53, 0x0206},  {R54, 0x0008},  {R55, 0x0406},
    {R56, 0x0304},  {R57, 0x0007},  {R60, 0x0602},  {R61, 0x0008},  {kPause, 50},   {R80, 0x0000},  {R81, 0x00EF},
    {R82, 0x0000},  {R83, 0x013F},  {R96, 0xA700},  {R97, 0x0001},  {R106, 0x0000}, {R128, 0x0000}, {R129, 0x0000},
    {R130, 0x0000}, {R131, 0x0000}, {R132, 0x0000}, {R133, 0x0000}, {R144, 0x0010}, {R146, 0x0600}, {R7, 0x0133},
    {R32, 0x0000},  {R33, 0x0000},  {kPause, 50},
};

// ILI9320.
constexpr RegWrite kSequenceB[] = {
    {R0, 0x0000},   {R1, 0x0100},   {R2, 0x0700},   {R3, 0x1030},   {R4, 0x0000},   {R8, 0x0202},   {R9, 0x0000},
    {R10, 0x0000},  {R12, 0x0001},  {R13, 0x0000},  {R15, 0x0000},  {kPause, 10},   {R7, 0x0101},   {kPause, 10},
    {R16, 0x10C0},  {R17, 0x0007},  {R18, 0x0110},  {R19, 0x0B00},  {R41, 0x0000},  {R43, 0x4010},  {R80, 0x0000},
    {R81, 0x00EF},  {R82, 0x0000},  {R83, 0x013F},  {R96, 0x2700},  {R97, 0x0001},  {R106, 0x0000}, {R128, 0x0000},
    {R129, 0x0000}, {R130, 0x0000}, {R131, 0x0000}, {R132, 0x0000}, {R133, 0x0000}, {R144, 0x0010}, {R146, 0x0000},
    {R147, 0x0001}, {R149, 0x0110}, {R151, 0x0000}, {R152, 0x0000}, {R7, 0x0173},   {kPause, 10},
};

template <size_t N>
void run_sequence(const RegWrite (&sequence)[N]) {
  for (const RegWrite& w : sequence) {
    if (w.reg == kPause)
      LCD_Delay(w.value);
    else
      write_reg(w.reg, w.value);
  }
}

// ---------------- cursor, window, points ----------------

void set_cursor(uint16_t Xpos, uint16_t Ypos) {
  switch (LCD_DeviceCode) {
    case SSD1298:
    case SSD1289:
      write_reg(R78, Ypos);
      write_reg(R79, Xpos);
      break;
    case HX8347D:
    case HX8347A:
      write_reg(R2, static_cast<uint16_t>(Ypos >> 8));
      write_reg(R3, Ypos);
      write_reg(R6, static_cast<uint16_t>(Xpos >> 8));
      write_reg(R7, Xpos);
      break;
    case SSD2119: break;
    default:  // the ILI932x: the x axis is mirrored onto the vertical address
      write_reg(R32, Ypos);
      write_reg(R33, static_cast<uint16_t>(319 - Xpos));
      break;
  }
}

// Mirrors with 320, so a windowed area lands one column left of the same
// coordinates drawn point by point; the fills are placed with this in mind.
void set_windows(uint16_t StartX, uint16_t StartY, uint16_t EndX, uint16_t EndY) {
  write_reg(R80, StartX);
  write_reg(R81, EndX);
  write_reg(R82, static_cast<uint16_t>(320 - EndY));
  write_reg(R83, static_cast<uint16_t>(320 - StartY));
  write_reg(R32, StartX);
  write_reg(R33, static_cast<uint16_t>(320 - EndY));
}

// Window registers back to the whole memory, which point drawing relies on.
void whole_memory_window() {
  write_reg(R80, 0);
  write_reg(R81, LCD_W - 1);
  write_reg(R82, 0);
  write_reg(R83, LCD_H - 1);
}

void full_screen_window() {
  whole_memory_window();
  write_reg(R32, 0);
  write_reg(R33, 0);
}

void stream(uint32_t count, uint16_t color) {
  write_cmd(R34);
  for (uint32_t i = 0; i < count; ++i) write_dat(color);
}

// The only clipping of the display: points off the screen are dropped.
void point(uint16_t x, uint16_t y, uint16_t color) {
  if (x >= MAX_X || y >= MAX_Y) return;
  set_cursor(x, y);
  write_cmd(R34);
  write_dat(color);
}

// ---------------- primitives ----------------

void run(uint16_t Xpos, uint16_t Ypos, uint16_t Length, uint8_t Direction, uint16_t Color) {
  for (uint16_t i = 0; i < Length; ++i) {
    if (Direction == LCD_LINE_HORIZONTAL)
      point(static_cast<uint16_t>(Xpos + i), Ypos, Color);
    else
      point(Xpos, static_cast<uint16_t>(Ypos + i), Color);
  }
}

// Bresenham on integers; both end points are drawn. The end points are
// ordered so that x grows. A line whose y falls while x grows is drawn
// between its own end points too: y then steps down, and the pixels are the
// mirror image of the rising line of the same box.
void line(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, uint16_t color) {
  if (x0 > x1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  int16_t sy = 1;
  if (y0 > y1) {
    if (x0 == x1)
      std::swap(y0, y1);
    else
      sy = -1;
  }
  const int16_t dx = static_cast<int16_t>(x1 - x0);
  const int16_t dy = static_cast<int16_t>(sy > 0 ? y1 - y0 : y0 - y1);
  if (dx == 0) {
    for (uint16_t y = y0;; ++y) {
      point(x0, y, color);
      if (y == y1) return;
    }
  }
  if (dy == 0) {
    for (uint16_t x = x0;; ++x) {
      point(x, y0, color);
      if (x == x1) return;
    }
  }
  uint16_t x = x0, y = y0;
  if (dx > dy) {
    int16_t e = static_cast<int16_t>(2 * dy - dx);
    while (x != x1) {
      point(x, y, color);
      ++x;
      if (e > 0) {
        y = static_cast<uint16_t>(y + sy);
        e = static_cast<int16_t>(e + 2 * dy - 2 * dx);
      } else {
        e = static_cast<int16_t>(e + 2 * dy);
      }
    }
  } else {
    int16_t e = static_cast<int16_t>(2 * dx - dy);
    while (y != y1) {
      point(x, y, color);
      y = static_cast<uint16_t>(y + sy);
      if (e > 0) {
        ++x;
        e = static_cast<int16_t>(e + 2 * dx - 2 * dy);
      } else {
        e = static_cast<int16_t>(e + 2 * dx);
      }
    }
  }
  point(x, y, color);
}

// Midpoint circle; points off the screen are dropped one by one.
void circle(uint16_t Xpos, uint16_t Ypos, uint16_t radius, uint16_t color) {
  int16_t f = static_cast<int16_t>(1 - radius);
  int16_t ddF_x = 1;
  int16_t ddF_y = static_cast<int16_t>(-2 * radius);
  int16_t x = 0;
  int16_t y = static_cast<int16_t>(radius);
  const auto at = [&](int dx, int dy) {
    point(static_cast<uint16_t>(Xpos + dx), static_cast<uint16_t>(Ypos + dy), color);
  };
  at(0, radius);
  at(0, -radius);
  at(radius, 0);
  at(-radius, 0);
  while (x < y) {
    if (f >= 0) {
      ddF_y = static_cast<int16_t>(ddF_y + 2);
      --y;
      f = static_cast<int16_t>(f + ddF_y);
    }
    ddF_x = static_cast<int16_t>(ddF_x + 2);
    ++x;
    f = static_cast<int16_t>(f + ddF_x);
    at(x, y);
    at(-x, y);
    at(x, -y);
    at(-x, -y);
    at(y, x);
    at(-y, x);
    at(y, -x);
    at(-y, -x);
  }
}

// Filled quarter disc from vertical runs, Bresenham circle stepping.
void quad_round(uint16_t Xpos, uint16_t Ypos, uint16_t Radius, uint16_t Quadrant, uint16_t Color) {
  if (Quadrant > 3) return;
  int32_t D = 3 - 2 * static_cast<int32_t>(Radius);
  int32_t CurX = 0;
  int32_t CurY = Radius;
  const auto vrun = [&](int32_t x, int32_t y, int32_t length) {
    run(static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(length), LCD_LINE_VERTICAL, Color);
  };
  while (CurX <= CurY) {
    const bool upper = Quadrant == 0 || Quadrant == 3;
    const int32_t sx = (Quadrant <= 1) ? 1 : -1;
    if (CurY > 0) vrun(Xpos + sx * CurX, upper ? Ypos - CurY : Ypos, CurY);
    if (CurX > 0) vrun(Xpos + sx * CurY, upper ? Ypos - CurX : Ypos, CurX);
    if (D < 0) {
      D += 4 * CurX + 6;
    } else {
      D += 4 * (CurX - CurY) + 10;
      --CurY;
    }
    ++CurX;
  }
}

// Through the window: one data cycle per pixel, not clipped.
void fill_rect(uint16_t Xpos, uint16_t Ypos, uint16_t Width, uint16_t Height, uint16_t color) {
  set_windows(Ypos, Xpos, static_cast<uint16_t>(Ypos + Height - 1), static_cast<uint16_t>(Xpos + Width - 1));
  stream(static_cast<uint32_t>(Width) * Height, color);
  full_screen_window();
}

// L is both the thickness and the corner radius; point-drawn corners, banded
// sides through windows (which land one column left, hence the offsets).
void rounded_rect(uint16_t Xpos, uint16_t Ypos, uint16_t Width, uint16_t Height, uint16_t L, uint16_t color) {
  const auto u16 = [](int v) { return static_cast<uint16_t>(v); };
  quad_round(u16(Xpos + Width - L - 1), u16(Ypos + L - 2), L, 0, color);
  quad_round(u16(Xpos + Width - L - 1), u16(Ypos + Height - L), L, 1, color);
  quad_round(u16(Xpos + L), u16(Ypos + Height - L), L, 2, color);
  quad_round(u16(Xpos + L), u16(Ypos + L - 2), L, 3, color);
  fill_rect(u16(Xpos + L), u16(Ypos - 2), u16(Width - 2 * L), L, color);
  fill_rect(u16(Xpos + L), u16(Ypos + Height - L), u16(Width - 2 * L), L, color);
  fill_rect(Xpos, Ypos, L, u16(Height - L), color);
  fill_rect(u16(Xpos + Width), Ypos, L, u16(Height - L), color);
}

// Both corners included, through a window in the point mapping (no mirror
// offset); the stream starts at the window's first address. Leaves the
// window at the rectangle.
void fill_exact(uint16_t xsta, uint16_t ysta, uint16_t xend, uint16_t yend, uint16_t color) {
  write_reg(R80, ysta);
  write_reg(R81, yend);
  write_reg(R82, static_cast<uint16_t>(319 - xend));
  write_reg(R83, static_cast<uint16_t>(319 - xsta));
  write_reg(R32, ysta);
  write_reg(R33, static_cast<uint16_t>(319 - xend));
  stream(static_cast<uint32_t>(xend - xsta + 1) * static_cast<uint32_t>(yend - ysta + 1), color);
}

// ---------------- text ----------------

constexpr unsigned kGlyphRows = 14;
constexpr unsigned kGlyphs = sizeof(ascii_tab) / kGlyphRows;
constexpr uint8_t kNoGlyph = 255;

constexpr uint8_t glyph_index(uint8_t c) {
  if (c >= 32 && c <= 126) return static_cast<uint8_t>(c - 32);
  if (c >= 192) return static_cast<uint8_t>(c - 89);
  return kNoGlyph;
}
static_assert(glyph_index(0xC0) == 103 && glyph_index(0xFF) == 166 && glyph_index('~') == 94);
static_assert(glyph_index(0xFF) < kGlyphs, "every mapped code has its glyph");

// A code without a glyph draws a blank cell: nothing when transparent, the
// background when opaque; the string still advances by one cell.
void put_char(uint16_t x, uint16_t y, uint8_t c, uint16_t charColor, uint16_t bkColor, uint8_t bkColorOn_Off,
              uint8_t zumX) {
  const uint8_t index = glyph_index(c);
  const unsigned char* glyph = index < kGlyphs ? &ascii_tab[index * kGlyphRows] : nullptr;
  uint8_t n = 0;  // screen row within the cell; 8 bits wide, so 14 * zumX < 256
  for (unsigned i = 0; i < kGlyphRows; ++i) {
    const uint8_t bits = glyph ? glyph[i] : 0;
    for (uint8_t j = 0; j < zumX; ++j) {
      const uint16_t row = static_cast<uint16_t>(y + n);
      for (uint8_t k = 0; k < 8; ++k) {
        if (bits & (0x80u >> k))
          point(static_cast<uint16_t>(x + k), row, charColor);
        else if (bkColorOn_Off == 1)
          point(static_cast<uint16_t>(x + k), row, bkColor);
      }
      ++n;
    }
  }
}

// The character counter is 8 bits wide: a string ends after 255 characters
// rather than wrapping back over its start (it could never end then); that
// is far past the right edge anyway.
void put_string(uint16_t x, uint16_t y, const char* text, uint16_t charColor, uint16_t bkColor, uint8_t bkColorOn_Off,
                uint8_t zumX) {
  for (uint8_t i = 0; text[i] != 0; ++i) {
    put_char(static_cast<uint16_t>(x + 8 * i), y, static_cast<uint8_t>(text[i]), charColor, bkColor, bkColorOn_Off,
             zumX);
    if (i == UINT8_MAX) return;
  }
}

constexpr unsigned kBigW = 76;
constexpr unsigned kBigBands = 15;
constexpr unsigned kBigBytes = kBigW * kBigBands;
static_assert(sizeof(BigDigitV2) == 10 * kBigBytes);

// Every pixel of the 76 x 120 cell is written; y is the bottom row of the
// first band, so the cell covers rows y - 7 .. y + 112. A character that is
// not a digit draws the cell blank, in the background colour.
void big_digit(uint16_t x, uint16_t y, uint8_t c, uint16_t charColor, uint16_t bkColor) {
  const unsigned char* glyph = (c >= '0' && c <= '9') ? &BigDigitV2[(c - '0') * kBigBytes] : nullptr;
  for (unsigned p = 0; p < kBigBands; ++p) {
    for (unsigned i = 0; i < kBigW; ++i) {
      const uint8_t bits = glyph ? glyph[p * kBigW + i] : 0;
      const uint16_t px = static_cast<uint16_t>(x + i);
      for (int b = 7; b >= 0; --b) {
        const uint16_t py = static_cast<uint16_t>(y - 7 + 8 * p + static_cast<unsigned>(b));
        point(px, py, (bits >> b) & 1u ? charColor : bkColor);
      }
    }
  }
}

}  // namespace

// ---------------- bus and controller ----------------

void LCD_Configuration() {
  const DisplayUnit unit;
  RCC_APB2PeriphClockCmd(RCC_APB2Periph_GPIOB | RCC_APB2Periph_GPIOC, ENABLE);
  GPIO_InitTypeDef init{0xFF00, GPIO_Speed_50MHz, GPIO_Mode_Out_PP};
  GPIO_Init(GPIOB, &init);
  init.GPIO_Pin = 0x0FFF;
  GPIO_Init(GPIOC, &init);
  // The first cycle starts from the bus's idle state.
  LCD_CS = 1;
  LCD_WR = 1;
  LCD_RD = 1;
}

void Write_Cmd(uint16_t LCD_Reg) {
  const DisplayUnit unit;
  write_cmd(LCD_Reg);
}

void Write_Dat(uint16_t LCD_Dat) {
  const DisplayUnit unit;
  write_dat(LCD_Dat);
}

void LCD_WriteReg(uint16_t LCD_Reg, uint16_t LCD_Dat) {
  const DisplayUnit unit;
  write_reg(LCD_Reg, LCD_Dat);
}

uint16_t LCD_ReadReg(uint16_t LCD_Reg) {
  const DisplayUnit unit;
  write_cmd(LCD_Reg);
  return bus_read();
}

uint16_t LCD_ReadDat() {
  const DisplayUnit unit;
  return bus_read();
}

// A count-down loop that stores its counter on every pass. On the host each
// pass costs kDelayPassCycles core cycles of virtual time: a load, a
// decrement, a store, a test and a branch at 72 MHz, so the counts of the
// start-up (5, 10, 50) last well under 5 microseconds.
constexpr uint32_t kDelayPassCycles = 6;
void LCD_Delay(uint32_t nCount) {
#if defined(ORVALIS_TARGET)
  volatile uint32_t n = nCount;
  while (n != 0) {
    n = n - 1;
  }
#else
  busy_wait_cycles(nCount * kDelayPassCycles);
#endif
}

// The pauses keep the short counts of the sequences: the panel has already
// had the one-second power-up pause of the start-up before this runs.
void LCD_Init() {
  const DisplayUnit unit;
  LCD_Configuration();
  write_reg(R0, 0x0001);  // start the oscillator
  LCD_Delay(5);
  write_cmd(R0);
  LCD_DeviceCode = bus_read();
  if (LCD_DeviceCode == ILI9325 || LCD_DeviceCode == ILI9328)
    run_sequence(kSequenceA);
  else if (LCD_DeviceCode == ILI9320)
    run_sequence(kSequenceB);
  // Any other code: the panel stays as it is and drawing still goes out on the bus.
}

void LCD_SetCursor(uint16_t Xpos, uint16_t Ypos) {
  const DisplayUnit unit;
  set_cursor(Xpos, Ypos);
}

void LCD_SetWindows(uint16_t StartX, uint16_t StartY, uint16_t EndX, uint16_t EndY) {
  const DisplayUnit unit;
  set_windows(StartX, StartY, EndX, EndY);
}

void LCD_WriteRAM_Prepare() {
  const DisplayUnit unit;
  write_cmd(R34);
}

void LCD_WriteRAM(uint16_t RGB_Code) {
  const DisplayUnit unit;
  write_dat(RGB_Code);
}

void LCD_SetPoint(uint16_t x, uint16_t y, uint16_t point_color) {
  const DisplayUnit unit;
  point(x, y, point_color);
}

// The first read after the R34 index is the controller's dummy read. The
// ILI932x return red and blue exchanged (BGR entry mode); these two do not.
uint16_t LCD_GetPoint(uint16_t x, uint16_t y) {
  const DisplayUnit unit;
  set_cursor(x, y);
  write_cmd(R34);
  (void)bus_read();
  const uint16_t value = bus_read();
  if (LCD_DeviceCode == 0x7783 || LCD_DeviceCode == 0x4531) return value;
  return LCD_BGR2RGB(value);
}

uint16_t LCD_BGR2RGB(uint16_t c) { return IDMCOLOR(c); }

void LCD_Clear(uint16_t Color) {
  const DisplayUnit unit;
  full_screen_window();
  stream(static_cast<uint32_t>(LCD_W) * LCD_H, Color);
}

// ---------------- drawing primitives ----------------

void LCD_DrawLine(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, uint16_t color) {
  const DisplayUnit unit;
  line(x0, y0, x1, y1, color);
}

void LCD_DrawLineDirect(uint16_t Xpos, uint16_t Ypos, uint16_t Length, uint8_t Direction, uint16_t Color) {
  const DisplayUnit unit;
  run(Xpos, Ypos, Length, Direction, Color);
}

// Corner pixels are set twice.
void LCD_DrawRect(uint16_t Xpos, uint16_t Ypos, uint16_t Width, uint16_t Height, uint16_t Color) {
  const DisplayUnit unit;
  run(Xpos, Ypos, Height, LCD_LINE_VERTICAL, Color);
  run(static_cast<uint16_t>(Xpos + Width - 1), Ypos, Height, LCD_LINE_VERTICAL, Color);
  run(Xpos, Ypos, Width, LCD_LINE_HORIZONTAL, Color);
  run(Xpos, static_cast<uint16_t>(Ypos + Height - 1), Width, LCD_LINE_HORIZONTAL, Color);
}

void LCD_DrawCircle(uint16_t Xpos, uint16_t Ypos, uint16_t radius, uint16_t pointColor) {
  const DisplayUnit unit;
  circle(Xpos, Ypos, radius, pointColor);
}

void LCD_DrawQuadRound(uint16_t Xpos, uint16_t Ypos, uint16_t Radius, uint16_t Quadrant, uint16_t Color) {
  const DisplayUnit unit;
  quad_round(Xpos, Ypos, Radius, Quadrant, Color);
}

// Paints x = Xpos - 1 .. Xpos + Width - 2 (the window's 320 mirror),
// y = Ypos .. Ypos + Height - 1.
void LCD_DrawFillRect(uint16_t Xpos, uint16_t Ypos, uint16_t Width, uint16_t Height, uint16_t TextColor) {
  const DisplayUnit unit;
  fill_rect(Xpos, Ypos, Width, Height, TextColor);
}

void LCD_DrawRoundedRect(uint16_t Xpos, uint16_t Ypos, uint16_t Width, uint16_t Height, uint16_t LineWidth,
                         uint16_t Color) {
  const DisplayUnit unit;
  rounded_rect(Xpos, Ypos, Width, Height, LineWidth, Color);
}

// A rectangle whose end lies before its start holds no pixel and draws nothing.
void LCD_Fill(uint16_t xsta, uint16_t ysta, uint16_t xend, uint16_t yend, uint16_t color) {
  if (xend < xsta || yend < ysta) return;
  const DisplayUnit unit;
  fill_exact(xsta, ysta, xend, yend, color);
  whole_memory_window();
}

void LCD_ClearArea(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, uint16_t bkColor) {
  if (static_cast<int16_t>(x1 - x0) <= 0 || static_cast<int16_t>(y1 - y0) <= 0) return;
  const DisplayUnit unit;
  fill_exact(x0, y0, static_cast<uint16_t>(x1 - 1), static_cast<uint16_t>(y1 - 1), bkColor);
  full_screen_window();
}

// ---------------- text, buttons, large digits ----------------

void PutChar_Shadow(uint16_t x, uint16_t y, uint8_t c, uint16_t charColor, uint16_t bkColor, uint8_t bkColorOn_Off,
                    uint8_t zumX) {
  const DisplayUnit unit;
  put_char(x, y, c, charColor, bkColor, bkColorOn_Off, zumX);
}

void Putstring_Shadow(uint16_t x, uint16_t y, const char* text, uint16_t charColor, uint16_t bkColor,
                      uint8_t bkColorOn_Off, uint8_t zumX) {
  const DisplayUnit unit;
  put_string(x, y, text, charColor, bkColor, bkColorOn_Off, zumX);
}

// The caption on its background, then the rounded frame around it: in
// ColorPress when pressed, else in the background colour (no visible frame).
// Width and height are 8-bit, so captions are at most 31 characters.
void ButtonShow_Press(uint16_t Xpos, uint16_t Ypos, const char* name, uint16_t LineWidth, uint16_t TextColor,
                      uint16_t BackColor, uint8_t scalYfact, uint8_t Press, uint16_t ColorPress) {
  const DisplayUnit unit;
  const size_t len = std::strlen(name);
  put_string(Xpos, Ypos, name, TextColor, BackColor, 1, scalYfact);
  const auto width = static_cast<uint8_t>(8 * len);
  const auto height = static_cast<uint8_t>(LineWidth + 14 * scalYfact);
  rounded_rect(Xpos, Ypos, width, height, LineWidth, Press == 1 ? ColorPress : BackColor);
}

void LCD_PutBigDigitChar(uint16_t x, uint16_t y, uint8_t c, uint16_t charColor, uint16_t bkColor) {
  const DisplayUnit unit;
  big_digit(x, y, c, charColor, bkColor);
}

// 76 pixels apart, the glyph width: the designs carry their own margins.
// The counter is 8 bits wide, as in Putstring_Shadow.
void LCD_BigDigit_strig(uint16_t x, uint16_t y, const char* text, uint16_t charColor, uint16_t bkColor) {
  const DisplayUnit unit;
  for (uint8_t i = 0; text[i] != 0; ++i) {
    big_digit(static_cast<uint16_t>(x + kBigW * i), y, static_cast<uint8_t>(text[i]), charColor, bkColor);
    if (i == UINT8_MAX) return;
  }
}
