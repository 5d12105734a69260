// Cost of the station's typical drawing calls: bus cycles on the panel,
// virtual time on the chip and wall time on the host.
//
//   bench_display [DIR]   also writes the screens it drew as DIR/*.png
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "board.h"
#include "screenshot.h"
#include "tftpanel.h"

namespace {

// What one drawing cost: bus cycles by kind, chip time in nanoseconds and host time in
// milliseconds.
struct Figures {
  uint64_t index, data, read;
  vmcu::Time virtual_ns;
  double wall_ms;
};

// Runs draw once and takes the differences around it. The panel's counters are cleared first, so
// cycles from earlier or unmeasured drawing do not count; the picture itself stays on the panel.
Figures measure(sim::Board& board, const std::function<void()>& draw) {
  sim::TftPanel& panel = board.panel();
  panel.clear_counts();
  const vmcu::Time t0 = board.now();
  const auto w0 = std::chrono::steady_clock::now();
  draw();
  const auto w1 = std::chrono::steady_clock::now();
  return {panel.index_cycles(), panel.data_cycles(), panel.read_cycles(), board.now() - t0,
          std::chrono::duration<double, std::milli>(w1 - w0).count()};
}

void report(const char* what, const Figures& f) {
  // The last column spreads the host time over all three kinds of cycle: 2 ms for 100000 cycles
  // prints 20 ns. A drawing without cycles prints 0 instead of dividing by zero.
  const uint64_t cycles = f.index + f.data + f.read;
  std::printf("%-30s %8llu %9llu %5llu %10.3f %9.2f %7.0f\n", what, static_cast<unsigned long long>(f.index),
              static_cast<unsigned long long>(f.data), static_cast<unsigned long long>(f.read),
              static_cast<double>(f.virtual_ns) / 1e6, f.wall_ms,
              cycles ? f.wall_ms * 1e6 / static_cast<double>(cycles) : 0.0);
}

}  // namespace

// Saves the panel as it stands; on failure the reason goes to stderr and main ends with status 1.
bool shot(sim::Board& board, const std::string& path) {
  std::string error;
  if (sim::write_screenshot(board.panel(), path, error)) return true;
  std::fprintf(stderr, "%s\n", error.c_str());
  return false;
}

// Every glyph, the primitives and the button styles on one screen.
void draw_test_pattern() {
  // Wipes whatever page was on the panel, so a screen worth keeping has to be saved before this
  // runs.
  LCD_Clear(BLACK);
  LCD_DrawFillRect(0, 0, 321, 32, DGRAY);
  ButtonShow_Press(0, 2, " Улица ", 2, BLACK, GREEN, 2, 1, RED);
  ButtonShow_Press(89, 2, "  Дом  ", 2, BLACK, GREEN, 2, 1, WHITE);
  ButtonShow_Press(175, 2, " Давл. ", 2, BLACK, GREEN, 2, 0, WHITE);
  ButtonShow_Press(261, 2, " Влаж ", 2, WHITE, NAVY, 2, 1, YELLOW);
  Putstring_Shadow(0, 36, "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ", WHITE, BLACK, 0, 1);
  Putstring_Shadow(0, 50, "абвгдежзийклмнопрстуфхцчшщъыьэюя", WHITE, BLACK, 0, 1);
  Putstring_Shadow(0, 64, "!\"#$%&'()*+,-./0123456789:;<=>?@", LWHITE, BLACK, 0, 1);
  Putstring_Shadow(0, 78, "ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`", LWHITE, BLACK, 0, 1);
  Putstring_Shadow(0, 92, "abcdefghijklmnopqrstuvwxyz{|}~", LWHITE, BLACK, 0, 1);
  // This row and the next pass 1 for bkColorOn_Off where the rows above pass 0, so both settings
  // appear on the screen.
  Putstring_Shadow(0, 106, "Понедельник 745 мм", BLACK, LGRAY, 1, 1);
  Putstring_Shadow(160, 106, "Четверг", YELLOW, BLUE, 1, 2);
  // A graph: grid, axis and red columns.
  for (uint16_t y = 140; y <= 230; y += 18) LCD_DrawLine(10, y, 150, y, LWHITE);
  for (uint16_t x = 10; x <= 150; x += 28) LCD_DrawLine(x, 140, x, 230, LWHITE);
  // The column tops follow a sawtooth: x = 12 gives 230 - 84 % 80 = 226, and x = 34 gives 230 -
  // 238 % 80 = 152, the tallest. They are drawn after the grid and so cover it.
  for (uint16_t x = 12; x < 150; x += 2) LCD_DrawLine(x, static_cast<uint16_t>(230 - (x * 7) % 80), x, 229, RED);
  LCD_DrawCircle(160, 144, 2, WHITE);
  // Lines both ways, circles, quarter discs, frames.
  LCD_DrawLine(170, 140, 230, 160, CYAN);
  LCD_DrawLine(170, 160, 230, 140, MAGENTA);
  // A steep pair, 10 across and 60 down, where y is the longer extent; the pair above is 60 across
  // and 20 high. Both pairs have one line of each slope.
  LCD_DrawLine(240, 140, 250, 200, CYAN);
  LCD_DrawLine(260, 140, 250, 200, MAGENTA);
  LCD_DrawCircle(200, 195, 25, YELLOW);
  LCD_DrawCircle(200, 195, 6, RED);
  // All four quadrants share one centre, and odd and even ones differ in colour, so each can be
  // told from its neighbours.
  for (uint16_t q = 0; q < 4; ++q) LCD_DrawQuadRound(290, 165, 14, q, q % 2 ? GREEN : OLIVE);
  LCD_DrawRoundedRect(272, 200, 40, 30, 2, WHITE);
  LCD_DrawRect(276, 206, 34, 20, RED);
}

