// History pages: the grid with its axis labels, and the redraw of the columns.
//
// Plot area x 40..319, y 40..200, a grid of 20-pixel cells. Sample g is a
// one-pixel column at x = 41 + g + s, s being the cells already passed: 19
// samples fill a cell and the grid columns x = 60, 80, ... are skipped, so
// sample 262 lands at x = 316.
#include "main.h"
#include "tftpanel.h"

namespace {

constexpr uint16_t PLOT_LEFT = 40, PLOT_RIGHT = 319, PLOT_TOP = 40, PLOT_BOTTOM = 200;
constexpr uint16_t GRID_STEP = 20;
constexpr uint16_t GRID_LAST_COLUMN = 300;  // vertical lines 40..300; x 319 is the right border
constexpr uint16_t COLUMN_LEFT = 41;
constexpr uint16_t COLUMN_CLEAR_TOP = 41;  // a column never clears the top grid line
constexpr uint8_t SAMPLES_PER_CELL = 19;
static_assert(COLUMN_LEFT + 262 + 262 / SAMPLES_PER_CELL == 316, "the newest sample of a full history");

constexpr uint8_t AXIS_LABELS = 9;
constexpr uint16_t LABEL_TOP = 33;  // labels are centred on the grid lines: y 33, 53, ..., 193
constexpr uint16_t DEGREE_X = 30, DEGREE_RADIUS = 2;

// Outdoor page: +40 °C at the top, -40 °C at the bottom, the zero line at
// mid-height (y 120, drawn thick with the lines at 119 and 121). Positive
// columns rise from y 118, negative ones hang from y 122; 78 pixels span
// 40 degrees either way.
constexpr int OUT_POS_BASE = 118, OUT_NEG_BASE = 122, OUT_SPAN = 78;
constexpr uint16_t OUT_CLEAR_BOTTOM = 199;  // a column never clears the bottom grid line

struct GraphPage {
  uint8_t page;
  uint16_t extraLine[2];  // y of the page's extra lines, x 40..319
  const char* label[AXIS_LABELS];
  uint16_t labelX[AXIS_LABELS];
  bool degrees;  // labels followed by a degree circle
};

// A page a line.
// clang-format off
constexpr GraphPage GRAPH_PAGES[] = {
    {TERMO_ULICA, {119, 121}, {"+40", "+30", "+20", "+10", "0", "-10", "-20", "-30", "-40"},
     {4, 4, 4, 4, 20, 4, 4, 4, 4}, true},
    {TERMO_HOME, {199, 198}, {"+45", "+40", "+35", "+30", "+25", "+20", "+15", "+10", " +5"},
     {4, 4, 4, 4, 4, 4, 4, 4, 4}, true},
    {PRESSURE, {99, 101}, {"790", "780", "770", "760", "750", "740", "730", "720", "710"},
     {4, 4, 4, 4, 4, 4, 4, 4, 4}, false},
    {HUMIDITY, {119, 121}, {"100%", "90%", "80%", "70%", "60%", "50%", "40%", "30%", "20%"},
     {4, 12, 12, 12, 12, 12, 12, 12, 12}, false},
};
// clang-format on

const GraphPage* graph_page(uint8_t page) {
  for (const GraphPage& p : GRAPH_PAGES)
    if (p.page == page) return &p;
  return nullptr;
}

void horizontal_lines() {
  for (uint16_t y = PLOT_TOP; y <= PLOT_BOTTOM; y += GRID_STEP) LCD_DrawLine(PLOT_LEFT, y, PLOT_RIGHT, y, LWHITE);
}

void full_grid() {
  horizontal_lines();
  for (uint16_t x = PLOT_LEFT; x <= GRID_LAST_COLUMN; x += GRID_STEP) LCD_DrawLine(x, PLOT_TOP, x, PLOT_BOTTOM, LWHITE);
  LCD_DrawLine(PLOT_RIGHT, PLOT_TOP, PLOT_RIGHT, PLOT_BOTTOM, LWHITE);
}

void extra_lines(const GraphPage& p) {
  for (uint16_t y : p.extraLine) LCD_DrawLine(PLOT_LEFT, y, PLOT_RIGHT, y, LWHITE);
}

void axis_labels(const GraphPage& p) {
  for (uint8_t i = 0; i < AXIS_LABELS; ++i) {
    const uint16_t y = LABEL_TOP + i * GRID_STEP;
    Putstring_Shadow(p.labelX[i], y, p.label[i], WHITE, BLACK, 1, 1);
    if (p.degrees) LCD_DrawCircle(DEGREE_X, y + 3, DEGREE_RADIUS, WHITE);
  }
}

// A column from `base` up to `top`: the black line above clears what the
// previous redraw left there, and the top two pixels of the red line too, so
// the bar shows from top + 2 down to the base. A top at or below the base
// shows no bar.
void column_up(uint16_t x, uint16_t base, uint16_t top) {
  LCD_DrawLine(x, base, x, top, RED);
  LCD_DrawLine(x, top + 1, x, COLUMN_CLEAR_TOP, BLACK);
}

// Outdoor column of `v` °C. Each half of the plot is cleared whichever way
// the bar goes (the history shifts under the columns, so a frost bar can
// follow a thaw bar), and the zero line at 119..121 is never touched.
void column_outdoor(uint16_t x, int8_t v) {
  if (v >= 0) {
    const int top = OUT_POS_BASE - (v * OUT_SPAN) / MAXp;
    LCD_DrawLine(x, OUT_POS_BASE, x, top, RED);
    LCD_DrawLine(x, top < OUT_POS_BASE ? top + 1 : OUT_POS_BASE, x, COLUMN_CLEAR_TOP, BLACK);
    LCD_DrawLine(x, OUT_NEG_BASE, x, OUT_CLEAR_BOTTOM, BLACK);
  } else {
    // The mirror image of a positive bar: it shows from y 122 down to bottom - 2.
    const int bottom = OUT_NEG_BASE + (-v * OUT_SPAN) / MAXp;
    LCD_DrawLine(x, OUT_NEG_BASE, x, bottom, RED);
    LCD_DrawLine(x, bottom - 1, x, OUT_CLEAR_BOTTOM, BLACK);
    LCD_DrawLine(x, OUT_POS_BASE, x, COLUMN_CLEAR_TOP, BLACK);
  }
}

void draw_sample(uint8_t page, uint16_t x, uint16_t g) {
  switch (page) {
    case TERMO_ULICA: column_outdoor(x, massTermoUli[g]); break;
    case TERMO_HOME:  // +45 at y 40 down to +5 at the base
      column_up(x, 197, static_cast<uint16_t>(40 + ((45 - massTermoHome[g]) * 157) / 40));
      break;
    case PRESSURE:  // 790 at y 40 down to 710 at the base
      column_up(x, 199, static_cast<uint16_t>(40 + ((MAXpressure - massPressure[g]) * 159) / 80));
      break;
    case HUMIDITY:  // 100 % at y 40 down to 20 % at the base
      column_up(x, 199, static_cast<uint16_t>(40 + ((MAXhumidity - massHumidity[g]) * 159) / 80));
      break;
    default: break;
  }
}

}  // namespace

