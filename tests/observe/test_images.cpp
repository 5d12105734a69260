// Reference images: compare, mark the difference, lay out a contact sheet.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "png_image.h"

namespace {

sim::RgbImage filled(unsigned w, unsigned h, uint8_t r, uint8_t g, uint8_t b) {
  sim::RgbImage img;
  img.width = w;
  img.height = h;
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) img.rgb.insert(img.rgb.end(), {r, g, b});
  return img;
}

TEST(Images, TheFirstDifferenceIsFoundInReadingOrderAndMarked) {
  const sim::RgbImage expected = filled(6, 4, 10, 20, 30);
  sim::RgbImage actual = expected;
  actual.at(4, 1)[2] = 31;  // one colour step in blue
  actual.at(1, 3)[0] = 0;
  const sim::ImageDifference d = sim::compare_images(actual, expected);
  EXPECT_EQ(d.pixels, 2u);
  EXPECT_EQ(d.first_x, 4u);
  EXPECT_EQ(d.first_y, 1u);

  const sim::RgbImage marked = sim::difference_image(actual, expected);
  const uint8_t magenta[3] = {255, 0, 255};
  EXPECT_EQ(std::memcmp(marked.at(4, 1), magenta, 3), 0);
  EXPECT_EQ(std::memcmp(marked.at(1, 3), magenta, 3), 0);
  EXPECT_NE(std::memcmp(marked.at(0, 0), magenta, 3), 0);
  EXPECT_EQ(sim::compare_images(expected, expected).pixels, 0u);
  EXPECT_GT(sim::compare_images(filled(6, 5, 10, 20, 30), expected).pixels, 0u) << "another size never matches";
}

TEST(Images, APictureSurvivesAWriteAndARead) {
  sim::RgbImage img = filled(7, 3, 1, 2, 3);
  img.at(6, 2)[1] = 200;
  const auto path = std::filesystem::temp_directory_path() / "orvalis_images_roundtrip.png";
  std::string error;
  ASSERT_TRUE(sim::write_png(path.string(), img, error)) << error;
  sim::RgbImage back;
  ASSERT_TRUE(sim::read_png(path.string(), back, error)) << error;
  EXPECT_EQ(back.width, 7u);
  EXPECT_EQ(back.rgb, img.rgb);
  std::filesystem::remove(path);
  EXPECT_FALSE(sim::read_png(path.string(), back, error));
  EXPECT_NE(error.find(path.string()), std::string::npos) << error;
}

TEST(Images, AContactSheetKeepsEveryPictureWholeUnderItsLabel) {
  const std::vector<sim::LabelledImage> pictures = {
      {"red", filled(20, 10, 255, 0, 0)}, {"green", filled(20, 10, 0, 255, 0)}, {"blue", filled(20, 10, 0, 0, 255)}};
  const sim::RgbImage sheet = sim::contact_sheet(pictures, 2);
  // Two columns, two rows; each picture sits below a label bar of its own.
  unsigned found = 0;
  for (unsigned y = 0; y + 10 <= sheet.height; ++y)
    for (unsigned x = 0; x + 20 <= sheet.width; ++x)
      for (const auto& p : pictures) {
        bool whole = true;
        for (unsigned dy = 0; dy < 10 && whole; ++dy)
          whole = std::memcmp(sheet.at(x, y + dy), p.image.at(0, dy), 60) == 0;
        if (whole && (x == 0 || std::memcmp(sheet.at(x - 1, y), p.image.at(0, 0), 3) != 0) &&
            (y == 0 || std::memcmp(sheet.at(x, y - 1), p.image.at(0, 0), 3) != 0))
          ++found;
      }
  EXPECT_EQ(found, 3u);
  EXPECT_GT(sheet.width, 40u);
  EXPECT_GT(sheet.height, 20u);
}

}  // namespace