int main(int argc, char** argv) {
  sim::Board board;
  LCD_Init();

  std::printf("%-30s %8s %9s %5s %10s %9s %7s\n", "drawing", "index", "data", "read", "virtual ms", "wall ms",
              "ns/cyc");
  // The measured calls also build the page: each draws over what the earlier ones left, and the
  // result becomes clock_page.png.
  report("LCD_Clear", measure(board, [] { LCD_Clear(BLACK); }));
  LCD_DrawFillRect(0, 0, 320, 32, DGRAY);  // the top bar, as the main task fills it
  report("top button row (4 buttons)", measure(board, [] {
           ButtonShow_Press(0, 2, " Улица ", 2, BLACK, GREEN, 2, 1, RED);
           ButtonShow_Press(89, 2, "  Дом  ", 2, BLACK, GREEN, 2, 1, WHITE);
           ButtonShow_Press(175, 2, "  H/P  ", 2, BLACK, GREEN, 2, 1, WHITE);
           ButtonShow_Press(261, 2, " 08:30 ", 2, BLACK, GREEN, 2, 1, WHITE);
         }));
  report("four big digits", measure(board, [] {
           LCD_BigDigit_strig(0, 130, "08", WHITE, BLACK);
           LCD_BigDigit_strig(165, 130, "30", WHITE, BLACK);
         }));
  report("12-character caption, scale 2",
         measure(board, [] { Putstring_Shadow(100, 40, "  Max = 23  ", BLACK, GREEN, 1, 2); }));

  // The rest of the big-clock page, as the station draws it.
  LCD_DrawFillRect(156, 160, 10, 10, WHITE);
  // With the square above it, this forms the colon between the digit pairs that start at x = 0 and
  // x = 165.
  LCD_DrawFillRect(156, 200, 10, 10, WHITE);
  Putstring_Shadow(228, 40, "22", WHITE, BLACK, 1, 2);
  Putstring_Shadow(252, 40, "Декабря", WHITE, BLACK, 1, 2);
  Putstring_Shadow(230, 70, "Суббота ", WHITE, BLACK, 1, 2);
  if (argc > 1 && !shot(board, std::string(argv[1]) + "/clock_page.png")) return 1;

  // The pattern serves only as a picture and is not measured, so without a directory it is not
  // drawn.
  if (argc > 1) {
    draw_test_pattern();
    if (!shot(board, std::string(argv[1]) + "/test_pattern.png")) return 1;
  }
  return 0;
}
