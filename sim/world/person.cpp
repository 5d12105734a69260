#include "person.h"

#include "tft_panel.h"
#include "touch_panel.h"

namespace sim {

namespace {
constexpr uint16_t kBlack = 0x0000;
}  // namespace

CalibratingPerson::CalibratingPerson(vmcu::Mcu& mcu, const TftPanel& screen, TouchPanel& stylus)
    : mcu_(mcu), screen_(screen), stylus_(stylus) {
  look_event_ = mcu_.schedule(mcu_.now() + kLookEvery, [this] { look(); });
}

CalibratingPerson::~CalibratingPerson() {
  mcu_.events().cancel(look_event_);
  mcu_.events().cancel(tap_event_);
}

// A cross is its two arms of 25 pixels through the centre, black, with the
// background showing between the arms (so a black screen is no cross).
bool CalibratingPerson::looks_like_cross(int cx, int cy) const {
  auto black = [&](int x, int y) {
    return screen_.screen(static_cast<unsigned>(x), static_cast<unsigned>(y)) == kBlack;
  };
  if (!black(cx, cy)) return false;
  for (int d : {2, 3, 4, 5, 8, 9, 10, 11, 12}) {
    if (!black(cx + d, cy) || !black(cx - d, cy) || !black(cx, cy + d) || !black(cx, cy - d)) return false;
  }
  for (auto [dx, dy] : {std::pair{9, 9}, {-9, -9}, {9, -9}, {-9, 9}, {2, 3}, {-3, -2}})
    if (black(cx + dx, cy + dy)) return false;
  return true;
}

// They look for a cross near each place and take its centre where they see it.
int CalibratingPerson::find_cross(Place& centre) const {
  if (!screen_.display_on()) return -1;
  for (size_t i = 0; i < kCrosses.size(); ++i) {
    for (int dy = -kSearch; dy <= kSearch; ++dy) {
      for (int dx = -kSearch; dx <= kSearch; ++dx) {
        const Place p{kCrosses[i].x + dx, kCrosses[i].y + dy};
        if (looks_like_cross(p.x, p.y)) {
          centre = p;
          return static_cast<int>(i);
        }
      }
    }
  }
  return -1;
}

int CalibratingPerson::cross_shown() const {
  Place centre{};
  return find_cross(centre);
}

void CalibratingPerson::look() {
  const vmcu::Time now = mcu_.now();
  Place centre{};
  const int shown = find_cross(centre);
  if (shown != seen_) {
    seen_ = shown;
    seen_since_ = now;
    due_ = shown >= 0 ? now + kReaction : 0;
  }
  if (shown >= 0 && due_ != 0 && now >= due_ && !tapping_) tap(centre);
  look_event_ = mcu_.schedule(now + kLookEvery, [this] { look(); });
}

void CalibratingPerson::tap(Place p) {
  tapping_ = true;
  ++taps_;
  stylus_.press(p.x, p.y);
  due_ = mcu_.now() + kHold + kRetry;
  tap_event_ = mcu_.schedule(mcu_.now() + kHold, [this] {
    tap_event_ = 0;
    stylus_.release();
    tapping_ = false;
  });
}

}  // namespace sim
