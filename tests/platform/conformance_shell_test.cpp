// The shell, through quib::os() only: the property store's media dates, the COM apartment, the
// icons of a file with their pixels, and version resources. The cases run on the emulated PC and
// on the Win32 backend; where this Windows (Wine) answers a call without doing it, the check
// afterwards finds out and the case is skipped with what it found.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "support/test_images.h"
#include "support/test_machine.h"

#if !defined(_WIN32)
#include "platform/emulated/icon_state.h"
#include "platform/emulated/meta_store.h"
#endif

namespace quib {
namespace {

using platform::MediaDateKey;

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A small real photo: the property handlers of Windows read and write only files they parse.
std::string photo() { return test::jpeg_bytes(test::solid_picture(8, 8, {255, 0, 0})); }

TEST(ShellConformance, MediaDatesAreStoredPerFileAndMoveWithIt) {
  test::TestMachine machine;
  auto& shell = os().shell();
  test::ComScope com(platform::ComApartment::MultiThreaded);
  ASSERT_TRUE(com.entered());
  const std::string dir = machine.scratch();
  const std::string a = dir + "\\a.jpg";
  const std::string b = dir + "\\b.jpg";
  const std::string c = dir + "\\c.jpg";
  machine.write(a, photo());
  machine.write(b, photo());
  auto none = shell.media_dates(a);
  if (!test::kEmulatedMachine && !none) {
    GTEST_SKIP() << "this Windows opens no property store of a file: " << none.error().text();
  }
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(none->date_taken, std::nullopt);
  EXPECT_EQ(none->date_encoded, std::nullopt);

  auto taken = shell.set_media_date(upper(a), MediaDateKey::DateTaken, 132'000'000'000'000'000);
  ASSERT_TRUE(taken) << taken.error().text();
  auto read_back = shell.media_dates(a);
  ASSERT_TRUE(read_back);
  if (!test::kEmulatedMachine && read_back->date_taken == std::nullopt) {
    GTEST_SKIP() << "this Windows keeps nothing it is given: SetValue and Commit succeeded, and a "
                    "new property store of the file has no date taken";
  }
  EXPECT_EQ(read_back->date_taken, 132'000'000'000'000'000ULL);
  ASSERT_TRUE(shell.set_media_date(a, MediaDateKey::DateEncoded, 0));
  ASSERT_TRUE(os().files().rename(a, c));
  auto moved = shell.media_dates(c);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->date_taken, 132'000'000'000'000'000ULL);
  EXPECT_EQ(moved->date_encoded, 0ULL);
  // Another file carries nothing of it; removing a date leaves the other.
  EXPECT_EQ(shell.media_dates(b)->date_taken, std::nullopt);
  ASSERT_TRUE(shell.set_media_date(c, MediaDateKey::DateTaken, std::nullopt));
  EXPECT_EQ(shell.media_dates(c)->date_taken, std::nullopt);
  EXPECT_EQ(shell.media_dates(c)->date_encoded, 0ULL);
}

TEST(ShellConformance, AStoreThatCannotBeOpenedFails) {
  test::TestMachine machine;
  auto& shell = os().shell();
  test::ComScope com(platform::ComApartment::MultiThreaded);
  const std::string missing_path = machine.scratch() + "\\falta.jpg";
  auto missing = shell.media_dates(missing_path);
  auto write = shell.set_media_date(missing_path, MediaDateKey::DateTaken, 1);
  if (!test::kEmulatedMachine && missing) {
    GTEST_SKIP() << "this Windows opens a property store for a file that does not exist";
  }
  if (!test::kEmulatedMachine && missing.error().code == static_cast<std::uint32_t>(0x80004001)) {
    GTEST_SKIP() << "this Windows opens no property store of a file: " << missing.error().text();
  }
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, win::kFileNotFound);
  EXPECT_FALSE(write);
}

#if !defined(_WIN32)
TEST(ShellConformance, AStoreThatIsRefusedFailsOnTheEmulatedPc) {
  test::TestMachine machine;
  auto& shell = os().shell();
  machine.write("C:\\f\\a.jpg");
  machine.pc().pc().faults().fail_next_at("SHGetPropertyStoreFromParsingName", "C:\\f\\a.jpg", 1,
                                          win::kAccessDenied);
  auto refused = shell.media_dates("C:\\f\\a.jpg");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, win::kAccessDenied);
  EXPECT_TRUE(shell.media_dates("C:\\f\\a.jpg"));
}
#endif

TEST(ShellConformance, ComApartmentsCanBeEnteredAndLeft) {
  test::TestMachine machine;
  auto& shell = os().shell();
  EXPECT_TRUE(shell.enter_com_apartment(platform::ComApartment::MultiThreaded));
  shell.leave_com_apartment();
  EXPECT_TRUE(shell.enter_com_apartment(platform::ComApartment::SingleThreaded));
  shell.leave_com_apartment();
}

// A library with icons and a version resource: on Windows the system's shell32.dll, on the
// emulated PC a file given both.
std::string program_with_icon(test::TestMachine& machine) {
#if defined(_WIN32)
  (void)machine;
  return *os().env().known_folder(platform::KnownFolder::Windows) + "\\System32\\shell32.dll";
#else
  const std::string path = "C:\\Windows\\System32\\shell32.dll";
  machine.write(path, "MZ");
  platform::emulated::StoredIcon icon;
  icon.pixels.has_color = true;
  icon.pixels.width = 32;
  icon.pixels.height = 32;
  icon.pixels.bgra.assign(32 * 32 * 4, 0x80);
  EXPECT_TRUE(platform::emulated::attach_icon(machine.pc().dir(), machine.host(path), icon));
  EXPECT_TRUE(platform::emulated::store_version_resource(
      machine.host(path),
      R"({"translation": "040904B0", "strings": {"040904B0": {"ProductName": "Sistema operativo"}}})"));
  return path;
#endif
}

TEST(ShellConformance, IconsAreReadAsPixelsAndGivenBack) {
  test::TestMachine machine;
  const std::string program = program_with_icon(machine);
  const std::string text = machine.scratch() + "\\nota.txt";
  machine.write(text, "sin icono");
  auto& shell = os().shell();
  test::ComScope com(platform::ComApartment::SingleThreaded);
  ASSERT_TRUE(com.entered());
  for (bool through_file_info : {false, true}) {
    SCOPED_TRACE(through_file_info ? "SHGetFileInfoW" : "ExtractIconExW");
    auto icon = through_file_info ? shell.file_icon(program) : shell.extract_large_icon(program, 0);
    ASSERT_TRUE(icon);
    auto pixels = shell.icon_pixels(*icon);
    ASSERT_TRUE(pixels) << pixels.error().text();
    EXPECT_TRUE(pixels->has_color);
    EXPECT_EQ(pixels->width, 32u);
    EXPECT_EQ(pixels->height, 32u);
    EXPECT_EQ(pixels->bgra.size(), std::size_t{pixels->width} * pixels->height * 4);
    shell.destroy_icon(*icon);
    // A handle given back is no icon any more.
    EXPECT_FALSE(shell.icon_pixels(*icon));
  }
  // No such icon, and a file with no icons of its own.
  EXPECT_EQ(shell.extract_large_icon(program, 5000), std::nullopt);
  EXPECT_EQ(shell.extract_large_icon(text, 0), std::nullopt);
}

TEST(ShellConformance, VersionResourcesGiveTheTranslationAndItsStrings) {
  test::TestMachine machine;
  const std::string program = program_with_icon(machine);
  const std::string dir = machine.scratch();
  machine.write(dir + "\\nota.txt", "sin versión");
  auto resource = os().shell().version_resource(program);
  ASSERT_TRUE(resource) << resource.error().text();
  ASSERT_TRUE(resource->translation);
  ASSERT_EQ(resource->translation->size() % 4, 0u);
  ASSERT_GE(resource->translation->size(), 4u);
  // The first language and code page name the table that holds the product's name.
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>((*resource->translation)[i]));
  };
  char table[9];
  std::snprintf(table, sizeof table, "%04X%04X", byte(0) | (byte(1) << 8), byte(2) | (byte(3) << 8));
  auto name = resource->strings.find(std::string("\\StringFileInfo\\") + table + "\\ProductName");
  ASSERT_NE(name, resource->strings.end()) << table;
  std::u16string value = name->second;
  while (!value.empty() && value.back() == u'\0') value.pop_back();
  EXPECT_FALSE(value.empty());

  auto none = os().shell().version_resource(dir + "\\nota.txt");
  ASSERT_FALSE(none);
  auto missing = os().shell().version_resource(dir + "\\falta.exe");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, win::kFileNotFound);
}

}  // namespace
}  // namespace quib
