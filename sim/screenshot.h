// Screenshots of the panel's visible screen as 320 x 240 PNG files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class TftPanel;

// The visible screen as RGB888 rows, top row first (RGB565 expanded with the
// high bits repeated, so white stays 255).
std::vector<uint8_t> screen_rgb888(const TftPanel& panel);

// The visible screen as a person sees it with the backlight at `brightness`
// (0 dark .. 1 full): each pixel's light scaled, in linear light.
std::vector<uint8_t> lit_rgb888(const TftPanel& panel, double brightness);

// Writes the visible screen to `path`, its pixels as the panel holds them. On failure returns false, leaves no
// file behind and puts a message naming the path and the reason in `error`.
bool write_screenshot(const TftPanel& panel, const std::string& path, std::string& error);
// The same, as lit_rgb888 shows the screen.
bool write_lit_screenshot(const TftPanel& panel, double brightness, const std::string& path, std::string& error);
// Writes 320 x 240 RGB888 rows to `path`, with the same guarantees.
bool write_rgb_png(const std::vector<uint8_t>& rgb, const std::string& path, std::string& error);

}  // namespace sim
