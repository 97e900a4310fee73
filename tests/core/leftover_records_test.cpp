// Leftover rows: stored from scans, approved, and removed into Quib's trash after a last check,
// with and without administrator rights; the broken shortcuts of an uninstall.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/programs/leftovers.h"
#include "core/trash/trash_context.h"
#include "core/trash_test_support.h"
#include "platform/emulated/link_files.h"
#include "platform/platform.h"

namespace quib {
namespace {

using programs::CleanupResult;
using programs::InstalledSet;
using programs::LeftoverCandidate;

constexpr const char* kRoaming = "C:\\Users\\usuario\\AppData\\Roaming";

// Each candidate is 10 bytes, and only a safe one names the program it belonged to.
LeftoverCandidate candidate(std::string path, bool safe) {
  LeftoverCandidate c;
  c.path = std::move(path);
  c.bytes = 10;
  c.safe = safe;
  if (safe) c.program = "Foo";
  return c;
}

// The set of a user's removal: the machine roots and the user's roaming folder.
InstalledSet user_set() {
  // The word is in small letters and still has to match the folder "Instalado". The search roots
  // add the roaming folder to the machine's roots; a test takes it out again to get the set of a
  // system pass.
  InstalledSet set;
  set.words = {"instalado"};
  set.program_roots = {"C:\\Program Files", "C:\\Program Files (x86)", "C:\\ProgramData"};
  set.search_roots = set.program_roots;
  set.search_roots.push_back(kRoaming);
  return set;
}

class LeftoverRecordsTest : public test::TrashFixture {
 protected:
  // The program is pasted in as SQL, so the default is the keyword NULL and a name must bring its
  // own quotes, as in "'Foo'". The stored size is 1 byte, which differs from the real files on
  // purpose of the later byte counts.
  void approved_row(const std::string& path, const char* program = "NULL") {
    test::exec(db_, "INSERT INTO restos (ruta, tamano, seguro, programa, detectado_en, aprobado) "
                    "VALUES ('" + path + "', 1, 1, " + program + ", '2025-01-01T00:00:00Z', 1)");
  }
  // Sums up a row as approval, error and whether it has a trash action. "1 - 0" is approved and
  // still waiting, "1 - 1" has gone to the trash, and "0 ... 0" with a text was refused.
  std::string row(const std::string& path) {
    auto found = rows("SELECT aprobado, COALESCE(error, '-'), accion_id IS NOT NULL FROM restos "
                      "WHERE ruta = '" + path + "'");
    if (found.empty()) return "(no row)";
    return found[0][0] + " " + found[0][1] + " " + found[0][2];
  }
  // The rights are given twice, in the context and as an argument, and the helper keeps the two
  // equal. The counts come back through the last parameter, apart from success or failure.
  CleanupResult remove(const InstalledSet& set, bool elevated) {
    auto ctx = context();
    ctx.elevated = elevated;
    CleanupResult result;
    auto done = programs::run_leftover_removal(db_, ctx, set, elevated, result);
    EXPECT_TRUE(done) << done.error().text();
    return result;
  }
};

TEST_F(LeftoverRecordsTest, AStoredScanKeepsApprovalsThatWait) {
  test::exec(db_, "INSERT INTO ajustes (clave, valor) VALUES ('quitar_restos', '0')");
  const std::string waiting = "C:\\Program Files\\Foo";
  approved_row(waiting, "'Foo'");
  // The first path differs from the waiting row only in its capitals. It must count as the same
  // folder: the approval stays, and the table has two rows, not three.
  ASSERT_TRUE(programs::store_leftovers(db_, {candidate("c:\\program files\\foo", true),
                                              candidate("C:\\Program Files\\Nuevo", true)},
                                        test::test_time()));
  EXPECT_EQ(row(waiting), "1 - 0");
  EXPECT_EQ(row("C:\\Program Files\\Nuevo"), "0 - 0");  // the switch is off
  EXPECT_EQ(sql("SELECT COUNT(*) FROM restos"), "2");
  EXPECT_EQ(sql("SELECT detectado_en FROM restos WHERE ruta = 'C:\\Program Files\\Nuevo'"),
            "2025-03-01T04:00:00Z");

  // With the switch on, safe candidates come in approved.
  test::exec(db_, "UPDATE ajustes SET valor = '1' WHERE clave = 'quitar_restos'");
  // Approval on arrival needs both the switch and a safe candidate; the doubtful one has to be
  // approved by hand.
  ASSERT_TRUE(programs::store_leftovers(db_, {candidate("C:\\Program Files\\Seguro", true),
                                              candidate("C:\\Program Files\\Dudoso", false)},
                                        test::test_time()));
  EXPECT_EQ(row("C:\\Program Files\\Seguro"), "1 - 0");
  EXPECT_EQ(row("C:\\Program Files\\Dudoso"), "0 - 0");
  // Paths are compared without regard to case, and the result counts only rows that were found, so
  // "C:\Nada" adds nothing.
  EXPECT_EQ(programs::approve_leftovers(db_, {"c:\\PROGRAM FILES\\dudoso", "C:\\Nada"}), 1);
  EXPECT_EQ(row("C:\\Program Files\\Dudoso"), "1 - 0");
  EXPECT_EQ(programs::safe_leftovers_bytes(db_), 10u);
}

TEST_F(LeftoverRecordsTest, EachApprovedFolderIsCheckedOnceMoreBeforeItGoes) {
  const std::string denied = std::string(kRoaming) + "\\Denegado";
  const std::string gone = std::string(kRoaming) + "\\Ido";
  const std::string installed = std::string(kRoaming) + "\\Instalado";
  const std::string machine = "C:\\Program Files\\Maquina";
  const std::string foo = std::string(kRoaming) + "\\Foo";
  const std::string unknown = std::string(kRoaming) + "\\Desconocido";
  // The folder in gone is left out, so its row points at nothing. The others hold 5 bytes each.
  for (const auto& path : {denied, installed, machine, foo, unknown}) {
    pc_.write(path + "\\a.bin", "12345");
  }
  approved_row(denied);
  approved_row(gone);
  approved_row(installed);
  approved_row(machine);
  approved_row(foo, "'Foo'");
  approved_row(unknown);
  // The first look at a folder is at the denied one: it cannot be read.
  pc_.pc().faults().fail_next("GetFileAttributesEx", 1, win::kAccessDenied);

  // Without administrator rights, Foo and Desconocido go. The 10 bytes are 2 * 5 as measured on
  // the disk, not the 1 byte stored in each row. The folder in Program Files only waits.
  CleanupResult result = remove(user_set(), false);
  EXPECT_EQ(result.removed, 2);
  EXPECT_EQ(result.removed_bytes, 10u);
  EXPECT_EQ(result.waiting_admin, 1);
  EXPECT_EQ(result.first_error, "Error del disco: Acceso denegado. (os error 5).");
  // A folder that could not be read keeps its approval, so a later pass can try again. One that
  // now matches something installed loses it and must be approved anew, and a row whose folder no
  // longer exists is simply deleted.
  EXPECT_EQ(row(denied), "1 Error del disco: Acceso denegado. (os error 5). 0");  // kept
  EXPECT_EQ(row(gone), "(no row)");
  EXPECT_EQ(row(installed), "0 Ya no parece un resto: coincide con algo instalado o en uso. 0");
  EXPECT_EQ(row(machine), "1 - 0");
  EXPECT_EQ(row(foo), "1 - 1");
  EXPECT_EQ(row(unknown), "1 - 1");
  EXPECT_FALSE(pc_.exists(foo));
  EXPECT_TRUE(pc_.exists(machine));
  // The whole removal is one run, and the final 1 says that it was closed.
  EXPECT_EQ(sql("SELECT descripcion || ' ' || origen || ' ' || (fin IS NOT NULL) FROM ejecuciones"),
            "Restos de programas desinstalados mantenimiento 1");
  // The reason names the program when the row has one and is a general sentence when it is NULL.
  // The inner ORDER BY puts the actions in the order they were made before they are joined.
  EXPECT_EQ(sql("SELECT group_concat(motivo, '|') FROM (SELECT motivo FROM acciones ORDER BY id)"),
            "Resto de Foo, desinstalado|Resto de un programa que ya no está");
  EXPECT_EQ(sql("SELECT nombre || ' ' || detalle FROM programas_eventos WHERE tipo = 'resto'"),
            "2 restos a la papelera de Quib 10 B");
}

// With administrator rights only what the set's own scan finds again is touched: a machine-wide
// folder it does not recognise is refused, one in the user's folders that a set without them
// cannot judge is left approved.
TEST_F(LeftoverRecordsTest, AnElevatedRemovalTouchesOnlyWhatItRecognises) {
  const std::string recognised = "C:\\Program Files\\Maquina";
  const std::string vendor = "C:\\Program Files\\Vendor";
  const std::string user = std::string(kRoaming) + "\\Foo";
  // The vendor's file lies in its subfolder app, so the approved folder itself is a parent of an
  // installed program.
  for (const auto& path : {recognised, vendor + "\\app", user}) pc_.write(path + "\\a.bin", "1");
  approved_row(recognised);
  approved_row(vendor);
  approved_row(user);
  InstalledSet set = user_set();
  // Without the roaming folder among the roots, the set cannot say whether the user's Foo is a
  // leftover. The row therefore keeps its approval and gets no error.
  set.search_roots = set.program_roots;  // the system pass's set: no user folders
  // This makes Vendor a folder that contains an installed program. Removing it would take the
  // program along, so the approval is withdrawn with a reason.
  set.program_folders = {"c:\\program files\\vendor\\app"};

  CleanupResult result = remove(set, true);
  EXPECT_EQ(result.removed, 1);
  // Nothing waits for rights here, as the pass already has them; the user's row is not counted as
  // waiting either.
  EXPECT_EQ(result.waiting_admin, 0);
  EXPECT_EQ(row(recognised), "1 - 1");
  EXPECT_EQ(row(vendor), "0 Quib no lo reconoce como resto: no se toca. 0");
  EXPECT_EQ(row(user), "1 - 0");
  EXPECT_TRUE(pc_.exists(user));
  EXPECT_EQ(sql("SELECT nombre FROM programas_eventos WHERE tipo = 'resto'"),
            "1 resto a la papelera de Quib");
}

// An elevated clean-up looks into the user's folders only where Windows's own record of the
// profile puts them: a known folder that the user redirected into Program Files, or through a
// junction, leads it nowhere, while the user's real leftovers still go.
TEST_F(LeftoverRecordsTest, AnElevatedCleanUpTakesNoRootTheUserRedirected) {
  // The record of the profile is kept per user, under the SID, in the machine's part of the
  // registry. It says where the user's folders belong, whatever the known folders claim.
  ASSERT_TRUE(os().registry().set_value(
      platform::Hive::LocalMachine,
      "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" +
          os().processes().current_user_sid(),
      "ProfileImagePath", platform::RegValue::sz("C:\\Users\\usuario")));
  const std::string system = "C:\\Program Files\\Common Files\\System";
  pc_.write(system + "\\ole.dll", "dll");
  // This junction lies inside the profile, so a path through it looks like the user's own although
  // it ends in Common Files.
  ASSERT_TRUE(os().files().create_junction("C:\\Users\\usuario\\Vinculo", "C:\\Program Files\\Common Files"));
  const std::string own = std::string(kRoaming) + "\\Viejo";
  pc_.write(own + "\\a.bin", "1");
  // Approved once, before the loop: the first round removes the folder, and the second finds it
  // still gone.
  approved_row(own);

  // Each pair is the place LocalAppData is moved to and the approved row below it. Both rows lead
  // to the same System folder, first directly and then through the junction, where the text of the
  // path alone would not show it.
  const std::pair<const char*, std::string> redirections[] = {
      {"C:\\Program Files\\Common Files", system},
      {"C:\\Users\\usuario\\Vinculo", "C:\\Users\\usuario\\Vinculo\\System"},
  };
  for (const auto& [local, planted] : redirections) {
    SCOPED_TRACE(local);
    pc_.edit([local = std::string(local)](auto& config) { config.known_folders["LocalAppData"] = local; });
    approved_row(planted);
    auto elevated = context();
    elevated.elevated = true;
    auto result = programs::remove_leftovers_and_broken_shortcuts(db_, elevated, "D:\\", {}, true,
                                                                  test::test_time());
    ASSERT_TRUE(result) << result.error().text();
    // Read by its real path, which covers both rounds. The row stays approved without an error,
    // since its root was not searched and nothing was judged.
    EXPECT_EQ(pc_.read(system + "\\ole.dll"), "dll");
    EXPECT_EQ(row(planted), "1 - 0");
    EXPECT_FALSE(pc_.exists(own));
  }
}

// A database error of the removal ends it, and the run is closed first.
TEST_F(LeftoverRecordsTest, TheRemovalsRunIsClosedBeforeADatabaseErrorReturns) {
  const std::string foo = std::string(kRoaming) + "\\Foo";
  pc_.write(foo + "\\a.bin", "1");
  approved_row(foo);
  // Tying the row to its trash action is the step that fails, when the run is already open.
  test::exec(db_, "CREATE TRIGGER sin_quitar BEFORE UPDATE OF accion_id ON restos "
                  "BEGIN SELECT RAISE(ABORT, 'no'); END");
  auto ctx = context();
  CleanupResult result;
  EXPECT_FALSE(programs::run_leftover_removal(db_, ctx, user_set(), false, result));
  EXPECT_EQ(sql("SELECT COUNT(*) FROM ejecuciones WHERE fin IS NULL"), "0");
}

TEST_F(LeftoverRecordsTest, BrokenShortcutsWaitForTheRightsTheyNeed) {
  const std::string mine = "C:\\Users\\usuario\\Desktop\\Foo.lnk";
  const std::string shared = "C:\\Users\\Public\\Desktop\\Foo.lnk";
  const std::string other = "C:\\Users\\usuario\\Desktop\\Otro.lnk";
  const std::string trusted = "C:\\Users\\usuario\\Desktop\\Vivo.lnk";
  // Only this program exists. The shortcuts to Foo are broken because their target is never
  // written.
  pc_.write("C:\\Program Files\\Vivo\\vivo.exe", "exe");
  for (const auto& path : {mine, shared, other}) {
    pc_.write(path, platform::emulated::link_file_text("C:\\Program Files\\Foo\\foo.exe", "", ""));
  }
  pc_.write(trusted, platform::emulated::link_file_text("C:\\Program Files\\Vivo\\vivo.exe", "", ""));
  // Replaces the whole list of pending shortcuts, kept as a JSON array in one setting. The text
  // goes into the SQL between single quotes, so the paths must not contain any.
  auto pending = [&](const std::vector<std::string>& paths) {
    nlohmann::json list = paths;
    test::exec(db_, "INSERT INTO ajustes (clave, valor) VALUES ('accesos_pendientes', '" +
                        list.dump() + "') ON CONFLICT (clave) DO UPDATE SET valor = excluded.valor");
  };
  // The last shortcut does not exist on the disk; it drops out of the list without being counted.
  pending({mine, shared, other, "C:\\Users\\usuario\\Desktop\\Ido.lnk"});
  auto ctx = context();
  // Both chosen shortcuts are broken, but the one on the public desktop needs administrator
  // rights. It alone stays in the setting for a later pass.
  auto result = programs::remove_leftovers_and_broken_shortcuts(db_, ctx, "D:\\", {mine, shared},
                                                                false, test::test_time());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->removed, 1);
  EXPECT_EQ(result->waiting_admin, 1);
  EXPECT_FALSE(pc_.exists(mine));
  EXPECT_TRUE(pc_.exists(other));  // not chosen: forgotten, not removed
  EXPECT_EQ(sql("SELECT valor FROM ajustes WHERE clave = 'accesos_pendientes'"),
            nlohmann::json(std::vector<std::string>{shared}).dump());
  // A removed shortcut gets a row of its own: size 0, safe, approved, and found and removed at the
  // same time, which reads "0111".
  EXPECT_EQ(sql("SELECT tamano || seguro || aprobado || (quitado_en = detectado_en) FROM restos "
                "WHERE ruta = '" + mine + "'"),
            "0111");

