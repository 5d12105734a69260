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

// Writes the visible screen to `path`. On failure returns false, leaves no
// file behind and puts a message naming the path and the reason in `error`.
bool write_screenshot(const TftPanel& panel, const std::string& path, std::string& error);

}  // namespace sim
