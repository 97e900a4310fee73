// The same photo in another format: name keys, the difference hash, the keeper's preference and
// the grouping on plain candidates; then the search and the removal on a small library whose
// pictures are PNG files under camera names, with capture dates in their property stores.
#include "core/duplicates/same_photo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/trash/trash_context.h"
#include "platform/emulated/meta_store.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "support/test_images.h"
#include "trash_test_support.h"

namespace quib {
namespace {

using duplicates::PhotoCandidate;
using duplicates::PhotoPreference;
using duplicates::SamePhotoGroup;
using duplicates::SamePhotoRemoval;
using organizer::MediaKind;
using test::Rgb;

// --- Name keys, preference, hash and similarity ------------------------------------------------

TEST(SamePhotoNames, NameKeysDropOnlyAFinalCopyCounter) {
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"D:\\Imágenes\\IMG_0001 (1).JPG", "img_0001"},
      {"D:\\Imágenes\\Foto(12).heic", "foto"},
      {"D:\\Imágenes\\Foto (1) (2).jpg", "foto (1)"},
      {"D:\\Imágenes\\Viaje (Roma).jpg", "viaje (roma)"},
      {"D:\\Imágenes\\Foto (1a).jpg", "foto (1a)"},
      {"D:\\Imágenes\\IMG_0001 ().jpg", "img_0001 ()"},
      {"D:\\Imágenes\\(3).jpg", ""},
      // Full Unicode lower-casing, trailing Unicode white space (here a no-break space) dropped,
      // also after the counter; leading space kept.
      {"D:\\Imágenes\\ÁRBOL\u00A0.JPG", "árbol"},
      {"D:\\Imágenes\\ Foto (2) .jpg", " foto"},
      // Only the last dot ends the stem; a name whose only dot comes first is all stem.
      {"D:\\Imágenes\\a.tar.jpg", "a.tar"},
      {"D:\\Imágenes\\.jpg", ".jpg"},
      {"D:\\Imágenes\\..", ".."},
      {"D:\\", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(duplicates::photo_name_stem(c.path), c.key) << c.path;
  }
}

TEST(SamePhotoNames, PreferenceIsCameraFormatThenCleanNameThenSize) {
  struct Case {
    const char* name;
    PhotoPreference preference;
  };
  const Case cases[] = {
      {"IMG_0001.HEIC", {true, true, 7}},
      {"IMG_0001.heif", {true, true, 7}},
      {"IMG_0001.Mov", {true, true, 7}},
      {"IMG_0001.jpg", {false, true, 7}},
      {"IMG_0001 (1).jpg", {false, false, 7}},
      {"IMG_0001 (1).MOV", {true, false, 7}},
      {"IMG_0001 (1) .jpg", {false, false, 7}},
      {"Viaje (Roma).jpg", {false, true, 7}},
      {"IMG_0001 ().jpg", {false, true, 7}},
      {".heic", {false, true, 7}},
      {"heic", {false, true, 7}},
  };
  for (const Case& c : cases) {
    PhotoCandidate candidate{std::string("D:\\Imágenes\\") + c.name, MediaKind::photo, 7, {}, {}};
    EXPECT_EQ(duplicates::same_photo_preference(candidate), c.preference) << c.name;
  }
}

// A bitmap of gray levels, one per pixel, rows top-down.
platform::ShellBitmap gray_bitmap(std::uint32_t width, std::uint32_t height,
                                  const std::vector<std::uint8_t>& levels) {
  platform::ShellBitmap bitmap{width, height, {}};
  for (std::uint8_t level : levels) bitmap.pixels.insert(bitmap.pixels.end(), {level, level, level, 0});
  return bitmap;
}

TEST(SamePhotoHash, DifferenceHashOfSyntheticBitmaps) {
  // 9 × 8: one pixel per cell. Row 0 darkens to the right (all its bits 1), the other rows
  // brighten, except the last pair of row 7: bit 63 is row 0's first pair, bit 0 row 7's last.
  std::vector<std::uint8_t> cells;
  for (std::uint8_t r = 0; r < 8; ++r) {
    for (std::uint8_t c = 0; c < 9; ++c) {
      std::uint8_t level = r == 0 ? static_cast<std::uint8_t>(200 - 10 * c)
                                  : static_cast<std::uint8_t>(10 + 10 * c);
      if (r == 7 && c == 8) level = 0;
      cells.push_back(level);
    }
  }
  EXPECT_EQ(duplicates::difference_hash_of(gray_bitmap(9, 8, cells)), 0xFF00000000000001u);

  // Bytes are B, G, R: red 100 (luma 29.9) is brighter than blue 255 (luma 29.07); read the
  // other way round it would be darker. Height 1: every row of the grid shares the one line.
  platform::ShellBitmap colours{9, 1, {}};
  colours.pixels = {0, 0, 100, 0};
  for (int c = 1; c < 9; ++c) colours.pixels.insert(colours.pixels.end(), {255, 0, 0, 0});
  EXPECT_EQ(duplicates::difference_hash_of(colours), 0x8080808080808080u);

  // A flat picture has no pair where the left is strictly brighter.
  EXPECT_EQ(duplicates::difference_hash_of(gray_bitmap(96, 64, std::vector<std::uint8_t>(96 * 64, 90))),
            0u);
  // Cells are means of their pixels: 18 × 8, each cell two pixels wide; a cell of even index
  // holds one bright pixel, which lifts its mean above both neighbours.
  std::vector<std::uint8_t> pairs;
  for (int r = 0; r < 8; ++r) {
    for (int x = 0; x < 18; ++x) pairs.push_back(x % 4 == 0 ? 200 : 100);
  }
  EXPECT_EQ(duplicates::difference_hash_of(gray_bitmap(18, 8, pairs)), 0xAAAAAAAAAAAAAAAAu);

  EXPECT_EQ(duplicates::difference_hash_of({0, 8, {}}), std::nullopt);
  EXPECT_EQ(duplicates::difference_hash_of(gray_bitmap(9, 8, std::vector<std::uint8_t>(71, 1))),
            std::nullopt);
}

TEST(SamePhotoHash, AFourByFourPictureStillGivesAFullHash) {
  test::TestPc pc;
  // Columns darkening to the right. Over 4 pixels the 9 cells take the columns
  // 0 0 0 1 1 2 2 3 3, so each row compares as 0 0 1 0 1 0 1 0; the 8 rows share the 4 lines.
  test::Picture picture = test::solid_picture(4, 4, {});
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      const auto level = static_cast<std::uint8_t>(200 - 50 * x);
      picture.at(x, y) = {level, level, level};
    }
  }
  pc.write("C:\\Users\\usuario\\Pictures\\mini.heic", test::png_bytes(picture));
  EXPECT_EQ(duplicates::photo_difference_hash("C:\\Users\\usuario\\Pictures\\mini.heic"),
            0x2A2A2A2A2A2A2A2Au);
  pc.write("C:\\Users\\usuario\\Pictures\\nota.jpg", "texto");
  EXPECT_EQ(duplicates::photo_difference_hash("C:\\Users\\usuario\\Pictures\\nota.jpg"),
            std::nullopt);
}

