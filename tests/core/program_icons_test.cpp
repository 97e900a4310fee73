// Program icons on small emulated PCs: which Store logo is chosen, icon references, the main
// executable, the legibility tile, icon handles, the cache and the size limits on what is read.
#include "core/programs/program_icons.h"

#include <gtest/gtest.h>

#include "core/hash/blake3_hash.h"
#include "core/programs/icon_images.h"
#include "platform/emulated/icon_state.h"
#include "platform/platform.h"
#include "support/test_pc.h"

namespace quib::test {
namespace {

using Bytes = std::vector<std::byte>;
using programs::RgbaImage;

constexpr const char* kCache = "C:\\datos\\iconos-2";

// The emulated PC takes and returns file contents as strings. Passing the size keeps the zero
// bytes inside a PNG from cutting it short.
std::string text_of(const Bytes& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A width × height picture of one colour.
RgbaImage solid(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> rgba) {
  // Four bytes are appended per pixel, so a 4 × 4 picture ends with 64.
  RgbaImage image{width, height, {}};
  for (std::uint32_t i = 0; i < width * height; ++i) image.rgba.insert(image.rgba.end(), rgba.begin(), rgba.end());
  return image;
}

Bytes png_of(const RgbaImage& image) {
  auto png = programs::encode_rgba_png(image.width, image.height, image.rgba);
  // ASSERT can't be used in a function that returns a value, so a failed encoding is reported here
  // and gives empty bytes.
  EXPECT_TRUE(png);
  return png ? *png : Bytes{};
}

// Dark and opaque, so prepare_icon_png returns it unchanged and the tests can compare results with
// its PNG byte for byte.
const RgbaImage kDarkLogo = solid(4, 4, {10, 10, 10, 255});

class ProgramIconsTest : public ::testing::Test {
 protected:
  void write_png(const std::string& path, const RgbaImage& image) { pc_.write(path, text_of(png_of(image))); }
  // Attaches an icon of BGRA pixels to the file at that index.
  void attach(const std::string& path, std::int32_t index, std::optional<RgbaImage> bgra) {
    platform::emulated::StoredIcon icon;
    icon.index = index;
    // The pixels are passed on in BGRA order although the field is called rgba. With no picture
    // given, the icon stays monochrome.
    if (bgra) icon.pixels = {true, bgra->width, bgra->height, bgra->rgba};
    ASSERT_TRUE(platform::emulated::attach_icon(pc_.dir(), pc_.host(path), icon));
  }
  // The key is the same in every call and a miss is remembered per fingerprint, so a test that
  // resolves several programs must give each its own fingerprint.
  std::optional<std::string> resolve(std::optional<std::string> source,
                                     std::optional<std::string> folder = std::nullopt,
                                     std::string_view name = "Nada",
                                     std::string_view fingerprint = "huella") {
    programs::ShortcutList shortcuts;
    return programs::resolve_program_icon(kCache, "clave", source, folder, shortcuts, name,
                                          fingerprint);
  }
  TestPc pc_;
};

TEST_F(ProgramIconsTest, TheBestStoreLogoIsCachedUnderTheKeysHash) {
  const std::string folder = "C:\\Program Files\\WindowsApps\\App\\Assets\\";
  // Each candidate has a different size, so the cached bytes tell which one won. The light
  // unplated 48 beats the unplated 64 and the plain 256: the form of the logo outweighs its size.
  write_png(folder + "Square44x44Logo.targetsize-48_altform-lightunplated.png", kDarkLogo);
  write_png(folder + "Square44x44Logo.targetsize-64_altform-unplated.png", solid(2, 2, {0, 0, 0, 255}));
  write_png(folder + "Square44x44Logo.targetsize-256.png", solid(3, 3, {0, 0, 0, 255}));
  // No file has this exact name; it only leads to the variants beside it.
  auto cached = resolve(folder + "Square44x44Logo.png");
  // The cache file is named after the first 20 hex digits of the key's hash, not after the logo.
  const std::string name = hash::to_hex(hash::hash_text("clave")).substr(0, 20) + ".png";
  ASSERT_EQ(cached, std::string(kCache) + "\\" + name);
  EXPECT_EQ(pc_.read(*cached), text_of(png_of(kDarkLogo)));
}

TEST_F(ProgramIconsTest, LogoScoresAndReferences) {
  EXPECT_EQ(programs::logo_number_after("scale-400.png", "scale-"), 400u);
  // A plus sign is accepted and reading stops at the first character that isn't a digit, so "+7_x"
  // gives 7.
  EXPECT_EQ(programs::logo_number_after("scale-+7_x.png", "scale-"), 7u);
  EXPECT_EQ(programs::logo_number_after("scale-", "scale-"), std::nullopt);
  // 4294967296 is 2^32, one more than an unsigned 32-bit number holds: it gives no number instead
  // of wrapping to 0.
  EXPECT_EQ(programs::logo_number_after("scale-4294967296.png", "scale-"), std::nullopt);

  write_png("C:\\App\\StoreLogo.scale-100.png", solid(1, 1, {0, 0, 0, 255}));
  write_png("C:\\App\\StoreLogo.scale-400.png", kDarkLogo);
  auto logo = programs::icon_from_source("C:\\App\\StoreLogo.png");
  ASSERT_TRUE(logo);
  EXPECT_EQ(text_of(*logo), text_of(png_of(kDarkLogo)));

  using Ref = std::optional<std::pair<std::string, std::int32_t>>;
  // Outer spaces and quotes are removed and the number after the comma is the index, which may be
  // negative. If what follows the comma isn't a number, the comma belongs to the path and the
  // index is 0.
  EXPECT_EQ(programs::parse_icon_reference(" \"C:\\P\\foo.exe\",0 "), (Ref{{"C:\\P\\foo.exe", 0}}));
  EXPECT_EQ(programs::parse_icon_reference("C:\\P\\res.dll,-101"), (Ref{{"C:\\P\\res.dll", -101}}));
  EXPECT_EQ(programs::parse_icon_reference("C:\\P\\foo.exe,abc"), (Ref{{"C:\\P\\foo.exe,abc", 0}}));
  EXPECT_EQ(programs::parse_icon_reference(" \"\" "), Ref{});
}

TEST_F(ProgramIconsTest, MainExecutablesAndCleanNames) {
  // Uninstallers, installers, updaters, crash handlers and helpers are refused by name, the last
  // two by extension.
  for (const char* name : {"unins000.exe", "setup.exe", "update.exe", "crashpad_handler.exe",
                           "foo_helper.exe", "x.e", "foo.dll"}) {
    EXPECT_FALSE(programs::is_main_executable_candidate(std::string("C:\\P\\") + name)) << name;
  }
  EXPECT_TRUE(programs::is_main_executable_candidate("C:\\P\\Foo.EXE"));
  pc_.write("C:\\P\\small.exe", "x");
  pc_.write("C:\\P\\big.exe", "xxxx");
  // The largest file of the three, but its name rules it out, so the 4-byte big.exe wins over the
  // 1-byte small.exe.
  pc_.write("C:\\P\\setup.exe", "xxxxxxxx");
  EXPECT_EQ(programs::find_main_executable("C:\\P"), "C:\\P\\big.exe");
  // Version and architecture are dropped and the rest is trimmed and lower-cased. A year without a
  // "v" stays, and so does a name that would otherwise be left empty.
  EXPECT_EQ(programs::clean_program_name("  Foo Bar v2.1 (x64) "), "foo bar");
  EXPECT_EQ(programs::clean_program_name("Foo 2024"), "foo 2024");
  EXPECT_EQ(programs::clean_program_name("x64"), "x64");
}

TEST_F(ProgramIconsTest, IconHandlesBecomePngsAndAreAlwaysDestroyed) {
  pc_.write("C:\\P\\foo.exe");
  attach("C:\\P\\foo.exe", 0, solid(32, 32, {200, 100, 50, 0}));  // BGRA, no alpha at all
  attach("C:\\P\\foo.exe", 1, std::nullopt);                      // monochrome
  auto& pc = pc_.pc();

  auto handle = os().shell().extract_large_icon("C:\\P\\foo.exe", 0);
  ASSERT_TRUE(handle);
  auto png = programs::icon_to_png(*handle);
  ASSERT_TRUE(png);
  auto image = programs::decode_png_rgba(*png);
  ASSERT_TRUE(image);
  // Red and blue change places, BGRA 200, 100, 50 becoming RGBA 50, 100, 200. As the alpha was 0
  // in every pixel, it is taken as absent and the picture becomes opaque.
  EXPECT_EQ(*image, solid(32, 32, {50, 100, 200, 255}));

  auto mono = os().shell().extract_large_icon("C:\\P\\foo.exe", 1);
  ASSERT_TRUE(mono);
  // Only the monochrome handle is alive: icon_to_png has already destroyed the first one.
  EXPECT_EQ(pc.live_icon_handles(), 1);
  // The handle is destroyed even when no PNG comes out, so a caller must not use or free it after
  // this call.
  EXPECT_EQ(programs::icon_to_png(*mono), std::nullopt);
  EXPECT_EQ(pc.live_icon_handles(), 0);
}

TEST_F(ProgramIconsTest, AlmostWhitePicturesGetTheInkTile) {
  // A white glyph (the middle pixels) on transparency.
  RgbaImage glyph = solid(20, 20, {0, 0, 0, 0});
  // Bytes 840 to 847: two pixels, columns 10 and 11 of row 10, turned opaque white.
  for (std::size_t at = (10 * 20 + 10) * 4; at < (10 * 20 + 12) * 4; ++at) glyph.rgba[at] = 255;
  auto tiled = programs::prepare_icon_png(png_of(glyph));
  ASSERT_TRUE(tiled);
  auto image = programs::decode_png_rgba(*tiled);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 20u);
  EXPECT_EQ(image->height, 20u);
  const std::uint8_t* corner = &image->rgba[0];
  // Pixel (5, 5) was transparent in the glyph, so the tile shows there. The corner stays
  // transparent because the tile doesn't reach it, and the glyph keeps its white on top.
  const std::uint8_t* inside = &image->rgba[(5 * 20 + 5) * 4];
  const std::uint8_t* white = &image->rgba[(10 * 20 + 10) * 4];
  EXPECT_EQ(corner[3], 0);
  EXPECT_EQ(std::vector<int>(inside, inside + 4), (std::vector<int>{18, 23, 43, 255}));
  EXPECT_EQ(std::vector<int>(white, white + 4), (std::vector<int>{255, 255, 255, 255}));

  // Coloured enough: the bytes as they came; invisible: nothing.
  const Bytes dark = png_of(kDarkLogo);
  EXPECT_EQ(programs::prepare_icon_png(dark), dark);
  // A picture whose every pixel has alpha 96 counts as invisible; ten bytes that aren't a PNG give
  // nothing either.
  EXPECT_EQ(programs::prepare_icon_png(png_of(solid(4, 4, {0, 0, 0, 96}))), std::nullopt);
  EXPECT_EQ(programs::prepare_icon_png(Bytes(10, std::byte{1})), std::nullopt);
}

TEST_F(ProgramIconsTest, DataUrlsOnlyForFilesDirectlyInTheCache) {
  pc_.write(std::string(kCache) + "\\a.png", "abc");
  pc_.write(std::string(kCache) + "\\sub\\b.png", "abc");
  EXPECT_EQ(programs::icon_data_url(kCache, std::string(kCache) + "\\a.png"),
            "data:image/png;base64,YWJj");
  // The file exists and lies under the cache, but one folder down, which is refused.
  EXPECT_EQ(programs::icon_data_url(kCache, std::string(kCache) + "\\sub\\b.png"), std::nullopt);
  EXPECT_EQ(programs::icon_data_url(kCache, "C:\\datos\\a.png"), std::nullopt);
}

// An overview hands each icon as a data URL: the file is read again only when it changed.
TEST_F(ProgramIconsTest, AnIconFileIsReadAgainOnlyWhenItChanges) {
  const std::string path = std::string(kCache) + "\\kept.png";
  pc_.write(path, "abc");
  EXPECT_EQ(programs::icon_data_url(kCache, path), "data:image/png;base64,YWJj");
  // Armed to break the next file opening. The same answer, with the fault still unspent
  // afterwards, proves that the file wasn't opened again.
  pc_.pc().faults().fail_next("CreateFile", 1, 5);
  EXPECT_EQ(programs::icon_data_url(kCache, path), "data:image/png;base64,YWJj");
  EXPECT_EQ(pc_.pc().faults().remaining("CreateFile"), 1);
  // The fault must go before the file is rewritten, or it would hit an opening that is now
  // expected.
  pc_.pc().faults().clear();
  pc_.write(path, "abcd");
  EXPECT_EQ(programs::icon_data_url(kCache, path), "data:image/png;base64,YWJjZA==");
}

TEST_F(ProgramIconsTest, SizeLimitsOnWhatIsReadNotOnWhatTheShellReads) {
  // A logo too large to decode, and a logo file too large to read.
  write_png("C:\\Huge\\StoreLogo.png", solid(2048, 2048, {10, 10, 10, 255}));
  EXPECT_EQ(resolve("C:\\Huge\\StoreLogo.png", std::nullopt, "Nada", "huge"), std::nullopt);
  // The picture is the small logo accepted elsewhere; the 4 MiB of zeros after it only make the
  // file too heavy.
  pc_.write("C:\\Heavy\\StoreLogo.png", text_of(png_of(kDarkLogo)) + std::string(4 * 1024 * 1024, '\0'));
  EXPECT_EQ(resolve("C:\\Heavy\\StoreLogo.png", std::nullopt, "Nada", "heavy"), std::nullopt);

  // A 6 MiB executable still gives its icon.
  pc_.write("C:\\Apps\\Foo\\foo.exe", std::string(6 * 1024 * 1024, 'x'));
  attach("C:\\Apps\\Foo\\foo.exe", 0, solid(4, 4, {10, 10, 10, 255}));
  EXPECT_TRUE(resolve(std::nullopt, "C:\\Apps\\Foo", "Nada", "foo"));
}

// A program without an icon is searched once per fingerprint: the next lists neither walk the
// Start Menu nor its folder again, until the program changes.
TEST_F(ProgramIconsTest, NoIconIsRememberedUntilTheProgramChanges) {
  // Kept outside the lambda so the test can see whether a search filled it: it is emptied before
  // each one, and holding a value afterwards means the Start Menu was walked.
  programs::ShortcutList shortcuts;
  auto search = [&](std::string_view fingerprint) {
    shortcuts.reset();
    return programs::resolve_program_icon(kCache, "clave", std::nullopt, "C:\\Apps\\Foo", shortcuts,
                                          "Foo", fingerprint);
  };
  pc_.write("C:\\Apps\\Foo\\foo.exe", "exe");
  EXPECT_EQ(search("1.0"), std::nullopt);
  EXPECT_TRUE(shortcuts.has_value());
  // The next list: no walk, even once the executable has its icon.
  attach("C:\\Apps\\Foo\\foo.exe", 0, solid(4, 4, {10, 10, 10, 255}));
  // The miss under "1.0" answers by itself although an icon is now there, and the list stays
  // empty.
  EXPECT_EQ(search("1.0"), std::nullopt);
  EXPECT_FALSE(shortcuts.has_value());
  // Updated, the program is searched again and its icon found.
  EXPECT_EQ(search("1.1"), programs::icon_cache_file_name(kCache, "clave"));
}

}  // namespace
}  // namespace quib::test
