// fontgen - builds the station's two LCD fonts.
//
//   fontgen --font8 tools/fontgen/font8x14.txt --header User/lcd_font.h [--sheet docs/fonts.png]
//
// ascii_tab (8x14, 167 glyphs) is read from the text pictures in font8x14.txt.
// BigDigitV2 (76x120, '0'..'9') is rasterised here from the pen strokes in
// digit_strokes(). The header is written byte for byte the same on every run;
// the optional contact sheet shows every glyph at the sizes the station uses.

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// 8x14 font

constexpr int kGlyphs = 167;
constexpr int kRows = 14;
constexpr int kFirstExtra = 95;  // 95..102 are reached by index only
constexpr int kFirstCyrillic = 103;
constexpr int kMaxCol7 = 7;  // glyphs allowed to put ink in column 7

struct Glyph {
    std::array<std::uint8_t, kRows> rows{};
    bool defined = false;
    bool col7 = false;  // allowed to use column 7 (joins its neighbour)
    int line = 0;       // line of its header in the source
    std::string name;   // e.g. "0x41 'A'" or "@95 triangle"
};

using Font8 = std::array<Glyph, kGlyphs>;

std::string utf8(char32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// Glyph index selected by a Windows-1251 code, or -1 when no glyph is.
int index_of_code(unsigned code)
{
    if (code >= 0x20 && code <= 0x7E) return static_cast<int>(code) - 32;
    if (code >= 0xC0 && code <= 0xFF) return static_cast<int>(code) - 89;
    return -1;
}

// The character a glyph index shows (0 for the index-only entries).
char32_t unicode_of_index(int index)
{
    if (index < kFirstExtra) return static_cast<char32_t>(index + 32);
    if (index < kFirstCyrillic) return 0;
    return static_cast<char32_t>(0x410 + (index - kFirstCyrillic));
}

std::string hex2(unsigned v)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s = "0x";
    s += digits[(v >> 4) & 15];
    s += digits[v & 15];
    return s;
}

std::string default_name(int index)
{
    if (index >= kFirstExtra && index < kFirstCyrillic) return "@" + std::to_string(index);
    unsigned code = index < kFirstExtra ? static_cast<unsigned>(index + 32) : static_cast<unsigned>(index + 89);
    return hex2(code) + " '" + utf8(unicode_of_index(index)) + "'";
}

bool starts_with(std::string_view s, std::string_view p)
{
    return s.substr(0, p.size()) == p;
}

std::string trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

bool is_skippable(const std::string& line)
{
    std::string t = trim(line);
    return t.empty() || starts_with(t, "//");
}

bool looks_like_row(const std::string& line)
{
    return !line.empty() && line.find_first_not_of("#.") == std::string::npos;
}

class Errors {
public:
    explicit Errors(std::string path) : path_(std::move(path)) {}
    void at(int line, const std::string& msg) { list_.push_back(path_ + ":" + std::to_string(line) + ": " + msg); }
    void file(const std::string& msg) { list_.push_back(path_ + ": " + msg); }
    bool any() const { return !list_.empty(); }
    void print() const
    {
        for (const auto& m : list_) std::cerr << m << '\n';
    }

private:
    std::string path_;
    std::vector<std::string> list_;
};

struct Header {
    int index = -1;
    bool col7 = false;
    std::string name;
};