std::vector<std::string> paths_of(const std::vector<PhotoCandidate>& candidates) {
  std::vector<std::string> paths;
  for (const PhotoCandidate& c : candidates) paths.push_back(c.path);
  return paths;
}

TEST(SamePhotoHash, SixBitsApartAreSimilarSevenAreNot) {
  std::vector<PhotoCandidate> candidates = {
      {"a", MediaKind::photo, 0, {}, 0x7Fu},  // 7 bits apart
      {"b", MediaKind::photo, 0, {}, 0x3Fu},  // 6 bits apart
      {"c", MediaKind::photo, 0, {}, std::nullopt},
      {"d", MediaKind::photo, 0, {}, 0xF000000000000000u},
      {"e", MediaKind::photo, 0, {}, 0u},
  };
  auto split = duplicates::filter_similar_photos(candidates, 0);
  EXPECT_EQ(paths_of(split.similar), (std::vector<std::string>{"b", "d", "e"}));
  EXPECT_EQ(paths_of(split.rest), (std::vector<std::string>{"a", "c"}));
}

// --- Grouping -------------------------------------------------------------------------------

constexpr std::int64_t kMoment = 1'720'000'000;

std::string img(std::string_view name) { return "D:\\Imágenes\\" + std::string(name); }

PhotoCandidate photo(std::string_view name, std::uint64_t size, std::optional<std::int64_t> date,
                     std::optional<std::uint64_t> hash, MediaKind kind = MediaKind::photo) {
  return {img(name), kind, size, date, hash};
}

