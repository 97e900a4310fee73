// The removal commands over a small PC: the uninstall reply's JSON, the clean-up commands in
// test and real mode, the elevated clean-up really run by the elevated copy, the lock, and the
// --limpiar-restos mode's exit codes.
#include "commands/programs/removal_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/trash_test_support.h"
#include "lib/cli_mode.h"
#include "platform/emulated/link_files.h"
#include "platform/platform.h"
#include "support/helper_process.h"

namespace quib::commands {
namespace {

using Json = nlohmann::ordered_json;
using platform::Hive;
using platform::RegValue;

// The elevated copy of the program, for the clean-up: its command-line modes on its PC.
QUIB_TEST_HELPER(elevated_cleanup) {
  // The child works on the PC named by its environment, the same one the test looks at afterwards.
  // Without one it exits with 1 before running any mode; otherwise the mode's own code becomes the
  // exit code.
  if (!test::install_pc_from_environment()) return 1;
  return app::run_cli_mode(args).code;
}

constexpr const char* kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char* kMachineFolder = "C:\\Program Files\\Foo";
constexpr const char* kSharedShortcut = "C:\\Users\\Public\\Desktop\\Foo.lnk";

class RemovalCommandsTest : public test::TrashFixture {
 protected:
  AppPaths paths{kDbPath};
  States states;

  RemovalCommandsTest() { states.manage(std::make_shared<AppPaths>(paths)); }

