// Shell images and the thumbnail cache, in Windows terms: the small picture that the shell makes
// of a file (IShellItemImageFactory::GetImage, read back with GetDIBits), and the system's
// thumbnail cache (IThumbnailCache of CLSID_LocalThumbnailCache) with the shell items it takes.
// The calling thread must have entered a COM apartment.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quib::platform {

// A bitmap as GetDIBits hands it over for a BITMAPINFOHEADER of 32 bits per pixel, BI_RGB and a
// negative height: `height` rows top-down of `width` pixels, 4 bytes each in the order B, G, R
// and one unused byte.
struct ShellBitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4 bytes
};

// SIIGBF flags of GetImage that the program uses.
enum class ShellImageFlags {
  // SIIGBF_BIGGERSIZEOK: a picture larger than the size asked for may come back.
  BiggerSizeOk,
};

// WTS flags of IThumbnailCache::GetThumbnail that the program uses.
enum class ThumbnailFlags {
  // WTS_INCACHEONLY: succeeds only when the cache already holds the thumbnail.
  InCacheOnly,
  // WTS_EXTRACT: makes the thumbnail when the cache lacks it, and stores it there.
  Extract,
};

// An IShellItem made from a parsing name.
class ShellItem {
 public:
  virtual ~ShellItem() = default;
  // GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING): the file's full path.
  virtual std::string_view parsing_name() const = 0;
};

// The thumbnail cache object. Released when destroyed.
class ThumbnailCache {
 public:
  virtual ~ThumbnailCache() = default;
  // GetThumbnail for an item of the same platform at `size` pixels, asking for no bitmap, flags
  // or identifier back. Fails when the cache lacks the thumbnail (InCacheOnly) or when it cannot
  // be made (Extract).
  virtual OsResult<void> get_thumbnail(const ShellItem& item, std::uint32_t size,
                                       ThumbnailFlags flags) = 0;
};

class Thumbnails {
 public:
  virtual ~Thumbnails() = default;
  // SHCreateItemFromParsingName for IShellItemImageFactory, GetImage at width × height with the
  // flags, then the bitmap's pixels read back (GetObjectW, GetDIBits from line 0 for every line,
  // the bitmap deleted and the factory released in every case). Fails when there is no item, no
  // image, or fewer lines than the bitmap's height could be read.
  virtual OsResult<ShellBitmap> shell_image(std::string_view path, std::uint32_t width,
                                            std::uint32_t height, ShellImageFlags flags) = 0;
  // SHCreateItemFromParsingName for IShellItem; fails when nothing is at the path.
  virtual OsResult<std::unique_ptr<ShellItem>> shell_item(std::string_view path) = 0;
  // CoCreateInstance of CLSID_LocalThumbnailCache (CLSCTX_INPROC_SERVER) for IThumbnailCache.
  virtual OsResult<std::unique_ptr<ThumbnailCache>> create_thumbnail_cache() = 0;
};

}  // namespace quib::platform
