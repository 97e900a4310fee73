// Capture dates: the property store's dates, dates in file names and file times, each read in
// the PC's time zone at the instant in question.
#include "core/organizer/capture_dates.h"

#include <gtest/gtest.h>

#include <string>

#include "base/time_text.h"
#include "platform/emulated/pc_config.h"
#include "platform/platform.h"
#include "support/test_pc.h"

namespace quib::test {
namespace {

using namespace std::chrono;
using organizer::DateSource;
using organizer::LocalDate;
using platform::MediaDateKey;

// Pinning the clock here keeps the "tomorrow" limit stable. The instant falls on 1 March in both
// zones used below, 13:00 in Madrid and 01:00 in Pago Pago, so 2 March is tomorrow in each.
constexpr const char* kNow = "2025-03-01T12:00:00Z";

// Gives the form the property store takes: 100 ns ticks counted from the Windows epoch. The text
// is parsed on the Unix epoch, so the gap in seconds is added as ticks; 1970-01-01T00:00:00Z
// yields exactly kWindowsToUnixSeconds * 10'000'000. The text must parse, since the optional is
// read unchecked.
platform::WindowsTicks ticks_of(const char* utc) {
  const auto at = time_point_cast<platform::FileDuration>(*parse_rfc3339(utc));
  return static_cast<platform::WindowsTicks>(at.time_since_epoch().count() +
                                             platform::kWindowsToUnixSeconds * 10'000'000);
}

// Same instant and tick size as ticks_of, but left on the parser's epoch, because set_times takes
// time points and not raw Windows ticks.
platform::FileTime file_time(const char* utc) {
  return time_point_cast<platform::FileDuration>(*parse_rfc3339(utc));
}

// Also serves for local times: a Madrid wall clock written with a Z gives the number
// local_seconds() should return.
std::int64_t seconds_of(const char* utc) {
  return duration_cast<seconds>(parse_rfc3339(utc)->time_since_epoch()).count();
}

LocalDate ymd(int y, unsigned m, unsigned d) { return LocalDate{year(y), month(m), day(d)}; }

// A fresh emulated PC is built for each test, starting in Madrid with the clock fixed, so files
// and stored dates do not pass from one test to the next.
class CaptureDatesTest : public ::testing::Test {
 protected:
  CaptureDatesTest()
      : pc_([](platform::emulated::PcConfig& config) { config.time_zone = "Europe/Madrid"; }) {
    pc_.pc().set_fixed_clock(*parse_rfc3339(kNow));
  }
  // Changes the zone of the running PC; a date read afterwards must use the new zone, which the
  // file name test relies on.
  void zone(const char* name) {
    pc_.edit([&](platform::emulated::PcConfig& config) { config.time_zone = name; });
  }
  // The assertion returns from this helper alone: a refused write marks the test as failed, but
  // the test body goes on.
  void set_date(const std::string& path, MediaDateKey key, platform::WindowsTicks ticks) {
    ASSERT_TRUE(os().shell().set_media_date(path, key, ticks));
  }
  TestPc pc_;
};

TEST_F(CaptureDatesTest, MetadataTakesDateTakenThenDateEncoded) {
  const std::string path = "C:\\f\\IMG_20200115_123456.jpg";
  pc_.write(path);
  // The name holds a good date and the store holds none, so this reading must not fall back to the
  // name.
  EXPECT_EQ(organizer::capture_date_from_metadata(path), std::nullopt);

  // Summer time in Madrid: the offset at that instant is two hours, and the local day moves on.
  set_date(path, MediaDateKey::DateEncoded, ticks_of("2021-06-30T22:30:00.7Z"));
  auto encoded = organizer::capture_date_from_metadata(path);
  ASSERT_TRUE(encoded);
  // The .7 of a second is dropped and the offset is kept beside the UTC seconds: 22:30 plus 7200 s
  // is 00:30 on 1 July.
  EXPECT_EQ(*encoded, (organizer::CaptureInstant{seconds_of("2021-06-30T22:30:00Z"), 7200}));
  EXPECT_EQ(encoded->local_seconds(), seconds_of("2021-07-01T00:30:00Z"));
  EXPECT_EQ(encoded->local_date(), ymd(2021, 7, 1));

  struct Case {
    const char* what;
    platform::WindowsTicks taken;
    std::int64_t expected;  // the UTC seconds answered
  };
  // Both limits are local days. Madrid is an hour ahead of UTC in winter, so 23:00Z on 31 December
  // 1989 is already 1990 there, and a second earlier is not. At the other end 22:59:59Z on 2 March
  // is still tomorrow, while 23:00Z is 3 March.
  const Case cases[] = {
      {"winter DateTaken wins", ticks_of("2020-01-15T11:00:00Z"), seconds_of("2020-01-15T11:00:00Z")},
      {"zero falls back", 0, seconds_of("2021-06-30T22:30:00Z")},
      {"before 1990 falls back", ticks_of("1989-12-31T22:59:59Z"), seconds_of("2021-06-30T22:30:00Z")},
      {"1990 in Madrid is believed", ticks_of("1989-12-31T23:00:00Z"), seconds_of("1989-12-31T23:00:00Z")},
      {"the day after tomorrow falls back", ticks_of("2025-03-02T23:00:00Z"), seconds_of("2021-06-30T22:30:00Z")},
      {"tomorrow is believed", ticks_of("2025-03-02T22:59:59Z"), seconds_of("2025-03-02T22:59:59Z")},
      {"beyond the calendar falls back", 0xFFFF'FFFF'FFFF'FFFFULL, seconds_of("2021-06-30T22:30:00Z")},
  };
  // DateEncoded keeps its 2021 value throughout, so a rejected DateTaken shows up as that date and
  // not as an empty answer.
  for (const Case& c : cases) {
    set_date(path, MediaDateKey::DateTaken, c.taken);
    auto instant = organizer::capture_date_from_metadata(path);
    ASSERT_TRUE(instant) << c.what;
    EXPECT_EQ(instant->utc_seconds, c.expected) << c.what;
  }
  // With DateEncoded before 1990 and DateTaken zero, neither property is believable and the answer
  // is empty.
  set_date(path, MediaDateKey::DateEncoded, ticks_of("1970-01-01T00:00:00Z"));
  set_date(path, MediaDateKey::DateTaken, 0);
  EXPECT_EQ(organizer::capture_date_from_metadata(path), std::nullopt);
}

TEST_F(CaptureDatesTest, AStoreThatCannotBeOpenedGivesNoDate) {
  const std::string path = "C:\\f\\a.jpg";
  pc_.write(path);
  set_date(path, MediaDateKey::DateTaken, ticks_of("2020-01-15T11:00:00Z"));
  set_date(path, MediaDateKey::DateEncoded, ticks_of("2020-01-16T11:00:00Z"));
  // Fails one call with error 5, access denied, and lets later ones through. A second attempt
  // inside the same reading would therefore succeed and break the next expectation.
  pc_.pc().faults().fail_next("SHGetPropertyStoreFromParsingName", 1, 5);
  EXPECT_EQ(organizer::capture_date_from_metadata(path), std::nullopt);
  // The fault is used up, so the store opens again and DateTaken wins over the 16 January
  // DateEncoded.
  EXPECT_EQ(organizer::capture_day_from_metadata(path), ymd(2020, 1, 15));
  EXPECT_EQ(organizer::capture_date_from_metadata("C:\\f\\falta.jpg"), std::nullopt);
}

TEST_F(CaptureDatesTest, DatesInFileNamesInTwoTimeZones) {
  struct Case {
    const char* name;
    std::optional<LocalDate> madrid;
    std::optional<LocalDate> pago_pago;  // UTC-11, no daylight saving
  };
  const std::optional<LocalDate> none;
  // A date glued to further digits is refused, as in the fourteen-digit name and 12020-01-15,
  // while a letter before it does no harm. A date that is impossible, before 1990 or after
  // tomorrow is skipped and the search goes on, so 2001.02.03 is found after 1985-06-01. The
  // RPReplay number is Unix seconds: 1612345678 is 09:47:58Z on 3 February 2021, still 2 February
  // in Pago Pago.
  const Case cases[] = {
      {"IMG_20200115_123456.jpg", ymd(2020, 1, 15), ymd(2020, 1, 15)},
      {"VID-20200115-WA0001.mp4", ymd(2020, 1, 15), ymd(2020, 1, 15)},
      {"Screenshot 2020-01-15 at 12.34.56.png", ymd(2020, 1, 15), ymd(2020, 1, 15)},
      {"20200115123456.jpg", none, none},
      {"12020-01-15.jpg", none, none},
      {"2020-13-01.jpg", none, none},
      {"2019-02-29.jpg", none, none},
      {"2020-02-29.jpg", ymd(2020, 2, 29), ymd(2020, 2, 29)},
      {"1985-06-01.jpg", none, none},
      {"1985-06-01 y 2001.02.03.jpg", ymd(2001, 2, 3), ymd(2001, 2, 3)},
      {"2025-03-02.jpg", ymd(2025, 3, 2), ymd(2025, 3, 2)},  // tomorrow in both zones
      {"2025-03-03.jpg", none, none},
      {"RPReplay_Final1612345678.MP4", ymd(2021, 2, 3), ymd(2021, 2, 2)},
      // Ten digits are believed as they are, even before 1990.
      {"RPReplay_Final0000000000.MP4", ymd(1970, 1, 1), ymd(1969, 12, 31)},
      {"RPReplay_Final123.MP4", none, none},
      {"RPReplay_Final123 2020_01_15.MP4", ymd(2020, 1, 15), ymd(2020, 1, 15)},
      {"año2020-01-15.jpg", ymd(2020, 1, 15), ymd(2020, 1, 15)},
  };
  // Dates written out in a name are the same in both zones; the Unix seconds are what shift with
  // the zone.
  for (const char* zone_name : {"Europe/Madrid", "Pacific/Pago_Pago"}) {
    zone(zone_name);
    const bool madrid = std::string(zone_name) == "Europe/Madrid";
    for (const Case& c : cases) {
      EXPECT_EQ(organizer::date_from_file_name(c.name), madrid ? c.madrid : c.pago_pago)
          << zone_name << " " << c.name;
    }
  }
}

TEST_F(CaptureDatesTest, FileTimesGiveTheEarlierBelievableDate) {
  const std::string path = "C:\\f\\sin nombre.jpg";
  pc_.write(path);
  struct Case {
    const char* created;
    const char* modified;
    std::optional<LocalDate> date;
  };
  // An unbelievable time is dropped before the two are compared. Otherwise 1980 would win the
  // third row as the earlier one. In the last row 1980 and 2030 both go, and no date is left.
  const Case cases[] = {
      {"2019-03-01T10:00:00Z", "2022-07-01T10:00:00Z", ymd(2019, 3, 1)},
      {"2022-07-01T10:00:00Z", "2019-02-28T23:30:00Z", ymd(2019, 3, 1)},  // local: 1 March
      {"1980-01-01T00:00:00Z", "2022-07-01T10:00:00Z", ymd(2022, 7, 1)},
      {"1980-01-01T00:00:00Z", "2030-01-01T00:00:00Z", std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(os().files().set_times(path, file_time(c.created), std::nullopt,
                                       file_time(c.modified)));
    EXPECT_EQ(organizer::date_from_file_times(path), c.date) << c.created << " " << c.modified;
  }
  EXPECT_EQ(organizer::date_from_file_times("C:\\f\\falta.jpg"), std::nullopt);
}

TEST_F(CaptureDatesTest, MediaDateSayItsSource) {
  // No metadata is stored yet, so the name decides, ahead of the file's own times.
  pc_.write("C:\\f\\2020-01-15.jpg");
  pc_.write("C:\\f\\nada.jpg");
  ASSERT_TRUE(os().files().set_times("C:\\f\\nada.jpg", file_time("2018-05-05T10:00:00Z"),
                                     std::nullopt, file_time("2018-05-06T10:00:00Z")));
  auto by_name = organizer::media_capture_date("C:\\f\\2020-01-15.jpg");
  EXPECT_EQ(by_name.date, ymd(2020, 1, 15));
  EXPECT_EQ(by_name.source, DateSource::name);
  // The same file now gets a DateTaken that disagrees with its name, which shows that metadata
  // outranks the name.
  set_date("C:\\f\\2020-01-15.jpg", MediaDateKey::DateTaken, ticks_of("2016-08-08T08:00:00Z"));
  auto by_metadata = organizer::media_capture_date("C:\\f\\2020-01-15.jpg");
  EXPECT_EQ(by_metadata.date, ymd(2016, 8, 8));
  EXPECT_EQ(by_metadata.source, DateSource::metadata);
  auto by_file = organizer::media_capture_date("C:\\f\\nada.jpg");
  // Neither metadata nor name has a date here, so the earlier of the two file times, the creation
  // on 5 May, is used.
  EXPECT_EQ(by_file.date, ymd(2018, 5, 5));
  EXPECT_EQ(by_file.source, DateSource::file);
  auto none = organizer::media_capture_date("C:\\f\\falta.jpg");
  EXPECT_EQ(none.date, std::nullopt);
  EXPECT_EQ(organizer::date_source_name(none.source), "none");
}

TEST_F(CaptureDatesTest, TheTimeAPhotoShouldCarry) {
  struct Case {
    const char* name;
    const char* created;
    const char* modified;
    std::optional<const char*> restored;
  };
  // A name gives a day without an hour, so noon local time stands for it, and nothing is restored
  // when the file times already fall on that day. Without a date in the name, an earlier
  // believable creation time is restored; a later one, or one from 1980, changes nothing.
  const Case cases[] = {
      {"2020-01-15.jpg", "2020-01-15T14:00:00Z", "2020-01-15T14:00:00Z", std::nullopt},
      {"2020-01-15.jpg", "2023-05-01T10:00:00Z", "2023-05-01T10:00:00Z", "2020-01-15T11:00:00Z"},
      // Noon on a summer day is 10:00 UTC in Madrid.
      {"IMG_20200715_1.jpg", "2023-05-01T10:00:00Z", "2023-05-01T10:00:00Z", "2020-07-15T10:00:00Z"},
      {"sin fecha.jpg", "2019-03-01T10:00:00Z", "2022-07-01T10:00:00Z", "2019-03-01T10:00:00Z"},
      {"sin fecha.jpg", "2022-07-01T10:00:00Z", "2019-03-01T10:00:00Z", std::nullopt},
      {"sin fecha.jpg", "1980-03-01T10:00:00Z", "2022-07-01T10:00:00Z", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string path = std::string("C:\\r\\") + c.name;
    pc_.write(path);
    // Several rows share a name and therefore a file, so both times are set again before each
    // question.
    ASSERT_TRUE(os().files().set_times(path, file_time(c.created), std::nullopt,
                                       file_time(c.modified)));
    const auto expected = c.restored ? std::optional(file_time(*c.restored)) : std::nullopt;
    EXPECT_EQ(organizer::photo_time_to_restore(path), expected) << c.name << " " << c.created;
  }
  // This file still has the 2023 times of the second row. DateTaken holds a full instant, so
  // 08:00Z comes back as it is, not rounded to noon, and it beats the 2020 date in the name.
  const std::string dated = "C:\\r\\2020-01-15.jpg";
  set_date(dated, MediaDateKey::DateTaken, ticks_of("2016-08-08T08:00:00Z"));
  EXPECT_EQ(organizer::photo_time_to_restore(dated), file_time("2016-08-08T08:00:00Z"));
  EXPECT_EQ(organizer::photo_time_to_restore("C:\\r\\falta.jpg"), std::nullopt);
}

}  // namespace
}  // namespace quib::test