  // Elevated, only a shortcut that the listing itself sees broken goes.
  pending({shared, trusted});
  auto elevated = context();
  elevated.elevated = true;
  // The list of chosen paths is empty here, and the shared shortcut goes all the same: an elevated
  // pass works from the stored setting.
  result = programs::remove_leftovers_and_broken_shortcuts(db_, elevated, "D:\\", {}, true,
                                                           test::test_time());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->removed, 1);
  EXPECT_FALSE(pc_.exists(shared));
  EXPECT_TRUE(pc_.exists(trusted));
  EXPECT_EQ(sql("SELECT valor FROM ajustes WHERE clave = 'accesos_pendientes'"),
            nlohmann::json(std::vector<std::string>{trusted}).dump());
}

// A database error while the shortcuts are recorded ends the clean-up, and their run is closed
// first.
TEST_F(LeftoverRecordsTest, TheShortcutsRunIsClosedBeforeADatabaseErrorReturns) {
  const std::string mine = "C:\\Users\\usuario\\Desktop\\Foo.lnk";
  pc_.write(mine, platform::emulated::link_file_text("C:\\Nada\\foo.exe", "", ""));
  // The path stands inside JSON, where each backslash is doubled, and the C++ text doubles it once
  // more.
  test::exec(db_, "INSERT INTO ajustes (clave, valor) VALUES ('accesos_pendientes', '[\"" +
                      std::string("C:\\\\Users\\\\usuario\\\\Desktop\\\\Foo.lnk") + "\"]')");
  // The insert above is not touched; the trigger fires when the clean-up writes the shortened list
  // back.
  test::exec(db_, "CREATE TRIGGER sin_accesos BEFORE UPDATE ON ajustes "
                  "WHEN NEW.clave = 'accesos_pendientes' BEGIN SELECT RAISE(ABORT, 'no'); END");
  auto ctx = context();
  auto result =
      programs::remove_leftovers_and_broken_shortcuts(db_, ctx, "D:\\", {mine}, false, test::test_time());
  ASSERT_FALSE(result);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM ejecuciones WHERE fin IS NULL"), "0");
  // Two runs were opened, the shortcuts' own and one more, although no folder was approved for
  // removal. The check before this one covers both.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM ejecuciones"), "2");
}

}  // namespace
}  // namespace quib
