#include "firmware_probe.h"

#include <string_view>

#include "FreeRTOS.h"
#include "main.h"
#include "scenario.h"
#include "task.h"

namespace sim::probe {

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

uint8_t page() { return PageNumber; }
uint8_t settings_screen() { return PageSetting; }

const void* main_task() { return xMainTaskHandle; }

bool main_task_busy() {
  if (xMainTaskHandle == nullptr || xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return false;
  const eTaskState s = eTaskGetState(xMainTaskHandle);
  return s == eRunning || s == eReady;
}

uint8_t colon() { return state; }
unsigned tour_countdown() { return cntTimePagepir; }
unsigned tour_step() { return TIME_PIR; }
unsigned sample_countdown() { return cnt5Min; }
unsigned sample_period() { return T_5min + 1u; }
unsigned history_length() { return sizemass5Min; }

namespace {

const char* state_name(eTaskState s) {
  switch (s) {
    case eRunning: return "running";
    case eReady: return "ready";
    case eBlocked: return "blocked";
    case eSuspended: return "suspended";
    case eDeleted: return "deleted";
    default: return "?";
  }
}

}  // namespace

std::vector<TaskFact> tasks(bool powered) {
  TaskStatus_t status[16];
  const UBaseType_t n = powered ? uxTaskGetSystemState(status, 16, nullptr) : 0;
  std::vector<TaskFact> out;
  for (UBaseType_t i = 0; i < n; ++i)
    out.push_back(TaskFact{status[i].pcTaskName, static_cast<unsigned>(status[i].uxCurrentPriority),
                           static_cast<unsigned>(status[i].usStackDepth), state_name(status[i].eCurrentState)});
  return out;
}

HeapFact heap(bool powered) {
  const size_t total = configTOTAL_HEAP_SIZE;
  return HeapFact{total, powered ? xPortGetFreeHeapSize() : total, xPortGetMinimumEverFreeHeapSize()};
}

}  // namespace sim::probe