// position 1: a new page, all of it; 2: after the columns, the lines they
// cross; anything else: the extra lines of the pressure and humidity pages.
void SetkaDrow(uint8_t position, uint8_t data) {
  const GraphPage* p = graph_page(data);
  const bool columns_cross_extra = data == PRESSURE || data == HUMIDITY;
  if (position == 1) {
    if (!p) return;
    full_grid();
    extra_lines(*p);
    axis_labels(*p);
  } else if (position == 2) {
    if (columns_cross_extra) extra_lines(*p);
    horizontal_lines();
  } else if (columns_cross_extra) {
    extra_lines(*p);
  }
}

// Every 301 passes, and on the pass after a page switch set the counter to 0.
//
// The page is read once. The touch task may switch pages while the columns
// are drawn: it sets PageNumber first, then clears the work area, draws the
// new grid and asks for a redraw on the next pass. Each column, and the grid
// lines with the labels at the end, is drawn as one unit together with a
// look at PageNumber, so the old page's drawing stops at the switch and
// nothing of it lands on the new page.
void main_GraphStep(MainTaskLocals& l) {
  if (!main_CountdownDue(cntTimeWatcPage, TIME_WATCH_PAGE)) return;
  const uint8_t page = PageNumber;
  if (!graph_page(page)) return;

  const uint16_t samples = nomData5Min;
  uint8_t posCur = 0;
  for (uint16_t g = 0; g < samples; ++g) {
    if (g != 0 && g % SAMPLES_PER_CELL == 0) ++posCur;
    vTaskSuspendAll();
    const bool shown = PageNumber == page;
    if (shown) draw_sample(page, static_cast<uint16_t>(COLUMN_LEFT + g + posCur), g);
    (void)xTaskResumeAll();
    if (!shown) return;
  }
  vTaskSuspendAll();
  if (PageNumber == page) {
    SetkaDrow(2, page);
    main_DrawValueLabels(l, page);
  }
  (void)xTaskResumeAll();
}
