// The trash command bodies over a small PC: the list with its admin flag, restore and deletion
// of chosen entries, the learning hook that runs first, and the elevated forms' start.
#include "commands/trash_commands.h"
#include "commands/history_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/trash/restore_learning.h"
#include "core/trash/send_to_trash.h"
#include "core/trash_test_support.h"
#include "lib/cli_mode.h"
#include "support/helper_process.h"

namespace quib::commands {
namespace {

using Json = nlohmann::ordered_json;

// The elevated copy of the program: its command-line modes on the PC it was started with.
QUIB_TEST_HELPER(elevated_quib) {
  // The helper is a process of its own, so it must first take on the emulated PC it was started
  // for; if that fails it ends with code 1 before any mode runs. Otherwise the mode's own code is
  // what it returns.
  if (!test::install_pc_from_environment()) return 1;
  return app::run_cli_mode(args).code;
}

// Tests set up and inspect the trash through db_ and the emulated disk, and call the commands as
// plain functions with paths; only the last test goes through Payload and Call. Real entries come
// from trash_files, which moves files, and rows for places such as Program Files come from
// add_row, which touches no disk.
class TrashCommandsTest : public test::TrashFixture {
 protected:
  // The commands open the database themselves from this path, apart from the fixture's own
  // connection.
  AppPaths paths{kDbPath};

  // Sends files of the library to the trash in one run; their papelera ids in order.
  std::vector<std::int64_t> trash_files(const std::vector<std::string>& files) {
    auto ctx = context();
    // The run comes first because each action sent to the trash is recorded under it.
    auto run = trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
    EXPECT_TRUE(run);
    std::vector<std::int64_t> ids;
    for (const std::string& file : files) {
      // The same five bytes go into each file, so a test can recognise a restored file by reading
      // "datos" back.
      pc_.write(file, "datos");
      auto action = trash::send_to_trash(ctx, *run, file, "motivo");
      EXPECT_TRUE(action) << action.error().text();
      // send_to_trash answers the id of the action, while the commands take ids of papelera rows;
      // the row is looked up by its accion_id.
      ids.push_back(
          std::stoll(sql("SELECT id FROM papelera WHERE accion_id = " + std::to_string(*action))));
    }
    return ids;
  }

