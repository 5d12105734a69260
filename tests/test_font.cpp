// Checks of the LCD fonts in User/lcd_font.h: the committed header is what
// fontgen makes from its sources, the generator rejects broken pictures, and
// the glyphs keep the geometry the display code relies on.

#include "lcd_font.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An unreadable file gives an empty string rather than an error, so a caller that needs the file
// must check for emptiness. Binary mode keeps every byte, which the header comparison depends on.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream closes when the function returns, so the text is on disk before the generator is
// started on it.
void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// A fresh directory per test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test processes that run at the same time apart, and the test name
    // separates tests within one process.
    dir_ = fs::temp_directory_path() / ("test_font_" + std::to_string(::getpid()) + "_" + info->name());
    // A killed run never reaches the destructor, and process ids get reused, so an old directory
    // of the same name may still be there.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~ScratchDir() { fs::remove_all(dir_); }
  fs::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

// The exit code is -1 when the command did not end normally, a value that matches neither the 0
// nor the 1 the tests expect.
struct RunResult {
  int exit_code;
  std::string err;
};

// Runs the generator through the shell and waits for it, so the error file is complete when it is
// read back. The single quotes keep a path with spaces in one piece.
RunResult run_fontgen(const fs::path& font8, const fs::path& header, const fs::path& err_file) {
  const std::string cmd = std::string("'") + FONTGEN_EXE + "' --font8 '" + font8.string() + "' --header '" +
                          header.string() + "' 2> '" + err_file.string() + "'";
  const int status = std::system(cmd.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(err_file)};
}

// Pixel of glyph g at column c, row r of the 8x14 font.
bool ink(int g, int c, int r) { return (ascii_tab[g * 14 + r] >> (7 - c)) & 1; }

bool row_has_ink(int g, int r) { return ascii_tab[g * 14 + r] != 0; }

// A blank glyph gives -1, which is below the lowest top row any band allows, so a glyph that lost
// its picture fails the band test.
int top_row(int g) {
  for (int r = 0; r < 14; ++r)
    if (row_has_ink(g, r)) return r;
  return -1;
}

int bottom_row(int g) {
  for (int r = 13; r >= 0; --r)
    if (row_has_ink(g, r)) return r;
  return -1;
}

// Glyph index selected by a Windows-1251 code.
int idx(unsigned code) { return code >= 0xC0 ? static_cast<int>(code) - 89 : static_cast<int>(code) - 32; }

// Pixel of big digit d at column c, row r.
bool big_ink(int d, int c, int r) { return (BigDigitV2[d * 1140 + (r / 8) * 76 + c] >> (r % 8)) & 1; }

// The line ends are dropped and a final newline adds no empty entry. join_lines puts one newline
// after each line, so the pair gives back a text that ends in a newline unchanged.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// 0-based line of a glyph header in the source.
size_t header_line(const std::vector<std::string>& lines, const std::string& header) {
  // A match at position 0 means the line starts with the header, so anything that follows the
  // label, such as " col7", does not hinder the search.
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(header, 0) == 0) return i;
  // This records a failure without leaving the test, so the caller goes on with index 0 and edits
  // the first lines of its copy.
  ADD_FAILURE() << "no header " << header << " in the font source";
  return 0;
}

}  // namespace

// Generates the header afresh into a scratch directory and compares it byte for byte with the
// committed one, so even a change in spacing counts as out of date.
TEST(FontHeader, CommittedHeaderMatchesItsSources) {
  ScratchDir tmp;
  const auto out = tmp / "lcd_font.h";
  const auto r = run_fontgen(FONT8_SRC, out, tmp / "err.txt");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string fresh = read_file(out);
  const std::string committed = read_file(LCD_FONT_H);
  ASSERT_FALSE(committed.empty()) << LCD_FONT_H << " is missing";
  // Comparing inside EXPECT_TRUE keeps two whole headers out of the failure message.
  EXPECT_TRUE(fresh == committed) << "User/lcd_font.h is out of date with tools/fontgen: rebuild the `fonts` target";
}

