// The live view: the virtual board's screen in a window, the station running
// at wall-clock speed or faster, its world changed from the keyboard.
#pragma once

#include <string>
#include <vector>

#include "board.h"
#include "cli.h"

namespace sim {

class ScenarioChecks;

struct WindowOptions {
  vmcu::Time stop_at = UINT64_MAX;           // runs until closed
  int scale = 0;                             // window pixels per screen pixel, 1..4; 0: 3 where it fits
  std::string shot_dir;                      // where the S key writes; empty: out/window, made when needed
  const std::vector<Shot>* shots = nullptr;  // --shot and --lit-shot, in time order, taken at their instants
  ScenarioChecks* checks = nullptr;          // the scenario's shots and expectations, run at their instants
};

// What came of a run in the window.
struct WindowRun {
  bool opened = false;       // false: no window could be opened (the error says why)
  bool shot_failed = false;  // a screenshot could not be written
};

// Runs the board until the window is closed or virtual time reaches stop_at.
// The keys are listed in the program's --help.
WindowRun run_window(Board& board, const WindowOptions& options, std::string& error);

}  // namespace sim
