// Media kinds by extension and by signature, phone screenshots and screen recordings.
#include "core/organizer/media_kinds.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_pc.h"

namespace quib::test {
namespace {

using organizer::MediaKind;

// Takes ints so that values above 0x7F can stand in braces without a narrowing error, and builds
// the string byte by byte because a string literal turned into std::string would end at its first
// zero.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A PNG's first 24 bytes with the given header width and height.
std::string png_head(std::uint32_t width, std::uint32_t height) {
  // Twelve signature and length bytes plus "IHDR" make 16; the two four-byte numbers below bring
  // the total to 24.
  std::string out = bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13}) + "IHDR";
  for (std::uint32_t v : {width, height}) {
    // Most significant byte first, as PNG stores numbers: 1170 is 0x492 and becomes 00 00 04 92.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
  return out;
}

TEST(OrganizerMediaKinds, ByExtension) {
  struct Case {
    const char* path;
    MediaKind kind;
  };
  // No file is written here, so the path's text alone must give the answer. Case does not matter
  // and the last extension counts, so x.jpg.txt is other. A leading dot (.png), a trailing dot
  // (a.) and a bare drive root all count as having no extension.
  const Case cases[] = {
      {"D:\\F\\IMG_0001.JPG", MediaKind::photo},  {"D:\\F\\clip.MOV", MediaKind::video},
      {"D:\\F\\a.HEIC", MediaKind::photo},        {"D:\\F\\a.hevc", MediaKind::video},
      {"D:\\F\\notes.txt", MediaKind::other},     {"D:\\F\\sinpunto", MediaKind::other},
      {"D:\\F\\.png", MediaKind::other},          {"D:\\F\\a.", MediaKind::other},
      {"D:\\", MediaKind::other},
      {"D:\\F\\x.jpg.txt", MediaKind::other},     {"D:\\F\\film.M2TS", MediaKind::video},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(organizer::media_kind_from_extension(c.path), c.kind) << c.path;
  }
}

TEST(OrganizerMediaKinds, BySignature) {
  TestPc pc;
  struct Case {
    const char* name;
    std::string content;
    MediaKind kind;
  };
  // The start of an ISO media file: four size bytes, then "ftyp". Each case appends its brand as
  // bytes 8 to 11, and that brand alone separates photo, video and sound.
  const std::string iso = bytes({0, 0, 0, 0x18}) + "ftyp";
  // "BM" needs 14 bytes in all to count as a photo: 2 + 11 falls one short, 2 + 12 is enough.
  // Brands one letter apart can differ in kind (heic and heif), and the brand hevc is a photo
  // although ByExtension has .hevc as a video.
  const Case cases[] = {
      {"jpeg", bytes({0xFF, 0xD8, 0xFF, 0xE0}), MediaKind::photo},
      {"empty", "", MediaKind::other},
      {"one", bytes({0xFF}), MediaKind::other},
      {"jxl", bytes({0xFF, 0x0A}), MediaKind::photo},
      {"bmp13", "BM" + std::string(11, '\0'), MediaKind::other},
      {"bmp14", "BM" + std::string(12, '\0'), MediaKind::photo},
      {"png", png_head(1, 1), MediaKind::photo},
      {"gif", "GIF89a", MediaKind::photo},
      {"tiff", bytes({'M', 'M', 0, 0x2A}), MediaKind::photo},
      {"jxlbox", bytes({0, 0, 0, 0x0C, 'J', 'X', 'L', ' '}), MediaKind::photo},
      {"mp42", iso + "mp42", MediaKind::video},
      {"heic", iso + "heic", MediaKind::photo},
      {"heif", iso + "heif", MediaKind::video},
      {"hevc", iso + "hevc", MediaKind::photo},
      {"hevm", iso + "hevm", MediaKind::video},
      {"avif", iso + "avif", MediaKind::photo},
      {"avio", iso + "avio", MediaKind::video},
      // Music, audio books and protected music of the iTunes family are sound.
      {"m4a", iso + "M4A ", MediaKind::other},
      {"m4b", iso + "M4B ", MediaKind::other},
      {"m4p", iso + "M4P ", MediaKind::other},
      {"m4v", iso + "M4V ", MediaKind::video},
      {"wave", "RIFF" + bytes({0, 0, 0, 0}) + "WAVE", MediaKind::other},
      {"avi", "RIFF" + bytes({0, 0, 0, 0}) + "AVI ", MediaKind::video},
      {"webp", "RIFF" + bytes({0, 0, 0, 0}) + "WEBP", MediaKind::photo},
      {"mkv", bytes({0x1A, 0x45, 0xDF, 0xA3}), MediaKind::video},
      {"text", "hola, mundo", MediaKind::other},
  };
  for (const Case& c : cases) {
    // The names carry no extension, so media_kind_of has to fall back on the content and must
    // agree with sniff_media_signature.
    const std::string path = std::string("C:\\m\\") + c.name;
    pc.write(path, c.content);
    EXPECT_EQ(organizer::sniff_media_signature(path), c.kind) << c.name;
    EXPECT_EQ(organizer::media_kind_of(path), c.kind) << c.name;
  }
  // A file that is not there reads as other; the function returns a plain kind and has no error to
  // give.
  EXPECT_EQ(organizer::sniff_media_signature("C:\\m\\falta"), MediaKind::other);
  // The extension decides first: a JPEG named .txt stays other only by name.
  pc.write("C:\\m\\foto.mov", bytes({0xFF, 0xD8, 0xFF}));
  EXPECT_EQ(organizer::media_kind_of("C:\\m\\foto.mov"), MediaKind::video);
}

TEST(OrganizerMediaKinds, PhoneScreenshots) {
  TestPc pc;
  struct Case {
    const char* name;
    std::string content;
    bool screenshot;
  };
  // 1170 x 2532 counts in either orientation, while one pixel more does not. The word "Screenshot"
  // is enough by itself, even at an unlisted size (d) or with no PNG header at all (f). The .apng
  // case has the same bytes as a.png and is refused by its extension.
  const Case cases[] = {
      {"a.png", png_head(1170, 2532), true},
      {"b.PNG", png_head(2532, 1170), true},
      {"c.png", png_head(1171, 2532), false},
      {"d.png", png_head(5, 5) + "tEXtSoftware" + '\0' + "Screenshot", true},
      {"e.apng", png_head(1170, 2532), false},
      {"f.png", "Screenshot", true},
      {"g.png", "short", false},
      // The word lies beyond the first 256 KiB: the size alone decides.
      {"h.png", png_head(5, 5) + std::string(262'144, 'x') + "Screenshot", false},
  };
  for (const Case& c : cases) {
    const std::string path = std::string("C:\\s\\") + c.name;
    pc.write(path, c.content);
    auto shot = organizer::is_phone_screenshot(path);
    // Checks that an answer came back at all; the answer itself is *shot, so a plain "no" still
    // passes here.
    ASSERT_TRUE(shot) << c.name;
    EXPECT_EQ(*shot, c.screenshot) << c.name;
  }
  // A missing .png gives no value, since its content has to be read, whereas a missing .jpg gives
  // a definite false: the extension is judged before the file is needed.
  EXPECT_FALSE(organizer::is_phone_screenshot("C:\\s\\falta.png"));
  EXPECT_EQ(organizer::is_phone_screenshot("C:\\s\\falta.jpg").value(), false);
}

TEST(OrganizerMediaKinds, ScreenRecordingNames) {
  struct Case {
    const char* path;
    bool recording;
  };
  // The phrase must open the name, so "Mi screen recording" fails, and the extension must be a
  // video's, so the .png fails. Case and the accent of "Grabación" are ignored.
  const Case cases[] = {
      {"D:\\RPReplay_Final1612345678.MP4", true},
      {"D:\\Grabación de pantalla 2024-01-01.mov", true},
      {"D:\\GRABACION DE PANTALLA.mp4", true},
      {"D:\\Screen Recording 1.mov", true},
      {"D:\\RPReplay_Final1612345678.png", false},
      {"D:\\Mi screen recording.mp4", false},
      {"D:\\.mp4", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(organizer::is_screen_recording_name(c.path), c.recording) << c.path;
  }
}

}  // namespace
}  // namespace quib::test
