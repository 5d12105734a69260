// The settings pages as the settings task draws them: the menu, the time
// page with its labels and the five value buttons read from the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "main.h"
#include "rtc.h"
#include "screenshot.h"
#include "tftpanel.h"

namespace {

struct Area {
  unsigned x0, y0, x1, y1;  // both corners included
};

uint32_t clock_seconds(int year, unsigned month, unsigned day, unsigned hour, unsigned minute) {
  using namespace std::chrono;
  const auto days = sys_days(std::chrono::year(year) / month / day) - sys_days(2001y / January / 1);
  return static_cast<uint32_t>(days.count() * 86400 + hour * 3600 + minute * 60);
}

class SettingPages : public ::testing::Test {
 protected:
  void SetUp() override {
    LCD_Init();
    LCD_Clear(BLACK);
    std::memcpy(strT, "  00  ", sizeof strT);
    std::memcpy(Year, " 0000 ", sizeof Year);
  }
  void TearDown() override {
    for (const auto& [what, fault] : board.mcu().faults()) ADD_FAILURE() << what << " (" << fault.count << "x)";
  }
  uint16_t at(unsigned x, unsigned y) { return board.panel().screen(x, y); }
  std::vector<uint16_t> pixels(const Area& a) {
    std::vector<uint16_t> p;
    for (unsigned y = a.y0; y <= a.y1; ++y)
      for (unsigned x = a.x0; x <= a.x1; ++x) p.push_back(at(x, y));
    return p;
  }
  int count(const Area& a, uint16_t color) {
    int n = 0;
    for (uint16_t c : pixels(a)) n += c == color;
    return n;
  }
  // Whether a settings button at (x, y) shows `text`: the area it covers
  // holds the same pixels as the button drawn afresh with that text.
  ::testing::AssertionResult button_shows(uint16_t x, uint16_t y, const std::string& text) {
    const Area a = {x - 1u, y - 2u, x + 8u * static_cast<unsigned>(text.size()), y + 29u};
    const auto seen = pixels(a);
    ButtonShow_Press(x, y, text.c_str(), 2, BLACK, DGRAY, 2, 0, GREEN);
    const auto want = pixels(a);
    int differ = 0;
    for (size_t i = 0; i < seen.size(); ++i) differ += seen[i] != want[i];
    if (differ == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differ << " pixels differ from \"" << text << "\"";
  }

  sim::Board board;
};

TEST_F(SettingPages, MenuHasItsTitleRuleAndThreeButtonsAndLeavesTheTopRow) {
  LCD_DrawFillRect(0, 0, 321, 32, RED);  // stands for the top row
  setting_DrawMenu();
  EXPECT_EQ(count({0, 0, 319, 31}, RED), 320 * 32) << "the top row stays";
  EXPECT_EQ(count({0, 71, 319, 74}, NAVY), 320 * 4);
  EXPECT_EQ(at(0, 32), GRAY);
  EXPECT_EQ(at(319, 239), GRAY);
  EXPECT_GT(count({125, 40, 125 + 9 * 8 - 1, 67}, BLACK), 100) << "the title";
  EXPECT_TRUE(button_shows(20, 85, "   Время    "));
  EXPECT_TRUE(button_shows(20, 130, " Калибровка "));
  EXPECT_TRUE(button_shows(5, 209, " <-ВЫХОД "));
}

// 09:05 on 3 March 2015: the edit record is read from the clock, each value
// shown inside its button's text.
TEST_F(SettingPages, TimePageShowsTheClockInItsFiveButtons) {
  board.set_clock(clock_seconds(2015, 3, 3, 9, 5) + 42);
  RTC_config();
  setting_DrawTimePage();
  setting_DrawTimeValues();
  EXPECT_EQ(timeSet.day, 3);
  EXPECT_EQ(timeSet.month, 3);
  EXPECT_EQ(timeSet.year, 2015);
  EXPECT_EQ(timeSet.hour, 9);
  EXPECT_EQ(timeSet.min, 5);
  EXPECT_EQ(at(0, 32), BLACK) << "the time page starts a row lower than the menu";
  EXPECT_EQ(at(0, 33), GRAY);
  EXPECT_EQ(count({0, 71, 319, 74}, NAVY), 320 * 4);
  for (const auto& label :
       {Area{10, 76, 10 + 13 * 8 - 1, 89}, Area{190, 76, 190 + 14 * 8 - 1, 89}, Area{10, 132, 10 + 12 * 8 - 1, 145},
        Area{200, 132, 200 + 12 * 8 - 1, 145}, Area{190, 188, 190 + 15 * 8 - 1, 201}})
    EXPECT_GT(count(label, BLACK), 40) << "a label at " << label.x0 << "," << label.y0;
  const std::string screenshot = std::string(ORVALIS_SHOTS_DIR) + "/time_page.png";
  std::string error;
  EXPECT_TRUE(sim::write_screenshot(board.panel(), screenshot, error)) << error;

  EXPECT_TRUE(button_shows(35, 97, "  03  "));
  EXPECT_TRUE(button_shows(205, 97, "   Март   "));
  EXPECT_TRUE(button_shows(35, 153, " 2015 "));
  EXPECT_TRUE(button_shows(220, 153, "  09  "));
  EXPECT_TRUE(button_shows(220, 209, "  05  "));
  EXPECT_TRUE(button_shows(5, 209, " <Установить> "));
}

TEST_F(SettingPages, AMonthOutsideTheYearShowsNoMonthButtonUntilItIsStepped) {
  LCD_Clear(GRAY);
  timeSet = {3, 0, 2015, 9, 5, 0};
  setting_DrawTimeValues();
  EXPECT_EQ(count({204, 95, 286, 126}, GRAY), 83 * 32) << "no month button";
  EXPECT_TRUE(button_shows(35, 97, "  03  ")) << "the other values are shown";
  timeSet.month = 13;
  setting_DrawTimeValues();
  EXPECT_EQ(count({204, 95, 286, 126}, GRAY), 83 * 32);
  timeSet.month = 1;  // what the first tap on the field makes of it
  setting_DrawTimeValues();
  EXPECT_TRUE(button_shows(205, 97, "  Январь  "));
}

TEST_F(SettingPages, MonthNamesAreTenCharactersEach) {
  const char* expected[] = {"  Январь  ", "  Февраль ", "   Март   ", "  Апрель  ", "    Май   ", "   Июнь   ",
                            "   Июль   ", "  Август  ", " Сентябрь ", "  Октябрь ", "  Ноябрь  ", "  Декабрь "};
  for (uint8_t m = 1; m <= 12; ++m) {
    ASSERT_NE(setting_MonthName(m), nullptr);
    EXPECT_STREQ(setting_MonthName(m), expected[m - 1]) << int{m};
    EXPECT_EQ(std::strlen(setting_MonthName(m)), 10u) << int{m};
  }
  EXPECT_EQ(setting_MonthName(0), nullptr);
  EXPECT_EQ(setting_MonthName(13), nullptr);
}

}  // namespace