// Each case damages one copy of the good source in one way, then checks the exit code, the
// message, the place it names and that no header was written.
TEST(FontGenerator, RejectsBrokenPicturesNamingFileAndLine) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* what;
    // Breaks the source; returns the 1-based line the error must name (0: no line).
    std::function<size_t(Lines&)> mutate;
    // A part of the error text; the rest of the message is free to change.
    const char* expect;
  };
  const std::vector<Case> cases = {
      {"short row",
       [](Lines& l) {
         // With the header at 0-based index h, the 14 rows are h + 1 to h + 14. Index h + 5 is the
         // fifth row, and counted from 1 that line is h + 6.
         size_t h = header_line(l, "glyph 0x41 'A'");
         l[h + 5].pop_back();
         return h + 6;
       },
       "7 characters long, expected 8"},
      {"foreign character",
       [](Lines& l) {
         size_t h = header_line(l, "glyph 0x42 'B'");
         l[h + 4][2] = 'o';
         return h + 5;
       },
       "has 'o' at column 2"},
      {"ink in column 7",
       [](Lines& l) {
         size_t h = header_line(l, "glyph 0x48 'H'");
         // The last case also inks column 7 of H but adds "col7" to its header, and there the
         // complaint is about the number of such glyphs instead.
         l[h + 8][7] = '#';
         return h + 9;
       },
       "ink in column 7"},
      {"thirteen rows",
       [](Lines& l) {
         size_t h = header_line(l, "glyph 0x43 'C'");
         // A missing row has no line of its own, so the error names the glyph's header, which is
         // line h + 1 counted from 1.
         l.erase(l.begin() + static_cast<long>(h) + 1);
         return h + 1;
       },
       "has 13 rows, expected 14"},
      {"fifteen rows",
       [](Lines& l) {
         size_t h = header_line(l, "glyph 0x44 'D'");
         // The new row pushes the others down, so the surplus fifteenth row sits at index h + 15,
         // which is line h + 16.
         l.insert(l.begin() + static_cast<long>(h) + 1, "........");
         return h + 16;
       },
       "a glyph has exactly 14 rows"},
      {"duplicate glyph",
       [](Lines& l) {
         size_t h = header_line(l, "glyph 0xC6 'Ж'");
         // A glyph takes 15 lines, its header and 14 rows. They are copied out first because a
         // vector must not insert a range of its own elements.
         Lines copy(l.begin() + static_cast<long>(h), l.begin() + static_cast<long>(h) + 15);
         l.insert(l.end(), copy.begin(), copy.end());
         // The appended block starts at index size - 15, so its header is line size - 14 counted
         // from 1.
         return l.size() - 14;
       },
       "already defined at line"},
      {"missing glyph",
       [](Lines& l) {
         size_t h = header_line(l, "glyph 0xDF 'Я'");
         l.erase(l.begin() + static_cast<long>(h), l.begin() + static_cast<long>(h) + 15);
         return size_t{0};
       },
       "missing 1 glyph(s): 0xDF 'Я'"},
      {"label that is not the code's character",
       [](Lines& l) {
         size_t h = header_line(l, "glyph 0xC0 'А'");
         // The new label is the Latin A, which looks like the Cyrillic letter it replaces but is a
         // different character.
         l[h] = "glyph 0xC0 'A'";
         return h + 1;
       },
       "does not match code 0xC0"},
      {"code that selects nothing",
       [](Lines& l) {
         size_t h = header_line(l, "glyph 0xC0 'А'");
         // The label is right for this code in Windows-1251, so the only thing left to reject is
         // the code itself.
         l[h] = "glyph 0xA8 'Ё'";
         return h + 1;
       },
       "selects no glyph"},
      {"too many glyphs using column 7",
       [](Lines& l) {
         // Seven more glyphs are marked, and the expected total of 9 counts two that use the
         // column in the source already. Each gets both the "col7" word and a pixel, so only the
         // limit is broken.
         for (const char* name : {"glyph 0x2D '-'", "glyph 0x3D '='", "glyph 0x7E '~'", "glyph 0xCD 'Н'",
                                  "glyph 0xED 'н'", "glyph 0x48 'H'", "glyph 0x23 '#'"}) {
           size_t h = header_line(l, name);
           l[h] += " col7";
           l[h + 13][7] = '#';
         }
         return size_t{0};
       },
       "9 glyphs use column 7, at most 7 may"},
  };

  const Lines original = split_lines(read_file(FONT8_SRC));
  // There are 167 glyphs of 15 lines, so at least 2505 lines are needed. Stopping here on a
  // missing or cut source keeps the edits below from indexing past the end.
  ASSERT_GT(original.size(), 167u * 15);
  ScratchDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lines lines = original;
    const size_t line = c.mutate(lines);
    const auto src = tmp / "font8x14.txt";
    const auto out = tmp / "out.h";
    write_file(src, join_lines(lines));
    // A header wrongly written in one case would otherwise make the following cases fail as well.
    fs::remove(out);
    const auto r = run_fontgen(src, out, tmp / "err.txt");
    // Exactly 1 is the generator's own refusal; a shell that cannot find the program returns 127.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    // With a line the text is "path:6: ", without one "path: ". The second form cannot match an
    // error that names a line, because a digit would follow the colon.
    const std::string where = src.string() + (line ? ":" + std::to_string(line) + ": " : ": ");
    EXPECT_NE(r.err.find(where), std::string::npos) << "expected " << where << " in\n" << r.err;
    EXPECT_FALSE(fs::exists(out)) << "a broken source must not leave a header behind";
  }
}

