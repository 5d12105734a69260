// Cost of the clock's steps in the main task's pass: bus cycles on the panel
// and virtual time on the chip for the minute step (caption, and on the
// big-clock page the four big digits with date and weekday) and the colon.
//
//   bench_clock_screen [DIR]   also writes DIR/big_clock.png and DIR/top_row.png
#include <cstdio>
#include <functional>
#include <string>

#include "board.h"
#include "main.h"
#include "rtc.h"
#include "screenshot.h"
#include "tftpanel.h"

namespace {

constexpr uint32_t kTuesday0830 = 819621000;  // 2026-12-22 08:30:00

void measure(sim::Board& board, const char* what, const std::function<void()>& step) {
  sim::TftPanel& panel = board.panel();
  panel.clear_counts();
  const vmcu::Time t0 = board.now();
  step();
  std::printf("%-34s %9llu bus cycles %9.3f ms\n", what,
              static_cast<unsigned long long>(panel.index_cycles() + panel.data_cycles() + panel.read_cycles()),
              static_cast<double>(board.now() - t0) / 1e6);
}

bool shot(sim::Board& board, const std::string& path) {
  std::string error;
  if (sim::write_screenshot(board.panel(), path, error)) return true;
  std::fprintf(stderr, "%s\n", error.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  sim::Board board;
  board.set_clock(kTuesday0830);
  LCD_Init();
  LCD_Clear(BLACK);
  RTC_config();
  MainTaskLocals l = {};
  main_InitLabels(l);

  main_DrawFrame();
  measure(board, "minute step, caption only", [&] { main_MinuteStep(l); });
  measure(board, "colon step", [&] { main_ColonStep(); });
  if (argc > 1 && !shot(board, std::string(argv[1]) + "/top_row.png")) return 1;

  // To the big-clock page, as the touch task switches.
  main_DrawTopRow(TIME_BIG);
  LCD_DrawFillRect(0, 32, 321, 209, BLACK);
  PageNumber = TIME_BIG;
  cntMin = 0;
  measure(board, "minute step on the big-clock page", [&] { main_MinuteStep(l); });
  measure(board, "colon step on the big-clock page", [&] { main_ColonStep(); });
  main_ColonStep();  // colons shown
  if (argc > 1 && !shot(board, std::string(argv[1]) + "/big_clock.png")) return 1;
  return 0;
}
