// A main page drawn afresh, to compare the screen with.
#pragma once

#include "main.h"
#include "tftpanel.h"

// A main page as a fresh main task on this page draws it, from the state as
// it stands: the frame, the top row with the page's button framed, the page
// (grid, columns, labels; or the big clock as the last minute step drew it),
// the colon in its present phase. Run inside the firmware, by a task of its
// own above the station's.
inline void draw_fresh_page(uint8_t page) {
  MainTaskLocals l = {};
  main_InitLabels(l);
  main_DrawFrame();
  main_DrawTopRow(page);
  if (page == TIME_BIG) {
    // The big digits show what the clock caption shows.
    const char hour[3] = {timeAll[1], timeAll[2], 0}, minute[3] = {timeAll[4], timeAll[5], 0};
    LCD_BigDigit_strig(0, 130, hour, WHITE, BLACK);
    LCD_BigDigit_strig(165, 130, minute, WHITE, BLACK);
    watch_DateWeek();
  } else {
    SetkaDrow(1, page);
    const uint16_t countdown = cntTimeWatcPage;
    cntTimeWatcPage = 0;
    main_GraphStep(l);
    cntTimeWatcPage = countdown;
  }
  // A colon step from the other phase draws this one and leaves `state` as it was.
  state = state == 0 ? 1 : 0;
  main_ColonStep();
}
