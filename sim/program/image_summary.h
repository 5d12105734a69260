// The part of a run's summary only the chip image's run can give: each
// stack's deepest use beside the static stack check's, the main task's
// heaviest pass in CPU time, the CPU load, and the emulated core's own
// figures.
#pragma once

#include <string>

#include "board.h"
#include "emulated_core.h"
#include "image_probe.h"
#include "run_watch.h"

namespace sim {

std::string image_summary(Board& board, const ::image::EmulatedCore& core, ImageProbe& probe, const RunWatch& watch,
                          const std::string& stack_report);

}  // namespace sim