// "glyph 0x41 'A'", "glyph 0xC0 'А'", "glyph @95 triangle", each optionally
// followed by "col7".
bool parse_header(const std::string& line, int ln, Header& h, Errors& err)
{
    std::string rest = trim(std::string_view(line).substr(6));
    size_t sp = rest.find(' ');
    std::string key = rest.substr(0, sp);
    std::string label = sp == std::string::npos ? "" : trim(std::string_view(rest).substr(sp));
    if (label == "col7" || (label.size() > 5 && label.ends_with(" col7"))) {
        h.col7 = true;
        label = trim(std::string_view(label).substr(0, label.size() - 4));
    }
    if (starts_with(key, "0x") && key.size() == 4 &&
        key.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos) {
        unsigned code = static_cast<unsigned>(std::stoul(key.substr(2), nullptr, 16));
        h.index = index_of_code(code);
        if (h.index < 0) {
            err.at(ln, "code " + key + " selects no glyph (codes are 0x20..0x7E and 0xC0..0xFF)");
            return false;
        }
        std::string want = "'" + utf8(unicode_of_index(h.index)) + "'";
        if (label != want) {
            err.at(ln, "label " + (label.empty() ? std::string("(none)") : label) + " does not match code " + key +
                           ", which is " + want);
            return false;
        }
        h.name = key + " " + label;
        return true;
    }
    if (starts_with(key, "@") && key.size() > 1 && key.find_first_not_of("0123456789", 1) == std::string::npos) {
        h.index = std::stoi(key.substr(1));
        if (h.index < kFirstExtra || h.index >= kFirstCyrillic) {
            err.at(ln, "index form " + key +
                           " is only for glyphs 95..102, which no code selects;"
                           " name this one by its code");
            return false;
        }
        if (label.empty()) {
            err.at(ln, "glyph " + key + " needs a name after the index");
            return false;
        }
        h.name = key + " " + label;
        return true;
    }
    err.at(ln, "cannot read glyph key \"" + key + "\": expected 0xHH (a code) or @N (an index)");
    return false;
}

