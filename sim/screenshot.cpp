#include "screenshot.h"

#include <png.h>

#include "safe_files.h"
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

bool write_screenshot(const TftPanel& panel, const std::string& path, std::string& error) {
  const std::vector<uint8_t> rgb = screen_rgb888(panel);

  // Encoded in memory first, so a failure leaves no half-written file.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = TftPanel::kScreenW;
  image.height = TftPanel::kScreenH;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  std::vector<uint8_t> png;
  bool encoded = png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
  if (encoded) {
    png.resize(size);
    encoded = png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr);
  }
  if (!encoded) {
    error = "cannot write screenshot " + path + ": " + image.message;
    png_image_free(&image);
    return false;
  }

  // Written beside the target and renamed over it: a failure never leaves a
  // partial file, nor destroys what the path held before.
  if (!replace_file(path, std::string_view(reinterpret_cast<const char*>(png.data()), size), error)) {
    error = "screenshot: " + error;
    return false;
  }
  return true;
}

}  // namespace sim
