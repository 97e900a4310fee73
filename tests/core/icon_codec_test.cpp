// The PNG codec of program pictures (libpng on Linux, the Windows Imaging Component on Windows):
// the same cases on both builds.
#include <gtest/gtest.h>

#include <cstring>

#include "core/programs/icon_images.h"

namespace quib::programs {
namespace {

// Builds pixel patterns, encodes and decodes them, and checks that pixels survive the trip, that
// unfit input is refused and that a pale icon is altered while a dark one is not. Both directions
// go through the codec under test, so the signature check is what ties the encoded bytes to the
// PNG format.
RgbaImage gradient(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::size_t i = 0; i < image.rgba.size(); ++i) {
    // The values run from 0 to 250 (byte 1 is 37, byte 7 is 259 % 251 = 8). Alpha varies as well,
    // so a codec that lost colour under partial transparency would fail the comparison.
    image.rgba[i] = static_cast<std::uint8_t>((i * 37) % 251);
  }
  return image;
}

TEST(IconCodecTest, EncodedPicturesDecodeToTheSamePixels) {
  for (auto [w, h] : {std::pair{1u, 1u}, std::pair{16u, 9u}, std::pair{48u, 48u}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const RgbaImage image = gradient(w, h);
    auto png = encode_rgba_png(w, h, image.rgba);
    ASSERT_TRUE(png);
    ASSERT_GT(png->size(), 8u);
    // The size check above keeps this comparison of the eight signature bytes inside the buffer.
    EXPECT_EQ(std::memcmp(png->data(), "\x89PNG\r\n\x1a\n", 8), 0);
    auto decoded = decode_png_rgba(*png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, image);
  }
}

TEST(IconCodecTest, WhatIsNotAFitPngIsRefused) {
  const RgbaImage image = gradient(4, 4);
  EXPECT_FALSE(encode_rgba_png(4, 3, image.rgba));  // the pixels are not 4 × 3
  EXPECT_FALSE(encode_rgba_png(0, 0, {}));
  auto png = encode_rgba_png(4, 4, image.rgba);
  ASSERT_TRUE(png);
  // Half of the data still holds the signature, so the refusal has to come from the missing
  // remainder.
  std::vector<std::byte> cut(png->begin(), png->begin() + static_cast<std::ptrdiff_t>(png->size() / 2));
  EXPECT_FALSE(decode_png_rgba(cut));
  const std::string text = "no es un PNG";
  EXPECT_FALSE(decode_png_rgba(std::as_bytes(std::span(text.data(), text.size()))));
  // The side limit belongs to decoding: the encoder accepts this picture, one pixel too wide.
  const RgbaImage wide = gradient(kMaxIconSide + 1, 1);
  auto too_wide = encode_rgba_png(wide.width, wide.height, wide.rgba);
  ASSERT_TRUE(too_wide);
  EXPECT_FALSE(decode_png_rgba(*too_wide));
}

TEST(IconCodecTest, AlmostWhitePicturesGetTheTileAndDarkOnesStayAsTheyAre) {
  RgbaImage white{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 250)};
  auto white_png = encode_rgba_png(8, 8, white.rgba);
  ASSERT_TRUE(white_png);
  auto tiled = prepare_icon_png(*white_png);
  ASSERT_TRUE(tiled);
  auto tiled_image = decode_png_rgba(*tiled);
  ASSERT_TRUE(tiled_image);
  EXPECT_NE(*tiled_image, white);

  RgbaImage dark{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 20)};
  // Each fourth byte is alpha; setting it to 255 makes the dark picture opaque.
  for (std::size_t a = 3; a < dark.rgba.size(); a += 4) dark.rgba[a] = 255;
  auto dark_png = encode_rgba_png(8, 8, dark.rgba);
  ASSERT_TRUE(dark_png);
  // The encoded bytes are compared, not the pixels: a dark icon comes back without being encoded
  // again.
  EXPECT_EQ(prepare_icon_png(*dark_png), dark_png);
}

}  // namespace
}  // namespace quib::programs
