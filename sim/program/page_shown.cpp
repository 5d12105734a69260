#include "page_shown.h"

#include "main.h"

namespace sim {

std::string page_shown() {
  switch (PageSetting) {
    case SET_ALL_SETTING: return "menu";
    case SET_TIME_PAGE: return "time";
    case SET_KALIBR_PAGE: return "calibration";
    default: break;
  }
  switch (PageNumber) {
    case START_PAGE: return "start";
    case TERMO_ULICA: return "outdoor";
    case TERMO_HOME: return "indoor";
    case TIME_BIG: return "clock";
    case PRESSURE: return "pressure";
    case HUMIDITY: return "humidity";
    default: return "code " + std::to_string(PageNumber);
  }
}

}  // namespace sim