TEST(SmallFont, LettersKeepTheirRowBands) {
  struct Band {
    const char* what;
    std::vector<int> glyphs;
    // All limits are inclusive; where the minimum and maximum are equal, the row is fixed.
    int top_min, top_max, bottom_min, bottom_max;
  };
  std::vector<int> capitals, cyr_capitals;
  // Digits and Latin letters have the same codes in ASCII and Windows-1251, so the characters can
  // go straight to idx: '0' is 48 and gives index 16.
  for (unsigned c = '0'; c <= '9'; ++c) capitals.push_back(idx(c));
  for (unsigned c = 'A'; c <= 'Z'; ++c) capitals.push_back(idx(c));
  for (unsigned c = 0xC0; c <= 0xDF; ++c)
    if (c != 0xC4 && c != 0xC9 && c != 0xD6 && c != 0xD9) cyr_capitals.push_back(idx(c));  // not Д Й Ц Щ

  const std::vector<Band> bands = {
      {"capitals and digits stand on rows 3..11", capitals, 3, 3, 11, 11},
      {"Cyrillic capitals stand on rows 3..11", cyr_capitals, 3, 3, 11, 11},
      {"Д Ц Щ hang their tails below the base line", {idx(0xC4), idx(0xD6), idx(0xD9)}, 3, 3, 12, 13},
      {"Й carries its breve above the capitals", {idx(0xC9)}, 0, 2, 11, 11},
      {"x-height letters fill rows 6..11",
       {idx('a'),  idx('c'),  idx('e'),  idx('m'),  idx('n'),  idx('o'),  idx('r'),  idx('s'),  idx('u'),
        idx('v'),  idx('w'),  idx('x'),  idx('z'),  idx(0xE0), idx(0xE2), idx(0xE3), idx(0xE6), idx(0xE7),
        idx(0xE8), idx(0xEA), idx(0xEB), idx(0xEC), idx(0xED), idx(0xEE), idx(0xEF), idx(0xF1), idx(0xF2),
        idx(0xF5), idx(0xF7), idx(0xF8), idx(0xFA), idx(0xFB), idx(0xFC), idx(0xFD), idx(0xFE), idx(0xFF)},
       6,
       6,
       11,
       11},
      {"ascenders rise to the capital line",
       {idx('b'), idx('d'), idx('h'), idx('k'), idx('l'), idx(0xE1)},
       3,
       3,
       11,
       11},
      {"descenders reach rows 12..13",
       {idx('g'), idx('j'), idx('p'), idx('q'), idx('y'), idx(0xE4), idx(0xF0), idx(0xF3), idx(0xF4), idx(0xF6),
        idx(0xF9)},
       3,
       6,
       13,
       13},
  };
  for (const auto& b : bands) {
    for (int g : b.glyphs) {
      SCOPED_TRACE(std::string(b.what) + ", glyph index " + std::to_string(g));
      EXPECT_GE(top_row(g), b.top_min);
      EXPECT_LE(top_row(g), b.top_max);
      EXPECT_GE(bottom_row(g), b.bottom_min);
      EXPECT_LE(bottom_row(g), b.bottom_max);
    }
  }
}

TEST(SmallFont, IndexLayoutAndBitOrder) {
  // 'A' (index 33): apex at the top, legs down to the base line, nothing below.
  EXPECT_TRUE(ink(33, 0, 11));
  EXPECT_TRUE(ink(33, 5, 11));
  EXPECT_FALSE(ink(33, 2, 11));
  EXPECT_FALSE(row_has_ink(33, 12));
  EXPECT_FALSE(row_has_ink(33, 13));
  // 'L' keeps its stem on the left (bit 7) and its foot on the base line.
  for (int r = 3; r <= 10; ++r) EXPECT_EQ(ascii_tab[idx('L') * 14 + r], 0x80) << "row " << r;
  // Cyrillic is Windows-1251 order, index = code - 89: А is 103, я is 166.
  EXPECT_EQ(idx(0xC0), 103);
  // 0xFF is 255, and 255 - 89 = 166, so this also fixes the size of the table at 167 glyphs.
  EXPECT_EQ(idx(0xFF), ASCII_TAB_GLYPHS - 1);
  for (int r = 0; r < 14; ++r) EXPECT_EQ(ascii_tab[103 * 14 + r], ascii_tab[33 * 14 + r]) << "А and A, row " << r;
  // 'у' and 'р' drop into the descender rows.
  for (unsigned code : {0xF3u, 0xF0u}) {
    EXPECT_TRUE(row_has_ink(idx(code), 12)) << std::hex << code;
    EXPECT_TRUE(row_has_ink(idx(code), 13)) << std::hex << code;
  }
}