  // A live row for a place the test never creates on disk.
  void add_row(std::int64_t id, const std::string& original, const std::string& due) {
    // All added rows share run 500. The first call creates it and OR IGNORE lets later calls pass
    // over it.
    test::exec(db_,
               "INSERT OR IGNORE INTO ejecuciones (id, inicio, origen, descripcion) VALUES (500, "
               "'2025-01-01T00:00:00Z', 'manual', 'x')");
    // Inserted after the run and before the trash row, since each refers to the one before. The
    // text goes straight into the SQL, so original and due must not contain a single quote.
    test::exec(
        db_, "INSERT INTO acciones (id, ejecucion_id, fecha, tipo, estado, ruta_origen) VALUES (" +
                 std::to_string(id) + ", 500, '2025-01-01T00:00:00Z', 'papelera', 'hecha', '" +
                 original + "')");
    // The action and the trash row share one id, which lets a test use a single number for both.
    // The place in the trash is only a path; a test that needs content there writes it itself, as
    // the one on emptying does.
    test::exec(db_,
               "INSERT INTO papelera (id, accion_id, ruta_original, ruta_en_papelera, tamano, "
               "entrada_en, borrar_despues_de) VALUES (" +
                   std::to_string(id) + ", " + std::to_string(id) + ", '" + original +
                   "', 'C:\\.quib\\papelera\\" + std::to_string(id) +
                   "\\x', 4, "
                   "'2025-01-01T00:00:00Z', '" +
                   due + "')");
  }
};

TEST_F(TrashCommandsTest, ListsLiveEntriesDueFirstWithTheAdminFlag) {
  // An empty trash is an empty array, not null.
  EXPECT_EQ(trash_items(paths), Answer("[]"));
  // Inserted out of order on purpose: 5 is due first, on 15 January, and 3 and 7 tie on 1
  // February, so the expected order 5, 3, 7 matches neither the insertion nor the ids.
  add_row(7, "D:\\Fotos\\b.jpg", "2025-02-01T00:00:00Z");
  add_row(3, "C:\\ProgramData\\App", "2025-02-01T00:00:00Z");
  add_row(5, "C:\\Windows\\Temp\\t.tmp", "2025-01-15T00:00:00Z");
  add_row(9, "C:\\Users\\usuario\\Downloads\\d.zip", "2025-03-01T00:00:00Z");
  // Entry 9 becomes a deleted one and has to drop out, leaving three of the four rows.
  test::exec(db_, "UPDATE papelera SET eliminado_en = '2025-02-02T00:00:00Z' WHERE id = 9");
  auto answer = trash_items(paths);
  ASSERT_TRUE(answer) << answer.error();
  // The ordered type keeps the keys as they were read. With the plain json type, which sorts them,
  // the byte comparison below would say nothing about the command's own key order.
  Json list = Json::parse(*answer);
  ASSERT_EQ(list.size(), 3u);
  // Written as the compact serializer writes it, byte for byte.
  EXPECT_EQ(*answer, list.dump());
  // Fixes the names and order of the keys. The admin flag is true because the original place lies
  // under C:\Windows; ProgramData gets it too, and D:\Fotos does not.
  EXPECT_EQ(list[0].dump(),
            R"({"id":5,"actionId":5,"originalPath":"C:\\Windows\\Temp\\t.tmp","bytes":4,)"
            R"("isFolder":false,"addedAt":"2025-01-01T00:00:00Z",)"
            R"("deleteAfter":"2025-01-15T00:00:00Z","needsAdmin":true})");
  // The same due date: the lower id first.
  EXPECT_EQ(list[1]["id"], 3);
  EXPECT_EQ(list[1]["needsAdmin"], true);
  EXPECT_EQ(list[2]["id"], 7);
  EXPECT_EQ(list[2]["needsAdmin"], false);
}

TEST_F(TrashCommandsTest, OnAReadOnlySystemDriveCommandsThatWriteAnswerTheDatabaseError) {
  add_folder("D:\\Fotos", "imagenes");
  auto ids = trash_files({"D:\\Fotos\\a.jpg"});
  // Both tables are copied before anything is attempted, to be compared row by row at the end.
  const test::Rows journal = rows("SELECT * FROM ejecuciones ORDER BY id");
  const test::Rows trash = rows("SELECT * FROM papelera ORDER BY id");
  // The fixture's connection is closed before the drive turns read-only, so each command meets the
  // drive with an opening of its own.
  db_.close();
  pc_.edit([](platform::emulated::PcConfig& c) { c.drive('C')->read_only = true; });

  // The newest run, whose id is the first column, is the one trash_files made; undo_run needs a
  // run that exists.
  const std::string run = journal.back()[0];
  // The commands take different arguments, so each is wrapped in a function without any. The
  // lambdas hold references to the ids and the run, which live to the end of the test.
  struct Case {
    const char* what;
    std::function<Answer()> command;
  };
  const Case cases[] = {
      {"restore_trash_items", [&] { return restore_trash_items(paths, ids); }},
      {"delete_trash_items", [&] { return delete_trash_items(paths, ids); }},
      {"empty_trash", [&] { return empty_trash(paths); }},
      {"undo_run", [&] { return undo_run(paths, std::stoll(run)); }},
  };
  // All four have to give the same plain database error, whatever step each of them would start
  // with.
  for (const Case& c : cases) {
    auto answer = c.command();
    ASSERT_FALSE(answer) << c.what << " answered " << *answer;
    EXPECT_EQ(answer.error(), "error de la base de datos: unable to open database file") << c.what;
  }

  // Nothing was done: the file is still in the trash and the journal holds no new run.
  pc_.edit([](platform::emulated::PcConfig& c) { c.drive('C')->read_only = false; });
  EXPECT_FALSE(pc_.exists("D:\\Fotos\\a.jpg"));
  // db_ was closed above, so the check needs a new connection, opened only after the drive is
  // writable again.
  auto db = db::open_database(kDbPath);
  ASSERT_TRUE(db);
  EXPECT_EQ(test::query_rows(*db, "SELECT * FROM ejecuciones ORDER BY id"), journal);
  EXPECT_EQ(test::query_rows(*db, "SELECT * FROM papelera ORDER BY id"), trash);
  // There is one trash row, so the query without a condition gives the place of that file.
  EXPECT_TRUE(pc_.exists(test::scalar(*db, "SELECT ruta_en_papelera FROM papelera")));
}

TEST_F(TrashCommandsTest, RestoreCountsAnEntryNoLongerInTheTrash) {
  add_folder("D:\\Fotos", "imagenes");
  auto ids = trash_files({"D:\\Fotos\\a.jpg", "D:\\Fotos\\b.jpg"});
  // The second file is restored beforehand, so that the next call holds one live id and one that
  // has already left the trash.
  ASSERT_TRUE(restore_trash_items(paths, std::vector<std::int64_t>{ids[1]}));
  auto answer = restore_trash_items(paths, ids);
  ASSERT_TRUE(answer) << answer.error();
  std::string run = sql("SELECT MAX(id) FROM ejecuciones");
  // a.jpg is the one done. The id of b.jpg counts as failed and gives firstError, and it does not
  // stop the other.
  EXPECT_EQ(*answer, R"({"runId":)" + run +
                         R"(,"done":1,"failed":1,"firstError":"ya no está en la papelera"})");
  EXPECT_EQ(pc_.read("D:\\Fotos\\a.jpg"), "datos");
}

TEST_F(TrashCommandsTest, RestoreAsksTheRulesFirstAndIgnoresTheirFailure) {
  add_folder("D:\\Fotos", "imagenes");
  auto ids = trash_files({"D:\\Fotos\\a.jpg"});
  int calls = 0;
  std::vector<std::int64_t> seen;
  std::string live_when_called;
  // The hook is shared by the whole process. Setting it hands back the previous one, which must be
  // put back later.
  auto previous = trash::set_learn_from_restored_item(
      [&](db::Database& conn,
          std::span<const std::int64_t> given) -> Result<std::vector<trash::LearnedException>> {
        ++calls;
        seen.assign(given.begin(), given.end());
        // Counted from inside the hook: a 1 here means that the file was still in the trash when
        // the rules were asked.
        live_when_called = test::scalar(conn,
                                        "SELECT COUNT(*) FROM papelera WHERE "
                                        "restaurado_en IS NULL");
        // The hook fails after noting its arguments. The restore must still answer normally, since
        // learning is only an extra.
        return tl::make_unexpected(CoreError(SqliteError{1, 1, "no such table: reglas"}));
      });
  // No entry has id 42. It shows that the hook receives the ids just as they were asked for,
  // before any are dropped.
  std::vector<std::int64_t> asked{ids[0], 42};
  auto answer = restore_trash_items(paths, asked);
  // Put back before the first assertion that can leave the test; a hook left behind would refer to
  // local variables that no longer exist.
  trash::set_learn_from_restored_item(std::move(previous));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, asked);
  EXPECT_EQ(live_when_called, "1");  // nothing was restored yet
  EXPECT_EQ(Json::parse(*answer)["done"], 1);
  EXPECT_TRUE(pc_.exists("D:\\Fotos\\a.jpg"));
}

TEST_F(TrashCommandsTest, DeleteLeavesAdminPlacesAndUnknownIdsUncounted) {
  add_folder("D:\\Fotos", "imagenes");
  auto ids = trash_files({"D:\\Fotos\\a.jpg"});
  add_row(80, "C:\\Program Files\\App", "2025-02-01T00:00:00Z");
  // Neither id can be deleted here: 80 comes from Program Files, which needs the administrator,
  // and 12345 does not exist. Both are passed over without counting as failures, but a run is
  // still recorded and its id answered.
  auto admin_only = delete_trash_items(paths, std::vector<std::int64_t>{80, 12345});
  ASSERT_TRUE(admin_only) << admin_only.error();
  EXPECT_EQ(*admin_only, R"({"runId":)" + sql("SELECT MAX(id) FROM ejecuciones") +
                             R"(,"done":0,"failed":0,"firstError":null})");
  // The entry stays live, so the elevated form can still take it.
  EXPECT_EQ(sql("SELECT eliminado_en IS NULL FROM papelera WHERE id = 80"), "1");

  // With a deletable id beside it, the admin entry is again passed over: done is 1, not 2.
  auto answer = delete_trash_items(paths, std::vector<std::int64_t>{ids[0], 80});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(Json::parse(*answer)["done"], 1);
  EXPECT_EQ(sql("SELECT descripcion FROM ejecuciones WHERE id = (SELECT MAX(id) FROM "
                "ejecuciones)"),
            "Eliminar de la papelera de Quib");
  // The one entry left is 80.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM papelera WHERE eliminado_en IS NULL"), "1");
}

// Emptying the trash deletes every live entry, and also what restores of the last 30 days could
// not take out of the trash (the restore itself is done and no longer listed).
TEST_F(TrashCommandsTest, EmptyTrashDeletesEveryLiveEntryInOneRun) {
  add_folder("D:\\Fotos", "imagenes");
  trash_files({"D:\\Fotos\\a.jpg", "D:\\Fotos\\b.jpg"});
  // Both rows count as restored: 60 on 20 February, within the 30 days, and 61 on 15 January,
  // outside them. Their due dates play no part in the difference.
  add_row(60, "D:\\Fotos\\vuelta.jpg", "2025-03-20T00:00:00Z");
  add_row(61, "D:\\Fotos\\antigua.jpg", "2025-01-20T00:00:00Z");
  test::exec(db_, "UPDATE papelera SET restaurado_en = '2025-02-20T00:00:00Z' WHERE id = 60");
  test::exec(db_, "UPDATE papelera SET restaurado_en = '2025-01-15T00:00:00Z' WHERE id = 61");
  // Files still lying in the trash folders of restored entries stand for what those restores could
  // not take out.
  pc_.write("C:\\.quib\\papelera\\60\\x\\resto.jpg", "resto");
  pc_.write("C:\\.quib\\papelera\\61\\x\\resto.jpg", "resto");
  auto answer = empty_trash(paths);
  // The folder goes as a whole, not just the file in it.
  EXPECT_FALSE(pc_.exists("C:\\.quib\\papelera\\60"));
  EXPECT_TRUE(pc_.exists("C:\\.quib\\papelera\\61\\x\\resto.jpg"));  // restored long ago
  ASSERT_TRUE(answer) << answer.error();
  // Only a.jpg and b.jpg count. The remains of entry 60 are cleared without being added to the
  // number.
  EXPECT_EQ(Json::parse(*answer)["done"], 2);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM papelera WHERE eliminado_en IS NULL AND restaurado_en IS "
                "NULL"),
            "0");
  // DISTINCT folds the actions into one row, so a deletion recorded with another reason would show
  // up as a second.
  EXPECT_EQ(rows("SELECT DISTINCT motivo FROM acciones WHERE tipo = 'eliminar_definitivo'"),
            (test::Rows{{"Papelera vaciada a mano"}}));
}

