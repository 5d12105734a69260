// A board whose touch screen was calibrated before: its dataflash holds the
// record a calibration of the default panel leaves, so the start loads it
// and shows no cross. For the whole-station tests that are not about the
// calibration.
#pragma once

#include <cstring>

#include "board.h"

namespace calib_test {

inline void store_calibration(sim::Board& board) {
  // The default panel: raw X = 200 + 11.6 x, raw Y = 280 + 14.7 y.
  const char* fields[] = {"Calibr=OK", "2000", "1900", "0.0862068981", "0.0680272132", "-17", "-19"};
  for (unsigned p = 0; p < 7; ++p) {
    sim::Dataflash::Page page;
    page.fill(0xFF);
    std::memcpy(page.data(), fields[p], std::strlen(fields[p]) + (p == 0 ? 0 : 1));
    board.dataflash().set_page(p, page);
  }
}

}  // namespace calib_test
