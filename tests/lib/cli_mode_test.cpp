// The command-line trash modes: the checks of the database path and the id list, and the exit
// codes over a small PC.
#include "lib/cli_mode.h"

#include <gtest/gtest.h>

#include "core/trash/send_to_trash.h"
#include "core/trash_test_support.h"
#include "platform/emulated/pc_seed.h"
#include "platform/emulated/scheduled_tasks.h"
#include "support/pc_log.h"

namespace quib::app {
namespace {

// Checks the command-line modes from their argument parsing up to their exit codes and what they
// leave on an emulated PC. The path and id-list checks are tested alone as plain functions; the
// other tests pass a full argument list to run_cli_mode, then look at the files, the database, the
// tasks or standard error. In the trash modes 3 means a refused database path, 1 a database that
// did not open, 2 an entry that failed and 0 that nothing failed. The fixture's tests first put
// entries in the trash, because the modes work on papelera ids.
TEST(CliModeTest, DatabasePathArgument) {
  struct Case {
    std::string path;
    bool ok;
  };
  // Both the form and the name count. "C:quib.db" has a drive but is relative to that drive's
  // current folder, and "quib.db.bak" only begins with the right name, while "QUIB.DB" passes
  // because case is ignored.
  const std::vector<Case> cases = {
      {"C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop\\quib.db", true},
      {"D:\\datos\\QUIB.DB", true},
      {"\\\\servidor\\compartido\\quib.db", true},
      {"app.quib.desktop\\quib.db", false},  // not absolute
      {"C:quib.db", false},
      {"C:\\a\\..\\quib.db", false},
      {"C:\\datos\\quib.db\\", false},  // trailing backslash
      {"C:\\da\"tos\\quib.db", false},
      {"C:\\da\ttos\\quib.db", false},
      {"C:\\da\xc2\x85tos\\quib.db", false},  // U+0085
      {"C:\\datos\\otra.db", false},
      {"C:\\datos\\quib.db.bak", false},
      {"C:\\" + std::string(393, 'a') + "\\quib.db", false},  // 404 bytes
      {"C:\\" + std::string(389, 'a') + "\\quib.db", true},   // 400 bytes
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_db_path_arg(c.path), c.ok);
  }
}

TEST(CliModeTest, IdListKeepsOnlyPositiveDecimalIntegers) {
  struct Case {
    std::string list;
    std::vector<std::int64_t> ids;
  };
  // A bad item is skipped and the rest of the list still counts. Spaces around an item are trimmed
  // and one leading plus is accepted, so " +6" gives 6 but "++5" and "+ 5" give nothing. The
  // largest 64-bit value is kept and the next one dropped rather than wrapped. Duplicates stay:
  // "5,,5" gives 5 twice.
  const std::vector<Case> cases = {
      {"3,12", {3, 12}},
      {" 3 , 12 ", {3, 12}},
      {"", {}},
      {"--db", {}},
      {"0,-4,+5,1.5,1e3,x,7", {5, 7}},
      {"++5,+,+-5,+ 5, +6", {6}},
      {"9223372036854775807,9223372036854775808", {9223372036854775807}},
      {"5,,5", {5, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(parse_trash_ids(c.list), c.ids);
  }
}

class CliTrashModeTest : public test::TrashFixture {
 protected:
  std::vector<std::string> args(std::vector<std::string> rest) {
    // The program's name takes the first place, as in a real argument list, so the flags start at
    // index 1.
    rest.insert(rest.begin(), "quib.exe");
    return rest;
  }
  // Writes a small file, sends it to the trash in a run of its own and returns the id of its
  // papelera row. The caller must already have added the folder where its test needs one.
  std::int64_t trash_file(const std::string& file) {
    auto ctx = context();
    auto run = trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
    EXPECT_TRUE(run);
    pc_.write(file, "datos");
    auto action = trash::send_to_trash(ctx, *run, file, "motivo");
    EXPECT_TRUE(action) << action.error().text();
    // send_to_trash returns the id of the action, while the modes take papelera ids, so the row is
    // looked up through accion_id.
    return std::stoll(sql("SELECT id FROM papelera WHERE accion_id = " + std::to_string(*action)));
  }
};

TEST_F(CliTrashModeTest, ExitCodes) {
  add_folder("D:\\Fotos", "imagenes");
  std::int64_t first = trash_file("D:\\Fotos\\a.jpg");
  std::int64_t second = trash_file("D:\\Fotos\\b.jpg");
  // An entry that claims to lie outside every trash: refused, so the run counts a failure.
  test::exec(db_, "UPDATE papelera SET ruta_en_papelera = 'D:\\Fotos\\fuera.jpg' WHERE id = " +
                      std::to_string(second));
  const std::string db = kDbPath;
  struct Case {
    std::vector<std::string> args;
    bool handled;
    int code;
  };
  // The cases share one PC and run in order. The deletion of the second entry fails because of its
  // altered path, and the restore after it must still find the first entry untouched. In that
  // restore's list the "x" is dropped by the parser, so it does not count as a failure and the
  // code is 0.
  const std::vector<Case> cases = {
      {{"--eliminar-papelera", "1", "--db", "C:\\datos\\otra.db"}, true, 3},
      {{"--eliminar-papelera", "1", "--db", "C:\\x\\..\\quib.db"}, true, 3},
      {{"--restaurar-papelera", "1", "--db", "C:\\falta\\quib.db"}, true, 1},
      // A run with administrator rights opens an existing database only.
      {{"--restaurar-papelera", "1", "--db", "C:\\Windows\\System32\\quib.db"}, true, 1},
      {{"--eliminar-papelera", "1", "--db", "C:\\Windows\\System32\\quib.db"}, true, 1},
      {{"--db", db, "--eliminar-papelera"}, true, 0},  // empty list
      {{"--eliminar-papelera", std::to_string(second), "--db", db}, true, 2},
      {{"--restaurar-papelera", std::to_string(first) + ",x", "--db", db}, true, 0},
      {{"--db", db}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    CliOutcome outcome = run_cli_mode(args(c.args));
    EXPECT_EQ(outcome.handled, c.handled);
    // Without a mode flag the arguments are not handled, so the code listed for that case is not
    // compared.
    if (c.handled) {
      EXPECT_EQ(outcome.code, c.code);
    }
  }
  // The content is back in its old place, so the exit code 0 stands for a real restore.
  EXPECT_EQ(pc_.read("D:\\Fotos\\a.jpg"), "datos");
  EXPECT_FALSE(pc_.exists("C:\\Windows\\System32\\quib.db"));
}

// The elevated copy answers only "not everything was restored"; its run in the history says
// why, also when the checks refused the entry before any disk work.
TEST_F(CliTrashModeTest, AnElevatedRefusalIsInTheHistory) {
  add_folder("D:\\Fotos", "imagenes");
  std::int64_t entry = trash_file("D:\\Fotos\\a.jpg");
  // The entry now claims a place under Program Files, although trash_file took the file from
  // D:\Fotos.
  test::exec(db_,
             "UPDATE papelera SET ruta_original = 'C:\\Program Files\\App\\a.dll' WHERE id = " +
                 std::to_string(entry));
  EXPECT_EQ(
      run_cli_mode(args({"--restaurar-papelera", std::to_string(entry), "--db", kDbPath})).code, 2);
  // The run with the highest id is the restore's, since trash_file had already started an earlier
  // one. The join must give exactly one row: a run with one error and its failed action.
  EXPECT_EQ(test::query_rows(db_,
                             "SELECT r.descripcion, r.errores, a.tipo, a.estado, a.error FROM "
                             "ejecuciones r JOIN acciones a ON a.ejecucion_id = r.id WHERE r.id = "
                             "(SELECT MAX(id) FROM ejecuciones)"),
            (test::Rows{{"Restaurar de la papelera de Quib", "1", "restaurar", "fallida",
                         "«C:\\Program Files\\App\\a.dll» no es lo que Quib quitó de ahí: no se "
                         "devuelve con permisos"}}));
}

TEST_F(CliTrashModeTest, ElevatedDeletionIncludesAdminPlaces) {
  // The rows are written by hand to fix the ids at 3 and 12 and to place the originals under
  // Program Files. The run comes first, then the action, then the entry, since each refers to the
  // one before it.
  test::exec(db_,
             "INSERT INTO ejecuciones (id, inicio, origen, descripcion) VALUES (500, "
             "'2025-01-01T00:00:00Z', 'manual', 'x')");
  for (int id : {3, 12}) {
    std::string n = std::to_string(id);
    test::exec(
        db_, "INSERT INTO acciones (id, ejecucion_id, fecha, tipo, estado, ruta_origen) VALUES (" +
                 n + ", 500, '2025-01-01T00:00:00Z', 'papelera', 'hecha', 'C:\\Program Files\\App" +
                 n + "')");
    test::exec(db_,
               "INSERT INTO papelera (id, accion_id, ruta_original, ruta_en_papelera, entrada_en, "
               "borrar_despues_de) VALUES (" +
                   n + ", " + n + ", 'C:\\Program Files\\App" + n + "', 'C:\\.quib\\papelera\\" +
                   n + "\\App" + n + "', '2025-01-01T00:00:00Z', '2025-01-31T00:00:00Z')");
    // Each entry is a folder with a file inside, so deleting it has to take the contents too. For
    // id 3 the file is C:\.quib\papelera\3\App3\app.exe.
    pc_.write("C:\\.quib\\papelera\\" + n + "\\App" + n + "\\app.exe");
  }
  EXPECT_EQ(run_cli_mode(args({"--eliminar-papelera", "3,12", "--db", kDbPath})).code, 0);
  EXPECT_FALSE(pc_.exists("C:\\.quib\\papelera\\3\\App3"));
  EXPECT_FALSE(pc_.exists("C:\\.quib\\papelera\\12\\App12"));
  // A deleted entry keeps its row and gets a date in eliminado_en, so the count is of dated rows,
  // not of missing ones.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM papelera WHERE eliminado_en IS NOT NULL"), "2");
  EXPECT_EQ(sql("SELECT descripcion FROM ejecuciones WHERE id = (SELECT MAX(id) FROM "
                "ejecuciones)"),
            "Eliminar de la papelera de Quib");
}

// The task modes' refusals exit 3 and their failures 1, each with its one line on standard error.
TEST(CliTaskModeTest, RefusedArgumentsExitThreeWithTheirLine) {
  test::TestPc pc;
  const std::string db = "C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop\\quib.db";
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  // Each case breaks one thing, so the line names that fault: "24:00" is past the last minute of
  // the day, 23:59, and "otra.db" is an absolute path with the wrong file name.
  const Case cases[] = {
      {{"--tareas", "borrar", "--db", db}, "Tareas: orden de tareas desconocida\n"},
      {{"--tareas", "devolver"}, "Tareas: falta --db\n"},
      {{"--tareas", "devolver", "--db", "C:\\x\\otra.db"}, "Tareas: la base de datos no es válida\n"},
      {{"--tareas", "tomar", "--db", db, "--usuario", "PC\\ana", "--hora", "24:00"},
       "Tareas: hora no válida\n"},
      {{"--tareas", "tomar", "--db", db, "--hora", "4:00"}, "Tareas: falta --usuario\n"},
      {{"--tareas", "retirar", "--db", db}, "Tareas: falta --guardar\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "quib.exe");
    // Captured anew for each case, so the comparison below proves that the refusal wrote this line
    // and nothing else.
    testing::internal::CaptureStderr();
    CliOutcome outcome = run_cli_mode(args);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(outcome.handled);
    EXPECT_EQ(outcome.code, 3) << c.line;
    EXPECT_EQ(err, c.line);
  }
  // Read before the valid orders below, so an empty list shows that no refused order registered a
  // task.
  EXPECT_TRUE(platform::emulated::read_scheduled_tasks(pc.dir()).empty());
  // A valid order runs with the rights of the process: giving back with nothing to give back.
  EXPECT_EQ(run_cli_mode({"quib.exe", "--tareas", "devolver", "--db", db}).code, 0);
  // Giving back the system account's task needs administrator rights: the failure has its line.
  pc.pc().set_elevated(true);
  auto root = os().task_scheduler().root_folder();
  ASSERT_TRUE(root);
  // Registered with administrator rights, which are then dropped before the mode runs, so that the
  // removal is the step that fails. Code 5 is the Windows error for denied access.
  ASSERT_TRUE((*root)->register_task("Quib - Limpieza del sistema", "<Task/>", std::nullopt));
  pc.pc().set_elevated(false);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_cli_mode({"quib.exe", "--quitar-tareas"}).code, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tareas: Acceso denegado. (os error 5)\n");
}

// Without APPDATA a mode opens and creates no database: not in the folder it was started in, not
// in System32. Each keeps the code its refusal has.
TEST(CliModeTest, WithoutAppDataNoDatabaseIsCreated) {
  test::TestPc pc;
  os().env().set_variable("APPDATA", std::nullopt);
  // One task carries Quib's name and the other is a disabled task with another name, so giving
  // back has to do both its jobs: remove the first and enable the second.
  platform::emulated::set_scheduled_task(pc.dir(), "Quib - Mantenimiento", "<Task/>");
  platform::emulated::set_scheduled_task(
      pc.dir(), "Almacenamiento - Copia",
      "<Task><Settings><Enabled>false</Enabled></Settings></Task>");
  struct Case {
    const char* flag;
    int code;
  };
  const Case cases[] = {
      {"--copia", 1}, {"--disco-conectado", 1},
      {"--mantenimiento", 1}, {"--limpieza-sistema", 1}, {"--limpiar-restos", 1},
      {"--actualizar-tareas", 0}, {"--quitar-tareas", 0}, {"--eliminar-papelera", 3},
      {"--restaurar-papelera", 3}, {"--mover-programa", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_cli_mode({"quib.exe", c.flag}).code, c.code) << c.flag;
  }
  // "--quitar-tareas" gave back.
  auto tasks = platform::emulated::read_scheduled_tasks(pc.dir());
  EXPECT_FALSE(tasks.contains("Quib - Mantenimiento"));
  // The only "false" in the task's XML was its Enabled value, so its absence means the task is
  // enabled again.
  EXPECT_EQ(tasks.at("Almacenamiento - Copia").find("false"), std::string::npos);
  std::vector<std::string> files;
  // Walks the host folder that holds the emulated drives, so a database made in an unexpected
  // place is found as well. The prefix match also catches SQLite's side files, such as
  // quib.db-journal.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(pc.dir() / "drives")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("quib.db") || name == "app.quib.desktop") files.push_back(name);
  }
  EXPECT_EQ(files, std::vector<std::string>{});
}

TEST_F(CliTrashModeTest, TaskRefreshAndTheElevatedModesRefuseLinkedDatabases) {
  // Test mode: the tasks are not registered again.
  EXPECT_EQ(run_cli_mode(args({"--actualizar-tareas", "--db", kDbPath})).code, 0);
  EXPECT_TRUE(platform::emulated::read_scheduled_tasks(pc_.dir()).empty());
  EXPECT_TRUE(test::log_lines(pc_, "tools.jsonl").empty());

  pc_.mkdirs("C:\\Users\\usuario\\Vinculo");
  // The path through the junction is absolute and ends in quib.db, so its text alone would pass;
  // the refusal has to come from looking at the folders on disk.
  ASSERT_TRUE(os().files().create_junction("C:\\Users\\usuario\\Vinculo\\Quib",
                                           "C:\\Users\\usuario\\AppData\\Roaming\\Quib"));
  const std::string linked = "C:\\Users\\usuario\\Vinculo\\Quib\\quib.db";
  // The list is empty, so no entry can affect the code.
  EXPECT_EQ(run_cli_mode(args({"--eliminar-papelera", "", "--db", linked})).code, 3);
  EXPECT_EQ(run_cli_mode(args({"--restaurar-papelera", "", "--db", linked})).code, 3);
  EXPECT_EQ(run_cli_mode(args({"--limpiar-restos", "--db", linked})).code, 3);
  // The elevated program move refuses before it looks at the program at all.
  EXPECT_EQ(run_cli_mode(args({"--mover-programa", "C:\\Program Files\\Nada", "D:\\Aplicaciones",
                               "--db", linked}))
                .code,
            1);
  // The same order with the direct path gives 0, which shows that the link caused the refusals
  // above.
  EXPECT_EQ(run_cli_mode(args({"--eliminar-papelera", "", "--db", kDbPath})).code, 0);
}

}  // namespace
}  // namespace quib::app
