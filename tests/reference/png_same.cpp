// Whether two screenshots show the same pixels (the PNG encoding itself may
// differ between library versions). Prints the first differing pixel.
//
//   png_same EXPECTED.png ACTUAL.png    exit 0 when the pictures are equal
#include <png.h>

#include <cstdio>
#include <vector>

namespace {

bool load(const char* path, png_image& image, std::vector<png_byte>& rgb) {
  image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) {
    std::fprintf(stderr, "png_same: cannot read %s: %s\n", path, image.message);
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    std::fprintf(stderr, "png_same: cannot decode %s: %s\n", path, image.message);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: png_same EXPECTED.png ACTUAL.png\n");
    return 2;
  }
  png_image a, b;
  std::vector<png_byte> pa, pb;
  if (!load(argv[1], a, pa) || !load(argv[2], b, pb)) return 2;
  if (a.width != b.width || a.height != b.height) {
    std::fprintf(stderr, "png_same: %s is %ux%u, %s is %ux%u\n", argv[1], a.width, a.height, argv[2], b.width,
                 b.height);
    return 1;
  }
  size_t differing = 0, first = 0;
  for (size_t i = 0; i < pa.size(); i += 3) {
    if (pa[i] != pb[i] || pa[i + 1] != pb[i + 1] || pa[i + 2] != pb[i + 2]) {
      if (differing++ == 0) first = i / 3;
    }
  }
  if (differing == 0) return 0;
  std::fprintf(stderr, "png_same: %s and %s differ in %zu pixels, the first at x %zu, y %zu\n", argv[1], argv[2],
               differing, first % a.width, first / a.width);
  return 1;
}
