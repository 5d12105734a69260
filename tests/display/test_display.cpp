// Drawing primitives, text, buttons and large digits, pixel-exact on the
// panel model's glass.
#include <string>

#include "display_fixture.h"
#include "lcd_font.h"

namespace {

using namespace display_test;
using Writes = std::vector<std::pair<uint16_t, uint16_t>>;

constexpr uint16_t C = YELLOW;  // the colour under test on a black screen

// Nothing is clipped here, so a shift can leave negative coordinates in the set; a caller that
// compares with the glass must drop them first.
Points shifted(const Points& in, int dx, int dy) {
  Points out;
  for (const auto& [x, y] : in) out.insert({x + dx, y + dy});
  return out;
}

// ---- lines ----

TEST_F(DisplayTest, LinesSetTheBresenhamPixels) {
  struct Case {
    uint16_t x0, y0, x1, y1;
    Points expect;
  };
  Points row99, column;
  for (int x = 40; x <= 319; ++x) row99.insert({x, 99});
  for (int y = 60; y <= 118; ++y) column.insert({7, y});
  // The expected pixels are the ideal line rounded to the nearest pixel along its longer axis. For
  // (0,0) to (10,3) the height is 0.3 * x: x = 2 gives 0.6 and row 1, x = 6 gives 1.8 and row 2.
  // The tie at x = 5, exactly 1.5, stays on row 1, and its mirror image in the falling line stays
  // on row 2.
  const Case cases[] = {
      {40, 99, 319, 99, row99},
      {7, 118, 7, 60, column},
      {7, 60, 7, 118, column},
      {5, 5, 5, 5, {{5, 5}}},
      {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
      {1, 3, 0, 0, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
      {0, 0, 10, 3, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 2}, {7, 2}, {8, 2}, {9, 3}, {10, 3}}},
      {0, 0, 4, 4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},
      // x and y running in opposite directions: drawn between the given end
      // points, the mirror image of the rising line, whichever end comes first.
      {0, 3, 10, 0, {{0, 3}, {1, 3}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 1}, {7, 1}, {8, 1}, {9, 0}, {10, 0}}},
      {10, 0, 0, 3, {{0, 3}, {1, 3}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 1}, {7, 1}, {8, 1}, {9, 0}, {10, 0}}},
      {0, 3, 1, 0, {{0, 3}, {0, 2}, {1, 1}, {1, 0}}},
      // Clipped point by point at the edges.
      {310, 10, 330, 10, rect(310, 10, 319, 10)},
  };
  for (const auto& c : cases) {
    // pixels_of() scans the whole screen, so ink left from the previous case would count as part
    // of this line.
    LCD_Clear(BLACK);
    LCD_DrawLine(c.x0, c.y0, c.x1, c.y1, C);
    EXPECT_EQ(pixels_of(C), c.expect) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
  }
}

TEST_F(DisplayTest, RunsAndRectangleOutline) {
  // A run of length 0 must not even set an address. This has to come before any other drawing,
  // because cycles() adds up everything since SetUp cleared the counters.
  LCD_DrawLineDirect(10, 10, 0, LCD_LINE_HORIZONTAL, C);
  EXPECT_EQ(cycles(), 0u);
  LCD_DrawLineDirect(10, 10, 3, LCD_LINE_HORIZONTAL, C);
  LCD_DrawLineDirect(10, 20, 3, 7, C);  // anything but 1 runs downwards
  EXPECT_EQ(pixels_of(C), (Points{{10, 10}, {11, 10}, {12, 10}, {10, 20}, {10, 21}, {10, 22}}));

  LCD_Clear(BLACK);
  // The last two numbers are width and height: columns 50 to 53 and rows 60 to 62. The two inner
  // pixels (51,61) and (52,61) must stay black.
  LCD_DrawRect(50, 60, 4, 3, C);
  EXPECT_EQ(
      pixels_of(C),
      (Points{{50, 60}, {51, 60}, {52, 60}, {53, 60}, {50, 61}, {53, 61}, {50, 62}, {51, 62}, {52, 62}, {53, 62}}));
}

// ---- circles and quarter discs ----