TEST_F(TrashCommandsTest, ElevatedFormsStartTheProgramWithTheIdsAndQuotedPath) {
  // A refused prompt is enough here: the attempt is logged with its program and parameters, and
  // nothing is run.
  pc_.edit([](auto& config) { config.elevation = platform::emulated::ElevationPolicy::Refuse; });
  struct Case {
    Answer (*body)(const AppPaths&, std::span<const std::int64_t>);
    std::vector<std::int64_t> ids;
    std::string parameters;
    std::string_view refused;
  };
  const std::string quoted = "--db \"C:\\Users\\usuario\\AppData\\Roaming\\Quib\\quib.db\"";
  const std::string_view delete_refused =
      "No se concedió el permiso de administrador: no se ha eliminado nada.";
  const std::string_view restore_refused =
      "No se concedió el permiso de administrador: no se ha restaurado nada.";
  // The ids are joined with commas and no spaces, so 3 and 12 become "3,12". With no ids an
  // explicit empty argument is passed; without it, --db would stand where the list belongs.
  const std::vector<Case> cases = {
      {delete_trash_items_as_admin, {3, 12}, "--eliminar-papelera 3,12 " + quoted, delete_refused},
      {restore_trash_items_as_admin, {7}, "--restaurar-papelera 7 " + quoted, restore_refused},
      {delete_trash_items_as_admin, {}, "--eliminar-papelera \"\" " + quoted, delete_refused},
  };
  std::filesystem::path log = pc_.dir() / "log" / "elevated.jsonl";
  for (const Case& c : cases) {
    // Only the first line is read below, so the log of the previous case has to go.
    std::filesystem::remove(log);
    EXPECT_EQ(c.body(paths, c.ids), reject(std::string(c.refused)));
    std::ifstream in(log);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    Json entry = Json::parse(line);
    EXPECT_EQ(entry["program"], "C:\\Program Files\\Quib\\quib.exe");
    EXPECT_EQ(entry["parameters"], c.parameters);
    EXPECT_EQ(entry["outcome"], "refused");
  }
}

