// RGB888 images in PNG files: screenshots, reference images, diff images and
// contact sheets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct RgbImage {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgb;  // rows top first, three bytes a pixel

  uint8_t* at(unsigned x, unsigned y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
  const uint8_t* at(unsigned x, unsigned y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Reads a PNG file of any colour type as RGB888; false with a message naming
// the path on failure.
bool read_png(const std::string& path, RgbImage& out, std::string& error);

// Writes `image` to `path`, encoded in memory first and renamed over the
// target, so a failure never leaves a partial file nor destroys what the path
// held before.
bool write_png(const std::string& path, const RgbImage& image, std::string& error);

// Where two images of one size differ.
struct ImageDifference {
  uint64_t pixels = 0;                // how many differ
  unsigned first_x = 0, first_y = 0;  // the first, in reading order
};
ImageDifference compare_images(const RgbImage& actual, const RgbImage& expected);

// The actual image dimmed to grey, with every differing pixel marked magenta.
RgbImage difference_image(const RgbImage& actual, const RgbImage& expected);

// One sheet of labelled pictures, `columns` a row, each at full size with its
// label drawn above it in the station's own 8x14 font.
struct LabelledImage {
  std::string label;
  RgbImage image;
};
RgbImage contact_sheet(const std::vector<LabelledImage>& pictures, unsigned columns);

}  // namespace sim