TEST_F(DisplayTest, CircleOfRadiusTwoIsTwelvePoints) {
  LCD_DrawCircle(30, 196, 2, C);
  EXPECT_EQ(pixels_of(C), (Points{{30, 198},
                                  {30, 194},
                                  {32, 196},
                                  {28, 196},
                                  {31, 198},
                                  {29, 198},
                                  {31, 194},
                                  {29, 194},
                                  {32, 197},
                                  {28, 197},
                                  {32, 195},
                                  {28, 195}}));
}

TEST_F(DisplayTest, CircleIsClippedAtTheLeftEdgeWithoutWrapping) {
  LCD_DrawCircle(20, 100, 6, C);
  // The reference circle at x = 20 spans columns 14 to 26 and so lies wholly on the glass. Moved
  // by -19 it has its centre at x = 1 and spans -5 to 7.
  const Points whole = shifted(pixels_of(C), -19, 0);
  LCD_Clear(BLACK);
  LCD_DrawCircle(1, 100, 6, C);
  Points visible;
  for (const auto& p : whole)
    if (p.first >= 0) visible.insert(p);
  // Makes sure that part of the circle really was cut off; otherwise the comparison below would
  // say nothing about clipping.
  EXPECT_LT(visible.size(), whole.size());
  EXPECT_EQ(pixels_of(C), visible);
}

// The midpoint rule, written as a set instead of as steps: in the first
// octant, column x (0, 1, ... while x <= y) holds the point at the largest y
// with x*x + y*y - y < r*r, i.e. whose midpoint (x, y - 1/2) lies inside the
// circle; the rest is its eight mirror images. Radii where the rule's
// boundary cases differ from a plain rounding of the radius: 1, 4, 6 and 9.
Points midpoint_circle(int cx, int cy, int r) {
  // Traced for r = 1: column 0 keeps y = 1, since 0 + 1 - 1 = 0 is below 1. Column 1 gives 1 for
  // both y = 1 and y = 0, so y falls to -1 and the loop ends. Points on the axes and diagonals are
  // produced more than once, which the set absorbs.
  Points p;
  for (int x = 0;; ++x) {
    int y = r;
    while (y >= 0 && x * x + y * y - y >= r * r) --y;
    // Either the column lies outside the circle or it has passed the diagonal, and the swapped
    // pairs (y, x) have covered the rest.
    if (y < 0 || x > y) break;
    for (const auto& [a, b] : {std::pair{x, y}, {y, x}})
      for (int sx : {-1, 1})
        for (int sy : {-1, 1}) p.insert({cx + sx * a, cy + sy * b});
  }
  return p;
}

TEST_F(DisplayTest, CircleSetsTheMidpointPixelsAtEveryRadius) {
  // Checked against points worked out by hand, so that a slip in the reference cannot pass for a
  // fault in the drawing, or hide one.
  EXPECT_EQ(midpoint_circle(0, 0, 1), (Points{{0, 1}, {0, -1}, {1, 0}, {-1, 0}}));  // the rule itself
  for (int r : {1, 4, 6, 9}) {
    LCD_Clear(BLACK);
    LCD_DrawCircle(160, 120, static_cast<uint16_t>(r), C);
    EXPECT_EQ(pixels_of(C), midpoint_circle(160, 120, r)) << "radius " << r;
  }
}

TEST_F(DisplayTest, QuarterDiscsMirrorTheUpperRightOne) {
  // Radius 2, quadrant 0 at (cx, cy), relative to the centre.
  const Points q0 = {{0, -2}, {0, -1}, {1, -2}, {1, -1}, {2, -1}};
  // The shift dy makes the lower quadrants meet the upper ones without sharing a row: y = -2 and
  // -1 turn into 2 - 1 = 1 and 1 - 1 = 0. Left and right quadrants do share the centre column, as
  // x = 0 mirrors onto itself.
  struct Case {
    uint16_t quadrant;
    int sx, sy, dy;  // mirror of q0: x' = sx*x, y' = sy*y + dy
  } cases[] = {{0, 1, 1, 0}, {1, 1, -1, -1}, {2, -1, -1, -1}, {3, -1, 1, 0}};
  for (const auto& c : cases) {
    LCD_Clear(BLACK);
    LCD_DrawQuadRound(100, 100, 2, c.quadrant, C);
    Points expect;
    for (const auto& [x, y] : q0) expect.insert({100 + c.sx * x, 100 + c.sy * y + c.dy});
    EXPECT_EQ(pixels_of(C), expect) << "quadrant " << c.quadrant;
  }
  panel.clear_counts();
  // A quadrant above 3 and a radius of 0 both return without any bus traffic.
  LCD_DrawQuadRound(100, 100, 2, 4, C);
  LCD_DrawQuadRound(100, 100, 0, 0, C);
  EXPECT_EQ(cycles(), 0u);
}

