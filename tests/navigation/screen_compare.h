// The panel's screen as a list of pixels, and two screens compared with the
// first differing pixels named.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board.h"

namespace screen_test {

inline std::vector<uint16_t> screen_of(sim::Board& board) {
  std::vector<uint16_t> s;
  s.reserve(320 * 240);
  for (unsigned y = 0; y < 240; ++y)
    for (unsigned x = 0; x < 320; ++x) s.push_back(board.panel().screen(x, y));
  return s;
}

inline ::testing::AssertionResult same_screen(const std::vector<uint16_t>& seen, const std::vector<uint16_t>& want) {
  int differ = 0;
  std::string where;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] == want[i]) continue;
    if (++differ <= 5) where += " (" + std::to_string(i % 320) + "," + std::to_string(i / 320) + ")";
  }
  if (differ == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differ << " pixels differ, as at" << where;
}

}  // namespace screen_test
