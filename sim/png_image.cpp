#include "png_image.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lcd_font.h"
#include "safe_files.h"

namespace sim {

bool read_png(const std::string& path, RgbImage& out, std::string& error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    error = "cannot read image " + path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  out.width = image.width;
  out.height = image.height;
  out.rgb.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
    error = "cannot read image " + path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

bool write_png(const std::string& path, const RgbImage& picture, std::string& error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  std::vector<uint8_t> png;
  bool encoded = png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgb.data(), 0, nullptr);
  if (encoded) {
    png.resize(size);
    encoded = png_image_write_to_memory(&image, png.data(), &size, 0, picture.rgb.data(), 0, nullptr);
  }
  if (!encoded) {
    error = "cannot write " + path + ": " + image.message;
    png_image_free(&image);
    return false;
  }
  // Through a temporary file renamed over the target (safe_files.h).
  return replace_file(path, std::string_view(reinterpret_cast<const char*>(png.data()), size), error);
}

ImageDifference compare_images(const RgbImage& actual, const RgbImage& expected) {
  ImageDifference d;
  if (actual.width != expected.width || actual.height != expected.height) {
    d.pixels = static_cast<uint64_t>(std::max(actual.width, expected.width)) * std::max(actual.height, expected.height);
    return d;
  }
  for (unsigned y = 0; y < actual.height; ++y) {
    for (unsigned x = 0; x < actual.width; ++x) {
      if (std::memcmp(actual.at(x, y), expected.at(x, y), 3) == 0) continue;
      if (d.pixels++ == 0) {
        d.first_x = x;
        d.first_y = y;
      }
    }
  }
  return d;
}

RgbImage difference_image(const RgbImage& actual, const RgbImage& expected) {
  RgbImage out = actual;
  const bool same_size = actual.width == expected.width && actual.height == expected.height;
  for (unsigned y = 0; y < out.height; ++y) {
    for (unsigned x = 0; x < out.width; ++x) {
      uint8_t* p = out.at(x, y);
      if (!same_size || std::memcmp(actual.at(x, y), expected.at(x, y), 3) != 0) {
        p[0] = 255, p[1] = 0, p[2] = 255;
      } else {
        const auto grey = static_cast<uint8_t>((p[0] + p[1] + p[2]) / 3 / 3);
        p[0] = p[1] = p[2] = grey;
      }
    }
  }
  return out;
}

namespace {

constexpr unsigned kGlyphW = 8, kGlyphH = 14, kLabelBar = 20, kGap = 8;

// The font's glyph for a character: printable ASCII only in labels.
const unsigned char* glyph(char c) {
  const auto code = static_cast<unsigned char>(c);
  const unsigned index = (code >= 0x20 && code <= 0x7E) ? code - 0x20u : 0u;
  return &ascii_tab[index * kGlyphH];
}

void draw_label(RgbImage& sheet, unsigned x0, unsigned y0, const std::string& text, unsigned max_width) {
  unsigned x = x0;
  for (char c : text) {
    if (x + kGlyphW > x0 + max_width) break;
    const unsigned char* g = glyph(c);
    for (unsigned row = 0; row < kGlyphH; ++row)
      for (unsigned col = 0; col < kGlyphW; ++col)
        if (g[row] & (0x80u >> col)) {
          uint8_t* p = sheet.at(x + col, y0 + row);
          p[0] = p[1] = p[2] = 255;
        }
    x += kGlyphW;
  }
}

}  // namespace

RgbImage contact_sheet(const std::vector<LabelledImage>& pictures, unsigned columns) {
  columns = std::max(1u, std::min<unsigned>(columns, static_cast<unsigned>(std::max<size_t>(pictures.size(), 1))));
  unsigned cell_w = 0, cell_h = 0;
  for (const auto& p : pictures) {
    cell_w = std::max(cell_w, p.image.width);
    cell_h = std::max(cell_h, p.image.height);
  }
  cell_h += kLabelBar;
  const unsigned rows = static_cast<unsigned>((pictures.size() + columns - 1) / columns);
  RgbImage sheet;
  sheet.width = kGap + columns * (cell_w + kGap);
  sheet.height = kGap + std::max(rows, 1u) * (cell_h + kGap);
  sheet.rgb.assign(static_cast<size_t>(sheet.width) * sheet.height * 3, 48);  // dark grey between the pictures
  for (size_t i = 0; i < pictures.size(); ++i) {
    const unsigned x0 = kGap + static_cast<unsigned>(i % columns) * (cell_w + kGap);
    const unsigned y0 = kGap + static_cast<unsigned>(i / columns) * (cell_h + kGap);
    draw_label(sheet, x0 + 2, y0 + (kLabelBar - kGlyphH) / 2, pictures[i].label, cell_w - 2);
    const RgbImage& img = pictures[i].image;
    for (unsigned y = 0; y < img.height; ++y)
      std::memcpy(sheet.at(x0, y0 + kLabelBar + y), img.at(0, y), static_cast<size_t>(img.width) * 3);
  }
  return sheet;
}

}  // namespace sim