// ---- fills ----

TEST_F(DisplayTest, FillRectLandsOneColumnLeftThroughTheWindow) {
  LCD_DrawFillRect(156, 160, 10, 10, C);
  // The controller's first axis is the screen's y, so R80 and R81 hold the rows 160 to 160 + 10 -
  // 1 = 169, and R82 and R83 the columns, starting at 156 - 1 = 155. R32 and R33 put the address
  // counter at the window's first corner before the stream.
  Writes expect = {{R80, 160}, {R81, 169}, {R82, 155}, {R83, 164}, {R32, 160}, {R33, 155}};
  expect.insert(expect.end(), kFullScreenWindow.begin(), kFullScreenWindow.end());
  EXPECT_EQ(register_writes(), expect);
  EXPECT_EQ(pixel_writes(), 100u);
  EXPECT_EQ(pixels_of(C), rect(155, 160, 164, 169));
}

TEST_F(DisplayTest, EmptyFillsStreamNothing) {
  // A zero width still goes through the window registers, which must end at full screen; only the
  // pixel stream is empty. The three calls further down return before touching the bus.
  LCD_DrawFillRect(10, 10, 0, 5, C);
  EXPECT_EQ(pixel_writes(), 0u);
  const Writes w = register_writes();
  EXPECT_EQ(Writes(w.end() - 6, w.end()), kFullScreenWindow);
  panel.clear_counts();
  // The end corner is exclusive here, so equal x values already mean an empty area. LCD_Fill
  // includes its end corner and is empty only from an end one below the start, as in 20 to 19.
  LCD_ClearArea(10, 10, 10, 50, C);
  LCD_ClearArea(10, 50, 20, 40, C);
  LCD_Fill(20, 10, 19, 30, C);
  EXPECT_EQ(cycles(), 0u);
  EXPECT_TRUE(pixels_of(C).empty());
}

TEST_F(DisplayTest, InclusiveAndHalfOpenFillsCoverExactlyTheirArea) {
  LCD_Fill(10, 20, 14, 22, C);
  EXPECT_EQ(pixels_of(C), rect(10, 20, 14, 22));
  const Writes w = register_writes();
  // The last four writes are the window bounds alone: unlike LCD_ClearArea below, LCD_Fill does
  // not follow them with the address counter registers R32 and R33.
  EXPECT_EQ(Writes(w.end() - 4, w.end()), (Writes{{R80, 0}, {R81, 239}, {R82, 0}, {R83, 319}}));

  LCD_Clear(BLACK);
  panel.clear_log();
  // The exclusive end of 320 is what reaches the last column, 319; the rows are 0 to 2.
  LCD_ClearArea(300, 0, 320, 3, C);
  EXPECT_EQ(pixels_of(C), rect(300, 0, 319, 2));
  const Writes after = register_writes();
  EXPECT_EQ(Writes(after.end() - 6, after.end()), kFullScreenWindow);
  // Point drawing still lands anywhere afterwards.
  LCD_SetPoint(5, 200, RED);
  EXPECT_EQ(at(5, 200), RED);
}

TEST_F(DisplayTest, RoundedFrameOfWidthTwo) {
  LCD_DrawRoundedRect(20, 10, 24, 30, 2, C);
  // The top band lies above the given y, on rows 8 and 9, while the bottom band takes the last two
  // rows of the height, 38 and 39. The side bands sit on columns 19 and 20, and 43 and 44. Each
  // corner steps by one column a row: the left end goes 21, 20, 19.
  Points expect = rect(21, 8, 42, 8);
  for (const auto& p : rect(20, 9, 43, 9)) expect.insert(p);
  for (const auto& p : rect(19, 10, 20, 37)) expect.insert(p);
  for (const auto& p : rect(43, 10, 44, 37)) expect.insert(p);
  for (const auto& p : rect(20, 38, 43, 38)) expect.insert(p);
  for (const auto& p : rect(21, 39, 42, 39)) expect.insert(p);
  EXPECT_EQ(pixels_of(C), expect);
}

