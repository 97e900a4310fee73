// Program pictures as PNG: an icon handle's pixels encoded, and a picture refused when it would
// be invisible or put on a dark rounded tile when it is almost white, so that it stays legible on
// the interface's light background. Pictures are never resized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/shell.h"

namespace quib::programs {

// A decoded PNG wider or taller than this is refused before its pixels are allocated.
inline constexpr std::uint32_t kMaxIconSide = 1024;

// The tile's colour, the interface's ink #12172b.
inline constexpr std::uint8_t kTileRed = 18;
inline constexpr std::uint8_t kTileGreen = 23;
inline constexpr std::uint8_t kTileBlue = 43;

// 8-bit RGBA pixels, rows top to bottom.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const RgbaImage&) const = default;
};

// The icon's colour bitmap as a PNG (blue and red swapped; an icon without any alpha made
// opaque); none for a monochrome icon or unreadable pixels. The handle is always destroyed.
std::optional<std::vector<std::byte>> icon_to_png(platform::IconHandle icon);

// An RGBA PNG (bit depth 8, default compression and filters); none when encoding fails.
std::optional<std::vector<std::byte>> encode_rgba_png(std::uint32_t width, std::uint32_t height,
                                                      std::span<const std::uint8_t> rgba);

// The first image of a PNG as RGBA (palette and low depths expanded, 16 bits reduced, grey made
// colour); none for a corrupt PNG, another layout, or a side above kMaxIconSide.
std::optional<RgbaImage> decode_png_rgba(std::span<const std::byte> png);

// The picture to store: the same bytes when at least 5 % of its visible pixels (alpha above 96)
// are dark, a new PNG of it on the ink tile when fewer are, none when nothing is visible or it
// does not decode.
std::optional<std::vector<std::byte>> prepare_icon_png(std::vector<std::byte> png);

}  // namespace quib::programs