  // The body is passed as a function, so the command string only fills in the Call and does not
  // choose what runs. The payload has to be valid JSON, because it is dereferenced even after a
  // failed EXPECT.
  Answer call(Body body, const char* command, const std::string& payload) {
    auto parsed = Payload::parse(payload);
    EXPECT_TRUE(parsed);
    Call invocation(command, *parsed, states, {});
    return body(invocation);
  }
  // An upsert, so it works whether or not the setting already has a row.
  void real_mode() {
    test::exec(db_, "INSERT INTO ajustes (clave, valor) VALUES ('actuar_en_carpetas_reales', '1') "
                    "ON CONFLICT (clave) DO UPDATE SET valor = excluded.valor");
  }
  // An approved leftover under Program Files and a pending shortcut on the shared desktop.
  void machine_wide_items() {
    // Five bytes, the same as the `tamano` of the row below, which the leftovers summary adds up.
    pc_.write(std::string(kMachineFolder) + "\\a.bin", "12345");
    test::exec(db_, "INSERT INTO restos (ruta, tamano, seguro, programa, detectado_en, aprobado) "
                    "VALUES ('C:\\Program Files\\Foo', 5, 1, 'Foo', '2025-01-01T00:00:00Z', 1)");
    pc_.write(kSharedShortcut, platform::emulated::link_file_text("C:\\Program Files\\Foo\\f.exe", "", ""));
    // The setting is a JSON array kept as text. Four backslashes here are two in the database and
    // one in the path once the JSON is parsed.
    test::exec(db_, "INSERT INTO ajustes (clave, valor) VALUES ('accesos_pendientes', "
                    "'[\"C:\\\\Users\\\\Public\\\\Desktop\\\\Foo.lnk\"]')");
  }
  // Gives two flags, approved and linked to an action: "1 0" is approved but not removed, "1 1" is
  // removed with its action recorded.
  std::string folder_row() {
    return sql("SELECT aprobado || ' ' || (accion_id IS NOT NULL) FROM restos WHERE ruta = '" +
               std::string(kMachineFolder) + "'");
  }
  // A log that does not exist reads as an empty list, so empty() in the tests means that no
  // elevation was asked for.
  std::vector<Json> elevated_log() {
    std::vector<Json> lines;
    std::ifstream in(pc_.dir() / "log" / "elevated.jsonl");
    std::string line;
    while (std::getline(in, line)) lines.push_back(Json::parse(line));
    return lines;
  }
};

// The uninstaller of the first program does not exist, so its entry counts as an orphan and the
// work is finished at once. The second has an MSI command: /I becomes /X, REBOOT=R is dropped,
// quiet switches are added, and `finished` stays false.
TEST_F(RemovalCommandsTest, TheUninstallReplyNamesTheMethod) {
  ASSERT_TRUE(os().registry().set_value(Hive::CurrentUser, std::string(kUninstall) + "\\Foo Bar 2.1",
                                        "UninstallString", RegValue::sz("C:\\Nada\\u.exe")));
  ASSERT_TRUE(os().registry().set_value(Hive::CurrentUser, std::string(kUninstall) + "\\{1234-ABCD}",
                                        "UninstallString",
                                        RegValue::sz("MsiExec.exe /I{1234-ABCD} REBOOT=R")));
  pc_.write("C:\\Windows\\System32\\msiexec.exe", "exe");
  EXPECT_EQ(call(body_program_uninstall, "program_uninstall", R"({"key":"Foo Bar 2.1"})"),
            "{\"method\":{\"kind\":\"orphan\",\"registry_path\":\"HKCU\\\\Software\\\\Microsoft\\\\"
            "Windows\\\\CurrentVersion\\\\Uninstall\\\\Foo Bar 2.1\"},\"finished\":true}");
  // The entry is saved as a .reg file whose name has underscores for the key's spaces and dots.
  EXPECT_TRUE(pc_.exists("C:\\Users\\usuario\\AppData\\Roaming\\Quib\\entradas_quitadas\\Foo_Bar_2_1.reg"));
  EXPECT_EQ(call(body_program_uninstall, "program_uninstall", R"({"key":"{1234-ABCD}"})"),
            "{\"method\":{\"kind\":\"quiet\",\"command\":\"MsiExec.exe /X{1234-ABCD} /passive "
            "/norestart\"},\"finished\":false}");
  EXPECT_EQ(call(body_program_uninstall, "program_uninstall", R"({"key":"foo bar 2.1"})"),
            reject("Ese programa ya no está instalado."));
}

TEST_F(RemovalCommandsTest, TestModeRemovesNothing) {
  machine_wide_items();
  EXPECT_EQ(call(body_leftovers_remove, "leftovers_remove", R"({"folders":[]})"),
            reject("Quib está en modo prueba: no quita nada de tus programas. Actívalo en Limpiar."));
  // The same refusal as above except for its last word: the leftovers command points to Limpiar,
  // the two clean-up commands to Ajustes.
  const Answer settings_text =
      reject("Quib está en modo prueba: no quita nada de tus programas. Actívalo en Ajustes.");
  EXPECT_EQ(call(body_program_cleanup, "program_cleanup", R"({"folders":[]})"), settings_text);
  EXPECT_EQ(call(body_program_cleanup_admin, "program_cleanup_admin", "{}"), settings_text);
  EXPECT_EQ(folder_row(), "1 0");
  EXPECT_TRUE(elevated_log().empty());
  // The elevated mode in test mode exits 1 and changes nothing.
  EXPECT_EQ(app::run_cli_mode({"quib.exe", "--limpiar-restos", "--db", kDbPath}).code, 1);
  // A database path the mode does not accept has its own exit code, 3 and not 1. The options also
  // come in the other order here.
  EXPECT_EQ(app::run_cli_mode({"quib.exe", "--db", "C:\\x\\otra.db", "--limpiar-restos"}).code, 3);
  EXPECT_EQ(folder_row(), "1 0");
  EXPECT_EQ(call(body_leftovers_summary, "leftovers_summary", "{}"), "5");  // the safe bytes
}

TEST_F(RemovalCommandsTest, MachineWideItemsWaitForTheElevatedRun) {
  real_mode();
  machine_wide_items();
  const std::string waiting =
      R"({"checked":false,"installed":0,"uninstalled":[],"warnings":[],"removed":0,)"
      R"("removedBytes":0,"waitingAdmin":1,"firstError":null})";
  EXPECT_EQ(call(body_leftovers_remove, "leftovers_remove", R"({"folders":[]})"), waiting);
  EXPECT_EQ(folder_row(), "1 0");
  auto cleanup = call(body_program_cleanup, "program_cleanup",
                      R"({"folders":["C:\\Users\\Public\\Desktop\\Foo.lnk"]})");
  ASSERT_TRUE(cleanup) << cleanup.error();
  // The approved folder plus the shortcut passed in the payload: 1 + 1 = 2. The call before
  // counted only the folder.
  EXPECT_EQ(Json::parse(*cleanup)["waitingAdmin"], 2);
  // The shortcut has to stay in the pending list, since the elevated copy is started with no list
  // of items and finds its work in the database.
  EXPECT_EQ(sql("SELECT valor FROM ajustes WHERE clave = 'accesos_pendientes'"),
            "[\"C:\\\\Users\\\\Public\\\\Desktop\\\\Foo.lnk\"]");

  // Refused, then accepted: the elevated copy removes both.
  pc_.edit([](auto& config) { config.elevation = platform::emulated::ElevationPolicy::Refuse; });
  EXPECT_EQ(call(body_program_cleanup_admin, "program_cleanup_admin", "{}"),
            reject("No se concedió el permiso de administrador: no se ha quitado nada."));
  pc_.edit([](auto& config) { config.elevation = platform::emulated::ElevationPolicy::Accept; });
  // A step past its limit is no refusal: it may still be at work.
  pc_.pc().faults().fail_next("ShellExecuteEx", 1, platform::kToolTimedOut);
  // The fault is set for one call only, so the next attempt goes through. The text speaks of the
  // time limit and not of a denied permission.
  EXPECT_EQ(call(body_program_cleanup_admin, "program_cleanup_admin", "{}"),
            reject("el paso con permisos de administrador no terminó en 2 horas"));
  // Must stay alive during the next call, the only one here in which the elevated copy really
  // runs.
  test::ChildHelperScope elevated_copy("elevated_cleanup");
  EXPECT_EQ(call(body_program_cleanup_admin, "program_cleanup_admin", "{}"), reply_null());
  EXPECT_EQ(folder_row(), "1 1");
  EXPECT_FALSE(pc_.exists(kMachineFolder));
  EXPECT_FALSE(pc_.exists(kSharedShortcut));
  EXPECT_EQ(sql("SELECT valor FROM ajustes WHERE clave = 'accesos_pendientes'"), "[]");
  auto log = elevated_log();
  // One line for each request: refused, timed out, accepted. The last is the one whose parameters
  // are checked, with the path in quotes.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2]["parameters"], std::string("--limpiar-restos --db \"") + kDbPath + "\"");
}

TEST_F(RemovalCommandsTest, TheElevatedRunThatLeavesSomethingSaysSo) {
  real_mode();
  machine_wide_items();
  // The open file keeps the folder from being removed, so the holder has to live until the end of
  // the test. The row stays approved and without an action.
  auto holder = test::hold_open(pc_, std::string(kMachineFolder) + "\\a.bin");
  test::ChildHelperScope elevated_copy("elevated_cleanup");
  EXPECT_EQ(call(body_program_cleanup_admin, "program_cleanup_admin", "{}"),
            reject("No se pudo quitar todo. Mira el Historial para ver qué pasó."));
  EXPECT_EQ(folder_row(), "1 0");
}

// A database path the elevated copy would refuse is refused before anyone is asked.
TEST_F(RemovalCommandsTest, AnUnusableDatabasePathAsksNothing) {
  real_mode();
  AppPaths other{"C:\\x\\otra.db"};
  // A separate States is needed because the fixture's own already holds the usual path.
  States other_states;
  other_states.manage(std::make_shared<AppPaths>(other));
  auto parsed = Payload::parse("{}");
  Call invocation("program_cleanup_admin", *parsed, other_states, {});
  EXPECT_EQ(body_program_cleanup_admin(invocation),
            reject("una ruta o un nombre tienen caracteres que no se pueden usar"));
  EXPECT_TRUE(elevated_log().empty());
}

TEST_F(RemovalCommandsTest, AHeldLockGivesTheBusyText) {
  real_mode();
  // Held under the name the commands use, for the whole test; each call waits for it before giving
  // up.
  auto held = os().mutexes().create("Local\\QuibMantenimiento");
  ASSERT_TRUE(held.handle);
  const Answer busy = reject("Quib está terminando otra pasada. Vuelve a intentarlo en un momento.");
  EXPECT_EQ(call(body_leftovers_remove, "leftovers_remove", R"({"folders":[]})"), busy);
  EXPECT_EQ(call(body_program_cleanup, "program_cleanup", R"({"folders":[]})"), busy);
  // No program has the key "x", yet the answer is the busy text: the lock comes before any verdict
  // on the key.
  EXPECT_EQ(call(body_program_uninstall_check, "program_uninstall_check", R"({"key":"x"})"), busy);
  // The wait ran its 900 s on the PC's clock.
  EXPECT_GE(os().clock().now() - test::test_time(), std::chrono::seconds(900));
}

}  // namespace
}  // namespace quib::commands
