// A scenario's shots and expectations, run by the host program at their
// instants: screenshots, the screen against reference images (a difference
// image on a mismatch), the page shown, PB7's duty and pin levels.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "firmware_probe.h"
#include "scenario.h"

namespace sim {

struct CheckPaths {
  std::string scenario_dir;        // references are read from here
  std::string out_dir;             // shots and difference images go here ("" : scenario_dir)
  bool update_references = false;  // expect NAME.png writes the reference instead
  FirmwareProbe* probe = nullptr;  // the firmware's facts (the page shown); null: the host build's
};

// Where a check reads and writes: reference, output (shot or NAME.diff.png),
// and for an image that differs the screen as it was (NAME.actual.png).
std::string check_reference(const ScreenCheck& c, const CheckPaths& paths);
std::string check_output_path(const ScreenCheck& c, const CheckPaths& paths);
std::string check_actual_path(const ScreenCheck& c, const CheckPaths& paths);

// Before the run: every output can be written and every reference read, so a
// typo does not cost a long run. False with a one-line message.
bool prepare_check(const ScreenCheck& c, const std::string& file, const CheckPaths& paths, std::string& error);

// At the check's instant. False with a one-line message "FILE:LINE: ..." when
// it fails; `written` gets every file it wrote.
bool run_check(Board& board, const ScreenCheck& c, const std::string& file, const CheckPaths& paths,
               std::string& message, std::vector<std::string>& written);

// "00:02:00", "00:00:05.250": an instant as a scenario writes it.
std::string stamp_text(Time t);

// A scenario's shots and expectations over one run, each at its instant. A
// check the run did not reach is a failed one, named with its line, so that
// a run that ends early never passes for one that checked.
class ScenarioChecks {
 public:
  using Report = std::function<void(const std::string&)>;
  // `written` gets every file a check writes, `sheet` the shots among them.
  ScenarioChecks(const Scenario& scenario, CheckPaths paths, std::vector<std::string>& written,
                 std::vector<std::string>& sheet, Report report);

  // The instant of the next check; UINT64_MAX when none is left.
  Time next_at() const;
  // Runs every check due by the board's time; each failure is reported.
  void run_due(Board& board);
  // After the run, which ended at `end`: reports each check not reached.
  // The line for the log, "checks: 12 of 12 held" ("" for a scenario without
  // expectations); false when a check failed or was not reached.
  bool finish(Time end, std::string& tally);

 private:
  const Scenario& scenario_;
  CheckPaths paths_;
  std::vector<std::string>& written_;
  std::vector<std::string>& sheet_;
  Report report_;
  size_t next_ = 0;
  size_t expectations_ = 0, held_ = 0, references_ = 0;
  bool failed_ = false;
};

// The checks a run that ends at `stop` would not reach, as one line naming
// them ("" when there are none).
std::string checks_after(const Scenario& scenario, Time stop);

}  // namespace sim
