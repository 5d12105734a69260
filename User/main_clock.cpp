// Main screen and clock: the top button row, the clock caption with its
// blinking colon, the big-clock page with date and weekday, and the value
// labels under the graphs.
//
// Fills go through a controller window and land one column left of their
// Xpos (tftpanel: LCD_DrawFillRect), so a fill meant for screen columns
// x..x+w-1 is given Xpos x + 1; a fill from column 0 is given width 321.
#include <cstring>

#include "main.h"
#include "task.h"
#include "rtc.h"
#include "tftpanel.h"

namespace {

// ---- top button row ----
constexpr uint16_t ROW_Y = 2;
constexpr uint16_t ULICA_X = 0, HOME_X = 89, HP_X = 175, TIME_X = 261;

void button(uint16_t x, const char* caption, uint16_t frame) {
  ButtonShow_Press(x, ROW_Y, caption, 2, BLACK, GREEN, 2, 1, frame);
}

uint16_t frame_for(bool selected) { return selected ? RED : WHITE; }

// The clock caption's colon: character 3 of timeAll, one 8 x 28 cell.
constexpr uint16_t COLON_X = TIME_X + 3 * 8, COLON_ROW_Y = ROW_Y;

// ---- big-clock page ----
constexpr uint16_t HOUR_X = 0, MIN_X = 165, DIGITS_Y = 130;
constexpr uint16_t COLON_SQUARE_X = 156, COLON_UPPER_Y = 160, COLON_LOWER_Y = 200, COLON_SQUARE = 10;
constexpr uint16_t DAY_X = 228, DATE_Y = 40;
constexpr uint16_t MONTH_X = 252;
constexpr uint16_t WEEK_Y = 70, WEEK_X_EARLY = 224, WEEK_X_LATE = 230;
constexpr uint16_t TEXT_H = 28;  // 14 glyph rows, each drawn twice

// Month names in the genitive, by ftime.month; 0 is no month.
const char* const monthNames[13] = {
    nullptr, "Января",  "Февраля",  "Марта  ",  "Апреля", "Мая   ",  "Июня",
    "Июля",  "Августа", "Сентября", "Октября ", "Ноября", "Декабря",
};
// Weekday names by ftime.dweek, 0 Sunday.
const char* const weekNames[7] = {
    "Воскресенье", "Понедельник", " Вторник   ", " Среда ", "Четверг ", "Пятница  ", "Суббота ",
};

// The month and weekday fields reach as far right as their longest name.
constexpr uint16_t MONTH_FIELD_END = MONTH_X + 8 * (sizeof("Сентября") - 1);
constexpr uint16_t WEEK_FIELD_END = WEEK_X_EARLY + 8 * (sizeof("Воскресенье") - 1);
static_assert(MONTH_FIELD_END <= 320 && WEEK_FIELD_END <= 320, "the date fields fit on the screen");

// Paints screen columns [from, to) of one text line black.
void clear_columns(uint16_t from, uint16_t to, uint16_t y) {
  if (to > from) LCD_DrawFillRect(from + 1, y, to - from, TEXT_H, BLACK);
}

// A name in a field that names of other lengths share: the text, then black
// where it does not reach, so nothing of a longer or shifted name stays.
void draw_in_field(uint16_t field_x, uint16_t field_end, uint16_t x, uint16_t y, const char* name) {
  Putstring_Shadow(x, y, name, WHITE, BLACK, 1, 2);
  clear_columns(field_x, x, y);
  clear_columns(static_cast<uint16_t>(x + 8 * std::strlen(name)), field_end, y);
}

// ---- value labels ----
constexpr uint16_t LABEL_Y = 210;
constexpr uint16_t LATEST_X = 28, MAX_X_LABEL = 117, MIN_X_LABEL = 223;

// Temperatures are signed. Below zero the minus takes the space just before
// the two digits ("  T =-12  "); at and above zero that space stays
// ("  T = 22  "), so the digits never move and the texts keep their length.
constexpr char tmplTemper[] = "  T = **  ";
constexpr char tmplTemperMax[] = "  Max = **  ";
constexpr char tmplTemperMin[] = "  Min = **  ";
constexpr uint8_t TEMPER_DIGITS = 6, TEMPER_EXT_DIGITS = 8;
// Pressure is stored as mmHg above 700: the hundreds digit 7 is in the text.
constexpr char tmplPressure[] = " P = 7**  ";
constexpr char tmplPressureMax[] = " Max = 7**  ";
constexpr char tmplPressureMin[] = " Min = 7**  ";
constexpr uint8_t PRESSURE_DIGITS = 6, PRESSURE_EXT_DIGITS = 8;
constexpr char tmplHumidity[] = " H = ***% ";
constexpr char tmplHumidityMax[] = " Max = ***% ";
constexpr char tmplHumidityMin[] = " Min = ***% ";
constexpr uint8_t HUMIDITY_DIGITS = 5, HUMIDITY_EXT_DIGITS = 7;

static_assert(sizeof(tmplTemper) == sizeof(MainTaskLocals::strTemper) &&
                  sizeof(tmplTemperMax) == sizeof(MainTaskLocals::strTemperMax) &&
                  sizeof(tmplTemperMin) == sizeof(MainTaskLocals::strTemperMin) &&
                  sizeof(tmplPressure) == sizeof(MainTaskLocals::strPressure) &&
                  sizeof(tmplPressureMax) == sizeof(MainTaskLocals::strPressureMax) &&
                  sizeof(tmplPressureMin) == sizeof(MainTaskLocals::strPressureMin) &&
                  sizeof(tmplHumidity) == sizeof(MainTaskLocals::strHumidity) &&
                  sizeof(tmplHumidityMax) == sizeof(MainTaskLocals::strHumidityMax) &&
                  sizeof(tmplHumidityMin) == sizeof(MainTaskLocals::strHumidityMin),
              "each label template fills its buffer exactly");

void put_temperature(char* text, uint8_t digits_pos, int8_t t) {
  text[digits_pos - 1] = t < 0 ? '-' : ' ';
  _toStrCpy(text + digits_pos, static_cast<uint16_t>(t < 0 ? -t : t), 2);
}

void draw_labels(const char* latest, const char* max, const char* min) {
  ButtonShow_Press(LATEST_X, LABEL_Y, latest, 2, BLACK, GREEN, 2, 1, WHITE);
  ButtonShow_Press(MAX_X_LABEL, LABEL_Y, max, 2, BLACK, GREEN, 2, 1, WHITE);
  ButtonShow_Press(MIN_X_LABEL, LABEL_Y, min, 2, BLACK, GREEN, 2, 1, WHITE);
}

void draw_temperature_labels(MainTaskLocals& l, int8_t latest, int8_t max, int8_t min) {
  put_temperature(l.strTemper, TEMPER_DIGITS, latest);
  put_temperature(l.strTemperMax, TEMPER_EXT_DIGITS, max);
  put_temperature(l.strTemperMin, TEMPER_EXT_DIGITS, min);
  draw_labels(l.strTemper, l.strTemperMax, l.strTemperMin);
}

// Draws a piece of the big-clock page if that page is shown. The look at the
// page and the drawing are one unit: the touch task sets PageNumber before it
// clears the work area for another page, so nothing of the big clock lands
// on the page that follows it. The pieces are kept small (one line of big
// digits), as the other tasks wait while one is drawn.
template <typename Draw>
void on_big_clock_page(Draw draw) {
  vTaskSuspendAll();
  if (PageNumber == TIME_BIG) draw();
  (void)xTaskResumeAll();
}

}  // namespace

