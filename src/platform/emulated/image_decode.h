// Internal to the emulated backend: the pictures that its shell can show. A PNG or a JPEG, told
// by its first bytes whatever the file's extension, decoded with libpng or libjpeg and scaled to
// fit a box; anything else has no picture.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "platform/files.h"
#include "platform/thumbnails.h"

namespace quib::platform::emulated {

// COM results that the emulated shell answers with.
inline constexpr std::uint32_t kHresultFail = 0x80004005;             // E_FAIL
inline constexpr std::uint32_t kHresultFailedExtraction = 0x8004B200;  // WTS_E_FAILEDEXTRACTION

// Pictures above this many pixels are refused, which bounds the time and memory of a decode.
inline constexpr std::uint64_t kMaxDecodedPixels = 100'000'000;

// Reads the file from its current position and decodes it into a bitmap that fits in
// box_width × box_height, proportions kept and never enlarged (each side at least 1 pixel),
// every pixel of the result the mean of the source pixels that fall on it; transparent pixels
// count as black in proportion to their transparency. Fails with E_FAIL for what is neither
// PNG nor JPEG, for a damaged or oversized picture and for a zero box; a read error of the
// file is returned as it is.
OsResult<ShellBitmap> decode_fitted_image(FileHandle& file, std::uint32_t box_width,
                                          std::uint32_t box_height);

}  // namespace quib::platform::emulated
