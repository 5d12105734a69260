// The resistive 4-wire panel in front of the screen and the stylus on it.
//
// Pressed at screen position (x, y), the panel's plates divide the converter's
// reference: the X plate's reading follows screen x and the Y plate's screen
// y, each through a linear map of its own (raw = offset + gain * position,
// rounded; a negative gain runs the axis backwards), clipped to 12 bits.
// Optional noise adds a seeded, repeatable offset of up to +-noise LSB to each
// reading. Released, nothing touches the sense plate and a reading is a few
// LSB above 0 (well below the 100 under which the station takes a reading
// for no touch).
#pragma once

#include <cstdint>
#include <functional>
#include <random>

namespace sim {

struct PanelAxis {
  double offset;  // raw reading at position 0
  double gain;    // raw LSB per screen pixel
};

struct TouchPanelConfig {
  // The default covers most of the 12-bit range, as a real panel does:
  // X 200 at the left edge .. 3900 at the right, Y 280 at the top .. 3793 at the bottom.
  PanelAxis x{200.0, 11.6};
  PanelAxis y{280.0, 14.7};
  unsigned noise = 0;  // LSB; 0 for none
  uint32_t seed = 1;
  // Between the bus bars of each plate.
  double x_plate_ohms = 300.0;
  double y_plate_ohms = 500.0;
};

class TouchPanel {
 public:
  static constexpr int kWidth = 320, kHeight = 240;
  enum class Plate { X, Y };

  explicit TouchPanel(const TouchPanelConfig& config);

  // The stylus, in screen pixels (0..319, 0..239).
  void press(int x, int y);
  void move(int x, int y);
  void release();
  bool pressed() const { return pressed_; }
  int x() const { return x_; }
  int y() const { return y_; }

  // The raw 12-bit reading a conversion of that plate gives now.
  uint16_t read(Plate plate);
  // What the map gives at a position, without noise.
  uint16_t raw_at(Plate plate, int position) const;
  double plate_ohms(Plate plate) const { return plate == Plate::X ? config_.x_plate_ohms : config_.y_plate_ohms; }

  // Told of every press and release (the converter's pen output follows).
  void on_contact_change(std::function<void()> f) { changed_ = std::move(f); }

 private:
  int noise();

  TouchPanelConfig config_;
  std::mt19937 random_;
  bool pressed_ = false;
  int x_ = 0, y_ = 0;
  std::function<void()> changed_;
};

}  // namespace sim