// Only a declined prompt is the refusal: a step past the 2-hour limit (which may still be at
// work) and a start that failed otherwise say so.
TEST_F(TrashCommandsTest, ElevatedFormsSayWhichFailureItWas) {
  const std::string timed_out = "el paso con permisos de administrador no terminó en 2 horas";
  const std::string not_started =
      "no se pudo empezar el paso con permisos de administrador: Acceso denegado. (os error 5)";
  // Both forms go through the same two failures and must give the same texts, which do not mention
  // deleting or restoring.
  for (auto body : {delete_trash_items_as_admin, restore_trash_items_as_admin}) {
    // Makes just the next start fail, with the given code. No entry has to exist for id 7, as the
    // call ends at that step.
    pc_.pc().faults().fail_next("ShellExecuteEx", 1, platform::kToolTimedOut);
    EXPECT_EQ(body(paths, std::vector<std::int64_t>{7}), reject(timed_out));
    pc_.pc().faults().fail_next("ShellExecuteEx", 1, win::kAccessDenied);
    EXPECT_EQ(body(paths, std::vector<std::int64_t>{7}), reject(not_started));
  }
}

// The first step of the elevated forms: without the program's own executable they answer the
// error of finding it and start nothing.
TEST_F(TrashCommandsTest, ElevatedFormsAnswerWhenTheirExecutableIsNotFound) {
  std::filesystem::path log = pc_.dir() / "log" / "elevated.jsonl";
  // Removed at the start so that its absence at the end proves that neither call started anything.
  std::filesystem::remove(log);
  const std::string not_found =
      "El sistema no puede encontrar el archivo especificado. (os error 2)";
  // With no path configured for the program, looking for it ends in "file not found", error 2.
  pc_.edit([](auto& config) { config.quib_exe.clear(); });
  EXPECT_EQ(restore_trash_items_as_admin(paths, std::vector<std::int64_t>{7}), reject(not_found));
  // The path is put back so that the second failure can come only from the call that asks for it,
  // with error 5.
  pc_.edit([](auto& config) { config.quib_exe = "C:\\Program Files\\Quib\\quib.exe"; });
  pc_.pc().faults().fail_next("GetModuleFileName", 1, win::kAccessDenied);
  EXPECT_EQ(delete_trash_items_as_admin(paths, std::vector<std::int64_t>{7}),
            reject("Acceso denegado. (os error 5)"));
  EXPECT_FALSE(std::filesystem::exists(log));
}

