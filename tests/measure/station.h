// Helpers shared by the whole-station test and the measurement bench: page
// switches as the touch task makes them, from a firmware task of their own.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "board.h"
#include "main.h"
#include "scenario.h"
#include "task.h"
#include "tftpanel.h"

namespace station_test {

// 2026-01-15 00:00:00 as the RTC counts: seconds since 2001-01-01.
constexpr uint32_t kJanuary15 = (25 * 365 + 6 + 14) * 86400u;

// A page switch as the touch task makes it: the button row with the page's
// button marked, a black work area, the new page's grid, and the redraw on the
// main task's next pass.
inline void switch_page(uint8_t page) {
  main_DrawTopRow(page);
  LCD_DrawFillRect(0, 32, 321, 209, BLACK);
  SetkaDrow(1, page);
  PageNumber = page;
  cntTimeWatcPage = 0;
}

inline uint8_t pager_page = 0;

inline void vPagerTask(void*) {
  switch_page(pager_page);
  vTaskDelete(nullptr);
}

// Runs the firmware until the main task waits for its next pass, so that a
// switch asked for then does not cut into the main task's drawing.
inline void run_until_main_waits(sim::Board& board) {
  while (!xMainTaskHandle || eTaskGetState(xMainTaskHandle) != eBlocked) board.run_for(10 * vmcu::kMs);
}

// Asks for a switch to `page`, made by a task of its own, at the touch task's
// priority, as soon as the firmware runs on; the host program calls it between
// runs, while the main task waits.
inline void request_page(uint8_t page) {
  pager_page = page;
  xTaskCreate(vPagerTask, "Pager", 256, nullptr, 1, nullptr);
}

// The default day's text without its stylus (taps, presses, moves and
// releases): its visit of the pages would take the station off the page a
// benchmark measures. The weather, the light and the passers-by stay.
inline std::string default_day_without_stylus() {
  std::string text;
  std::istringstream lines{std::string(sim::Scenario::default_winter_day_text())};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string stamp, keyword;
    words >> stamp >> keyword;
    if (keyword == "tap" || keyword == "press" || keyword == "move" || keyword == "release") continue;
    text += line + '\n';
  }
  return text;
}

}  // namespace station_test
