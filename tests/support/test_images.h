// Pictures for tests: PNG and JPEG files built from pixels, and the bitmap a test expects back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quib::test {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

// A picture of width × height pixels, rows top-down.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<Rgb> pixels;
  Rgb& at(std::uint32_t x, std::uint32_t y) { return pixels[std::size_t{y} * width + x]; }
};

Picture solid_picture(std::uint32_t width, std::uint32_t height, Rgb colour);

enum class PngForm {
  Rgb,         // 8-bit RGB
  Gray,        // 8-bit gray (the picture's red channel)
  RgbaHalf,    // 8-bit RGBA, every pixel half transparent
  Interlaced,  // 8-bit RGB, Adam7 interlaced
};

// The PNG file of the picture.
std::string png_bytes(const Picture& picture, PngForm form = PngForm::Rgb);
// The baseline JPEG file of the picture at quality 95.
std::string jpeg_bytes(const Picture& picture);

}  // namespace quib::test
