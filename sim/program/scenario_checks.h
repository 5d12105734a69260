// A scenario's shots and expectations, run by the host program at their
// instants: screenshots, the screen against reference images (a difference
// image on a mismatch), the page shown, PB7's duty and pin levels.
#pragma once

#include <string>
#include <vector>

#include "board.h"
#include "firmware_probe.h"
#include "scenario.h"

namespace sim {

struct CheckPaths {
  std::string scenario_dir;  // references are read from here
  std::string out_dir;       // shots and difference images go here ("" : scenario_dir)
  bool update_references = false;  // expect NAME.png writes the reference instead
  FirmwareProbe* probe = nullptr;  // the firmware's facts (the page shown); null: the host build's
};

// Where a check reads and writes: reference, output (shot or NAME.diff.png).
std::string check_reference(const ScreenCheck& c, const CheckPaths& paths);
std::string check_output_path(const ScreenCheck& c, const CheckPaths& paths);

// Before the run: every output can be written and every reference read, so a
// typo does not cost a long run. False with a one-line message.
bool prepare_check(const ScreenCheck& c, const std::string& file, const CheckPaths& paths, std::string& error);

// At the check's instant. False with a one-line message "FILE:LINE: ..." when
// it fails; `written` gets every file it wrote.
bool run_check(Board& board, const ScreenCheck& c, const std::string& file, const CheckPaths& paths,
               std::string& message, std::vector<std::string>& written);

}  // namespace sim
