// libFuzzer: the board state loader on any bytes. It must accept or refuse
// without a crash, a sanitizer report or a hang; a refusal names the file;
// and what it accepts, written out again, loads to the same state and the
// same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "board_state.h"

namespace {

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz_board_state: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  sim::BoardStateContents contents;
  if (!sim::parse_board_state(text, "fuzz.state", contents, error)) {
    require(error.rfind("board state file fuzz.state", 0) == 0, "a refusal that does not name the file");
    return 0;
  }
  const std::string written = sim::board_state_text(contents);
  sim::BoardStateContents again;
  require(sim::parse_board_state(written, "written.state", again, error), "a state written out does not load again");
  require(sim::board_state_text(again) == written, "a state written out loads to another one");
  return 0;
}