// ---- text ----

// The ink of glyph `index` drawn at (x, y) with vertical scale `zum`.
Points glyph_ink(int index, int x, int y, int zum) {
  // A glyph is 14 bytes, one per row, with the leftmost pixel in the top bit. 'A' has index 65 -
  // 32 = 33 and starts at byte 462. With zum 2, glyph row 3 fills screen rows y + 6 and y + 7.
  Points ink;
  for (int row = 0; row < 14; ++row)
    for (int k = 0; k < 8; ++k)
      if (ascii_tab[index * 14 + row] & (0x80 >> k))
        for (int j = 0; j < zum; ++j) ink.insert({x + k, y + row * zum + j});
  return ink;
}

TEST_F(DisplayTest, CharacterOpaqueWritesTheWholeCellTransparentOnlyInk) {
  const Points ink = glyph_ink('A' - 32, 40, 50, 2);
  // With an empty reference the comparisons below could pass without any glyph being drawn.
  ASSERT_FALSE(ink.empty());
  PutChar_Shadow(40, 50, 'A', C, BLUE, 1, 2);
  EXPECT_EQ(pixel_writes(), 8u * 28u);
  EXPECT_EQ(pixels_of(C), ink);
  EXPECT_EQ(pixels_of(BLUE).size() + ink.size(), 8u * 28u);

  // Modes 0 and 2 are both transparent: the BLUE argument must not show, and the NAVY ground has
  // to survive everywhere but under the ink.
  for (uint8_t mode : {0, 2}) {
    LCD_Clear(NAVY);
    panel.clear_log();
    PutChar_Shadow(40, 50, 'A', C, BLUE, mode, 2);
    EXPECT_EQ(pixel_writes(), ink.size()) << "mode " << int(mode);
    EXPECT_EQ(pixels_of(C), ink);
    EXPECT_EQ(pixels_of(NAVY).size(), 320u * 240u - ink.size());
  }
  panel.clear_counts();
  PutChar_Shadow(40, 50, 'A', C, BLUE, 1, 0);
  EXPECT_EQ(cycles(), 0u);
}

TEST_F(DisplayTest, CodesSelectTheirGlyphs) {
  // Both ends of each range of codes: up to '~' the index is code - 32 (126 gives 94), and from
  // 0xC0 it is code - 89 (192 gives 103, 255 gives 166).
  const std::pair<uint8_t, int> cases[] = {{' ' + 1, 1}, {'~', 94}, {0xC0, 103}, {0xDF, 134}, {0xE0, 135}, {0xFF, 166}};
  for (const auto& [code, index] : cases) {
    LCD_Clear(BLACK);
    PutChar_Shadow(100, 100, code, C, BLACK, 0, 1);
    EXPECT_EQ(pixels_of(C), glyph_ink(index, 100, 100, 1)) << "code " << int(code);
  }
}

TEST_F(DisplayTest, CodesWithoutGlyphDrawABlankCell) {
  // These include the edges of the gaps: 0x1F lies just below the space, 0x7F just above '~', and
  // 0xBF just below 0xC0.
  const uint8_t codes[] = {0x00, 0x1F, 0x7F, 0x80, 0xA8, 0xB8, 0xBF};
  for (uint8_t code : codes) {
    LCD_Clear(BLACK);
    panel.clear_counts();
    PutChar_Shadow(100, 100, code, C, BLUE, 0, 1);
    EXPECT_EQ(cycles(), 0u) << "transparent, code " << int(code);
    PutChar_Shadow(100, 100, code, C, BLUE, 1, 2);
    EXPECT_EQ(pixels_of(BLUE), rect(100, 100, 107, 127)) << "opaque, code " << int(code);
    EXPECT_TRUE(pixels_of(C).empty());
  }
  // A string still advances one cell for such a code.
  LCD_Clear(BLACK);
  // The literal is split because a hex escape takes in every hex digit that follows, and 'A' is
  // one: "\x7FA" would be a single character.
  Putstring_Shadow(0, 0,
                   "\x7F"
                   "A",
                   C, BLACK, 0, 1);
  EXPECT_EQ(pixels_of(C), glyph_ink('A' - 32, 8, 0, 1));
}

