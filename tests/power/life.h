// What a life of the station looks like some time after its power-on, in a
// form two lives can be compared by: the task set, the kernel heap, the
// shared globals the measurement fills, and the screen apart from the clock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board.h"
#include "main.h"
#include "task.h"

namespace power_test {

// 2026-01-15 00:00:00 as the RTC counts: seconds since 2001-01-01.
constexpr uint32_t kJanuary15 = (25 * 365 + 6 + 14) * 86400u;

// The clock button at the right of the top row: the one part of the screen
// that tells the time, and so differs between lives.
inline bool is_clock_button(unsigned x, unsigned y) { return y < 32 && x >= 256; }

inline std::string describe_life(sim::Board& board) {
  std::vector<TaskStatus_t> all(uxTaskGetNumberOfTasks());
  all.resize(uxTaskGetSystemState(all.data(), static_cast<UBaseType_t>(all.size()), nullptr));
  std::vector<std::string> tasks;
  for (const TaskStatus_t& t : all)
    tasks.push_back(std::string(t.pcTaskName) + "/" + std::to_string(t.uxCurrentPriority));
  std::sort(tasks.begin(), tasks.end());
  std::string text = "tasks:";
  for (const auto& t : tasks) text += " " + t;

  uint32_t screen = 2166136261u;  // FNV-1a over the screen
  for (unsigned y = 0; y < 240; ++y)
    for (unsigned x = 0; x < 320; ++x) {
      if (is_clock_button(x, y)) continue;
      screen = (screen ^ board.panel().screen(x, y)) * 16777619u;
    }
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "\nheap free: %zu\npage %u, settings %u\nsamples %u, outdoor %d, indoor %d, pressure %u, "
                "humidity %u\nscreen %08x\nfaults: %zu",
                xPortGetFreeHeapSize(), PageNumber, PageSetting, nomData5Min, TermUli, TermHome, Pressuregl, Humiditygl,
                screen, board.mcu().faults().size());
  return text + buf;
}

}  // namespace power_test
