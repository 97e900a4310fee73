// The emulated property store reads a file's own dates as Windows' handlers do: photos written by
// ImageMagick, exiftool and heif-enc, movies by ffmpeg; a date that was set answers first; and a
// damaged file, or a reader process that crashes or hangs, costs a date and nothing else.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "platform/emulated/media_metadata.h"
#include "platform/platform.h"
#include "support/media_tools.h"
#include "support/test_pc.h"

namespace quib {
namespace {

using platform::MediaDateKey;
using platform::WindowsTicks;

constexpr std::int64_t kTicksPerSecond = 10'000'000;

// A date of the store as RFC 3339 UTC text, "none" without one.
std::string text_of(std::optional<WindowsTicks> ticks) {
  if (!ticks) return "none";
  const auto seconds =
      static_cast<std::int64_t>(*ticks / kTicksPerSecond) - platform::kWindowsToUnixSeconds;
  return format_rfc3339_utc(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
}

WindowsTicks ticks_of(std::string_view rfc3339) {
  const auto at = std::chrono::floor<std::chrono::seconds>(*parse_rfc3339(rfc3339));
  return static_cast<WindowsTicks>(
      (at.time_since_epoch().count() + platform::kWindowsToUnixSeconds) * kTicksPerSecond);
}

class EmulatedMediaDatesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    media_ = new test::MediaFolder;
    test::write_dated_set(*media_);
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }

  EmulatedMediaDatesTest()
      : pc_([](platform::emulated::PcConfig& config) { config.time_zone = "Europe/Madrid"; }) {}

  // The host file copied into the PC's Documents folder; its Windows path.
  std::string put(std::string_view name, const std::string& bytes) {
    const std::string path = "C:\\Users\\usuario\\Documents\\" + std::string(name);
    pc_.write(path, bytes);
    return path;
  }
  std::string put(std::string_view name) { return put(name, test::host_bytes(media_->path(name))); }

  static test::MediaFolder* media_;
  test::TestPc pc_;
};

test::MediaFolder* EmulatedMediaDatesTest::media_ = nullptr;

TEST_F(EmulatedMediaDatesTest, TheStoreAnswersWhatTheFilesOwnMetadataSays) {
  struct Case {
    const char* name;
    const char* taken;    // EXIF local time in Madrid, as UTC
    const char* encoded;  // the movie header's UTC time
  };
  const Case cases[] = {
      // DateTimeOriginal before DateTimeDigitized; summer time.
      {"tomada.jpg", "2019-07-31T21:30:00Z", "none"},
      {"digitalizada.jpg", "2017-05-31T21:59:00Z", "none"},
      {"sin_fecha.jpg", "none", "none"},
      // Winter time.
      {"foto.png", "2016-11-30T22:59:59Z", "none"},
      {"escaneo.tif", "2015-12-31T22:00:00Z", "none"},
      {"camara.dng", "2014-06-30T21:30:00Z", "none"},
      {"movil.heic", "2020-02-29T22:45:00Z", "none"},
      {"video.mp4", "none", "2021-03-31T22:30:00Z"},
      {"video.mov", "none", "2022-10-31T23:30:00Z"},
      {"movil.3gp", "none", "2023-12-31T23:30:00Z"},
  };
  for (const Case& c : cases) {
    auto dates = os().shell().media_dates(put(c.name));
    ASSERT_TRUE(dates) << c.name << ": " << dates.error().text();
    EXPECT_EQ(text_of(dates->date_taken), c.taken) << c.name;
    EXPECT_EQ(text_of(dates->date_encoded), c.encoded) << c.name;
  }
  // The handler goes by the extension, as Windows picks it: the same photo under a name that no
  // photo handler reads has no date.
  auto renamed =
      os().shell().media_dates(put("tomada.bin", test::host_bytes(media_->path("tomada.jpg"))));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->date_taken, std::nullopt);
}

TEST_F(EmulatedMediaDatesTest, ASetDateAnswersFirstAndARemovedOneStaysRemoved) {
  const std::string photo = put("tomada.jpg");
  const std::string movie = put("video.mp4");
  auto& shell = os().shell();
  ASSERT_TRUE(
      shell.set_media_date(photo, MediaDateKey::DateTaken, ticks_of("2000-01-02T03:04:05Z")));
  ASSERT_TRUE(
      shell.set_media_date(movie, MediaDateKey::DateTaken, ticks_of("2001-01-01T00:00:00Z")));
  EXPECT_EQ(text_of(shell.media_dates(photo)->date_taken), "2000-01-02T03:04:05Z");
  // A date set for the other key leaves the file's own one answering.
  EXPECT_EQ(text_of(shell.media_dates(movie)->date_encoded), "2021-03-31T22:30:00Z");
  ASSERT_TRUE(shell.set_media_date(photo, MediaDateKey::DateTaken, std::nullopt));
  ASSERT_TRUE(shell.set_media_date(movie, MediaDateKey::DateEncoded, std::nullopt));
  EXPECT_EQ(text_of(shell.media_dates(photo)->date_taken), "none");
  EXPECT_EQ(text_of(shell.media_dates(movie)->date_encoded), "none");
  // A copy carries what was set, as the file's own metadata would be copied with it.
  const std::string copy = "C:\\Users\\usuario\\Documents\\copia.jpg";
  ASSERT_TRUE(os().files().copy_file(photo, copy));
  EXPECT_EQ(text_of(shell.media_dates(copy)->date_taken), "none");
}

