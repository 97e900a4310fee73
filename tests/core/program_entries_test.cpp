// Program entries from stored rows, the location advice, the installation groups, and the
// shortcut, leftover and recent-installer filters.
#include "core/programs/program_entries.h"

#include <gtest/gtest.h>

#include "base/time_text.h"
#include "core/programs/program_filters.h"
#include "core/settings/typed_settings.h"
#include "db/db_test_support.h"
#include "platform/emulated/icon_state.h"
#include "platform/platform.h"

namespace quib::test {
namespace {

using namespace std::chrono_literals;
using programs::LocationAdvice;

// Adds nothing to DbFixture, which supplies the db_ and pc_ used below; the tests that touch no
// database are plain TEST cases.
class ProgramEntriesTest : public DbFixture {};

TEST_F(ProgramEntriesTest, LoadedEntriesWithAdviceAndUninstall) {
  // The floor is read from the settings, so 'big' lies exactly on it and 'below' one byte under it
  // whatever its value: together the two rows pin the limit as inclusive.
  const auto floor = static_cast<std::int64_t>(settings::big_program_floor(db_));
  const std::string big = std::to_string(floor);
  const std::string below = std::to_string(floor - 1);
  // The rows vary what decides the result: size, drive, name, origin, uninstaller and visibility.
  // 'net' has the size, drive and uninstaller of 'big', so a different outcome can't come from
  // those.
  exec(db_, "INSERT INTO programas (clave, nombre, editor, ruta, unidad, tamano, desinstalador, origen, visible) VALUES "
            "('big', 'Grande', NULL, 'C:\\Grande', 'C:', " + big + ", 'C:\\u.exe', 'escritorio', 1), "
            "('below', 'Mediano', NULL, 'C:\\Mediano', 'c:', " + below + ", NULL, 'escritorio', 1), "
            "('net', 'Microsoft .NET Runtime', NULL, 'C:\\Net', 'C:', " + big + ", 'C:\\u.exe', 'escritorio', 1), "
            "('store:calc', 'Calculadora', NULL, NULL, 'C:', " + big + ", NULL, 'tienda', 1), "
            "('nosize', 'Sin tamaño', NULL, NULL, NULL, NULL, NULL, 'escritorio', 1), "
            "('hidden', 'Oculto', NULL, NULL, NULL, 1, NULL, 'escritorio', 0)");
  // Of the seven rows stored, this one with an uninstall time and 'hidden' with visible 0 must not
  // come back, which leaves five.
  exec(db_, "INSERT INTO programas (clave, nombre, desinstalado_en) VALUES ('gone', 'Ido', '2026-01-01T00:00:00Z')");
  auto entries = programs::load_programs(db_, {"D:\\Biblioteca", "C:", 0});
  ASSERT_TRUE(entries) << entries.error().text();
  std::vector<std::string> keys;
  for (const auto& entry : *entries) keys.push_back(entry.key);
  // This has to stop the test on a wrong count, since keys.back() on an empty list is undefined.
  ASSERT_EQ(keys.size(), 5u);
  // The row without a size closes the list. The order of the others isn't checked, as three of
  // them have the same size.
  EXPECT_EQ(keys.back(), "nosize");
  // Ask only for keys that are in the list: the iterator is dereferenced at once. The result is a
  // copy of the entry.
  auto find = [&](std::string_view key) {
    return *std::find_if(entries->begin(), entries->end(), [&](const auto& e) { return e.key == key; });
  };
  EXPECT_EQ(find("big").advice, LocationAdvice::MoveToApplications);
  EXPECT_TRUE(find("big").can_uninstall);
  EXPECT_EQ(find("below").advice, LocationAdvice::Ok);
  EXPECT_FALSE(find("below").can_uninstall);  // no uninstaller
  // A runtime other programs depend on is neither advised to move nor offered for uninstall,
  // though its row has an uninstaller; the reason is given as text for the user.
  EXPECT_EQ(find("net").advice, LocationAdvice::Ok);
  EXPECT_FALSE(find("net").can_uninstall);
  EXPECT_EQ(find("net").essential, "Otros programas lo necesitan para funcionar");
  EXPECT_EQ(find("store:calc").origin, programs::ProgramOrigin::Store);
  EXPECT_EQ(find("store:calc").advice, LocationAdvice::Ok);
  // A Store app can be uninstalled without a stored uninstaller, unlike 'below', which has none
  // either and can't.
  EXPECT_TRUE(find("store:calc").can_uninstall);
  EXPECT_EQ(find("nosize").bytes, 0);
  // This context names no icon cache folder, unlike the one in the next test.
  EXPECT_EQ(find("nosize").icon, std::nullopt);
}

// A program whose icon was not found is searched again once it changes (an update here), not at
// every list.
TEST_F(ProgramEntriesTest, AProgramWithoutIconIsSearchedAgainWhenItChanges) {
  exec(db_, "INSERT INTO programas (clave, nombre, version, ruta, visible) "
            "VALUES ('foo', 'Foo', '1.0', 'C:\\Apps\\Foo', 1)");
  pc_.write("C:\\Apps\\Foo\\foo.exe", "exe");
  programs::ProgramRowContext context{"D:\\Biblioteca", "C:", 0, std::string("C:\\datos\\iconos-2")};
  auto icon = [&] {
    // The context is reused between calls, so the shortcuts gathered by the last load are dropped
    // to make each call act like a new list.
    context.shortcuts.reset();
    auto entries = programs::load_programs(db_, context);
    EXPECT_TRUE(entries && entries->size() == 1u);
    // A failed load also ends as no icon, which is why the expectation above checks the load by
    // itself.
    return entries && !entries->empty() ? entries->front().icon : std::nullopt;
  };
  EXPECT_EQ(icon(), std::nullopt);
  platform::emulated::StoredIcon stored;
  stored.pixels = {true, 1, 1, {10, 10, 10, 255}};
  ASSERT_TRUE(platform::emulated::attach_icon(pc_.dir(), pc_.host("C:\\Apps\\Foo\\foo.exe"), stored));
  // The executable has an icon by now, but the row is the same, so the remembered miss still
  // answers. An icon here would mean that the folder was searched again.
  EXPECT_EQ(icon(), std::nullopt);
  // Only the version changes, and that alone is enough to make the earlier miss obsolete.
  exec(db_, "UPDATE programas SET version = '1.1'");
  EXPECT_TRUE(icon().has_value());
}

TEST(LocationAdvice, OtherDrivesBelongInTheApplicationsFolder) {
  // Case doesn't matter, and the applications folder itself counts as inside. AplicacionesViejas
  // begins with the same text but is another folder, so it is outside. On another drive a missing
  // folder is outside too, while a missing drive gives Ok even for a D: path.
  const std::tuple<std::optional<std::string>, std::optional<std::string>, LocationAdvice> cases[] = {
      {"D:\\Biblioteca\\Aplicaciones\\Foo", "D:", LocationAdvice::Ok},
      {"d:\\biblioteca\\aplicaciones", "D:", LocationAdvice::Ok},
      {"D:\\Juegos\\Foo", "D:", LocationAdvice::OutsideApplications},
      {"D:\\Biblioteca\\AplicacionesViejas\\Foo", "D:", LocationAdvice::OutsideApplications},
      {std::nullopt, "E:", LocationAdvice::OutsideApplications},
      {"D:\\Juegos\\Foo", std::nullopt, LocationAdvice::Ok},
  };
  for (const auto& [folder, drive, advice] : cases) {
    EXPECT_EQ(programs::location_advice(5, folder, drive, "D:\\Biblioteca", "C:", 100), advice)
        << folder.value_or("-");
  }
}

TEST(InstallationGroups, PerLanguageEntriesShareOneKey) {
  // The publisher has spaces around it to show that the key trims and lower-cases its parts before
  // joining them with bars.
  const std::optional<std::string> acme = " Acme ", version = "16.0", folder = "C:\\Program Files\\Suite";
  EXPECT_EQ(programs::installation_group_key("Suite - es-es", acme, version, folder),
            "suite|acme|16.0|c:\\program files\\suite");
  EXPECT_EQ(programs::installation_group_key("Suite - en-us", acme, version, folder),
            "suite|acme|16.0|c:\\program files\\suite");
  // A three-letter language code is dropped from the name just like a two-letter one.
  EXPECT_EQ(programs::installation_group_key("Suite - spa-ES", acme, version, folder),
            "suite|acme|16.0|c:\\program files\\suite");
  // No key means no grouping. A language spelled out as a word isn't a code, and without the space
  // after the dash the ending isn't taken as a language.
  EXPECT_EQ(programs::installation_group_key("Suite - Spanish", acme, version, folder), std::nullopt);
  EXPECT_EQ(programs::installation_group_key("Suite -es-es", acme, version, folder), std::nullopt);
  // A blank version or a folder that isn't a full path also gives no key, so unrelated entries
  // aren't joined on weak data.
  EXPECT_EQ(programs::installation_group_key("Suite - es-es", acme, " ", folder), std::nullopt);
  EXPECT_EQ(programs::installation_group_key("Suite - es-es", acme, version, "Suite"), std::nullopt);
}

TEST(ProgramFilters, ShortcutsAndLeftoversOfAProgram) {
  // The final backslash matters: without it, the FooBar folder next door would match as well.
  const std::optional<std::string> prefix = "c:\\program files\\foo\\";
  const programs::Shortcut in_folder{"C:\\Menu\\Cualquiera.lnk", "C:\\Program Files\\Foo\\foo.exe", "", ""};
  const programs::Shortcut next_door{"C:\\Menu\\Otra.lnk", "C:\\Program Files\\FooBar\\foo.exe", "", ""};
  const programs::Shortcut by_name{"C:\\Menu\\Foo Studio.lnk", "D:\\x.exe", "", ""};
  EXPECT_TRUE(programs::shortcut_belongs_to_program(in_folder, prefix, {}));
  EXPECT_FALSE(programs::shortcut_belongs_to_program(next_door, prefix, {}));
  // With no folder to compare, a word found in the shortcut's own file name is enough; with
  // neither folder nor words, nothing matches.
  EXPECT_TRUE(programs::shortcut_belongs_to_program(by_name, std::nullopt, {"studio"}));
  EXPECT_FALSE(programs::shortcut_belongs_to_program(by_name, std::nullopt, {}));

  // Upper case and two trailing backslashes, to show that folders are compared after both are
  // evened out.
  programs::LeftoverCandidate candidate{"C:\\Program Files\\FOO\\\\", 0, std::nullopt, false, false};
  EXPECT_TRUE(programs::leftover_candidate_of_program(candidate, "Foo", "c:\\program files\\foo"));
  EXPECT_FALSE(programs::leftover_candidate_of_program(candidate, "Foo", std::nullopt));
  // Once the candidate names its program, the match no longer needs the folder.
  candidate.program = "Foo";
  EXPECT_TRUE(programs::leftover_candidate_of_program(candidate, "Foo", std::nullopt));
}

TEST(ProgramFilters, RecentInstallersSettleForEightSeconds) {
  TestPc pc;
  const auto now = *parse_rfc3339("2026-03-01T10:00:00Z");
  // The file must exist before its times can be set. A negative age puts it in the future, and a
  // failed ASSERT leaves only this lambda, not the test.
  auto put = [&](const std::string& path, std::chrono::nanoseconds age) {
    pc.write(path, "1234");
    const auto at = std::chrono::time_point_cast<platform::FileDuration>(
        now - std::chrono::duration_cast<std::chrono::system_clock::duration>(age));
    ASSERT_TRUE(os().files().set_times(path, at, std::nullopt, at));
  };
  // At 7.99 seconds the file is still settling; the next one, at exactly 8, already counts.
  put("C:\\Descargas\\a_settling.exe", 7'990ms);
  put("C:\\Descargas\\b_Setup.EXE", 8s);
  put("C:\\Descargas\\c_tool.Msi", 3'600s);
  // From here on: an extension that isn't accepted, a time in the future, one second over the
  // 86,400 allowed, then one subfolder down, which is searched, and two down, which isn't.
  put("C:\\Descargas\\d_tool.msix", 60s);
  put("C:\\Descargas\\e_future.exe", -60s);
  put("C:\\Descargas\\f_old.exe", 86'401s);
  put("C:\\Descargas\\sub\\g_one.exe", 60s);
  put("C:\\Descargas\\sub\\deeper\\h_two.exe", 60s);
  std::vector<std::string> names;
  for (const auto& file : programs::recent_installer_files({"C:\\Descargas"}, now, 86'400s)) {
    names.push_back(file.path);
    EXPECT_EQ(file.size, 4u);
  }
  // Order is compared too, and it follows the path rather than the age: the 3,600-second file
  // comes before the 60-second one.
  EXPECT_EQ(names, (std::vector<std::string>{"C:\\Descargas\\b_Setup.EXE", "C:\\Descargas\\c_tool.Msi",
                                             "C:\\Descargas\\sub\\g_one.exe"}));
}

}  // namespace
}  // namespace quib::test
