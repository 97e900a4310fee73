// The Windows shell as the core uses it: the media dates of a file's property store and the COM
// apartment a thread joins before it asks the shell anything.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quib::platform {

// The two date properties the organizer reads: PKEY_Photo_DateTaken
// ({14B81DA1-0135-4D31-96D9-6CBFC9671A99}, 36867) and PKEY_Media_DateEncoded
// ({2E4B640D-5019-46D8-8881-55414CC5CAA0}, 100).
enum class MediaDateKey { DateTaken, DateEncoded };

// A Windows FILETIME as the property store gives it: 100-ns ticks since 1601-01-01 UTC.
using WindowsTicks = std::uint64_t;
// Seconds between 1601-01-01 and 1970-01-01.
inline constexpr std::int64_t kWindowsToUnixSeconds = 11'644'473'600;

struct MediaDates {
  std::optional<WindowsTicks> date_taken;
  std::optional<WindowsTicks> date_encoded;
};

// A file's version resource as VerQueryValueW reads it (GetFileVersionInfoSizeW and
// GetFileVersionInfoW having read the block).
struct VersionResource {
  // The value "\VarFileInfo\Translation" as its bytes (pairs of a 16-bit language and a 16-bit
  // code page, little-endian); none when the block has no such value.
  std::optional<std::string> translation;
  // The string values by their sub-block path ("\StringFileInfo\040904B0\ProductName"), as
  // UTF-16 units, trailing NULs included as Windows stores them.
  std::map<std::string, std::u16string> strings;
};

enum class ComApartment { MultiThreaded, SingleThreaded };

// An icon handle (HICON) the shell gave; every one is given back with destroy_icon.
using IconHandle = std::uint64_t;

// What GetIconInfo, GetObjectW and GetDIBits (32 bits, rows top to bottom) read of an icon: its
// colour bitmap's size and blue, green, red, alpha bytes, or no colour bitmap (a monochrome icon
// has only its mask).
struct IconPixels {
  bool has_color = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bgra;  // width × height × 4 when has_color
};

class Shell {
 public:
  virtual ~Shell() = default;

  // CoInitializeEx for the calling thread; true when this call joined the apartment (S_OK or
  // S_FALSE), so that the thread owes one leave_com_apartment.
  virtual bool enter_com_apartment(ComApartment apartment) = 0;
  // CoUninitialize for the calling thread.
  virtual void leave_com_apartment() = 0;

  // The two dates of the file's property store (SHGetPropertyStoreFromParsingName, then GetValue
  // and PropVariantToFileTime with PSTF_UTC for each key). Fails with the error of opening the
  // store (a missing file, a file the shell cannot open); a date the store lacks, or that does
  // not convert to a file time, is absent. A value may be zero, as Windows may give it.
  virtual OsResult<MediaDates> media_dates(std::string_view path) = 0;
  // IPropertyStore::SetValue and Commit: stores the date, or removes it when none is given.
  virtual OsResult<void> set_media_date(std::string_view path, MediaDateKey key,
                                        std::optional<WindowsTicks> ticks) = 0;

  // ExtractIconExW asking for one large icon at `index` (a resource id when negative): the
  // handle, or none when the file has no such icon.
  virtual std::optional<IconHandle> extract_large_icon(std::string_view path,
                                                       std::int32_t index) = 0;
  // SHGetFileInfoW with SHGFI_ICON: the large icon the shell shows for the file (a shortcut's
  // own icon), or none.
  virtual std::optional<IconHandle> file_icon(std::string_view path) = 0;
  // The icon's bitmaps (both deleted again before returning); fails when the handle is not a
  // live icon or the pixels cannot be read.
  virtual OsResult<IconPixels> icon_pixels(IconHandle icon) = 0;
  // DestroyIcon.
  virtual void destroy_icon(IconHandle icon) = 0;
  // The file's version resource. Fails (1813) when the file has none, or with the error of
  // opening it.
  virtual OsResult<VersionResource> version_resource(std::string_view path) = 0;
};

}  // namespace quib::platform