TEST(SamePhotoGrouping, KeepersAndTheirCopies) {
  struct Case {
    const char* what;
    std::vector<PhotoCandidate> candidates;
    std::vector<SamePhotoGroup> groups;
  };
  const Case cases[] = {
      {"the HEIC is kept over its JPEG",
       {photo("IMG_0001.JPG", 900, kMoment, 1), photo("IMG_0001.HEIC", 300, kMoment, 0)},
       {{img("IMG_0001.HEIC"), {img("IMG_0001.JPG")}}}},
      {"a name without a counter is kept over a larger copy",
       {photo("IMG_0001 (1).jpg", 900, kMoment, 0), photo("IMG_0001.jpg", 300, kMoment, 0)},
       {{img("IMG_0001.jpg"), {img("IMG_0001 (1).jpg")}}}},
      {"without counters the larger is kept",
       {photo("IMG_0001.jpg", 300, kMoment, 0), photo("img_0001.jpeg", 900, kMoment, 0)},
       {{img("img_0001.jpeg"), {img("IMG_0001.jpg")}}}},
      {"equal sizes: the first met is kept",
       {photo("IMG_0001.jpeg", 300, kMoment, 0), photo("IMG_0001.jpg", 300, kMoment, 0)},
       {{img("IMG_0001.jpeg"), {img("IMG_0001.jpg")}}}},
      {"a photo and a video never meet",
       {photo("IMG_0001.HEIC", 300, kMoment, 0), photo("IMG_0001.MOV", 900, kMoment, 0, MediaKind::video)},
       {}},
      {"the MOV is kept over its MP4",
       {photo("IMG_0001.mp4", 900, kMoment, 0, MediaKind::video),
        photo("IMG_0001.MOV", 300, kMoment, 0, MediaKind::video)},
       {{img("IMG_0001.MOV"), {img("IMG_0001.mp4")}}}},
      {"a second apart never groups",
       {photo("IMG_0001.HEIC", 300, kMoment, 0), photo("IMG_0001.JPG", 900, kMoment + 1, 0)},
       {}},
      {"a file without a capture date never groups",
       {photo("IMG_0001.HEIC", 300, kMoment, 0), photo("IMG_0001.JPG", 900, std::nullopt, 0)},
       {}},
      {"different names never group",
       {photo("IMG_0001.HEIC", 300, kMoment, 0), photo("IMG_0002.JPG", 900, kMoment, 0)},
       {}},
      {"A keeps B; C, not similar to A, is left alone",
       {photo("IMG_0001.JPG", 500, kMoment, 0x1), photo("IMG_0001 (1).JPG", 900, kMoment, 0xFFFF),
        photo("IMG_0001.HEIC", 300, kMoment, 0)},
       {{img("IMG_0001.HEIC"), {img("IMG_0001.JPG")}}}},
      {"C keeps its own similar copy once A's group is made",
       {photo("IMG_0001.JPG", 500, kMoment, 0x1), photo("IMG_0001 (1).JPG", 900, kMoment, 0xFFFF),
        photo("IMG_0001 (2).JPG", 800, kMoment, 0xFFFE), photo("IMG_0001.HEIC", 300, kMoment, 0)},
       {{img("IMG_0001 (1).JPG"), {img("IMG_0001 (2).JPG")}},
        {img("IMG_0001.HEIC"), {img("IMG_0001.JPG")}}}},
      {"a preferred file without a picture leaves the keeping to the next",
       {photo("IMG_0001.HEIC", 300, kMoment, std::nullopt), photo("IMG_0001.jpg", 900, kMoment, 0),
        photo("IMG_0001 (1).jpg", 950, kMoment, 0x3)},
       {{img("IMG_0001.jpg"), {img("IMG_0001 (1).jpg")}}}},
      {"copies come in preference order",
       {photo("IMG_0001 (1).jpg", 100, kMoment, 0), photo("IMG_0001.jpg", 100, kMoment, 0),
        photo("IMG_0001.HEIC", 100, kMoment, 0), photo("IMG_0001 (2).jpg", 200, kMoment, 0)},
       {{img("IMG_0001.HEIC"), {img("IMG_0001.jpg"), img("IMG_0001 (2).jpg"), img("IMG_0001 (1).jpg")}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(duplicates::group_same_photos(c.candidates), c.groups) << c.what;
  }
}

TEST(SamePhotoGrouping, GroupsAreSortedByKeeperPathComponentByComponent) {
  // As one text "D:\a b\…" would sort before "D:\a\…" (a space is below a backslash); by
  // components "a" comes before "a b". Capitals come before small letters.
  std::vector<PhotoCandidate> candidates = {
      {"D:\\a b\\x.HEIC", MediaKind::photo, 1, kMoment, 0},
      {"D:\\a b\\x.jpg", MediaKind::photo, 1, kMoment, 0},
      {"D:\\a\\y.HEIC", MediaKind::photo, 1, kMoment, 0},
      {"D:\\a\\y.jpg", MediaKind::photo, 1, kMoment, 0},
      {"D:\\B\\z.HEIC", MediaKind::photo, 1, kMoment, 0},
      {"D:\\B\\z.jpg", MediaKind::photo, 1, kMoment, 0},
  };
  std::vector<std::string> keepers;
  for (const SamePhotoGroup& group : duplicates::group_same_photos(candidates)) {
    keepers.push_back(group.keep);
  }
  EXPECT_EQ(keepers, (std::vector<std::string>{"D:\\B\\z.HEIC", "D:\\a\\y.HEIC", "D:\\a b\\x.HEIC"}));
}

// --- Search and removal on a small library ---------------------------------------------------

// 2024-07-14T16:30:12Z as a Windows file time, and the local seconds it gives in Madrid (+2 h).
constexpr std::uint64_t kTakenTicks = (1'720'974'612ull + 11'644'473'600ull) * 10'000'000ull;
constexpr std::int64_t kTakenLocal = 1'720'974'612 + 7200;

// A gray picture of 9 × 8 solid cells of 8 × 8 pixels, the grid of the hash and the blocks of a
// JPEG alike, so a recompressed copy keeps its cell means. Variant 1 orders its cells otherwise.
test::Picture cells_picture(int variant) {
  test::Picture picture = test::solid_picture(72, 64, {});
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 72; ++x) {
      const std::uint32_t r = y / 8;
      const std::uint32_t c = x / 8;
      const std::uint32_t step = variant == 0 ? (r + 2 * c) % 8 : (3 * r + 7 * c + 4) % 8;
      const auto level = static_cast<std::uint8_t>(30 + 25 * step);
      picture.at(x, y) = {level, level, level};
    }
  }
  return picture;
}

class SamePhotoLibrary : public test::TrashFixture {
 protected:
  static constexpr const char* kImages = "D:\\Imágenes";
  static constexpr const char* kVideos = "D:\\Vídeos";

  // Writes the picture's PNG bytes under `path` with its date taken `ticks` (none: no date).
  void put(const std::string& path, const test::Picture& picture,
           std::optional<std::uint64_t> ticks = kTakenTicks,
           platform::MediaDateKey key = platform::MediaDateKey::DateTaken) {
    pc_.write(path, test::png_bytes(picture));
    if (ticks) {
      ASSERT_TRUE(os().shell().set_media_date(path, key, *ticks));
    }
  }

  std::vector<SamePhotoGroup> search() {
    const std::vector<std::string> folders = {kImages, kVideos};
    return duplicates::find_same_photos(folders);
  }
};

TEST_F(SamePhotoLibrary, TheJpegOfAHeicGoesToTheTrashInOneMaintenanceRun) {
  const std::string heic = "D:\\Imágenes\\2024\\IMG_0001.HEIC";
  const std::string jpg = "D:\\Imágenes\\2024\\Exportadas\\IMG_0001.JPG";
  const std::string mov = "D:\\Vídeos\\2024\\IMG_0001.MOV";
  put(heic, cells_picture(0));
  put(jpg, cells_picture(0));
  put(mov, cells_picture(0), kTakenTicks, platform::MediaDateKey::DateEncoded);
  // Only names and moments that repeat are looked at closely.
  put("D:\\Imágenes\\2024\\IMG_0002.HEIC", cells_picture(0));
  put("D:\\Imágenes\\2024\\IMG_0003.HEIC", cells_picture(0));
  put("D:\\Imágenes\\2024\\IMG_0003.JPG", cells_picture(0), kTakenTicks + 10'000'000);

  auto groups = search();
  EXPECT_EQ(groups, (std::vector<SamePhotoGroup>{{heic, {jpg}}}));

  auto context = this->context();
  SamePhotoRemoval removal = duplicates::remove_same_photos(context, groups);
  EXPECT_EQ(removal, (SamePhotoRemoval{1, std::nullopt}));
  EXPECT_TRUE(pc_.exists(heic));
  EXPECT_FALSE(pc_.exists(jpg));
  EXPECT_TRUE(pc_.exists(mov));
  EXPECT_EQ(rows("SELECT origen, regla_id IS NULL, descripcion, fin IS NOT NULL, correcta, errores "
                 "FROM ejecuciones"),
            (test::Rows{{"mantenimiento", "1", "Quitar fotos repetidas en otro formato", "1", "1",
                         "0"}}));
  EXPECT_EQ(rows("SELECT tipo, estado, ruta_origen, motivo FROM acciones"),
            (test::Rows{{"papelera", "hecha", jpg,
                         "La misma foto en otro formato o recomprimida: se conserva "
                         "IMG_0001.HEIC"}}));
  EXPECT_EQ(sql("SELECT ruta_original FROM papelera"), jpg);
}

TEST_F(SamePhotoLibrary, CapturesOfOneMomentAreReadAndHashedOnlyWhenTheyRepeat) {
  put("D:\\Imágenes\\IMG_0001.HEIC", cells_picture(0));
  put("D:\\Imágenes\\IMG_0001.JPG", cells_picture(0));
  put("D:\\Imágenes\\IMG_0002.HEIC", cells_picture(0));                              // name met once
  put("D:\\Imágenes\\IMG_0003.HEIC", cells_picture(0));                              // moments differ
  put("D:\\Imágenes\\IMG_0003.JPG", cells_picture(0), kTakenTicks + 10'000'000);
  put("D:\\Imágenes\\IMG_0004.HEIC", cells_picture(0), std::nullopt);                // no date
  put("D:\\Imágenes\\IMG_0004.JPG", cells_picture(0));
  // Armed failures count the calls: the property stores opened are those of the six files whose
  // name repeats (IMG_0002 is met once) ...
  auto& faults = pc_.pc().faults();
  faults.fail_next("SHGetPropertyStoreFromParsingName", 100, 5);
  EXPECT_EQ(search(), std::vector<SamePhotoGroup>{});
  EXPECT_EQ(faults.remaining("SHGetPropertyStoreFromParsingName"), 94);
  faults.clear();
  // ... and the pictures asked for are the two of IMG_0001, the one name met twice at one moment.
  faults.fail_next("GetImage", 100, 0x80004005);
  EXPECT_EQ(search(), std::vector<SamePhotoGroup>{});
  EXPECT_EQ(faults.remaining("GetImage"), 98);
}

TEST_F(SamePhotoLibrary, ThePlainNameIsKeptOverALargerRecompressedCopy) {
  const std::string plain = "D:\\Imágenes\\IMG_0001.jpg";
  const std::string copy = "D:\\Imágenes\\IMG_0001 (1).jpg";
  put(plain, cells_picture(0));
  pc_.write(copy, test::jpeg_bytes(cells_picture(0)) + std::string(200'000, '\0'));
  ASSERT_TRUE(os().shell().set_media_date(copy, platform::MediaDateKey::DateTaken, kTakenTicks));
  EXPECT_EQ(search(), (std::vector<SamePhotoGroup>{{plain, {copy}}}));
}

TEST_F(SamePhotoLibrary, LinksAreNotFollowedAndDifferentPicturesStay) {
  put("D:\\Otras\\IMG_0001.JPG", cells_picture(0));
  put("D:\\Imágenes\\IMG_0001.HEIC", cells_picture(0));
  ASSERT_TRUE(os().files().create_junction("D:\\Imágenes\\Enlace", "D:\\Otras"));
  // The same name and moment, another picture: 7 or more bits apart.
  put("D:\\Imágenes\\Otra\\IMG_0001.JPG", cells_picture(1));
  ASSERT_GE(std::popcount(*duplicates::photo_difference_hash("D:\\Imágenes\\IMG_0001.HEIC") ^
                          *duplicates::photo_difference_hash("D:\\Imágenes\\Otra\\IMG_0001.JPG")),
            7);
  EXPECT_EQ(search(), std::vector<SamePhotoGroup>{});
}

TEST_F(SamePhotoLibrary, CloudPlaceholdersAreNeitherReadNorOffered) {
  // The same picture twice, the copy kept only in the cloud: opening it would download it.
  put("D:\\Imágenes\\IMG_0001.HEIC", cells_picture(0));
  put("D:\\Imágenes\\IMG_0001.JPG", cells_picture(0));
  put("D:\\Imágenes\\IMG_0002.HEIC", cells_picture(0));
  put("D:\\Imágenes\\IMG_0002.JPG", cells_picture(0));
  auto stat = os().files().stat("D:\\Imágenes\\IMG_0001.JPG", platform::Follow::NoLinks);
  ASSERT_TRUE(stat);
  ASSERT_TRUE(os().files().set_attributes("D:\\Imágenes\\IMG_0001.JPG",
                                          stat->attributes | platform::attr::kRecallOnDataAccess));
  // Online only: a cloud tag with recall on open (with the tag alone it would be downloaded).
  ASSERT_TRUE(platform::emulated::store_reparse_tag(pc_.host("D:\\Imágenes\\IMG_0002.JPG"),
                                                    0x9000701A));
  auto tagged = os().files().stat("D:\\Imágenes\\IMG_0002.JPG", platform::Follow::NoLinks);
  ASSERT_TRUE(tagged);
  ASSERT_TRUE(os().files().set_attributes("D:\\Imágenes\\IMG_0002.JPG",
                                          tagged->attributes | platform::attr::kRecallOnOpen));
  auto& faults = pc_.pc().faults();
  faults.fail_next("SHGetPropertyStoreFromParsingName", 100, 5);
  EXPECT_EQ(search(), std::vector<SamePhotoGroup>{});
  // Each name is met once among the files that live on the disk: no date is even asked for.
  EXPECT_EQ(faults.remaining("SHGetPropertyStoreFromParsingName"), 100);
}

TEST_F(SamePhotoLibrary, NoFoldersOrNoRepeatsMakeNoGroupsAndNoRun) {
  put("D:\\Imágenes\\IMG_0001.HEIC", cells_picture(0));
  EXPECT_EQ(duplicates::find_same_photos({}), std::vector<SamePhotoGroup>{});
  // Neither folder exists on C:; D:\Vídeos does not exist either.
  const std::vector<std::string> missing = {"C:\\NoEsta", kVideos};
  EXPECT_EQ(duplicates::find_same_photos(missing), std::vector<SamePhotoGroup>{});
  auto context = this->context();
  EXPECT_EQ(duplicates::remove_same_photos(context, search()), (SamePhotoRemoval{0, std::nullopt}));
  EXPECT_EQ(sql("SELECT COUNT(*) FROM ejecuciones"), "0");
}

TEST_F(SamePhotoLibrary, AKeeperGoneSinceTheSearchSkipsItsGroup) {
  put("D:\\Imágenes\\IMG_0001.HEIC", cells_picture(0));
  put("D:\\Imágenes\\IMG_0001.JPG", cells_picture(0));
  put("D:\\Imágenes\\IMG_0002.HEIC", cells_picture(0));
  put("D:\\Imágenes\\IMG_0002.JPG", cells_picture(0));
  auto groups = search();
  ASSERT_EQ(groups.size(), 2u);
  ASSERT_TRUE(os().files().delete_file("D:\\Imágenes\\IMG_0001.HEIC"));
  // A folder in the keeper's place is no keeper either.
  ASSERT_TRUE(os().files().delete_file("D:\\Imágenes\\IMG_0002.HEIC"));
  pc_.mkdirs("D:\\Imágenes\\IMG_0002.HEIC");
  auto context = this->context();
  EXPECT_EQ(duplicates::remove_same_photos(context, groups), (SamePhotoRemoval{0, std::nullopt}));
  EXPECT_TRUE(pc_.exists("D:\\Imágenes\\IMG_0001.JPG"));
  EXPECT_TRUE(pc_.exists("D:\\Imágenes\\IMG_0002.JPG"));
  EXPECT_EQ(sql("SELECT COUNT(*) FROM ejecuciones"), "1");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM acciones"), "0");
}

TEST_F(SamePhotoLibrary, ACopyThatCannotGoKeepsTheFirstErrorAndTheOthersStillGo) {
  const std::string keep = "D:\\Imágenes\\IMG_0001.HEIC";
  const std::string stuck = "D:\\Imágenes\\IMG_0001.JPG";
  const std::string other = "D:\\Imágenes\\IMG_0001 (1).JPG";
  for (const std::string& path : {keep, stuck, other}) put(path, cells_picture(0));
  put("D:\\Imágenes\\IMG_0002.HEIC", cells_picture(0));
  auto groups = search();
  ASSERT_EQ(groups, (std::vector<SamePhotoGroup>{{keep, {stuck, other}}}));
  // A later group whose copy has gone since fails with another text, which must not replace
  // the first.
  groups.push_back({"D:\\Imágenes\\IMG_0002.HEIC", {"D:\\Imágenes\\IMG_0002.JPG"}});
  auto holder = test::hold_open(pc_, stuck);
  auto context = this->context();
  SamePhotoRemoval removal = duplicates::remove_same_photos(context, groups);
  EXPECT_EQ(removal.removed, 1u);
  ASSERT_TRUE(removal.first_error);
  EXPECT_EQ(*removal.first_error,
            sql("SELECT error FROM acciones WHERE ruta_origen = '" + stuck + "'"));
  EXPECT_TRUE(pc_.exists(stuck));
  EXPECT_FALSE(pc_.exists(other));
  EXPECT_EQ(rows("SELECT correcta, errores FROM ejecuciones"), (test::Rows{{"0", "1"}}));
}

TEST_F(SamePhotoLibrary, ARunThatCannotStartTouchesNothing) {
  put("D:\\Imágenes\\IMG_0001.HEIC", cells_picture(0));
  put("D:\\Imágenes\\IMG_0001.JPG", cells_picture(0));
  auto groups = search();
  ASSERT_EQ(groups.size(), 1u);
  test::exec(db_, "CREATE TRIGGER sin_ejecuciones BEFORE INSERT ON ejecuciones BEGIN SELECT RAISE(ABORT, 'no'); END");
  auto context = this->context();
  EXPECT_EQ(duplicates::remove_same_photos(context, groups),
            (SamePhotoRemoval{0, "No he podido empezar a quitar las fotos repetidas."}));
  EXPECT_TRUE(pc_.exists("D:\\Imágenes\\IMG_0001.JPG"));
  EXPECT_EQ(sql("SELECT COUNT(*) FROM acciones"), "0");
}

}  // namespace
}  // namespace quib