// The digits are built from the last scratch position backwards; more than
// ten are never asked for, and a larger len writes only ten.
void _toStrCpy(char* dest, uint16_t dig, uint8_t len) {
  char digits[10];
  for (uint8_t i = sizeof digits; i > 0; --i) {
    digits[i - 1] = static_cast<char>('0' + dig % 10);
    dig = static_cast<uint16_t>(dig / 10);
  }
  if (len > sizeof digits) len = sizeof digits;
  for (uint8_t i = 0; i < len; ++i) dest[i] = digits[sizeof digits - len + i];
}

void watch_DateWeek() {
  char timeDay[3] = "00";
  _toStrCpy(timeDay, ftime.day, 2);
  Putstring_Shadow(DAY_X, DATE_Y, timeDay, WHITE, BLACK, 1, 2);
  // Values without a name draw nothing and leave the field as it is.
  if (ftime.month >= 1 && ftime.month <= 12)
    draw_in_field(MONTH_X, MONTH_FIELD_END, MONTH_X, DATE_Y, monthNames[ftime.month]);
  if (ftime.dweek <= 6) {
    const uint16_t x = ftime.dweek >= 4 ? WEEK_X_LATE : WEEK_X_EARLY;  // Thursday to Saturday
    draw_in_field(WEEK_X_EARLY, WEEK_FIELD_END, x, WEEK_Y, weekNames[ftime.dweek]);
  }
}

void main_InitLabels(MainTaskLocals& l) {
  std::memcpy(l.strTemper, tmplTemper, sizeof tmplTemper);
  std::memcpy(l.strTemperMax, tmplTemperMax, sizeof tmplTemperMax);
  std::memcpy(l.strTemperMin, tmplTemperMin, sizeof tmplTemperMin);
  std::memcpy(l.strPressure, tmplPressure, sizeof tmplPressure);
  std::memcpy(l.strPressureMax, tmplPressureMax, sizeof tmplPressureMax);
  std::memcpy(l.strPressureMin, tmplPressureMin, sizeof tmplPressureMin);
  std::memcpy(l.strHumidity, tmplHumidity, sizeof tmplHumidity);
  std::memcpy(l.strHumidityMax, tmplHumidityMax, sizeof tmplHumidityMax);
  std::memcpy(l.strHumidityMin, tmplHumidityMin, sizeof tmplHumidityMin);
  std::memcpy(l.timeHour, "00", 3);
  std::memcpy(l.timeMin, "00", 3);
}