TEST(SmallFont, BlankAndInkedGlyphs) {
  for (int g = 0; g < ASCII_TAB_GLYPHS; ++g) {
    // Index 0 is the space, and 97 to 102 are the slots just before the Cyrillic А at 103. The
    // check works both ways: these must be empty and all others must have ink.
    const bool blank = g == 0 || (g >= 97 && g <= 102);
    bool any = false;
    for (int r = 0; r < 14; ++r) any = any || row_has_ink(g, r);
    EXPECT_EQ(any, !blank) << "glyph index " << g;
  }
}

TEST(SmallFont, ColumnSevenStaysEmptyAlmostEverywhere) {
  int empty = 0;
  for (int g = 0; g < ASCII_TAB_GLYPHS; ++g) {
    bool used = false;
    for (int r = 0; r < 14; ++r) used = used || ink(g, 7, r);
    empty += used ? 0 : 1;
  }
  // 160 of 167 leaves at most seven glyphs with ink in column 7, the same limit the generator
  // enforces.
  EXPECT_GE(empty, 160);
  // '_' joins into a continuous line.
  EXPECT_TRUE(ink(idx('_'), 7, 13));
}

TEST(BigDigits, MarginsStayEmptyAndBodyFillsTheCell) {
  // The extremes start outside the cell on the far side, so the first inked pixel replaces them;
  // with no ink at all they would fail the checks at the end.
  int top = 120, bottom = -1, left = 76, right = -1;
  for (int d = 0; d < 10; ++d) {
    for (int r = 0; r < BIG_DIGIT_H; ++r)
      for (int c = 0; c < BIG_DIGIT_W; ++c) {
        if (!big_ink(d, c, r)) continue;
        const bool margin = r <= 2 || r >= 116 || c == 0 || c >= 74;
        EXPECT_FALSE(margin) << "digit " << d << " inks the margin at column " << c << ", row " << r;
        top = std::min(top, r);
        bottom = std::max(bottom, r);
        left = std::min(left, c);
        right = std::max(right, c);
      }
  }
  // The extremes are taken over all ten digits together, so a narrow digit such as 1 need not
  // reach each edge itself.
  EXPECT_EQ(top, 3);
  EXPECT_EQ(bottom, 115);
  EXPECT_EQ(left, 4);
  EXPECT_EQ(right, 71);
}

TEST(BigDigits, BandLayoutAndShapes) {
  struct Probe {
    int digit, col, row;
    bool ink;
  };
  // A digit is 15 bands of 76 bytes, 1140 in all, and each byte holds 8 rows with the top one in
  // bit 0. For digit 4, column 38, row 82, the byte is 4 * 1140 + 10 * 76 + 38 = 5358 and the bit
  // is 2.
  const std::vector<Probe> probes = {
      {7, 40, 2, false},  {7, 40, 3, true},                         // top bar of 7 starts on row 3 (band 0, bit 3)
      {7, 40, 14, true},  {7, 40, 16, false},                       // ... and is 12 rows thick
      {0, 5, 60, true},   {0, 38, 60, false},  {0, 70, 60, true},   // 0: two sides and a hole
      {1, 44, 100, true}, {1, 15, 100, false},                      // 1: stem right of centre
      {8, 38, 57, true},  {8, 38, 33, false},  {8, 38, 83, false},  // 8: waist and two counters
      {4, 38, 82, true},  {4, 30, 105, false},                      // 4: cross bar, open below
      {6, 62, 45, false}, {6, 61, 82, true},                        // 6: open at the upper right
      {9, 14, 74, false}, {9, 15, 37, true},                        // 9: the same turned round
  };
  for (const auto& p : probes)
    EXPECT_EQ(big_ink(p.digit, p.col, p.row), p.ink) << "digit " << p.digit << " column " << p.col << " row " << p.row;

  // The pen is 10..12 px wide: measure the left side of the 0 at mid-height.
  int run = 0;
  // Stopping before column 38, which the probes show to be in the hole, leaves the right side of
  // the 0 out of the count.
  for (int c = 0; c < 38; ++c) run += big_ink(0, c, 60);
  EXPECT_GE(run, 10);
  EXPECT_LE(run, 12);

  for (int a = 0; a < 10; ++a)
    for (int b = a + 1; b < 10; ++b)
      EXPECT_FALSE(std::equal(BigDigitV2 + a * 1140, BigDigitV2 + (a + 1) * 1140, BigDigitV2 + b * 1140))
          << "digits " << a << " and " << b << " are the same";
}
