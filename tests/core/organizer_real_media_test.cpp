// The organizer on photos, movies and sounds that Debian's own tools wrote (ImageMagick,
// exiftool, heif-enc, ffmpeg), with no date set by hand: each is filed into the year and month
// that exiftool reads from it, in the PC's time zone; what has no readable date (none written,
// a broken copy) goes by its file's time; sound stays where it is.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/organizer/organize_apply.h"
#include "core/organizer/organize_plan.h"
#include "core/organizer_test_support.h"
#include "support/media_tools.h"

namespace quib::test {
namespace {

using organizer::ActionKind;
using organizer::DateSource;

constexpr const char* kInput = "D:\\Entrada";
constexpr const char* kTimeZone = "Europe/Madrid";  // the fixture's PC

constexpr std::array<const char*, 12> kMonths = {"Enero",      "Febrero", "Marzo",     "Abril",
                                                 "Mayo",       "Junio",   "Julio",     "Agosto",
                                                 "Septiembre", "Octubre", "Noviembre", "Diciembre"};

// "2019 07" → "2019\07 Julio".
std::string month_folder(const std::string& year_month) {
  const int month = std::stoi(year_month.substr(5, 2));
  return fmt::format("{}\\{} {}", year_month.substr(0, 4), year_month.substr(5, 2),
                     kMonths[static_cast<std::size_t>(month - 1)]);
}

class RealMediaTest : public OrganizerFixture {
 protected:
  static void SetUpTestSuite() {
    media_ = new MediaFolder;
    MediaFolder& m = *media_;
    write_dated_set(m);
    // Broken copies: the photo cut inside its EXIF segment, the HEIC inside its item boxes, the
    // movie before its movie box (ffmpeg writes that box last).
    m.truncated("cortada.jpg", m.path("tomada.jpg"), 60);
    m.truncated("cortada.heic", m.path("movil.heic"), 200);
    const auto mp4 = m.path("video.mp4");
    m.truncated("cortado.mp4", mp4, test::host_bytes(mp4).size() / 2);
    // Sound: an iTunes-branded one, one under the general brand with no video track, and a movie
    // with no extension, whole and cut before its movie box.
    const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=d=0.2"};
    const auto song = m.ffmpeg("cancion.m4a", tone);
    m.truncated("cancion cortada.m4a", song, test::host_bytes(song).size() / 2);
    auto voice = tone;
    voice.insert(voice.end(), {"-f", "mp4"});
    m.ffmpeg("nota de voz.m4a", voice);
    const auto clip = m.ffmpeg("clip", {"-f", "lavfi", "-i", "color=c=blue:s=16x16:d=0.2", "-f",
                                        "lavfi", "-i", "sine=d=0.2", "-f", "mp4"});
    m.truncated("clip cortado", clip, test::host_bytes(clip).size() / 2);
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }

  // The tool's file as an arrival in the input folder, settled an hour before now.
  std::string arrive(std::string_view name) {
    const std::string path = std::string(kInput) + "\\" + std::string(name);
    put_old(path, test::host_bytes(media_->path(name)));
    return path;
  }

  organizer::OrganizeReport apply(const organizer::OrganizerConfig& config,
                                  const organizer::BuiltPlan& plan) {
    auto ctx = context();
    auto report = organizer::apply_organize_plan(ctx, config, plan.items, trash::RunOrigin::Manual);
    EXPECT_TRUE(report) << report.error().text();
    return report ? *report : organizer::OrganizeReport{};
  }

