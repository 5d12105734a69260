// The live view: the virtual board's screen in a window, the station running
// at wall-clock speed.
#pragma once

#include <string>

#include "board.h"

namespace sim {

// Runs the board until the window is closed or virtual time reaches stop_at.
// The P key cuts the power; it comes back 2 s later.
// False with a message when no window can be opened.
bool run_window(Board& board, vmcu::Time stop_at, std::string& error);

}  // namespace sim
