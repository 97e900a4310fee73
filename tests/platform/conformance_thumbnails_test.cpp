// Shell images and the thumbnail cache, through quib::os() only: the picture a file's bytes hold
// (PNG or JPEG whatever the name says) fitted into the size asked for, as 32-bit rows top-down
// in B, G, R order; and the cache that keeps what was extracted, with every call logged. The
// emulated PC's decoding, its log and its injected faults are its own cases; a picture's image,
// what has none, and the cache's extract-then-hold run on both backends, skipped where this
// Windows (Wine) has no shell images or no thumbnail cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/win_path.h"
#include "platform/platform.h"
#include "support/test_images.h"
#include "support/test_machine.h"

#if !defined(_WIN32)
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/emulated/demo_formats.h"
#include "support/test_pc.h"
#endif

namespace quib {
namespace {

using platform::ShellBitmap;
using platform::ShellImageFlags;
using platform::ThumbnailFlags;
using test::PngForm;
using test::Rgb;

// Writes small pictures of known colours to a test machine, asks os().thumbnails() for their shell
// image, and compares size and bytes with values worked out from the source pixels. The helpers
// build the pictures, fetch an image in a fixed box and read single pixels out of it. The tests
// before the _WIN32 guard run on either backend and skip where a real Windows gives no usable
// image or cache; those inside it use the emulated PC, whose log, state file and faults they also
// reach. Cache tests depend on call order, because a cache-only lookup succeeds only after an
// extraction of the same path.
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

// The 96 x 96 box is fixed here, and the fitted sizes expected further down follow from it, so
// changing it means recalculating them.
OsResult<ShellBitmap> image_of(std::string_view path) {
  return os().thumbnails().shell_image(path, 96, 96, ShellImageFlags::BiggerSizeOk);
}

// The pixel (x, y) as the bitmap holds it: B, G, R and the unused byte.
std::vector<int> pixel(const ShellBitmap& bitmap, std::uint32_t x, std::uint32_t y) {
  // Rows follow each other without padding, four bytes a pixel: in a bitmap 32 wide, pixel (0, 30)
  // starts at 30 * 32 * 4 = 3840. The product is widened to size_t first. Nothing is
  // bounds-checked, so callers assert the buffer's size before asking for a pixel.
  const std::size_t at = (std::size_t{y} * bitmap.width + x) * 4;
  return {bitmap.pixels[at], bitmap.pixels[at + 1], bitmap.pixels[at + 2], bitmap.pixels[at + 3]};
}

// Top half `top`, bottom half `bottom`.
test::Picture two_bands(std::uint32_t width, std::uint32_t height, Rgb top, Rgb bottom) {
  test::Picture picture = test::solid_picture(width, height, top);
  // With an odd height the bottom band gets the extra row: for 9 rows, 0 to 3 are top and 4 to 8
  // are bottom.
  for (std::uint32_t y = height / 2; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) picture.at(x, y) = bottom;
  }
  return picture;
}

// A shell image that is the picture: at least its size (BiggerSizeOk lets it be larger).
bool is_the_picture(const OsResult<ShellBitmap>& bitmap, std::uint32_t width, std::uint32_t height) {
  // The result is tested first, so a failed one is never dereferenced and simply counts as not
  // being the picture.
  return bitmap && bitmap->width >= width && bitmap->height >= height;
}

// Words for the skip messages, covering both ways a probe can disappoint: an error, or a bitmap
// smaller than the picture.
std::string what_came(const OsResult<ShellBitmap>& bitmap) {
  if (!bitmap) return bitmap.error().text();
  return "a " + std::to_string(bitmap->width) + " x " + std::to_string(bitmap->height) + " bitmap";
}

TEST(ThumbnailsConformance, APicturesShellImageComesBackTopDownInBgrOrder) {
  test::TestMachine machine;
  test::ComScope com(platform::ComApartment::SingleThreaded);
  ASSERT_TRUE(com.entered());
  const std::string dir = machine.scratch();
  machine.write(dir + "\\bandas.png", test::png_bytes(two_bands(32, 32, kRed, kBlue)));
  auto bitmap = image_of(dir + "\\bandas.png");
  // Only a real Windows may skip. On the emulated machine the same outcome goes on to the
  // assertions below and fails the test.
  if (!test::kEmulatedMachine && !is_the_picture(bitmap, 32, 32)) {
    GTEST_SKIP() << "this Windows's shell image is not the picture: a 32 x 32 PNG gave "
                 << what_came(bitmap);
  }
  ASSERT_TRUE(bitmap) << bitmap.error().text();
  ASSERT_GE(bitmap->width, 32u);
  ASSERT_GE(bitmap->height, 32u);
  ASSERT_EQ(bitmap->pixels.size(), std::size_t{bitmap->width} * bitmap->height * 4);
  // Samples the second row and the last but one in the middle column, well inside each band. At 32
  // rows these are rows 1 and 30, while the bands meet between 15 and 16; a larger image keeps the
  // same margin in proportion.
  const std::vector<int> top = pixel(*bitmap, bitmap->width / 2, 1);
  const std::vector<int> bottom = pixel(*bitmap, bitmap->width / 2, bitmap->height - 2);
  // Only the first three bytes are compared, because the fourth is unused. Red {255, 0, 0} reads
  // as 0, 0, 255 in B, G, R order, and swapped channels or flipped rows would exchange the two
  // expectations.
  EXPECT_EQ(std::vector<int>(top.begin(), top.begin() + 3), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(std::vector<int>(bottom.begin(), bottom.begin() + 3), (std::vector<int>{255, 0, 0}));
}

TEST(ThumbnailsConformance, WhatIsNoPictureHasNoShellImage) {
  test::TestMachine machine;
  test::ComScope com(platform::ComApartment::SingleThreaded);
  const std::string dir = machine.scratch();
  const auto in = [&](std::string_view name) { return dir + "\\" + std::string(name); };
  const std::string png = test::png_bytes(test::solid_picture(8, 8, kRed));
  machine.write(in("buena.png"), png);
  // A good picture is tried first. Where no file has a shell image at all, every EXPECT_FALSE
  // below would hold without proving anything.
  if (auto probe = image_of(in("buena.png")); !test::kEmulatedMachine && !is_the_picture(probe, 8, 8)) {
    GTEST_SKIP() << "this Windows's shell image is not the picture: an 8 x 8 PNG gave "
                 << what_came(probe);
  }
  machine.write(in("nota.jpg"), "no es una imagen");
  machine.write(in("vacia.png"), "");
  // The first half of a valid PNG: it begins as a picture, but its data breaks off.
  machine.write(in("cortada.png"), png.substr(0, png.size() / 2));
  // A folder whose name ends like a picture's.
  machine.mkdirs(in("Viaje.jpg"));
  // falta.png is never written, so it stands for the missing file.
  for (const char* name : {"nota.jpg", "vacia.png", "cortada.png", "Viaje.jpg", "falta.png"}) {
    EXPECT_FALSE(image_of(in(name))) << name;
  }
  EXPECT_FALSE(os().thumbnails().shell_item(in("falta.png")));
  // A path with no drive or root gives no image either.
  EXPECT_FALSE(image_of("Pictures\\relativa.png"));
}

TEST(ThumbnailsConformance, TheCacheHoldsWhatWasExtracted) {
  test::TestMachine machine;
  test::ComScope com(platform::ComApartment::SingleThreaded);
  const std::string dir = machine.scratch();
  const std::string photo = dir + "\\IMG_0001.jpg";
  const std::string note = dir + "\\nota.jpg";
  machine.write(photo, test::jpeg_bytes(test::solid_picture(300, 200, kRed)));
  machine.write(note, "texto");
  auto cache = os().thumbnails().create_thumbnail_cache();
  if (!test::kEmulatedMachine && !cache) {
    GTEST_SKIP() << "this Windows has no thumbnail cache: " << cache.error().text();
  }
  ASSERT_TRUE(cache) << cache.error().text();
  auto item = os().thumbnails().shell_item(photo);
  auto text = os().thumbnails().shell_item(note);
  // The text file gets an item too, since an item needs the file to exist and not to be a picture.
  // Its failure comes later, at extraction.
  ASSERT_TRUE(item && text);
  EXPECT_TRUE(winpath::same_path((*item)->parsing_name(), photo)) << (*item)->parsing_name();
  // The order is the test: the first cache-only lookup must miss, Extract fills the cache, and the
  // same lookup then hits. An extraction of this path any earlier would break the first
  // expectation.
  EXPECT_FALSE((*cache)->get_thumbnail(**item, 256, ThumbnailFlags::InCacheOnly));
  EXPECT_TRUE((*cache)->get_thumbnail(**item, 256, ThumbnailFlags::Extract));
  EXPECT_TRUE((*cache)->get_thumbnail(**item, 256, ThumbnailFlags::InCacheOnly));
  EXPECT_FALSE((*cache)->get_thumbnail(**text, 256, ThumbnailFlags::Extract));
}

#if !defined(_WIN32)
constexpr const char* kPictures = "C:\\Users\\usuario\\Pictures";

std::string in_pictures(std::string_view name) { return std::string(kPictures) + "\\" + std::string(name); }

using nlohmann::json;

TEST(ThumbnailsConformance, ShellImageIsTheDecodedPictureFittedAndTopDownInBgrOrderOnTheEmulatedPc) {
  test::TestPc pc;
  // One file and what its image must be. The expected pixels list all four bytes, the unused one
  // as 0, and tolerance is the difference allowed in each byte: 0 for the PNGs, which decode
  // exactly.
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<int> top_left;
    std::vector<int> bottom_left;
    int tolerance;  // JPEG is lossy
  };
  // Black even columns and white odd ones. Halved to 96 x 48, each result pixel covers two black
  // and two white source pixels, so its mean is 510 / 4 = 127.5, expected as 128. Picking a single
  // source pixel would give 0 or 255 instead.
  test::Picture columns = test::solid_picture(192, 96, kBlack);
  for (std::uint32_t y = 0; y < 96; ++y) {
    for (std::uint32_t x = 1; x < 192; x += 2) columns.at(x, y) = kWhite;
  }
  // The longer side sets the scale: 200 x 100 shrinks by 96 / 200 to 96 x 48, and 30 x 300 by 96 /
  // 300 to 9.6 x 96, rounded to 10 x 96. Pictures already inside the box keep their size, so 2 x 2
  // stays 2 x 2 and is not enlarged.
  const Case cases[] = {
      // PNG bytes behind another format's name, and the other way round.
      {"IMG_0001.heic", test::png_bytes(two_bands(2, 2, kRed, kBlue)), 2, 2, {0, 0, 255, 0},
       {255, 0, 0, 0}, 0},
      {"captura.png", test::jpeg_bytes(two_bands(32, 32, kRed, kBlue)), 32, 32, {0, 0, 254, 0},
       {254, 0, 0, 0}, 3},
      // Wider or taller than the box: scaled to fit, proportions kept.
      {"ancha.jpg", test::jpeg_bytes(two_bands(200, 100, kRed, kBlue)), 96, 48, {0, 0, 254, 0},
       {254, 0, 0, 0}, 3},
      {"alta.png", test::png_bytes(two_bands(30, 300, kRed, kBlue)), 10, 96, {0, 0, 255, 0},
       {255, 0, 0, 0}, 0},
      // Each pixel of the fitted bitmap is the mean of the pixels that fall on it.
      {"rayas.png", test::png_bytes(columns), 96, 48, {128, 128, 128, 0}, {128, 128, 128, 0}, 0},
      // Gray, half transparent (shown over black) and interlaced PNGs.
      {"gris.png", test::png_bytes(test::solid_picture(4, 4, {200, 0, 0}), PngForm::Gray), 4, 4,
       {200, 200, 200, 0}, {200, 200, 200, 0}, 0},
      {"velada.png", test::png_bytes(test::solid_picture(4, 4, kWhite), PngForm::RgbaHalf), 4, 4,
       {128, 128, 128, 0}, {128, 128, 128, 0}, 0},
      {"entrelazada.png", test::png_bytes(two_bands(9, 9, kRed, kBlue), PngForm::Interlaced), 9, 9,
       {0, 0, 255, 0}, {255, 0, 0, 0}, 0},
      // The demo PC's photos, made byte by byte, decode too.
      {"demo.jpg",
       platform::emulated::demo::make_jpeg(nullptr, {2023, 7, 14, 18, 30, 12},
                                           std::chrono::seconds(0), {255, 0, 0}, {255, 0, 0}),
       32, 24, {0, 0, 255, 0}, {0, 0, 255, 0}, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc.write(in_pictures(c.name), c.bytes);
    auto bitmap = image_of(in_pictures(c.name));
    ASSERT_TRUE(bitmap) << bitmap.error().text();
    EXPECT_EQ(bitmap->width, c.width);
    EXPECT_EQ(bitmap->height, c.height);
    // Must stop the test on a mismatch, because the pixel reads below index the buffer by this
    // size.
    ASSERT_EQ(bitmap->pixels.size(), std::size_t{c.width} * c.height * 4);
    const std::vector<int> top = pixel(*bitmap, 0, 0);
    const std::vector<int> bottom = pixel(*bitmap, 0, c.height - 1);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(top[i], c.top_left[i], c.tolerance) << "top byte " << i;
      EXPECT_NEAR(bottom[i], c.bottom_left[i], c.tolerance) << "bottom byte " << i;
    }
  }
}

TEST(ThumbnailsConformance, WhatIsNoPngOrJpegHasNoShellImageOnTheEmulatedPc) {
  test::TestPc pc;
  const std::string png = test::png_bytes(test::solid_picture(8, 8, kRed));
  pc.write(in_pictures("nota.jpg"), "no es una imagen");
  pc.write(in_pictures("vacia.png"), "");
  pc.write(in_pictures("cortada.png"), png.substr(0, png.size() / 2));
  pc.mkdirs(in_pictures("Viaje.jpg"));
  for (const char* name : {"nota.jpg", "vacia.png", "cortada.png", "Viaje.jpg", "falta.png"}) {
    EXPECT_FALSE(image_of(in_pictures(name))) << name;
  }
  EXPECT_FALSE(os().thumbnails().shell_item(in_pictures("falta.png")));
  EXPECT_FALSE(image_of("Pictures\\relativa.png"));

  // A read that fails halfway through a photo fails the image instead of giving half of it.
  test::Picture noise = test::solid_picture(400, 400, kBlack);
  // The products are cut to a byte, so they wrap: i = 7 gives 259, stored as 3. Neighbouring
  // pixels differ sharply, which JPEG compresses badly, and that keeps the file large.
  for (std::uint32_t i = 0; i < noise.pixels.size(); ++i) {
    noise.pixels[i] = {static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(i * 91),
                       static_cast<std::uint8_t>(i * 13)};
  }
  const std::string jpeg = test::jpeg_bytes(noise);
  // Over 131,072 bytes, so with reads of up to 65,536 bytes the second one ends before the file
  // does.
  ASSERT_GT(jpeg.size(), 2u * 65'536u);
  pc.write(in_pictures("grande.jpg"), jpeg);
  // The photo decodes while no fault is set, so the failure that follows comes from the fault
  // alone.
  ASSERT_TRUE(image_of(in_pictures("grande.jpg")));
  // Makes the second ReadFile fail with code 23. The same code has to come out of the image call,
  // not a general decoding error.
  pc.pc().faults().fail_nth("ReadFile", 2, 23);
  auto cut = image_of(in_pictures("grande.jpg"));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().code, 23u);
}

// The lines of log/thumbnails.jsonl without their times.
std::vector<json> cache_log(const test::TestPc& pc) {
  // Entries stay in the order they were written. A log that does not exist yields no lines and so
  // an empty list.
  std::vector<json> lines;
  std::ifstream in(pc.dir() / "log" / "thumbnails.jsonl");
  for (std::string line; std::getline(in, line);) {
    json entry = json::parse(line);
    // The time differs on every run and would defeat the exact comparison.
    entry.erase("at");
    lines.push_back(entry);
  }
  return lines;
}

// The log line expected for one get_thumbnail call. The size is fixed at 256, so it only matches
// lookups made with that size.
json lookup(const std::string& path, ThumbnailFlags flags, const char* outcome) {
  json line = {{"call", "GetThumbnail"},
               {"path", path},
               {"size", 256},
               {"flags", flags == ThumbnailFlags::InCacheOnly ? "WTS_INCACHEONLY" : "WTS_EXTRACT"},
               {"outcome", outcome}};
  // The error key is present only on failures, and the comparison is exact. A miss in the cache
  // and a file that cannot be extracted are logged with the same code.
  if (std::string_view(outcome) == "failed") line["error"] = 0x8004B200u;
  return line;
}

TEST(ThumbnailsConformance, TheCacheKeepsWhatWasExtractedAndLogsEveryCallOnTheEmulatedPc) {
  test::TestPc pc;
  const std::string photo = in_pictures("IMG_0001.jpg");
  const std::string note = in_pictures("nota.jpg");
  pc.write(photo, test::jpeg_bytes(test::solid_picture(300, 200, kRed)));
  pc.write(note, "texto");
  auto cache = os().thumbnails().create_thumbnail_cache();
  ASSERT_TRUE(cache);
  auto item = os().thumbnails().shell_item(photo);
  // The same file under another spelling. Its cache-only lookup below must hit, although only the
  // first spelling was extracted, and the log keeps the path as it was asked for.
  auto same_in_capitals = os().thumbnails().shell_item(in_pictures("IMG_0001.JPG"));
  auto text = os().thumbnails().shell_item(note);
  ASSERT_TRUE(item && same_in_capitals && text);

  EXPECT_FALSE((*cache)->get_thumbnail(**item, 256, ThumbnailFlags::InCacheOnly));
  EXPECT_TRUE((*cache)->get_thumbnail(**item, 256, ThumbnailFlags::Extract));
  EXPECT_TRUE((*cache)->get_thumbnail(**item, 256, ThumbnailFlags::InCacheOnly));
  EXPECT_TRUE((*cache)->get_thumbnail(**same_in_capitals, 256, ThumbnailFlags::InCacheOnly));
  // Extract on a path already held is answered from the cache, hence "cached" and not "extracted"
  // in the log.
  EXPECT_TRUE((*cache)->get_thumbnail(**item, 256, ThumbnailFlags::Extract));
  EXPECT_FALSE((*cache)->get_thumbnail(**text, 256, ThumbnailFlags::Extract));
  // The failed extraction just before must leave no entry behind, so this lookup misses as well.
  EXPECT_FALSE((*cache)->get_thumbnail(**text, 256, ThumbnailFlags::InCacheOnly));

  const std::string capitals = in_pictures("IMG_0001.JPG");
  const std::vector<json> expected = {
      {{"call", "CoCreateInstance"}, {"class", "LocalThumbnailCache"}, {"outcome", "created"}},
      lookup(photo, ThumbnailFlags::InCacheOnly, "failed"),
      lookup(photo, ThumbnailFlags::Extract, "extracted"),
      lookup(photo, ThumbnailFlags::InCacheOnly, "cached"),
      lookup(capitals, ThumbnailFlags::InCacheOnly, "cached"),
      lookup(photo, ThumbnailFlags::Extract, "cached"),
      lookup(note, ThumbnailFlags::Extract, "failed"),
      lookup(note, ThumbnailFlags::InCacheOnly, "failed"),
  };
  // Read before another cache object is created, since each creation adds a line of its own.
  EXPECT_EQ(cache_log(pc), expected);

  // The cache lives in the PC's state, so a new cache object (or process) still holds it.
  auto again = os().thumbnails().create_thumbnail_cache();
  ASSERT_TRUE(again);
  EXPECT_TRUE((*again)->get_thumbnail(**item, 256, ThumbnailFlags::InCacheOnly));
  std::ifstream state(pc.dir() / "state" / "thumbnails.json");
  // One entry in the spelling that was extracted: neither the second Extract nor the lookup in
  // capitals added another.
  EXPECT_EQ(json::parse(state), json({{"cached", {photo}}}));
}

TEST(ThumbnailsConformance, CacheCreationAndShellCallsFailOnPurposeOnTheEmulatedPc) {
  test::TestPc pc;
  const std::string photo = in_pictures("a.png");
  pc.write(photo, test::png_bytes(test::solid_picture(4, 4, kRed)));
  pc.pc().faults().fail_next("CoCreateInstance", 1, 0x80040154);
  EXPECT_FALSE(os().thumbnails().create_thumbnail_cache());
  // A creation that fails is logged too, with the injected code as its error.
  EXPECT_EQ(cache_log(pc), std::vector<json>({{{"call", "CoCreateInstance"},
                                               {"class", "LocalThumbnailCache"},
                                               {"outcome", "failed"},
                                               {"error", 0x80040154u}}}));
  // Two failures, one for each call below: shell_item uses up the first and image_of the second,
  // as it also has to make an item from the path.
  pc.pc().faults().fail_next("SHCreateItemFromParsingName", 2, 5);
  EXPECT_FALSE(os().thumbnails().shell_item(photo));
  EXPECT_FALSE(image_of(photo));
  pc.pc().faults().fail_next("GetImage", 1, 0x80004005);
  EXPECT_FALSE(image_of(photo));
  // The single GetImage fault is spent, so the same request now succeeds and the earlier failures
  // have left nothing behind.
  EXPECT_TRUE(image_of(photo));
}

#endif

}  // namespace
}  // namespace quib
