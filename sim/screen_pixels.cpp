// The screen's pixels for screenshots and for every view of the screen: as the
// panel holds them, and as a person sees them through the backlight.
#include <cmath>

#include "screenshot.h"
#include "tft_panel.h"

namespace sim {

std::vector<uint8_t> screen_rgb888(const TftPanel& panel) {
  std::vector<uint8_t> rgb;
  rgb.reserve(static_cast<size_t>(TftPanel::kScreenW) * TftPanel::kScreenH * 3);
  for (unsigned y = 0; y < TftPanel::kScreenH; ++y) {
    for (unsigned x = 0; x < TftPanel::kScreenW; ++x) {
      const uint16_t c = panel.screen(x, y);
      const unsigned r = c >> 11, g = (c >> 5) & 0x3F, b = c & 0x1F;
      rgb.push_back(static_cast<uint8_t>((r << 3) | (r >> 2)));
      rgb.push_back(static_cast<uint8_t>((g << 2) | (g >> 4)));
      rgb.push_back(static_cast<uint8_t>((b << 3) | (b >> 2)));
    }
  }
  return rgb;
}

std::vector<uint8_t> lit_rgb888(const TftPanel& panel, double brightness) {
  // The panel's pixels are sRGB values: the light behind them is scaled in
  // linear light, then encoded again, as a camera or an eye would take it.
  const double b = brightness < 0 ? 0 : brightness > 1 ? 1 : brightness;
  uint8_t table[256];
  for (int v = 0; v < 256; ++v) {
    const double c = v / 255.0;
    const double linear = (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4)) * b;
    const double out = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    table[v] = static_cast<uint8_t>(std::lround(out * 255));
  }
  std::vector<uint8_t> rgb = screen_rgb888(panel);
  for (uint8_t& c : rgb) c = table[c];
  return rgb;
}

}  // namespace sim
