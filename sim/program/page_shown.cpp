#include "page_shown.h"

#include <string_view>

#include "main.h"
#include "scenario.h"

namespace sim {

namespace {

// The scenario's page names carry the firmware's codes.
constexpr bool page_codes_match() {
  const auto code = [](const char* name) {
    for (const PageName& p : kPages)
      if (std::string_view(name) == p.name) return p.page ? p.page : p.setting;
    return uint8_t{0};
  };
  return code("start") == START_PAGE && code("outdoor") == TERMO_ULICA && code("indoor") == TERMO_HOME &&
         code("clock") == TIME_BIG && code("pressure") == PRESSURE && code("humidity") == HUMIDITY &&
         code("menu") == SET_ALL_SETTING && code("time") == SET_TIME_PAGE && code("calibration") == SET_KALIBR_PAGE;
}
static_assert(page_codes_match());

}  // namespace

// The page the firmware shows, by the names scenarios use: a settings screen
// open is shown over the page.
std::string page_shown(FirmwareProbe& probe) {
  const uint8_t setting = probe.setting_page(), page = probe.page();
  for (const PageName& p : kPages)
    if (p.setting != 0 && setting == p.setting) return p.name;
  for (const PageName& p : kPages)
    if (p.page != 0 && page == p.page) return p.name;
  return "code " + std::to_string(page);
}

}  // namespace sim
