// The person in front of the station who answers the touch calibration.
//
// They look at the screen every 50 ms. The calibration draws its cross, black
// on light grey, centred on one of four known places; when they see one
// appear (within two pixels of its place) they tap the centre they see after
// a human delay (0.6 s), holding the stylus
// for 0.15 s. A cross that is still there 2 s after the tap (a tap the station
// did not take) is tapped again. So a fresh board, which calibrates at its
// first start, gets through the calibration by itself.
#pragma once

#include <array>
#include <cstdint>

#include "event_queue.h"
#include "mcu.h"

namespace sim {

class TftPanel;
class TouchPanel;

class CalibratingPerson {
 public:
  static constexpr vmcu::Time kLookEvery = 50 * vmcu::kMs;
  static constexpr vmcu::Time kReaction = 600 * vmcu::kMs;
  static constexpr vmcu::Time kHold = 150 * vmcu::kMs;
  static constexpr vmcu::Time kRetry = 2000 * vmcu::kMs;
  struct Place {
    int x, y;
  };
  // Where the calibration draws its crosses, in the order it shows them.
  static constexpr std::array<Place, 4> kCrosses = {{{20, 220}, {20, 20}, {300, 220}, {300, 20}}};

  CalibratingPerson(vmcu::Mcu& mcu, const TftPanel& screen, TouchPanel& stylus);
  ~CalibratingPerson();
  CalibratingPerson(const CalibratingPerson&) = delete;
  CalibratingPerson& operator=(const CalibratingPerson&) = delete;

  // Which cross the screen shows now (0..3), or -1.
  int cross_shown() const;
  // Taps made so far.
  unsigned taps() const { return taps_; }

 private:
  static constexpr int kSearch = 2;  // pixels around each place
  void look();
  void tap(Place centre);
  int find_cross(Place& centre) const;
  bool looks_like_cross(int cx, int cy) const;

  vmcu::Mcu& mcu_;
  const TftPanel& screen_;
  TouchPanel& stylus_;
  int seen_ = -1;  // the cross seen at the last look
  vmcu::Time seen_since_ = 0;
  vmcu::Time due_ = 0;  // when the next tap of the cross seen is due (0: none)
  bool tapping_ = false;
  unsigned taps_ = 0;
  uint64_t look_event_ = 0, tap_event_ = 0;
};

}  // namespace sim
