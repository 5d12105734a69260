#include "FreeRTOS.h"
#include "firmware_probe.h"
#include "main.h"
#include "task.h"

namespace sim {

namespace {

class HostProbe final : public FirmwareProbe {
 public:
  uintptr_t main_task() override { return reinterpret_cast<uintptr_t>(xMainTaskHandle); }
  bool main_task_busy() override {
    if (xMainTaskHandle == nullptr || xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return false;
    const eTaskState s = eTaskGetState(xMainTaskHandle);
    return s == eRunning || s == eReady;
  }
  uint8_t colon_state() override { return state; }
  uint16_t sample_countdown() override { return cnt5Min; }
  uint8_t page_countdown() override { return cntTimePagepir; }
  uint8_t page() override { return PageNumber; }
  uint8_t setting_page() override { return PageSetting; }
  size_t free_heap() override { return xPortGetFreeHeapSize(); }
  size_t least_free_heap() override { return xPortGetMinimumEverFreeHeapSize(); }
  std::vector<TaskFacts> tasks() override {
    TaskStatus_t status[16];
    const UBaseType_t n = uxTaskGetSystemState(status, 16, nullptr);
    std::vector<TaskFacts> out;
    for (UBaseType_t i = 0; i < n; ++i)
      out.push_back(TaskFacts{status[i].pcTaskName, static_cast<unsigned>(status[i].uxCurrentPriority),
                              static_cast<unsigned>(status[i].usStackDepth), status[i].eCurrentState});
    return out;
  }
};

}  // namespace

FirmwareProbe& host_probe() {
  static HostProbe probe;
  return probe;
}

}  // namespace sim
