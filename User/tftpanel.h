// The display: the TFT controller on its 16-bit parallel bus, the drawing
// primitives, the two bitmap fonts and the framed buttons.
//
// The screen is landscape, x 0..319 left to right, y 0..239 top to bottom;
// the controller's memory (GRAM) is portrait, 240 horizontal by 320 vertical
// addresses, and is used rotated by 270 degrees: a point lands at h = y,
// v = 319 - x. Coordinates are unsigned 16-bit and every sum or difference is
// truncated to 16 bits, so a position left of or above the screen becomes a
// large value that the point clipping drops.
//
// Every public drawing call is one unit: while it runs no other task can
// draw, and no task can delete the one that draws (see tftpanel.cpp).
#pragma once

#include <cstdint>

// ---- geometry ----
constexpr uint16_t MAX_X = 320;
constexpr uint16_t MAX_Y = 240;
constexpr uint16_t LCD_W = 240;  // GRAM horizontal addresses
constexpr uint16_t LCD_H = 320;  // GRAM vertical addresses
constexpr uint16_t DISP_ORIENTATION = 270;

// ---- colours, RGB565 ----
constexpr uint16_t BLACK = 0x0000;
constexpr uint16_t NAVY = 0x000F;
constexpr uint16_t DBLUE = 0x0003;
constexpr uint16_t BLUE = 0x001F;
constexpr uint16_t DGREEN = 0x03E0;
constexpr uint16_t DCYAN = 0x03EF;
constexpr uint16_t GREEN = 0x07E0;
constexpr uint16_t CYAN = 0x07FF;
constexpr uint16_t GRAY = 0xF7DE;  // very light, lighter than LGRAY
constexpr uint16_t WHITE = 0xFFFF;
constexpr uint16_t MAROON = 0x7800;
constexpr uint16_t PURPLE = 0x780F;
constexpr uint16_t OLIVE = 0x7BE0;
constexpr uint16_t DGRAY = 0x7BEF;
constexpr uint16_t LGRAY = 0xC618;
constexpr uint16_t RED = 0xF800;
constexpr uint16_t MAGENTA = 0xF81F;
constexpr uint16_t YELLOW = 0xFFE0;
constexpr uint16_t LWHITE = 0xFFAF;  // slightly yellow white

// Red and blue exchanged, green kept: the compile-time form of LCD_BGR2RGB.
constexpr uint16_t IDMCOLOR(uint16_t color) {
  return static_cast<uint16_t>(((color & 0x001F) << 11) | ((color & 0xF800) >> 11) | (color & 0x07E0));
}

// ---- controller identifiers ----
// Only the first three are codes the controllers report; start-up knows
// exactly these. The small numbers only steer the cursor routine.
constexpr uint16_t ILI9320 = 0x9320;
constexpr uint16_t ILI9325 = 0x9325;
constexpr uint16_t ILI9328 = 0x9328;
constexpr uint16_t ILI9331 = 3;
constexpr uint16_t SSD1298 = 4;
constexpr uint16_t SSD1289 = 5;
constexpr uint16_t ST7781 = 6;
constexpr uint16_t LGDP4531 = 7;
constexpr uint16_t SPFD5408B = 8;
constexpr uint16_t R61505U = 9;
constexpr uint16_t HX8347D = 10;
constexpr uint16_t HX8347A = 11;
constexpr uint16_t LGDP4535 = 12;
constexpr uint16_t SSD2119 = 13;