bool load_font8(const std::string& path, Font8& font)
{
    Errors err(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err.file("cannot open the font source");
        err.print();
        return false;
    }
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }

    size_t i = 0;
    while (i < lines.size()) {
        const int ln = static_cast<int>(i) + 1;
        const std::string& line = lines[i];
        if (is_skippable(line)) {
            ++i;
            continue;
        }
        if (!starts_with(line, "glyph ")) {
            if (looks_like_row(line))
                err.at(ln, "picture row outside a glyph (a glyph has exactly 14 rows)");
            else
                err.at(ln, "expected a 'glyph' header line, found \"" + line + "\"");
            ++i;
            continue;
        }
        Header h;
        bool header_ok = parse_header(line, ln, h, err);
        ++i;

        Glyph g;
        g.line = ln;
        g.col7 = h.col7;
        g.name = header_ok ? h.name : trim(std::string_view(line).substr(6));
        int rows = 0;
        bool rows_ok = true;
        while (rows < kRows && i < lines.size() && !starts_with(lines[i], "glyph ")) {
            const std::string& row = lines[i];
            const int rl = static_cast<int>(i) + 1;
            const std::string where = "glyph " + g.name + ", row " + std::to_string(rows) + ": ";
            size_t bad = row.find_first_not_of("#.");
            if (row.size() != 8) {
                err.at(rl, where + "is " + std::to_string(row.size()) + " characters long, expected 8");
                rows_ok = false;
            } else if (bad != std::string::npos) {
                err.at(rl, where + "has '" + std::string(1, row[bad]) + "' at column " + std::to_string(bad) +
                               "; only '#' (ink) and '.' (blank) are allowed");
                rows_ok = false;
            } else {
                std::uint8_t bits = 0;
                for (int c = 0; c < 8; ++c)
                    if (row[static_cast<size_t>(c)] == '#') bits |= static_cast<std::uint8_t>(0x80 >> c);
                g.rows[static_cast<size_t>(rows)] = bits;
                if ((bits & 1) && !g.col7) {
                    err.at(rl, where +
                                   "ink in column 7, which stays empty so neighbouring "
                                   "characters keep a gap (add 'col7' to the header if this "
                                   "glyph must join its neighbours)");
                    rows_ok = false;
                }
            }
            ++rows;
            ++i;
        }
        if (rows < kRows) {
            err.at(ln, "glyph " + g.name + " has " + std::to_string(rows) + " rows, expected 14");
            rows_ok = false;
        }
        if (!header_ok) continue;
        if (rows_ok && g.col7 && std::none_of(g.rows.begin(), g.rows.end(), [](auto r) { return r & 1; }))
            err.at(ln, "glyph " + g.name + " is marked col7 but leaves column 7 empty");

        // A glyph with a valid header counts as present even when its rows are
        // broken, so one bad row does not also report the glyph as missing.
        Glyph& slot = font[static_cast<size_t>(h.index)];
        if (slot.defined) {
            err.at(ln, "glyph " + g.name + " is already defined at line " + std::to_string(slot.line));
            continue;
        }
        g.defined = true;
        slot = g;
    }

    std::string missing;
    int n_missing = 0;
    for (int k = 0; k < kGlyphs; ++k) {
        if (font[static_cast<size_t>(k)].defined) continue;
        if (n_missing++ < 12) missing += (missing.empty() ? "" : ", ") + default_name(k);
    }
    if (n_missing > 0) {
        err.file("missing " + std::to_string(n_missing) + " glyph(s): " + missing + (n_missing > 12 ? ", ..." : ""));
    }

    std::string wide;
    int n_wide = 0;
    for (const auto& g : font) {
        if (!g.defined || !g.col7) continue;
        ++n_wide;
        wide += (wide.empty() ? "" : ", ") + g.name + " (line " + std::to_string(g.line) + ")";
    }
    if (n_wide > kMaxCol7) {
        err.file(std::to_string(n_wide) + " glyphs use column 7, at most " + std::to_string(kMaxCol7) +
                 " may: " + wide);
    }

    if (err.any()) {
        err.print();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// 76x120 clock digits

constexpr int kBigW = 76;
constexpr int kBigH = 120;
constexpr int kBands = kBigH / 8;
constexpr int kBigBytes = kBigW * kBands;  // 1140

// A stroke's centre line. Lines run from (x0,y0) to (x1,y1). Arcs have their
// centre at (x0,y0) and radii (x1,y1) and run from angle a0 to a1 in degrees:
// 0 is 3 o'clock and, since y grows downwards, 90 is 6 o'clock, so a growing
// angle turns clockwise on the screen.
struct Stroke {
    bool arc;
    double x0, y0, x1, y1, a0, a1;
};

constexpr Stroke line(double x0, double y0, double x1, double y1)
{
    return {false, x0, y0, x1, y1, 0, 0};
}
constexpr Stroke arc(double cx, double cy, double rx, double ry, double a0, double a1)
{
    return {true, cx, cy, rx, ry, a0, a1};
}

// Pen radius: strokes are just under 12 px wide. Centre lines keep to
// x 10..66 and y 9..110 so the ink lands on columns 4..71 and rows 3..115.
constexpr double kPen = 5.9;

// Digit 9 is digit 6 turned half a turn about the middle of the body.
std::vector<Stroke> half_turn(std::vector<Stroke> s)
{
    constexpr double cx2 = 76.0, cy2 = 119.0;  // twice the turning point
    for (auto& k : s) {
        if (k.arc) {
            k.x0 = cx2 - k.x0;
            k.y0 = cy2 - k.y0;
            k.a0 += 180;
            k.a1 += 180;
        } else {
            k = line(cx2 - k.x0, cy2 - k.y0, cx2 - k.x1, cy2 - k.y1);
        }
    }
    return s;
}

std::vector<Stroke> digit_strokes(int d)
{
    switch (d) {
        case 0:  // two half ellipses joined by straight sides
            return {arc(38, 42, 28, 33, 180, 360), line(66, 42, 66, 77), arc(38, 77, 28, 33, 0, 180),
                    line(10, 77, 10, 42)};
        case 1:  // stem right of centre, flag to the left
            return {line(44, 9, 44, 110), line(44, 9, 21, 30)};
        case 2:  // hooked top, straight neck, flat foot
            return {arc(38, 37, 28, 28, 195, 385), line(63.4, 48.8, 10, 110), line(10, 110, 66, 110)};
        case 3:  // small upper bowl, larger lower bowl, short tongue in the middle
            return {arc(37, 33, 25, 24, 195, 450), line(37, 57, 30, 57), arc(37, 83.5, 28.5, 26.5, 270, 510)};
        case 4:  // closed 4: diagonal, cross bar, stem
            return {line(50, 9, 10, 82), line(10, 82, 66, 82), line(50, 9, 50, 110)};
        case 5:  // flag, slightly leaning back, bowl open to the left
            return {line(62, 9, 15, 9), line(15, 9, 16.5, 53), arc(36, 78, 30, 32, 230, 495)};
        case 6:  // round belly, back rising into a hooked top
            return {arc(38, 37, 28, 28, 180, 325), line(10, 37, 10, 82), arc(38, 82, 28, 28, 0, 360)};
        case 7: return {line(10, 9, 66, 9), line(66, 9, 27, 110)};
        case 8:  // small loop standing on a larger one
            return {arc(38, 33, 24, 24, 0, 360), arc(38, 83.5, 28, 26.5, 0, 360)};
        case 9: return half_turn(digit_strokes(6));
        default: return {};
    }
}

// Fixed-point (1/256 px) arithmetic keeps the raster identical on every
// compiler; only the arc sample points go through cos/sin, and they are
// rounded to the grid before use.
using Fx = std::int64_t;
struct Pt {
    Fx x, y;
};

Fx fx(double v)
{
    return static_cast<Fx>(std::llround(v * 256.0));
}

std::vector<std::vector<Pt>> polylines(const std::vector<Stroke>& strokes)
{
    constexpr double kPi = 3.14159265358979323846;
    std::vector<std::vector<Pt>> out;
    for (const auto& s : strokes) {
        std::vector<Pt> p;
        if (!s.arc) {
            p = {{fx(s.x0), fx(s.y0)}, {fx(s.x1), fx(s.y1)}};
        } else {
            int n = std::max(2, static_cast<int>(std::ceil(std::abs(s.a1 - s.a0) / 2.0)));
            for (int k = 0; k <= n; ++k) {
                double a = (s.a0 + (s.a1 - s.a0) * k / n) * kPi / 180.0;
                p.push_back({fx(s.x0 + s.x1 * std::cos(a)), fx(s.y0 + s.y1 * std::sin(a))});
            }
        }
        out.push_back(std::move(p));
    }
    return out;
}

bool near_segment(Pt p, Pt a, Pt b, Fx r)
{
    __extension__ typedef __int128 W;  // products of 1/256 px coordinates need more than 64 bits of headroom
    const W r2 = W(r) * r;
    const W dx = b.x - a.x, dy = b.y - a.y;
    const W wx = p.x - a.x, wy = p.y - a.y;
    const W len2 = dx * dx + dy * dy;
    const W t = wx * dx + wy * dy;
    if (len2 == 0 || t <= 0) return wx * wx + wy * wy <= r2;
    if (t >= len2) {
        const W ex = p.x - b.x, ey = p.y - b.y;
        return ex * ex + ey * ey <= r2;
    }
    const W cross = wx * dy - wy * dx;
    return cross * cross <= r2 * len2;
}

using BigBitmap = std::array<std::array<bool, kBigW>, kBigH>;  // [row][column]

BigBitmap rasterise(const std::vector<Stroke>& strokes)
{
    BigBitmap bm{};
    const auto lines = polylines(strokes);
    const Fx r = fx(kPen);
    for (int y = 0; y < kBigH; ++y) {
        for (int x = 0; x < kBigW; ++x) {
            const Pt p{x * 256 + 128, y * 256 + 128};
            bool ink = false;
            for (const auto& pl : lines) {
                for (size_t k = 0; k + 1 < pl.size() && !ink; ++k) ink = near_segment(p, pl[k], pl[k + 1], r);
                if (ink) break;
            }
            bm[static_cast<size_t>(y)][static_cast<size_t>(x)] = ink;
        }
    }
    return bm;
}

bool make_digits(std::array<BigBitmap, 10>& digits)
{
    bool ok = true;
    for (int d = 0; d < 10; ++d) {
        digits[static_cast<size_t>(d)] = rasterise(digit_strokes(d));
        const auto& bm = digits[static_cast<size_t>(d)];
        for (int y = 0; y < kBigH; ++y) {
            for (int x = 0; x < kBigW; ++x) {
                bool margin = y <= 2 || y >= 116 || x == 0 || x >= 74;
                if (margin && bm[static_cast<size_t>(y)][static_cast<size_t>(x)]) {
                    std::cerr << "fontgen: big digit '" << d << "' puts ink at column " << x << ", row " << y
                              << ", inside the margin that stays empty (rows 0..2 and 116..119, "
                                 "columns 0, 74 and 75)\n";
                    ok = false;
                    y = kBigH;
                    break;
                }
            }
        }
    }
    return ok;
}

std::array<std::uint8_t, kBigBytes> pack(const BigBitmap& bm)
{
    std::array<std::uint8_t, kBigBytes> out{};
    for (int p = 0; p < kBands; ++p)
        for (int c = 0; c < kBigW; ++c) {
            std::uint8_t v = 0;
            for (int b = 0; b < 8; ++b)
                if (bm[static_cast<size_t>(8 * p + b)][static_cast<size_t>(c)]) v |= static_cast<std::uint8_t>(1u << b);
            out[static_cast<size_t>(p * kBigW + c)] = v;
        }
    return out;
}

// ---------------------------------------------------------------------------
// Header

std::string base_name(const std::string& path)
{
    size_t s = path.find_last_of('/');
    return s == std::string::npos ? path : path.substr(s + 1);
}

std::string make_header(const Font8& font, const std::array<BigBitmap, 10>& digits, const std::string& font8_name)
{
    std::ostringstream o;
    o << "// Generated by fontgen (tools/fontgen) from " << font8_name
      << " and the big-digit pen strokes in fontgen.cpp.\n"
         "// Do not edit by hand: change the sources and rebuild the `fonts` target.\n"
         "#pragma once\n"
         "\n"
         "#include <cstdint>\n"
         "\n"
         "constexpr int ASCII_TAB_GLYPHS = 167;\n"
         "constexpr int BIG_DIGIT_W = 76, BIG_DIGIT_H = 120;\n"
         "\n"
         "// ascii_tab: 8x14 text font, 14 bytes per glyph, one byte per row from the top,\n"
         "// bit 7 = column 0 (leftmost), set bit = ink. Glyph index = code - 32 for\n"
         "// 0x20..0x7E and code - 89 for Windows-1251 0xC0..0xFF (А..я); 95 (triangle)\n"
         "// and 96 (numero sign) are reached by index only, 97..102 are blank.\n"
         "inline constexpr unsigned char ascii_tab[167 * 14] = {\n";
    for (int g = 0; g < kGlyphs; ++g) {
        o << "   ";
        for (auto r : font[static_cast<size_t>(g)].rows) o << " " << hex2(r) << ",";
        o << " // " << (g < 10 ? "  " : g < 100 ? " " : "") << g << " " << font[static_cast<size_t>(g)].name << "\n";
    }
    o << "};\n"
         "static_assert(sizeof(ascii_tab) == 2338);\n"
         "\n"
         "// BigDigitV2: clock digits '0'..'9', 76 x 120 pixels, 1140 bytes each. A digit\n"
         "// is 15 bands of 8 rows from the top; a band is 76 bytes, one per column from\n"
         "// the left; bit b of byte c of band p is the pixel at column c, row 8p + b.\n"
         "inline constexpr unsigned char BigDigitV2[10 * 1140] = {\n";
    for (int d = 0; d < 10; ++d) {
        const auto& bm = digits[static_cast<size_t>(d)];
        o << "    // '" << d << "', one character per 2 columns x 4 rows:\n";
        for (int y = 0; y < kBigH; y += 4) {
            std::string s = "    //   ";
            for (int x = 0; x < kBigW; x += 2) {
                int n = 0;
                for (int dy = 0; dy < 4; ++dy)
                    for (int dx = 0; dx < 2; ++dx) n += bm[static_cast<size_t>(y + dy)][static_cast<size_t>(x + dx)];
                s += n >= 4 ? '#' : n > 0 ? '+' : '.';
            }
            o << s << "\n";
        }
        const auto bytes = pack(bm);
        for (int p = 0; p < kBands; ++p) {
            for (int quarter = 0; quarter < 4; ++quarter) {
                o << "   ";
                for (int c = quarter * 19; c < quarter * 19 + 19; ++c)
                    o << " " << hex2(bytes[static_cast<size_t>(p * kBigW + c)]) << ",";
                if (quarter == 0) o << " // band " << p;
                o << "\n";
            }
        }
    }
    o << "};\n"
         "static_assert(sizeof(BigDigitV2) == 11400);\n";
    return o.str();
}

// ---------------------------------------------------------------------------
// Contact sheet

struct Rgb {
    std::uint8_t r, g, b;
};

struct Canvas {
    int w, h;
    std::vector<std::uint8_t> px;
    Canvas(int w_, int h_, Rgb bg) : w(w_), h(h_), px(static_cast<size_t>(w_ * h_ * 3)) { fill(0, 0, w, h, bg); }
    void set(int x, int y, Rgb c)
    {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        auto* p = &px[static_cast<size_t>((y * w + x) * 3)];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    void fill(int x, int y, int fw, int fh, Rgb c)
    {
        for (int j = 0; j < fh; ++j)
            for (int i = 0; i < fw; ++i) set(x + i, y + j, c);
    }
};

constexpr Rgb kBg{0, 0, 0}, kInk{255, 255, 255}, kGrid{70, 70, 70}, kLabel{150, 200, 255};
constexpr Rgb kGuideRows{16, 24, 48}, kGuideCol7{56, 16, 16}, kPixGrid{28, 28, 28};

void draw_glyph(Canvas& cv, const Font8& f, int g, int x, int y, int sx, int sy, Rgb ink)
{
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < 8; ++c)
            if (f[static_cast<size_t>(g)].rows[static_cast<size_t>(r)] & (0x80 >> c))
                cv.fill(x + c * sx, y + r * sy, sx, sy, ink);
}

// Index of the glyph that shows a Unicode character ('?' when none does).
int index_of_char(char32_t c)
{
    if (c >= 0x20 && c <= 0x7E) return static_cast<int>(c) - 32;
    if (c >= 0x410 && c <= 0x44F) return kFirstCyrillic + static_cast<int>(c - 0x410);
    return '?' - 32;
}

std::vector<char32_t> decode(std::string_view s)
{
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
        } else if ((b & 0xE0) == 0xC0 && i + 1 < s.size()) {
            out.push_back(static_cast<char32_t>(((b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F)));
            i += 2;
        } else {
            out.push_back('?');
            ++i;
        }
    }
    return out;
}