TEST_F(DisplayTest, StringIsClippedAtTheRightEdge) {
  // Cells are 8 wide: 'A' starts at 300, 'B' at 308 and 'C' at 316, of which four columns fit. 'D'
  // and 'E' lie wholly off the glass.
  Putstring_Shadow(300, 20, "ABCDE", C, BLUE, 1, 1);
  Points cells = pixels_of(C);
  for (const auto& p : pixels_of(BLUE)) cells.insert(p);
  EXPECT_EQ(cells, rect(300, 20, 319, 33));
  // Counting writes shows that the clipped columns are never sent, not merely lost at the edge: 20
  // columns by 14 rows.
  EXPECT_EQ(pixel_writes(), 20u * 14u);
  Points ink = glyph_ink('A' - 32, 300, 20, 1);  // 'A', 'B' whole, 'C' up to its fourth column
  for (const auto& p : glyph_ink('B' - 32, 308, 20, 1)) ink.insert(p);
  for (const auto& p : glyph_ink('C' - 32, 316, 20, 1))
    if (p.first <= 319) ink.insert(p);
  EXPECT_EQ(pixels_of(C), ink);
}

TEST_F(DisplayTest, EmptyAndOverlongStrings) {
  Putstring_Shadow(10, 10, "", C, BLUE, 1, 2);
  LCD_BigDigit_strig(10, 10, "", C, BLUE);
  EXPECT_EQ(cycles(), 0u);
  // 300 characters: the 8-bit counter stops after 255 instead of running on forever.
  const std::string text(300, 'W');
  Putstring_Shadow(0, 0, text.c_str(), C, BLUE, 1, 1);
  // Forty characters fill the 320 columns. The rest must neither wrap to the left nor start a new
  // line, so the colours cover just one text row.
  EXPECT_EQ(pixels_of(C).size() + pixels_of(BLUE).size(), 320u * 14u);
}

// The frame of the top row's outdoor button lies around the green caption:
// two rows above and below, the side bands over the caption's outer columns.
TEST_F(DisplayTest, ButtonIsTheCaptionInsideItsRoundedFrame) {
  LCD_Clear(NAVY);
  // The size check below requires one byte per character, seven and the terminator, because the
  // drawing code takes each byte as a glyph code. Saving this file in a multi-byte encoding would
  // break it.
  const char caption[] = " Улица ";
  static_assert(sizeof(caption) == 8);
  ButtonShow_Press(0, 2, caption, 2, BLACK, GREEN, 2, 1, WHITE);
  // The caption takes 7 * 8 = 56 columns, 0 to 55, and 14 * 2 = 28 rows, 2 to 29. The left band's
  // outer column would be x = -1, off the glass, so only column 0 of it shows.
  Points frame = rect(1, 0, 54, 0);
  for (const auto& part :
       {rect(0, 1, 55, 1), rect(0, 2, 0, 29), rect(55, 2, 56, 29), rect(0, 30, 55, 30), rect(1, 31, 54, 31)})
    frame.insert(part.begin(), part.end());
  Points ink;
  for (int i = 0; i < 7; ++i) {
    const auto code = static_cast<uint8_t>(caption[i]);
    const int index = code >= 192 ? code - 89 : code - 32;
    for (const auto& p : glyph_ink(index, 8 * i, 2, 2)) ink.insert(p);
  }
  EXPECT_FALSE(ink.empty());
  // The scan runs a few pixels past the frame to catch spills onto the NAVY ground. The frame is
  // looked up before the caption because its side bands cover the caption's outer columns.
  for (int y = 0; y <= 34; ++y) {
    for (int x = 0; x <= 60; ++x) {
      uint16_t expect = NAVY;
      if (frame.count({x, y}))
        expect = WHITE;
      else if (x <= 55 && y >= 2 && y <= 29)
        expect = ink.count({x, y}) ? BLACK : GREEN;
      ASSERT_EQ(at(x, y), expect) << x << "," << y;
    }
  }
}

