// Photos, movies and sounds written by Debian's own tools (ImageMagick's convert, exiftool,
// libheif's heif-enc, ffmpeg) in a host folder, and what exiftool reads back from them: real
// files that no code of this program wrote, read by a program that is not this one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quib::test {

struct ToolOutput {
  int exit_code = -1;  // -1 when it could not be started or was ended by a signal
  std::string out;     // its standard output
};

// Runs the program (looked up in PATH) with these arguments, `env` added to the inherited
// environment.
ToolOutput run_tool(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env = {});

// A temporary host folder for the tools' files, removed with everything in it at the end.
class MediaFolder {
 public:
  MediaFolder();
  ~MediaFolder();
  MediaFolder(const MediaFolder&) = delete;
  MediaFolder& operator=(const MediaFolder&) = delete;

  std::filesystem::path path(std::string_view name) const { return dir_ / std::string(name); }

  // A 16 × 16 JPEG (or, by the name's extension, PNG, TIFF or DNG) written by ImageMagick, then
  // given these tags by exiftool ("-DateTimeOriginal=2019:07:31 23:30:00"); none leaves it without.
  std::filesystem::path picture(std::string_view name, const std::vector<std::string>& tags);
  // The JPEG encoded as HEIC by heif-enc, which carries its EXIF over.
  std::filesystem::path heic(std::string_view name, const std::filesystem::path& jpeg);
  // A file written by ffmpeg from these arguments (inputs, codecs, metadata) and the name.
  std::filesystem::path ffmpeg(std::string_view name, const std::vector<std::string>& args);
  // The first `keep` bytes of the file, as a broken copy leaves them.
  std::filesystem::path truncated(std::string_view name, const std::filesystem::path& from,
                                  std::size_t keep);

 private:
  std::filesystem::path dir_;
};

// The dated set, written by the tools into the folder: photos whose EXIF dates (local times)
// and movies whose creation times (UTC) each lie within an hour or two of a month's end, so
// that a local time read as UTC, or a UTC time read as local, lands in another month in Madrid:
//   tomada.jpg        DateTimeOriginal 2019:07:31 23:30:00, DateTimeDigitized 2018:01:01 00:00:00
//   digitalizada.jpg  DateTimeDigitized 2017:05:31 23:59:00 only
//   foto.png          DateTimeOriginal 2016:11:30 23:59:59 (an eXIf chunk)
//   escaneo.tif       DateTimeOriginal 2015:12:31 23:00:00
//   camara.dng        DateTimeOriginal 2014:06:30 23:30:00
//   movil.heic        DateTimeOriginal 2020:02:29 23:45:00 (from para_heic.jpg)
//   video.mp4         creation time 2021-03-31T22:30:00Z
//   video.mov         creation time 2022-10-31T23:30:00Z
//   movil.3gp         creation time 2023-12-31T23:30:00Z
//   sin_fecha.jpg     no date
void write_dated_set(MediaFolder& folder);

// Fails the test unless the tool ran and exited with 0.
void expect_tool_ran(const ToolOutput& run, std::string_view what);

// The file's bytes.
std::string host_bytes(const std::filesystem::path& file);

// "YYYY MM" of the date exiftool reads from the tag (DateTimeOriginal, CreateDate, …), with the
// time zone `time_zone` for the UTC times of movies; empty when it reads none.
std::string exiftool_year_month(const std::filesystem::path& file, std::string_view tag,
                                std::string_view time_zone);

}  // namespace quib::test
