// Internal to the emulated backend: the files of the demo home PC built byte by byte (JPEG photos
// with Exif, PNG screenshots, ISO media videos, ZIP archives and Office documents, PDFs, Windows
// executables, Recycle Bin records). Each builder is a pure function of its arguments, so the
// demo comes out the same on every run; times arrive already placed in the PC's time zone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace quib::platform::emulated::demo {

// A wall-clock time on the PC, as cameras and people write it.
struct LocalTime {
  int year, month, day, hour, minute, second;
};

struct Rgb {
  int r, g, b;
};

struct Camera {
  const char* make;
  const char* model;
  bool writes_offset;  // phones record the UTC offset of the capture time
};

// Deterministic bytes of the given size: the same seed always gives the same bytes.
std::string filler(std::string_view seed, std::size_t size);
// "2023:07:14 18:30:12", as Exif writes a date.
std::string exif_date(const LocalTime& t);
// The name a phone gives a capture: "IMG_20230714_183012.jpg" for the prefix "IMG" and ".jpg".
std::string phone_name(const LocalTime& t, std::string_view prefix, std::string_view ext);

// A 32 × 24 baseline JPEG whose rows blend from `top` to `bottom`, with the camera's Exif block
// (make, model, capture time and, for cameras that record it, the UTC offset `offset` of the
// capture time), or a plain JFIF image without a camera.
std::string make_jpeg(const Camera* camera, const LocalTime& taken, std::chrono::seconds offset,
                      Rgb top, Rgb bottom);
// An 80 × 45 PNG of a desktop with one window, placed after `index`.
std::string make_screenshot(int index, Rgb background, Rgb window);
// An ISO media file of the brand ("isom", "qt  ") created at `taken_utc`, with filler data.
std::string make_video(std::string_view brand, const LocalTime& taken,
                       std::chrono::sys_seconds taken_utc, std::uint32_t duration_ms,
                       std::size_t payload);
// A ZIP archive of stored entries, each dated `when` in DOS local time.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries,
                     const LocalTime& when);

enum class Office { Word, Excel, PowerPoint };
// An Office Open XML document holding `text`.
std::string make_office(Office kind, std::string_view text, const LocalTime& when);
// A one-page PDF with the ASCII `text` on it and its creation date.
std::string make_pdf(std::string_view text, const LocalTime& when);
// A 64-bit Windows executable or library of `size` bytes, its filler seeded by `name`.
std::string make_pe(std::string_view name, std::size_t size, bool dll);
// A Recycle Bin record ($I…) of a deleted item.
std::string recycle_record(std::string_view original, std::uint64_t size, FileTime deleted);
// The desktop.ini that gives a profile folder its name from shell32's resource `resource`.
std::string desktop_ini(int resource);

}  // namespace quib::platform::emulated::demo
