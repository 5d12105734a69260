#include "screenshot.h"

#include <png.h>

#include "safe_files.h"
#include "tft_panel.h"

namespace sim {

bool write_screenshot(const TftPanel& panel, const std::string& path, std::string& error) {
  return write_rgb_png(screen_rgb888(panel), path, error);
}

bool write_lit_screenshot(const TftPanel& panel, double brightness, const std::string& path, std::string& error) {
  return write_rgb_png(lit_rgb888(panel, brightness), path, error);
}

bool write_rgb_png(const std::vector<uint8_t>& rgb, const std::string& path, std::string& error) {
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
