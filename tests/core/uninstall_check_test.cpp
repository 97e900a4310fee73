// The check after an uninstall: whether the program is gone, its leftover folders and broken
// shortcuts, the shortcut listing and how it is read.
#include "core/programs/uninstall_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/trash_test_support.h"
#include "platform/emulated/link_files.h"
#include "platform/emulated/store_state.h"
#include "platform/platform.h"

namespace quib {
namespace {

using platform::Hive;
using platform::RegValue;
using platform::emulated::PcConfig;
using platform::emulated::ToolRule;
using programs::FoundItem;
using programs::FoundKind;

// Checks how the program decides that something was uninstalled and what it left behind, using an
// emulated PC and a database. A test seeds a row in programas, arranges files, shortcuts, registry
// or Store state, and calls check, which runs check_uninstall_result. The result has three levels:
// an error, an empty optional when the program is not shown to be gone, and a filled one with the
// items found. The side effects are then read back from the database: the accesos_pendientes
// setting and the desinstalado_en mark. State carries over between calls in one test, so the order
// of the checks matters.
constexpr const char* kPowerShell =
    "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
constexpr const char* kDesktop = "C:\\Users\\usuario\\Desktop";
constexpr const char* kCommonPrograms = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";

TEST(ShortcutListing, ReadsAnArrayOrOneObject) {
  // Inside the raw string the double backslashes are JSON escapes, so the target decodes to a path
  // with a single backslash, which is what the last assertion compares.
  const std::string one = R"({"path":"C:\\a.lnk","target":"C:\\a.exe"})";
  // The first case wraps the array in a UTF-8 byte order mark and a line break, and both must be
  // tolerated. Its two entries are identical, so a count of 2 also shows that duplicates are not
  // merged. Output that is empty or not JSON gives an empty list, not an error.
  const std::pair<std::string, std::size_t> cases[] = {
      {"\xEF\xBB\xBF[" + one + "," + one + "]\r\n", 2},
      {"  " + one + "\n", 1},  // PowerShell printing a single shortcut as an object
      {"[]", 0},
      {"ERROR", 0},
      {R"([{"path":"C:\\a.lnk"}])", 0},  // no target
      {"", 0},
  };
  for (const auto& [output, count] : cases) {
    EXPECT_EQ(programs::read_shortcut_listing(output).size(), count) << output;
  }
  EXPECT_EQ(programs::read_shortcut_listing(one)[0].target, "C:\\a.exe");
}

class UninstallCheckTest : public test::TrashFixture {
 protected:
  // Writes the inventory row directly, with origen taken from the key: store:Juego_8wekyb3d8bbwe
  // gives tienda, Foo gives escritorio. Nothing goes into the registry, so a seeded desktop
  // program counts as gone unless the test also registers it. The values are pasted into the SQL
  // text and must hold no single quote.
  void program(const std::string& key, const std::string& name,
               const std::optional<std::string>& folder) {
    const std::string origin = key.starts_with("store:") ? "tienda" : "escritorio";
    test::exec(db_, "INSERT INTO programas (clave, nombre, ruta, origen) VALUES ('" + key + "', '" +
                        name + "', " + (folder ? "'" + *folder + "'" : std::string("NULL")) +
                        ", '" + origin + "')");
  }
  void link(const std::string& path, const std::string& target) {
    pc_.write(path, platform::emulated::link_file_text(target, "", ""));
  }
  Result<std::optional<programs::UninstallCheck>> check(const std::string& key) {
    return programs::check_uninstall_result(db_, "D:\\", key);
  }
  // The (none) fallback keeps a missing setting distinct from a stored empty list, which reads as
  // [].
  std::string pending() {
    return sql("SELECT COALESCE((SELECT valor FROM ajustes WHERE clave = 'accesos_pendientes'), "
               "'(none)')");
  }
};

TEST_F(UninstallCheckTest, AProgramStillRegisteredOrUnknownGivesNothing) {
  program("PhotoEditor Pro", "PhotoEditor Pro", std::nullopt);
  // X is not a JSON array, so no check could have written it. Finding it unchanged at the end
  // proves that an empty answer leaves the earlier list alone.
  test::exec(db_, "INSERT INTO ajustes (clave, valor) VALUES ('accesos_pendientes', 'X')");
  // The subkey is spelled photoeditor PRO while the row's key is PhotoEditor Pro, and the program
  // must still count as registered.
  ASSERT_TRUE(os().registry().set_value(
      Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\photoeditor PRO",
      "DisplayName", RegValue::sz("PhotoEditor Pro")));
  for (const char* key : {"PhotoEditor Pro", "Nada"}) {
    auto answer = check(key);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_FALSE(*answer) << key;
  }
  EXPECT_EQ(pending(), "X");
}

TEST_F(UninstallCheckTest, AGoneProgramAnswersItsFoldersThenItsBrokenShortcuts) {
  // The stored folder ends in a backslash, while the expected item below has none.
  program("PhotoEditor Pro", "PhotoEditor Pro", "C:\\Program Files\\PhotoEditor\\");
  program("Sencillo", "Sencillo", std::nullopt);
  pc_.write("C:\\Program Files\\PhotoEditor\\datos.bin", std::string(200, 'x'));
  pc_.write("C:\\Users\\usuario\\AppData\\Roaming\\PhotoEditor\\a.bin", std::string(100, 'x'));
  // Shares neither folder nor name with the program, so its 300 bytes must not turn up in the
  // answer.
  pc_.write("C:\\Program Files\\Otro\\a.bin", std::string(300, 'x'));
  pc_.write("C:\\Windows\\notepad.exe", "exe");
  link(std::string(kDesktop) + "\\PhotoEditor.lnk", "C:\\Otra\\pe.exe");  // by its word
  link(std::string(kDesktop) + "\\Pro.lnk", "C:\\Otra\\pro.exe");  // 3 letters: no
  link(std::string(kDesktop) + "\\PhotoEditor vivo.lnk", "C:\\Windows\\notepad.exe");  // exists
  link(std::string(kDesktop) + "\\PhotoEditor tienda.lnk", "");  // no target
  // The name Viejo has nothing in common with the program. This shortcut is found because its
  // missing target lies inside the program's folder.
  link(std::string(kCommonPrograms) + "\\Viejo.lnk", "C:\\Program Files\\PhotoEditor\\v.exe");

  auto answer = check("PhotoEditor Pro");
  ASSERT_TRUE(answer) << answer.error().text();
  ASSERT_TRUE(*answer);
  EXPECT_EQ((*answer)->program, "PhotoEditor Pro");
  // Folders come before shortcuts. The last field is true for what is tied to the recorded folder,
  // namely the folder itself and the shortcut pointing into it, and false for what was matched by
  // name alone.
  const std::vector<FoundItem> expected = {
      {"C:\\Program Files\\PhotoEditor", 200, FoundKind::Folder, true},
      {"C:\\Users\\usuario\\AppData\\Roaming\\PhotoEditor", 100, FoundKind::Folder, false},
      {std::string(kCommonPrograms) + "\\Viejo.lnk", 0, FoundKind::Shortcut, true},
      {std::string(kDesktop) + "\\PhotoEditor.lnk", 0, FoundKind::Shortcut, false},
  };
  EXPECT_EQ((*answer)->found, expected);
  // The setting holds just the shortcut paths, as a JSON array in the answer's order; the folders
  // are left out.
  EXPECT_EQ(pending(), nlohmann::json(std::vector<std::string>{expected[2].path, expected[3].path})
                           .dump());
  // The inventory now knows it is gone, and the scan is stored.
  EXPECT_EQ(sql("SELECT desinstalado_en IS NOT NULL FROM programas WHERE clave = 'PhotoEditor Pro'"),
            "1");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM restos"), "3");

  // A program that left nothing.
  answer = check("Sencillo");
  ASSERT_TRUE(answer && *answer);
  EXPECT_TRUE((*answer)->found.empty());
  // The second check replaces the first one's list with an empty array instead of leaving the old
  // paths or deleting the row.
  EXPECT_EQ(pending(), "[]");
}

// A hung listing ends by its time limit; the folders are still answered.
TEST_F(UninstallCheckTest, AHungShortcutListingEndsAndTheFoldersAreAnswered) {
  program("Foo", "Foo", "C:\\Program Files\\Foo");
  pc_.write("C:\\Program Files\\Foo\\a.bin", "a");
  link(std::string(kDesktop) + "\\Foo.lnk", "C:\\Program Files\\Foo\\foo.exe");
  // The ** pattern matches whatever arguments PowerShell is given, and keeps_running stands for a
  // process that does not exit by itself.
  pc_.edit([](PcConfig& config) {
    ToolRule hung;
    hung.program = kPowerShell;
    hung.args = {"**"};
    hung.keeps_running = true;
    config.tools = {hung};
  });
  auto answer = check("Foo");
  ASSERT_TRUE(answer && *answer);
  // Foo.lnk points to a missing file in the program's folder and would normally be found, so a
  // single item shows that the listing contributed nothing.
  ASSERT_EQ((*answer)->found.size(), 1u);
  EXPECT_EQ((*answer)->found[0].path, "C:\\Program Files\\Foo");
  EXPECT_EQ(pending(), "[]");
  std::ifstream in(pc_.dir() / "log" / "tools.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // The limit passed to the tool is 120000 ms, which is two minutes.
  EXPECT_EQ(nlohmann::json::parse(line)["timeLimitMs"], 120000);
}

// A Store listing that failed says nothing about a Store app.
TEST_F(UninstallCheckTest, AFailedStoreListingIsNoUninstall) {
  program("store:Juego_8wekyb3d8bbwe", "Juego", std::nullopt);
  platform::emulated::write_store_state(pc_.dir(), nlohmann::json{{"listingError", 0x80070005u}});
  auto answer = check("store:Juego_8wekyb3d8bbwe");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  EXPECT_EQ(sql("SELECT desinstalado_en IS NULL FROM programas"), "1");
  // Nor does it uninstall the Store apps when a desktop program's check refreshes the inventory.
  program("Foo", "Foo", std::nullopt);
  // Checking Foo refreshes the whole inventory while the Store listing still fails, so the Store
  // row is at risk here although nobody asked about it.
  answer = check("Foo");
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(sql("SELECT desinstalado_en IS NULL FROM programas WHERE clave LIKE 'store:%'"), "1");
  // The new state no longer carries the listing error, so the app's absence from the listing now
  // counts as proof.
  platform::emulated::write_store_state(pc_.dir(), nlohmann::json::object());
  answer = check("store:Juego_8wekyb3d8bbwe");
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(sql("SELECT desinstalado_en IS NOT NULL FROM programas"), "1");
}

// An Uninstall root that cannot be opened says nothing about a desktop program either.
TEST_F(UninstallCheckTest, AnUnreadUninstallRootIsNoUninstall) {
  program("Foo", "Foo", std::nullopt);
  // The fault fires for one opening of the root. The first check meets it and answers nothing; the
  // second reads the root, finds no Foo and reports the program gone.
  pc_.pc().faults().fail_next_at("RegOpenKeyEx", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                 1, 5);
  auto answer = check("Foo");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  EXPECT_EQ(sql("SELECT desinstalado_en IS NULL FROM programas"), "1");
  answer = check("Foo");
  ASSERT_TRUE(answer && *answer);
}

}  // namespace
}  // namespace quib