// The elevated forms really run the elevated copy: null when it did everything, else the text
// for not everything done (here one of the entries claims a place outside every trash, which
// the elevated copy refuses), while the other entries are done.
TEST_F(TrashCommandsTest, ElevatedFormsAnswerWhatTheElevatedCopyDid) {
  add_folder("D:\\Fotos", "imagenes");
  // One entry for each part of the test: a.jpg is restored, fuera.jpg is the one to refuse, c.jpg
  // is deleted beside it and d.jpg is deleted alone.
  auto ids = trash_files({"D:\\Fotos\\a.jpg", "D:\\Fotos\\fuera.jpg", "D:\\Fotos\\c.jpg",
                          "D:\\Fotos\\d.jpg"});
  test::exec(db_, "UPDATE papelera SET ruta_en_papelera = 'D:\\Fotos\\fuera.jpg' WHERE id = " +
                      std::to_string(ids[1]));
  // A real file at the claimed place, with other content than "datos", would show it if the
  // elevated copy moved or deleted it.
  pc_.write("D:\\Fotos\\fuera.jpg", "fuera");
  // From here on the elevated start runs the helper at the top, in a process of its own, instead
  // of only being logged.
  test::ChildHelperScope elevated_copy("elevated_quib");

  // The good id comes first and the refused one second. The answer is the text for a partial
  // result, and a.jpg is back all the same.
  EXPECT_EQ(restore_trash_items_as_admin(paths, std::vector<std::int64_t>{ids[0], ids[1]}),
            reject("No se pudo restaurar todo. Mira el Historial para ver qué pasó."));
  EXPECT_EQ(pc_.read("D:\\Fotos\\a.jpg"), "datos");
  EXPECT_EQ(delete_trash_items_as_admin(paths, std::vector<std::int64_t>{ids[2], ids[1]}),
            reject("No se pudo eliminar todo. Mira el Registro para ver qué pasó."));
  EXPECT_EQ(sql("SELECT eliminado_en IS NOT NULL FROM papelera WHERE id = " +
                std::to_string(ids[2])),
            "1");
  // Without the refused entry everything gets done, and only then is the answer null.
  EXPECT_EQ(delete_trash_items_as_admin(paths, std::vector<std::int64_t>{ids[3]}), reply_null());
  EXPECT_EQ(pc_.read("D:\\Fotos\\fuera.jpg"), "fuera");
  // a.jpg was restored and c.jpg and d.jpg deleted, so the only live entry is the refused one.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM papelera WHERE restaurado_en IS NULL AND eliminado_en IS "
                "NULL"),
            "1");
}