// The top bar's fill is given width 321 like the work area's, so that it
// reaches screen column 319 too. The clock button follows on the first pass.
//
// The frame is one unit, drawn for the page shown: a fresh main task starts
// on the start page or, back from the settings, on the big clock, with the
// three buttons framed white; but the touch task (or a tap just before the
// task started) may switch to a graph page meanwhile. Drawn in pieces, the
// frame's white buttons would land over the red one of the switch, or its
// cleared work area over the new page's grid. As one unit the switch comes
// wholly before it (the frame then draws that page's button and grid, and
// the switch has asked for the page's content) or wholly after it.
void main_DrawFrame() {
  vTaskSuspendAll();
  const uint8_t page = PageNumber;
  LCD_DrawFillRect(0, 0, 321, 32, DGRAY);
  LCD_DrawFillRect(0, 32, 321, 208, BLACK);
  button(ULICA_X, stUli, frame_for(page == TERMO_ULICA));
  button(HOME_X, stHome, frame_for(page == TERMO_HOME));
  button(HP_X, stHp, frame_for(page == PRESSURE || page == HUMIDITY));
  SetkaDrow(1, page);  // nothing on the start page and the big clock
  (void)xTaskResumeAll();
}

void main_DrawTopRow(uint8_t page) {
  button(ULICA_X, stUli, frame_for(page == TERMO_ULICA));
  button(HOME_X, stHome, frame_for(page == TERMO_HOME));
  button(HP_X, stHp, frame_for(page == PRESSURE || page == HUMIDITY));
  button(TIME_X, timeAll, frame_for(page == TIME_BIG));
}

void main_MinuteStep(MainTaskLocals& l) {
  if (!main_CountdownDue(cntMin, T_1min)) return;
  CounterToFtime(RTC_GetCounter());
  _toStrCpy(l.timeHour, ftime.hour, 2);
  _toStrCpy(l.timeMin, ftime.minute, 2);
  on_big_clock_page([&] { LCD_BigDigit_strig(HOUR_X, DIGITS_Y, l.timeHour, WHITE, BLACK); });
  on_big_clock_page([&] { LCD_BigDigit_strig(MIN_X, DIGITS_Y, l.timeMin, WHITE, BLACK); });
  on_big_clock_page(watch_DateWeek);
  _toStrCpy(timeAll + 1, ftime.hour, 2);
  _toStrCpy(timeAll + 4, ftime.minute, 2);
  main_DrawClockButton();
}

void main_DrawClockButton() {
  vTaskSuspendAll();
  button(TIME_X, timeAll, frame_for(PageNumber == TIME_BIG));
  (void)xTaskResumeAll();
}

void main_HideClockColon() { LCD_DrawFillRect(COLON_X + 1, COLON_ROW_Y, 8, TEXT_H, GREEN); }

// The caption's colon is hidden by painting its whole character cell green:
// the colon's lower dot sits on the font's base line, below a 6 x 20 patch.
void main_ColonStep() {
  const uint16_t squares = state != 0 ? BLACK : WHITE;
  on_big_clock_page([squares] {
    LCD_DrawFillRect(COLON_SQUARE_X, COLON_UPPER_Y, COLON_SQUARE, COLON_SQUARE, squares);
    LCD_DrawFillRect(COLON_SQUARE_X, COLON_LOWER_Y, COLON_SQUARE, COLON_SQUARE, squares);
  });
  if (state != 0) {
    main_HideClockColon();
    state = 0;
  } else {
    Putstring_Shadow(COLON_X, COLON_ROW_Y, ":", BLACK, GREEN, 1, 2);
    state = 1;
  }
}

void main_DrawValueLabels(MainTaskLocals& l, uint8_t page) {
  switch (page) {
    case TERMO_ULICA: draw_temperature_labels(l, TermUli, maxUli, minUli); break;
    case TERMO_HOME: draw_temperature_labels(l, TermHome, maxHome, minHome); break;
    case PRESSURE:
      _toStrCpy(l.strPressure + PRESSURE_DIGITS, Pressuregl, 2);
      _toStrCpy(l.strPressureMax + PRESSURE_EXT_DIGITS, maxPressure, 2);
      _toStrCpy(l.strPressureMin + PRESSURE_EXT_DIGITS, minPressure, 2);
      draw_labels(l.strPressure, l.strPressureMax, l.strPressureMin);
      break;
    case HUMIDITY:
      _toStrCpy(l.strHumidity + HUMIDITY_DIGITS, Humiditygl, 3);
      _toStrCpy(l.strHumidityMax + HUMIDITY_EXT_DIGITS, maxHumidity, 3);
      _toStrCpy(l.strHumidityMin + HUMIDITY_EXT_DIGITS, minHumidity, 3);
      draw_labels(l.strHumidity, l.strHumidityMax, l.strHumidityMin);
      break;
    default: break;
  }
}