// ---- controller register indexes, by their decimal number ----
// R34 is the GRAM data port: after its index every data cycle writes (or
// reads) one pixel at the address counter, which then advances.
constexpr uint16_t R0 = 0, R1 = 1, R2 = 2, R3 = 3, R4 = 4, R5 = 5, R6 = 6, R7 = 7, R8 = 8, R9 = 9;
constexpr uint16_t R10 = 10, R11 = 11, R12 = 12, R13 = 13, R14 = 14, R15 = 15, R16 = 16, R17 = 17;
constexpr uint16_t R18 = 18, R19 = 19, R20 = 20, R21 = 21, R22 = 22, R23 = 23, R24 = 24, R25 = 25;
constexpr uint16_t R26 = 26, R27 = 27, R28 = 28, R29 = 29, R30 = 30, R31 = 31, R32 = 32, R33 = 33;
constexpr uint16_t R34 = 34, R35 = 35, R36 = 36, R37 = 37, R38 = 38, R39 = 39, R40 = 40, R41 = 41;
constexpr uint16_t R42 = 42, R43 = 43, R44 = 44, R45 = 45, R46 = 46, R47 = 47, R48 = 48, R49 = 49;
constexpr uint16_t R50 = 50, R51 = 51, R52 = 52, R53 = 53, R54 = 54, R55 = 55, R56 = 56, R57 = 57;
constexpr uint16_t R58 = 58, R59 = 59, R60 = 60, R61 = 61, R62 = 62, R63 = 63, R64 = 64, R65 = 65;
constexpr uint16_t R66 = 66, R67 = 67, R68 = 68, R69 = 69, R70 = 70, R71 = 71, R72 = 72, R73 = 73;
constexpr uint16_t R74 = 74, R75 = 75, R76 = 76, R77 = 77, R78 = 78, R79 = 79, R80 = 80, R81 = 81;
constexpr uint16_t R82 = 82, R83 = 83, R84 = 84, R85 = 85, R86 = 86, R87 = 87, R88 = 88, R89 = 89;
constexpr uint16_t R90 = 90, R91 = 91, R92 = 92, R93 = 93, R94 = 94, R95 = 95, R96 = 96, R97 = 97;
constexpr uint16_t R98 = 98, R99 = 99, R100 = 100, R101 = 101, R102 = 102, R103 = 103, R104 = 104;
constexpr uint16_t R105 = 105, R106 = 106, R107 = 107, R108 = 108, R109 = 109, R110 = 110;
constexpr uint16_t R111 = 111, R112 = 112, R113 = 113, R114 = 114, R115 = 115, R116 = 116;
constexpr uint16_t R117 = 117, R118 = 118, R119 = 119, R120 = 120, R121 = 121, R122 = 122;
constexpr uint16_t R123 = 123, R124 = 124, R125 = 125, R126 = 126, R127 = 127, R128 = 128;
constexpr uint16_t R129 = 129, R130 = 130, R131 = 131, R132 = 132, R133 = 133, R134 = 134;
constexpr uint16_t R135 = 135, R136 = 136, R137 = 137, R138 = 138, R139 = 139, R140 = 140;
constexpr uint16_t R141 = 141, R142 = 142, R143 = 143, R144 = 144, R145 = 145, R146 = 146;
constexpr uint16_t R147 = 147, R148 = 148, R149 = 149, R150 = 150, R151 = 151, R152 = 152;
constexpr uint16_t R153 = 153, R154 = 154, R155 = 155, R156 = 156, R157 = 157, R158 = 158;
constexpr uint16_t R159 = 159, R160 = 160, R161 = 161, R162 = 162, R163 = 163, R164 = 164;
constexpr uint16_t R165 = 165, R166 = 166, R167 = 167, R168 = 168, R169 = 169, R170 = 170;
constexpr uint16_t R171 = 171, R172 = 172, R173 = 173, R174 = 174, R175 = 175, R176 = 176;
constexpr uint16_t R177 = 177, R178 = 178, R179 = 179, R180 = 180, R181 = 181, R182 = 182;
constexpr uint16_t R183 = 183, R184 = 184, R185 = 185, R186 = 186, R187 = 187, R188 = 188;
constexpr uint16_t R189 = 189, R190 = 190, R191 = 191, R192 = 192, R193 = 193, R194 = 194;
constexpr uint16_t R195 = 195, R196 = 196, R197 = 197, R198 = 198, R199 = 199, R200 = 200;
constexpr uint16_t R201 = 201, R202 = 202, R203 = 203, R204 = 204, R205 = 205, R206 = 206;
constexpr uint16_t R207 = 207, R208 = 208, R209 = 209, R210 = 210, R211 = 211, R212 = 212;
constexpr uint16_t R213 = 213, R214 = 214, R215 = 215, R216 = 216, R217 = 217, R218 = 218;
constexpr uint16_t R219 = 219, R220 = 220, R221 = 221, R222 = 222, R223 = 223, R224 = 224;
constexpr uint16_t R225 = 225, R226 = 226, R227 = 227, R228 = 228, R229 = 229;

