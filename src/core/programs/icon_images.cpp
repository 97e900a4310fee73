// The legibility tile of program pictures and the icon-to-PNG step; the PNG codec itself is
// icon_images_libpng.cpp on Linux and icon_images_wic.cpp on Windows.
#include "core/programs/icon_images.h"

#include <algorithm>
#include <cmath>

#include "platform/platform.h"

namespace quib::programs {
namespace {

// Weighted brightness of the red, green and blue bytes at px, from 0 to 255 because the weights
// add up to 1; alpha is left to the caller.
float luminance(const std::uint8_t* px) {
  return 0.299f * px[0] + 0.587f * px[1] + 0.114f * px[2];
}

// Clamping comes before the cast, since converting a float outside the byte's range is undefined.
std::uint8_t channel(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f));
}

// The picture drawn on an opaque rounded square of the ink colour with a soft one-pixel edge.
RgbaImage tile_of(const RgbaImage& image) {
  const float w = static_cast<float>(image.width);
  const float h = static_cast<float>(image.height);
  const float r = 0.22f * std::min(w, h);
  static constexpr float kTile[3] = {kTileRed, kTileGreen, kTileBlue};
  RgbaImage out{image.width, image.height, std::vector<std::uint8_t>(image.rgba.size())};
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
      const float px = static_cast<float>(x) + 0.5f;
      const float py = static_cast<float>(y) + 0.5f;
      // The offset to the nearest point of the rectangle inset by r, zero along the straight
      // sides. On a 100 by 100 picture r is 22: the corner pixel lies 30.4 away and gets coverage
      // 0, the middle of the left side 21.5 away and gets 1.
      const float dx = px - std::clamp(px, r, w - r);
      const float dy = py - std::clamp(py, r, h - r);
      const float coverage = std::clamp(0.5f + r - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
      const float a = static_cast<float>(image.rgba[at + 3]) / 255.0f;
      for (std::size_t c = 0; c < 3; ++c) {
        // The colour is blended as opaque; the rounded shape goes into alpha alone.
        out.rgba[at + c] = channel((1.0f - a) * kTile[c] + a * image.rgba[at + c]);
      }
      out.rgba[at + 3] = channel(coverage * 255.0f);
    }
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::byte>> prepare_icon_png(std::vector<std::byte> png) {
  auto image = decode_png_rgba(png);
  if (!image) return std::nullopt;
  std::size_t visible = 0;
  std::size_t dark = 0;
  for (std::size_t at = 0; at < image->rgba.size(); at += 4) {
    if (image->rgba[at + 3] <= 96) continue;
    ++visible;
    if (luminance(&image->rgba[at]) < 200.0f) ++dark;
  }
  // Must come before the share test, which 0 dark of 0 visible pixels would pass.
  if (visible == 0) return std::nullopt;
  // The 5 % in integers: of 1000 visible pixels, 50 dark ones keep the picture and 49 put it on
  // the tile.
  if (dark * 20 >= visible) return png;
  RgbaImage tile = tile_of(*image);
  return encode_rgba_png(tile.width, tile.height, tile.rgba);
}

std::optional<std::vector<std::byte>> icon_to_png(platform::IconHandle icon) {
  auto pixels = os().shell().icon_pixels(icon);
  // Destroyed right after the read, so that the returns below need no cleanup of their own.
  os().shell().destroy_icon(icon);
  if (!pixels || !pixels->has_color || pixels->width == 0 || pixels->height == 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t>& bgra = pixels->bgra;
  if (bgra.size() != static_cast<std::size_t>(pixels->width) * pixels->height * 4) {
    return std::nullopt;
  }
  bool any_alpha = false;
  for (std::size_t at = 0; at < bgra.size(); at += 4) {
    std::swap(bgra[at], bgra[at + 2]);
    any_alpha = any_alpha || bgra[at + 3] != 0;
  }
  if (!any_alpha) {
    for (std::size_t at = 3; at < bgra.size(); at += 4) bgra[at] = 255;
  }
  return encode_rgba_png(pixels->width, pixels->height, bgra);
}

}  // namespace quib::programs