  static MediaFolder* media_;
};

MediaFolder* RealMediaTest::media_ = nullptr;

TEST_F(RealMediaTest, PhotosAndMoviesAreFiledByTheDatesExiftoolReads) {
  struct Case {
    const char* name;
    const char* tag;         // what exiftool reads the date from
    const char* year_month;  // what it reads there ("" for no date)
    bool video;
  };
  const Case cases[] = {
      // DateTimeOriginal before DateTimeDigitized (exiftool's CreateDate of a photo).
      {"tomada.jpg", "DateTimeOriginal", "2019 07", false},
      {"digitalizada.jpg", "CreateDate", "2017 05", false},
      {"foto.png", "DateTimeOriginal", "2016 11", false},
      {"escaneo.tif", "DateTimeOriginal", "2015 12", false},
      {"camara.dng", "DateTimeOriginal", "2014 06", false},
      {"movil.heic", "DateTimeOriginal", "2020 02", false},
      // A movie's creation time is UTC: 22:30Z on 31 March is 00:30 on 1 April in Madrid.
      {"video.mp4", "CreateDate", "2021 04", true},
      {"video.mov", "CreateDate", "2022 11", true},
      {"movil.3gp", "CreateDate", "2024 01", true},
      {"sin_fecha.jpg", "DateTimeOriginal", "", false},
      {"cortada.jpg", "DateTimeOriginal", "", false},
      {"cortada.heic", "DateTimeOriginal", "", false},
      {"cortado.mp4", "CreateDate", "", true},
  };
  auto config = this->config({kInput});
  config.photo_sorting = organizer::Sorting::yearMonth;
  config.video_sorting = organizer::Sorting::yearMonth;
  std::map<std::string, const Case*> by_path;
  for (const Case& c : cases) {
    // The dates are exiftool's, in the PC's time zone; the table only says which they are.
    EXPECT_EQ(exiftool_year_month(media_->path(c.name), c.tag, kTimeZone), c.year_month) << c.name;
    by_path[arrive(c.name)] = &c;
  }
  auto plan = organizer::build_organize_plan(config);
  ASSERT_EQ(plan.items.size(), std::size(cases));
  std::vector<std::string> expected_files;
  for (const auto& item : plan.items) {
    const Case& c = *by_path.at(item.path);
    // Without a date in the file, the file's own time: an hour before 2025-03-01T12:00Z.
    const bool dated = *c.year_month != '\0';
    const std::string folder = std::string(kOrganizerRoot) +
                               (c.video ? "\\Vídeos\\" : "\\Imágenes\\") +
                               month_folder(dated ? c.year_month : "2025 03");
    EXPECT_EQ(item.action.kind, ActionKind::toYear) << c.name;
    EXPECT_EQ(item.action.dest_dir, folder) << c.name;
    EXPECT_EQ(item.action.source, dated ? DateSource::metadata : DateSource::file) << c.name;
    expected_files.push_back(folder + "\\" + c.name);
  }
  const auto report = apply(config, plan);
  EXPECT_EQ(report.failed, 0);
  for (const std::string& file : expected_files) EXPECT_TRUE(pc_.exists(file)) << file;
  EXPECT_EQ(tree(kInput), std::vector<std::string>{});
}

TEST_F(RealMediaTest, SoundStaysWhereItIsAndAMovieWithoutExtensionIsFiled) {
  auto config = this->config({kInput});
  const std::string song = arrive("cancion.m4a");
  const std::string cut_song = arrive("cancion cortada.m4a");
  const std::string voice = arrive("nota de voz.m4a");
  const std::string clip = arrive("clip");
  const std::string cut = arrive("clip cortado");
  auto plan = organizer::build_organize_plan(config);
  std::map<std::string, organizer::OrganizeAction> actions;
  for (const auto& item : plan.items) actions[item.path] = item.action;
  // The song's brand is "M4A ", which says sound even where its tracks cannot be read (a cut
  // copy); the voice note's is the general "isom", with only a sound track.
  EXPECT_EQ(actions.at(song).kind, ActionKind::unknown);
  EXPECT_EQ(actions.at(cut_song).kind, ActionKind::unknown);
  EXPECT_EQ(actions.at(voice).kind, ActionKind::unknown);
  // A movie without extension is a video by its content; one cut before its movie box stays a
  // video by its brand, since what could not be read is no proof of sound.
  EXPECT_EQ(actions.at(clip).kind, ActionKind::toYear);
  EXPECT_TRUE(actions.at(clip).video);
  EXPECT_EQ(actions.at(cut).kind, ActionKind::toYear);
  EXPECT_TRUE(actions.at(cut).video);
  const auto report = apply(config, plan);
  EXPECT_EQ(report.failed, 0);
  EXPECT_EQ(tree(kInput),
            (std::vector<std::string>{"cancion cortada.m4a", "cancion.m4a", "nota de voz.m4a"}));
  EXPECT_TRUE(pc_.exists(std::string(kOrganizerRoot) + "\\Vídeos\\2025\\clip"));
  EXPECT_TRUE(pc_.exists(std::string(kOrganizerRoot) + "\\Vídeos\\2025\\clip cortado"));
}

}  // namespace
}  // namespace quib::test