// ---- drawing directions and quadrants ----
constexpr uint8_t LCD_LINE_HORIZONTAL = 0x01;  // x increases
constexpr uint8_t LCD_LINE_VERTICAL = 0x00;    // y increases; any value but 1 draws vertically

// Raw identification value read from R0 at start-up; written once.
extern uint16_t LCD_DeviceCode;

// ---- bus and controller ----
void LCD_Configuration();
void Write_Cmd(uint16_t LCD_Reg);
void Write_Dat(uint16_t LCD_Dat);
void LCD_WriteReg(uint16_t LCD_Reg, uint16_t LCD_Dat);
uint16_t LCD_ReadReg(uint16_t LCD_Reg);
uint16_t LCD_ReadDat();
void LCD_Delay(uint32_t nCount);
void LCD_Init();
void LCD_SetCursor(uint16_t Xpos, uint16_t Ypos);
void LCD_SetWindows(uint16_t StartX, uint16_t StartY, uint16_t EndX, uint16_t EndY);
void LCD_WriteRAM_Prepare();
void LCD_WriteRAM(uint16_t RGB_Code);
void LCD_SetPoint(uint16_t x, uint16_t y, uint16_t point);
uint16_t LCD_GetPoint(uint16_t x, uint16_t y);
uint16_t LCD_BGR2RGB(uint16_t c);
void LCD_Clear(uint16_t Color);

// ---- drawing primitives ----
void LCD_DrawLine(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, uint16_t color);
void LCD_DrawLineDirect(uint16_t Xpos, uint16_t Ypos, uint16_t Length, uint8_t Direction, uint16_t Color);
void LCD_DrawRect(uint16_t Xpos, uint16_t Ypos, uint16_t Width, uint16_t Height, uint16_t Color);
void LCD_DrawCircle(uint16_t Xpos, uint16_t Ypos, uint16_t radius, uint16_t pointColor);
// Quadrant: 0 upper right, 1 lower right, 2 lower left, 3 upper left; others draw nothing.
void LCD_DrawQuadRound(uint16_t Xpos, uint16_t Ypos, uint16_t Radius, uint16_t Quadrant, uint16_t Color);
void LCD_DrawFillRect(uint16_t Xpos, uint16_t Ypos, uint16_t Width, uint16_t Height, uint16_t TextColor);
void LCD_DrawRoundedRect(uint16_t Xpos, uint16_t Ypos, uint16_t Width, uint16_t Height, uint16_t LineWidth,
                         uint16_t Color);
void LCD_Fill(uint16_t xsta, uint16_t ysta, uint16_t xend, uint16_t yend, uint16_t color);
void LCD_ClearArea(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, uint16_t bkColor);

// ---- text, buttons, large digits (Windows-1251 strings) ----
void PutChar_Shadow(uint16_t x, uint16_t y, uint8_t c, uint16_t charColor, uint16_t bkColor, uint8_t bkColorOn_Off,
                    uint8_t zumX);
void Putstring_Shadow(uint16_t x, uint16_t y, const char* text, uint16_t charColor, uint16_t bkColor,
                      uint8_t bkColorOn_Off, uint8_t zumX);
void ButtonShow_Press(uint16_t Xpos, uint16_t Ypos, const char* name, uint16_t LineWidth, uint16_t TextColor,
                      uint16_t BackColor, uint8_t scalYfact, uint8_t Press, uint16_t ColorPress);
void LCD_PutBigDigitChar(uint16_t x, uint16_t y, uint8_t c, uint16_t charColor, uint16_t bkColor);
void LCD_BigDigit_strig(uint16_t x, uint16_t y, const char* text, uint16_t charColor, uint16_t bkColor);