TEST_F(EmulatedMediaDatesTest, DamagedFilesHaveNoDateAndTheReaderGoesOn) {
  const std::vector<std::string> sources = {"tomada.jpg", "movil.heic", "foto.png", "escaneo.tif",
                                            "camara.dng", "video.mp4",  "video.mov"};
  int damaged = 0;
  for (const std::string& source : sources) {
    const std::string bytes = test::host_bytes(media_->path(source));
    const std::string extension = source.substr(source.find('.'));
    ASSERT_GT(bytes.size(), 64u) << source;
    std::vector<std::string> variants;
    // Cut at every 1/24th of the file, as a broken copy leaves it.
    for (std::size_t i = 0; i < 24; ++i) variants.push_back(bytes.substr(0, bytes.size() * i / 24));
    // Bytes overwritten the way a fuzzer does: runs of 0xFF, of zero, and single bits, spread
    // deterministically over the whole file (box and segment lengths included).
    std::uint32_t state = 0x9E3779B9u;
    for (int i = 0; i < 24; ++i) {
      std::string variant = bytes;
      for (int hit = 0; hit < 4; ++hit) {
        state = state * 1664525u + 1013904223u;
        const std::size_t at = state % variant.size();
        const std::size_t run = std::min<std::size_t>(1 + (state >> 28), variant.size() - at);
        const char fill = (i % 3 == 0)   ? '\xFF'
                          : (i % 3 == 1) ? '\0'
                                         : static_cast<char>(variant[at] ^ 0x10);
        variant.replace(at, run, run, fill);
      }
      variants.push_back(std::move(variant));
    }
    for (const std::string& variant : variants) {
      const std::string path = put("danada" + std::to_string(damaged++) + extension, variant);
      auto dates = os().shell().media_dates(path);
      ASSERT_TRUE(dates) << source << ": " << dates.error().text();
    }
  }
  // The cut files have no date (the first cut is empty, the others lack the end of the file's
  // header or of its movie box): spot checks of the two kinds of reader.
  const std::string jpeg = test::host_bytes(media_->path("tomada.jpg"));
  EXPECT_EQ(os().shell().media_dates(put("cortada.jpg", jpeg.substr(0, 60)))->date_taken,
            std::nullopt);
  const std::string movie = test::host_bytes(media_->path("video.mp4"));
  EXPECT_EQ(
      os().shell().media_dates(put("cortado.mp4", movie.substr(0, movie.size() / 2)))->date_encoded,
      std::nullopt);
  // After all of that the reader still reads.
  EXPECT_EQ(text_of(os().shell().media_dates(put("tomada.jpg"))->date_taken),
            "2019-07-31T21:30:00Z");
}

TEST_F(EmulatedMediaDatesTest, AReaderThatHangsIsEndedAndOneThatDiedIsReplaced) {
  const std::string photo = put("tomada.jpg");
  auto& shell = os().shell();
  ASSERT_EQ(text_of(shell.media_dates(photo)->date_taken), "2019-07-31T21:30:00Z");
  auto reader = pc_.pc().exif_reader_process();
  ASSERT_TRUE(reader);
  // A reader stopped in its tracks never answers: the read gives up at its limit with no date,
  // and ends that reader.
  ASSERT_EQ(::kill(*reader, SIGSTOP), 0);
  pc_.pc().set_exif_read_time_limit(std::chrono::milliseconds(200));
  EXPECT_EQ(shell.media_dates(photo)->date_taken, std::nullopt);
  EXPECT_EQ(pc_.pc().exif_reader_process(), std::nullopt);
  pc_.pc().set_exif_read_time_limit(std::chrono::seconds(60));
  EXPECT_EQ(text_of(shell.media_dates(photo)->date_taken), "2019-07-31T21:30:00Z");
  // A reader that died between two reads (a photo made it crash) is started again.
  reader = pc_.pc().exif_reader_process();
  ASSERT_TRUE(reader);
  ASSERT_EQ(::kill(*reader, SIGKILL), 0);
  EXPECT_EQ(text_of(shell.media_dates(photo)->date_taken), "2019-07-31T21:30:00Z");
  EXPECT_NE(pc_.pc().exif_reader_process(), reader);
}

TEST(EmulatedMediaDates, ExifWallTimesReadAsTheLocalTimeOfThePc) {
  test::TestPc pc([](platform::emulated::PcConfig& config) { config.time_zone = "Europe/Madrid"; });
  struct Case {
    const char* exif;
    const char* utc;  // "none" for a text that is no date
  };
  const Case cases[] = {
      {"2019:07:31 23:30:00", "2019-07-31T21:30:00Z"},
      {"2019:01:31 23:30:00", "2019-01-31T22:30:00Z"},
      // What follows the seconds is not part of the date.
      {"2019:01:31 23:30:00.123", "2019-01-31T22:30:00Z"},
      // The clock jumps from 02:00 to 03:00: the offset before the jump.
      {"2021:03:28 02:30:00", "2021-03-28T01:30:00Z"},
      // 02:30 happens twice: the earlier.
      {"2021:10:31 02:30:00", "2021-10-31T00:30:00Z"},
      {"0000:00:00 00:00:00", "none"},
      {"    :  :     :  :  ", "none"},
      {"2019:02:29 10:00:00", "none"},
      {"2019:07:31 24:00:00", "none"},
      {"2019-07-31 23:30:00", "none"},
      {"2019:07:31", "none"},
      {"", "none"},
  };
  for (const Case& c : cases) {
    std::optional<WindowsTicks> ticks;
    if (auto wall = platform::emulated::exif_wall_time(c.exif)) {
      ticks = platform::emulated::ticks_of_local(os().clock(), *wall);
    }
    EXPECT_EQ(text_of(ticks), c.utc) << c.exif;
  }
}

}  // namespace
}  // namespace quib