TEST_F(TrashCommandsTest, BodiesDecodeTheirIds) {
  States states;
  states.manage(std::make_shared<AppPaths>(paths));
  struct Case {
    Body body;
    const char* command;
    const char* payload;
    std::string expected;
  };
  // The first payload lacks the key; the second has a good number followed by a text, and that one
  // wrong element refuses the whole list.
  const std::vector<Case> cases = {
      {body_delete_trash_items, "delete_trash_items", "{}",
       "invalid args `ids` for command `delete_trash_items`: command delete_trash_items missing "
       "required key ids"},
      {body_restore_trash_items, "restore_trash_items", R"({"ids":[1,"2"]})",
       "invalid args `ids` for command `restore_trash_items`: invalid type: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto payload = Payload::parse(c.payload);
    ASSERT_TRUE(payload);
    Call call(c.command, *payload, states, {});
    auto answer = c.body(call);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with(c.expected)) << answer.error();
  }
  // An empty list reaches the body: an empty run.
  auto payload = Payload::parse(R"({"ids":[]})");
  ASSERT_TRUE(payload);
  Call call("delete_trash_items", *payload, states, {});
  auto answer = body_delete_trash_items(call);
  ASSERT_TRUE(answer) << answer.error();
  // An empty list differs from an absent one: it is a valid request that does nothing.
  EXPECT_EQ(Json::parse(*answer)["done"], 0);
}

}  // namespace
}  // namespace quib::commands