TEST_F(DisplayTest, UnpressedButtonHasItsFrameInTheBackground) {
  ButtonShow_Press(89, 2, "  Дом  ", 2, BLACK, GREEN, 2, 0, RED);
  EXPECT_TRUE(pixels_of(RED).empty());
  EXPECT_EQ(at(89, 1), GREEN);
  // The caption covers columns 89 to 144, so green at 145 can only come from the frame, as can the
  // pixel at row 1 above.
  EXPECT_EQ(at(89 + 56, 20), GREEN);
}

// ---- large digits ----

bool big_ink(int digit, int column, int row) {
  // A digit is 15 bands of 76 bytes, 1140 in all. Each byte holds eight rows of one column, with
  // the lowest bit on top. Digit 8, column 10, row 20 is byte 9120 + 2 * 76 + 10 = 9282, bit 4.
  return (BigDigitV2[digit * 1140 + (row / 8) * 76 + column] >> (row % 8)) & 1;
}

TEST_F(DisplayTest, BigDigitCoversRowsYMinus7ToYPlus112) {
  LCD_Clear(NAVY);
  panel.clear_log();
  LCD_PutBigDigitChar(100, 100, '8', WHITE, BLACK);
  for (int y = 90; y <= 215; ++y) {
    for (int x = 98; x <= 178; ++x) {
      const bool inside = x >= 100 && x <= 175 && y >= 93 && y <= 212;
      const uint16_t expect = !inside ? NAVY : big_ink(8, x - 100, y - 93) ? WHITE : BLACK;
      ASSERT_EQ(at(x, y), expect) << x << "," << y;
    }
  }
  EXPECT_EQ(pixel_writes(), 76u * 120u);
}

TEST_F(DisplayTest, BigDigitThatIsNoDigitIsABlankCell) {
  LCD_Clear(NAVY);
  // ':' is the code right after '9', so an upper bound that is one too high would show here.
  LCD_PutBigDigitChar(10, 50, ':', WHITE, BLACK);
  EXPECT_EQ(pixels_of(BLACK), rect(10, 43, 85, 162));
}

TEST_F(DisplayTest, BigDigitStringAtTheClockPosition) {
  LCD_Clear(NAVY);
  LCD_BigDigit_strig(165, 130, "47", WHITE, BLACK);
  Points cells = pixels_of(WHITE);
  for (const auto& p : pixels_of(BLACK)) cells.insert(p);
  // Two cells of 76 columns run from 165 to 316. The rows would run from 123 to 242 and are cut at
  // the bottom edge, 239.
  EXPECT_EQ(cells, rect(165, 123, 316, 239));
  EXPECT_TRUE(big_ink(4, 40, 60) || big_ink(4, 60, 80));  // the test sees some ink
  for (int y = 123; y <= 239; ++y)
    for (int c = 0; c < 76; ++c) {
      // Comparing two truth values checks the background as well as the ink: a white pixel where
      // the font has none fails too.
      ASSERT_EQ(at(165 + c, y) == WHITE, big_ink(4, c, y - 123)) << c << "," << y;
      ASSERT_EQ(at(241 + c, y) == WHITE, big_ink(7, c, y - 123)) << c << "," << y;
    }
}

TEST_F(DisplayTest, BigDigitsAreClippedAtTheRightEdge) {
  LCD_Clear(NAVY);
  panel.clear_log();
  LCD_BigDigit_strig(200, 50, "00", WHITE, BLACK);
  // The first digit fits whole with 76 columns, the second starts at 276 and keeps 44, which makes
  // 120 columns by 120 rows.
  EXPECT_EQ(pixel_writes(), 120u * 120u);  // columns 200..319 only
  Points cells = pixels_of(WHITE);
  for (const auto& p : pixels_of(BLACK)) cells.insert(p);
  EXPECT_EQ(cells, rect(200, 43, 319, 162));  // nothing wrapped round to the left
}

}  // namespace