void draw_text(Canvas& cv, const Font8& f, int x, int y, std::string_view s, Rgb ink, int sy = 1)
{
    for (char32_t c : decode(s)) {
        draw_glyph(cv, f, index_of_char(c), x, y, 1, sy, ink);
        x += 8;
    }
}

bool write_png(const std::string& path, const Canvas& cv)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(cv.w), static_cast<png_uint_32>(cv.h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < cv.h; ++y) png_write_row(png, &cv.px[static_cast<size_t>(y * cv.w * 3)]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

bool write_sheet(const std::string& path, const Font8& f, const std::array<BigBitmap, 10>& digits)
{
    constexpr int kCols = 24;
    constexpr int kGridRows = (kGlyphs + kCols - 1) / kCols;
    constexpr int kMargin = 8, kLabelW = 32;
    constexpr int kLine = 16;  // one line of caption text
    const char* samples[] = {
        "The quick brown fox jumps over the lazy dog. 0123456789",
        "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG! (x+y)*2=[{z}] #$%&@",
        "Съешь же этих мягких французских булок, да выпей чаю.",
        "СЪЕШЬ ЖЕ ЭТИХ МЯГКИХ ФРАНЦУЗСКИХ БУЛОК, ДА ВЫПЕЙ ЧАЮ.",
        "Температура 23.5  Влажность 45%  Давление 752 мм рт. ст.",
        "Щука Шило Жук Юла Мышь Фен Цапля Йод Дождь Ель; щи ш ж ю м ф ц й д ы",
    };
    const int n_samples = static_cast<int>(std::size(samples));

    struct Grid {
        int sx, sy;
        const char* title;
    };
    const Grid grids[] = {{1, 1, "ascii_tab at scale 1"},
                          {1, 2, "ascii_tab with rows doubled (button captions)"},
                          {4, 4, "ascii_tab x4: blue = rows 0..2 and 12..13, red = column 7"}};

    const int width = kMargin * 2 + kLabelW + kCols * (8 * 4 + 1) + 1;
    int height = kMargin + kLine + 4;
    for (const auto& g : grids) height += kLine + kGridRows * (14 * g.sy + 1) + 1 + 8;
    height += kLine + n_samples * (14 + 2) + 8 + n_samples * (28 + 2) + 8;
    height += kLine + (kBigH + 2) + kMargin;

    Canvas cv(width, height, kBg);
    int y = kMargin;
    draw_text(cv, f, kMargin, y, "Orvalis LCD fonts: ascii_tab 8x14 (167 glyphs), BigDigitV2 76x120", kInk);
    y += kLine + 4;

    for (const auto& g : grids) {
        draw_text(cv, f, kMargin, y, g.title, kLabel);
        y += kLine;
        const int pw = 8 * g.sx + 1, ph = 14 * g.sy + 1;
        const int x0 = kMargin + kLabelW;
        cv.fill(x0, y, kCols * pw + 1, kGridRows * ph + 1, kGrid);
        for (int k = 0; k < kGlyphs; ++k) {
            const int cx = x0 + 1 + (k % kCols) * pw, cy = y + 1 + (k / kCols) * ph;
            if (k % kCols == 0) {
                std::string n = std::to_string(k);
                draw_text(cv, f, x0 - 4 - 8 * static_cast<int>(n.size()), cy + (ph - 15) / 2, n, kLabel);
            }
            cv.fill(cx, cy, 8 * g.sx, 14 * g.sy, kBg);
            if (g.sx >= 4) {
                for (int r = 0; r < 14; ++r)
                    for (int c = 0; c < 8; ++c) {
                        Rgb bg = c == 7 ? kGuideCol7 : (r <= 2 || r >= 12) ? kGuideRows : kBg;
                        cv.fill(cx + c * g.sx, cy + r * g.sy, g.sx, g.sy, kPixGrid);
                        cv.fill(cx + c * g.sx, cy + r * g.sy, g.sx - 1, g.sy - 1, bg);
                    }
            }
            draw_glyph(cv, f, k, cx, cy, g.sx, g.sy, kInk);
        }
        y += kGridRows * ph + 1 + 8;
    }

    draw_text(cv, f, kMargin, y, "running text at scale 1 and with rows doubled", kLabel);
    y += kLine;
    for (int s = 0; s < n_samples; ++s, y += 16) draw_text(cv, f, kMargin, y, samples[s], kInk);
    y += 8;
    for (int s = 0; s < n_samples; ++s, y += 30) draw_text(cv, f, kMargin, y, samples[s], kInk, 2);
    y += 8;

    draw_text(cv, f, kMargin, y, "BigDigitV2 at scale 1 (grey frame = the 76x120 cell)", kLabel);
    y += kLine;
    for (int d = 0; d < 10; ++d) {
        const int x0 = kMargin + d * (kBigW + 6);
        cv.fill(x0, y, kBigW + 2, kBigH + 2, kGrid);
        cv.fill(x0 + 1, y + 1, kBigW, kBigH, kBg);
        for (int r = 0; r < kBigH; ++r)
            for (int c = 0; c < kBigW; ++c)
                if (digits[static_cast<size_t>(d)][static_cast<size_t>(r)][static_cast<size_t>(c)])
                    cv.set(x0 + 1 + c, y + 1 + r, kInk);
    }
    return write_png(path, cv);
}

bool write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

int usage()
{
    std::cerr << "usage: fontgen --font8 FONT8x14.txt --header OUT.h [--sheet OUT.png]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string font8_path, header_path, sheet_path;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (i + 1 >= argc) return usage();
        if (a == "--font8")
            font8_path = argv[++i];
        else if (a == "--header")
            header_path = argv[++i];
        else if (a == "--sheet")
            sheet_path = argv[++i];
        else
            return usage();
    }
    if (font8_path.empty() || header_path.empty()) return usage();

    static Font8 font;
    if (!load_font8(font8_path, font)) return 1;
    static std::array<BigBitmap, 10> digits;
    if (!make_digits(digits)) return 1;

    if (!write_file(header_path, make_header(font, digits, base_name(font8_path)))) {
        std::cerr << "fontgen: cannot write " << header_path << "\n";
        return 1;
    }
    if (!sheet_path.empty() && !write_sheet(sheet_path, font, digits)) {
        std::cerr << "fontgen: cannot write " << sheet_path << "\n";
        return 1;
    }
    return 0;
}
