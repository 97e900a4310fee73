// Restore, final deletion and automatic emptying on the test machine of either backend: free
// names beside a new item, refusals that write no action, failed disk work, entries already gone,
// and which expired entries the automatic emptying takes. Injected faults, an owner set by hand
// and a reparse tag stored by hand stay on the emulated PC.
#include "core/trash/restore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/machine_trash_support.h"
#include "core/trash/send_to_trash.h"
#include "platform/platform.h"
#if !defined(_WIN32)
#include "platform/emulated/meta_store.h"
#include "platform/emulated/win_errors.h"
#endif

namespace quib {
namespace {

using test::exec;
using test::Rows;

// Drives restoring, final deletion and automatic emptying against a test machine and its database.
// The fixture plants trash entries straight into the tables and onto the disk, so a test can build
// states that sending would not give: an item already gone, a chosen due date, a path outside the
// trash. A test then calls the bulk functions and compares three things that must agree: the
// returned counts and first error, the rows of runs, actions and entries, and what lies on the
// disk. The times expected in the rows show a clock standing at 2025-03-01T04:00:00Z, and the due
// dates are chosen around it.
class RestoreTest : public test::MachineTrashFixture {
 protected:
  RestoreTest() {
    // Planted actions name run 1, so its row goes in before a helper is used. Tests filter by the
    // id of the run they started to keep these earlier actions out of their checks.
    exec(db_,
         "INSERT INTO ejecuciones (id, inicio, origen, descripcion) VALUES (1, "
         "'2025-01-01T00:00:00Z', 'manual', 'Antes')");
  }

  // A file put in the trash earlier: its 'papelera' action (id = action), its row (id = entry)
  // and the item at <drive>\.quib\papelera\<action>\<name>, unless `on_disk` is false.
  std::string put_in_trash(std::int64_t entry, std::int64_t action, const std::string& original,
                           const std::string& content = "x", bool on_disk = true,
                           const std::string& due = "2025-03-31T04:00:00Z") {
    // Takes what follows the last backslash: "C:\Windows\notas.txt" gives "notas.txt". Without a
    // backslash, rfind returns npos, adding 1 wraps to 0 and the whole text is the name.
    std::string name = original.substr(original.rfind('\\') + 1);
    // The first two characters are the drive, so the item lies in the trash of the drive it came
    // from: "C:\Windows\notas.txt" under action 40 becomes "C:\.quib\papelera\40\notas.txt".
    std::string trash =
        original.substr(0, 2) + "\\.quib\\papelera\\" + std::to_string(action) + "\\" + name;
    if (on_disk) machine_.write(trash, content);
    // The values are joined into the SQL text, so the paths given here must hold no single quote.
    // The size comes from `content` even when nothing is written to the disk.
    exec(db_,
         "INSERT INTO acciones (id, ejecucion_id, fecha, tipo, estado, ruta_origen, "
         "ruta_destino, tamano) VALUES (" +
             std::to_string(action) + ", 1, '2025-01-01T00:00:00Z', 'papelera', 'hecha', '" +
             original + "', '" + trash + "', " + std::to_string(content.size()) + ")");
    // The default due date is 30 days after the test clock, so an entry is not expired unless the
    // test passes an earlier one. The row needs the action's id and the same trash path as the
    // action.
    exec(db_,
         "INSERT INTO papelera (id, accion_id, ruta_original, ruta_en_papelera, tamano, "
         "entrada_en, borrar_despues_de) VALUES (" +
             std::to_string(entry) + ", " + std::to_string(action) + ", '" + original + "', '" +
             trash + "', " + std::to_string(content.size()) + ", '2025-01-01T00:00:00Z', '" + due +
             "')");
    return trash;
  }

  // Goes through the same listing the program uses, so a row already restored is not found. It
  // reports with ADD_FAILURE and returns an empty entry because the fatal assertions of GoogleTest
  // need a void function.
  trash::TrashEntry entry(std::int64_t id) {
    auto ctx = context();
    auto found = trash::list_trash_entries(ctx, trash::TrashQuery::by_id(id));
    if (!found || found->size() != 1) ADD_FAILURE() << "no live entry " << id;
    return found && !found->empty() ? found->front() : trash::TrashEntry{};
  }

  // The argument is pasted after FROM, so callers may add a condition: count("papelera WHERE
  // restaurado_en IS NULL").
  std::string count(const std::string& table) { return sql("SELECT COUNT(*) FROM " + table); }

  // A folder item of two files in E:'s trash, entry `entry_id` of action 10 × `entry_id`, whose
  // place is `original`: the path of the item in the trash.
  std::string put_folder_in_e_trash(std::int64_t entry_id, const std::string& original) {
    // Entry 2 gives action 20, so a place ending in "Carpetas" is kept at
    // "E:\.quib\papelera\20\Carpetas". The callers' places are on D:, which makes their restores
    // cross drives.
    const std::string action = std::to_string(10 * entry_id);
    const std::string name = original.substr(original.rfind('\\') + 1);
    const std::string in_trash = "E:\\.quib\\papelera\\" + action + "\\" + name;
    // Two files of three bytes, one of them in a subfolder. The size 6 written in both rows below
    // is their sum and has to change with them.
    machine_.write(in_trash + "\\1.jpg", "uno");
    machine_.write(in_trash + "\\Sub\\2.jpg", "dos");
    exec(db_,
         "INSERT INTO acciones (id, ejecucion_id, fecha, tipo, estado, ruta_origen, ruta_destino, "
         "es_carpeta, tamano) VALUES (" +
             action + ", 1, '2025-01-01T00:00:00Z', 'papelera', 'hecha', '" + original + "', '" +
             in_trash + "', 1, 6)");
    // The due date lies three weeks after the test clock, so an automatic emptying finds nothing
    // expired in this entry.
    exec(db_,
         "INSERT INTO papelera (id, accion_id, ruta_original, ruta_en_papelera, es_carpeta, "
         "tamano, entrada_en, borrar_despues_de) VALUES (" +
             std::to_string(entry_id) + ", " + action + ", '" + original + "', '" + in_trash +
             "', 1, 6, '2025-02-20T00:00:00Z', '2025-03-22T00:00:00Z')");
    return in_trash;
  }
};

// Sends a real file to the trash, puts a different one at its old path and restores. The newcomer
// must keep its name and content, and the old file must take the next free name, "foto (2).jpg".
TEST_F(RestoreTest, RestoreComesBackBesideANewItemOfTheSameName) {
  add_folder(d_ + "\\Fotos", "imagenes");
  machine_.write(d_ + "\\Fotos\\foto.jpg", "vieja");
  auto ctx = context();
  auto sent_run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Limpieza");
  auto sent = trash::send_to_trash(ctx, sent_run, d_ + "\\Fotos\\foto.jpg", "Duplicado");
  ASSERT_TRUE(sent) << sent.error().text();
  machine_.write(d_ + "\\Fotos\\foto.jpg", "nueva");
  // The database starts without entries, so the only row is the one just sent.
  std::int64_t entry_id = std::stoll(sql("SELECT id FROM papelera"));

  std::vector<std::int64_t> ids{entry_id};
  auto result = trash::restore_trash_entries(ctx, ids);
  ASSERT_TRUE(result) << result.error().text();
  // The run id is compared with itself, as it is not known beforehand; what is checked is one
  // done, none failed and no error.
  EXPECT_EQ(*result, (trash::BulkResult{result->run_id, 1, 0, std::nullopt}));
  EXPECT_EQ(machine_.read(d_ + "\\Fotos\\foto.jpg"), "nueva");
  EXPECT_EQ(machine_.read(d_ + "\\Fotos\\foto (2).jpg"), "vieja");
  // The numbered folder of the action must go too, not only the file inside it.
  EXPECT_FALSE(machine_.exists("D:\\.quib\\papelera\\" + std::to_string(*sent)));

  // The restore is an action of its own that points back through deshace_a to the one that sent
  // the item. Its destination is the name really used, with the "(2)", and its size is the 5 bytes
  // of "vieja".
  std::string action = std::to_string(*sent);
  EXPECT_EQ(rows("SELECT tipo, estado, ruta_origen, ruta_destino, tamano, motivo, deshace_a FROM "
                 "acciones WHERE ejecucion_id = " +
                 std::to_string(result->run_id)),
            (Rows{{"restaurar", "hecha", "D:\\.quib\\papelera\\" + action + "\\foto.jpg",
                   d_ + "\\Fotos\\foto (2).jpg", "5", "Restaurado de la papelera de Quib", action}}));
  // The sending action changes to undone and the entry gets only its restore date, so it leaves
  // the live list without counting as deleted.
  EXPECT_EQ(sql("SELECT estado FROM acciones WHERE id = " + action), "deshecha");
  EXPECT_EQ(rows("SELECT restaurado_en, eliminado_en FROM papelera"),
            (Rows{{"2025-03-01T04:00:00Z", "NULL"}}));
  EXPECT_EQ(rows("SELECT origen, descripcion, correcta, errores FROM ejecuciones WHERE id = " +
                 std::to_string(result->run_id)),
            (Rows{{"manual", "Restaurar de la papelera de Quib", "1", "0"}}));
}

// Mixes a live entry with one already marked as restored. The second is refused on its row alone,
// after the first was put back.
TEST_F(RestoreTest, AnEntryNoLongerLiveCountsAsFailedAndTheOthersGoOn) {
  add_folder(d_ + "\\Fotos", "imagenes");
  put_in_trash(5, 50, d_ + "\\Fotos\\a.jpg", "a");
  put_in_trash(99, 990, d_ + "\\Fotos\\b.jpg", "b", false);
  exec(db_, "UPDATE papelera SET restaurado_en = '2025-02-01T00:00:00Z' WHERE id = 99");
  auto ctx = context();

  std::vector<std::int64_t> ids{5, 99};
  auto result = trash::restore_trash_entries(ctx, ids);
  ASSERT_TRUE(result) << result.error().text();
  // One done and one failed: the refusal reaches the caller through these counts and the text, not
  // through an action row.
  EXPECT_EQ(*result, (trash::BulkResult{result->run_id, 1, 1, "ya no está en la papelera"}));
  EXPECT_EQ(machine_.read(d_ + "\\Fotos\\a.jpg"), "a");
  // The refusal wrote no action, so the run itself has no error.
  EXPECT_EQ(
      sql("SELECT COUNT(*) FROM acciones WHERE ejecucion_id = " + std::to_string(result->run_id)),
      "1");
  EXPECT_EQ(sql("SELECT correcta FROM ejecuciones WHERE id = " + std::to_string(result->run_id)),
            "1");
}

// Calls the single-entry restore directly, so each refusal comes back as an error instead of a
// count in a bulk result.
TEST_F(RestoreTest, RefusalsBeforeTheActionWriteNothing) {
  add_folder(d_ + "\\Fotos", "imagenes");
  put_in_trash(1, 10, "C:\\Program Files\\App", "programa");
  put_in_trash(2, 20, "C:\\Windows\\System32\\drivers\\x.sys", "driver");
  put_in_trash(3, 30, d_ + "\\Fotos\\ida.jpg", "x", false);
  put_in_trash(4, 40, "C:\\Windows\\notas.txt", "n");
  // Entry 2 now claims a path outside the trash. A file is written there next, so the refusal
  // comes from the location and not from a missing item.
  exec(db_, "UPDATE papelera SET ruta_en_papelera = 'D:\\Fotos\\fuera.jpg' WHERE id = 2");
  machine_.write(d_ + "\\Fotos\\fuera.jpg");

  struct Case {
    std::int64_t entry;
    bool elevated;
    std::string error;
  };
  // The cases also fix which check speaks first. Entry 2 would go back under C:\Windows without
  // elevation, yet the error is about its path in the trash, so that check comes before the one
  // for permissions. Entries 1 and 4 are refused when elevated because their planted rows do not
  // prove that the item was taken from there.
  const std::vector<Case> cases = {
      {1, false,
       "para devolver «C:\\Program Files\\App» a su sitio hacen falta permisos de administrador"},
      {1, true,
       "«C:\\Program Files\\App» no es lo que Quib quitó de ahí: no se devuelve con permisos"},
      {2, false, "no está dentro de la papelera de Quib"},
      {3, false, "«D:\\.quib\\papelera\\30\\ida.jpg» ya no existe."},
      {4, true,
       "«C:\\Windows\\notas.txt» no es lo que Quib quitó de ahí: no se devuelve con permisos"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "entry " << c.entry << " elevated " << c.elevated);
    // Entry 1 is used twice, which works only because its first refusal leaves it live.
    auto e = entry(c.entry);
    auto ctx = context();
    ctx.elevated = c.elevated;
    // A new run for each case makes the count below start at zero, so an action written by this
    // refusal alone would show.
    auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
    auto restored = trash::restore_trash_entry(ctx, run, e);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().text(), c.error);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM acciones WHERE ejecucion_id = " + std::to_string(run)),
              "0");
  }
  // After the five refusals the item is still in the trash, nothing appeared at its place and the
  // four rows are live.
  EXPECT_TRUE(machine_.exists("C:\\.quib\\papelera\\10\\App"));
  EXPECT_FALSE(machine_.exists("C:\\Program Files\\App"));
  EXPECT_EQ(count("papelera WHERE restaurado_en IS NULL"), "4");
}

#if !defined(_WIN32)
// The owner is set by hand and the process made elevated: both change the machine.
TEST_F(RestoreTest, ElevatedRestoreOfAnItemOwnedBySystemPutsItBackOnTheEmulatedPc) {
  // The counterpart of the refused elevated cases: here the item is really sent by an elevated run
  // instead of being planted, and the restore into Program Files is accepted.
  machine_.write("C:\\Program Files\\App\\viejo.dll", "dll");
  {
    // The block ends the setup scope before the sending starts. S-1-5-18 is the SID of the local
    // system account.
    auto setup = machine_.as_setup();
    ASSERT_TRUE(os().files().set_owner_sid("C:\\Program Files\\App\\viejo.dll", "S-1-5-18"));
  }
  // An elevated run removed it (a removed leftover admits the place), leaving its origin record.
  machine_.pc().pc().set_elevated(true);
  // The context carries its own elevated flag, apart from that of the emulated process, so both
  // are set.
  auto ctx = context();
  ctx.elevated = true;
  // The permission covers only the sending and is cleared before the restore, which therefore has
  // to succeed without it.
  ctx.guard.allowed_items.emplace_back("C:\\Program Files\\App");
  auto sent_run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Restos");
  auto sent = trash::send_to_trash(ctx, sent_run, "C:\\Program Files\\App\\viejo.dll", "Restos");
  ASSERT_TRUE(sent) << sent.error().text();
  ctx.guard.allowed_items.clear();
  std::vector<std::int64_t> ids{std::stoll(sql("SELECT id FROM papelera"))};
  auto result = trash::restore_trash_entries(ctx, ids);
  // Reset before the assertions, since a failing ASSERT returns at once and would skip it.
  machine_.pc().pc().set_elevated(false);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->done, 1u) << result->first_error.value_or("");
  EXPECT_EQ(machine_.read("C:\\Program Files\\App\\viejo.dll"), "dll");
}

// Unlike the refusals, this failure comes after the action was written, so the action stays in the
// history as failed, with the same text the caller gets.
TEST_F(RestoreTest, AFailedMoveBackClosesTheActionFailedAndKeepsTheRowLiveOnTheEmulatedPc) {
  add_folder(d_ + "\\Fotos", "imagenes");
  put_in_trash(1, 10, d_ + "\\Fotos\\a.jpg", "a");
  auto ctx = context();
  // Armed after the entry is planted, so that the one failure falls on the restore and not on the
  // preparation.
  machine_.pc().pc().faults().fail_next("MoveFileEx", 1, win::kAccessDenied);
  std::vector<std::int64_t> ids{1};
  auto result = trash::restore_trash_entries(ctx, ids);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->failed, 1u);
  ASSERT_TRUE(result->first_error);
  EXPECT_EQ(rows("SELECT estado, error FROM acciones WHERE tipo = 'restaurar'"),
            (Rows{{"fallida", *result->first_error}}));
  // The sending action stays done and the entry live with its file in place, so the item can be
  // restored later. The run closes as not correct with one error, read as "0 1".
  EXPECT_EQ(sql("SELECT estado FROM acciones WHERE id = 10"), "hecha");
  EXPECT_EQ(count("papelera WHERE restaurado_en IS NULL"), "1");
  EXPECT_TRUE(machine_.exists("D:\\.quib\\papelera\\10\\a.jpg"));
  EXPECT_EQ(sql("SELECT correcta || ' ' || errores FROM ejecuciones WHERE id = " +
                std::to_string(result->run_id)),
            "0 1");
}
#endif

// Three kinds of entry in one call: a file, a folder with content and an item no longer on the
// disk.
TEST_F(RestoreTest, DeletionRemovesFilesTreesAndItemsAlreadyGone) {
  put_in_trash(1, 10, d_ + "\\Fotos\\a.jpg", "a");
  // Only the rows are planted here, since the helper writes files. The tree is added by hand and
  // the row then marked as a folder of 2 bytes, the length of "bb".
  put_in_trash(2, 20, d_ + "\\Viejo", "", false);
  machine_.write("D:\\.quib\\papelera\\20\\Viejo\\sub\\b.txt", "bb");
  exec(db_, "UPDATE papelera SET es_carpeta = 1, tamano = 2 WHERE id = 2");
  put_in_trash(3, 30, d_ + "\\Fotos\\borrada.jpg", "c", false);  // removed by hand
  auto ctx = context();
  auto entries = *trash::list_trash_entries(ctx);

  auto result = trash::delete_trash_entries(ctx, entries, trash::RunOrigin::Manual,
                                            "Eliminar de la papelera de Quib", "A mano");
  ASSERT_TRUE(result) << result.error().text();
  // The missing item counts as done, not as failed: the aim of a deletion is that nothing is left,
  // so its row can be closed as well.
  EXPECT_EQ(*result, (trash::BulkResult{result->run_id, 3, 0, std::nullopt}));
  EXPECT_FALSE(machine_.exists("D:\\.quib\\papelera\\10"));
  EXPECT_FALSE(machine_.exists("D:\\.quib\\papelera\\20"));
  // A deletion has no destination, and deshace_a names the action that had put the item in the
  // trash.
  EXPECT_EQ(rows("SELECT tipo, estado, ruta_origen, ruta_destino, es_carpeta, tamano, motivo, "
                 "deshace_a FROM acciones WHERE ejecucion_id = " +
                 std::to_string(result->run_id) + " ORDER BY id"),
            (Rows{{"eliminar_definitivo", "hecha", "D:\\.quib\\papelera\\10\\a.jpg", "NULL", "0",
                   "1", "A mano", "10"},
                  {"eliminar_definitivo", "hecha", "D:\\.quib\\papelera\\20\\Viejo", "NULL", "1",
                   "2", "A mano", "20"},
                  {"eliminar_definitivo", "hecha", "D:\\.quib\\papelera\\30\\borrada.jpg", "NULL",
                   "0", "1", "A mano", "30"}}));
  EXPECT_EQ(count("papelera WHERE eliminado_en = '2025-03-01T04:00:00Z'"), "3");
  // The 'papelera' actions themselves stay done.
  EXPECT_EQ(count("acciones WHERE tipo = 'papelera' AND estado = 'hecha'"), "3");
}

// The first entry holds an open file and fails; the second must still be deleted in the same call.
TEST_F(RestoreTest, ADeletionThatFailsOnTheDiskLeavesTheRowLive) {
  put_in_trash(1, 10, d_ + "\\Viejo", "", false);
  machine_.write("D:\\.quib\\papelera\\10\\Viejo\\abierto.txt", "en uso");
  exec(db_, "UPDATE papelera SET es_carpeta = 1 WHERE id = 1");
  put_in_trash(2, 20, d_ + "\\Fotos\\a.jpg", "a");
  auto ctx = context();
  auto entries = *trash::list_trash_entries(ctx);
  // Kept in a variable so that the file stays open throughout the deletion. Error 32 is the
  // Windows sharing violation.
  auto holder = hold_open("D:\\.quib\\papelera\\10\\Viejo\\abierto.txt");

  auto result =
      trash::delete_trash_entries(ctx, entries, trash::RunOrigin::Manual, "Eliminar", "A mano");
  EXPECT_NE(result->first_error.value_or("").find("(os error 32)"), std::string::npos)
      << result->first_error.value_or("");
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->done, 1u);
  EXPECT_EQ(result->failed, 1u);
  ASSERT_TRUE(result->first_error);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(result->first_error->rfind("Error del disco: ", 0), 0u) << *result->first_error;
  EXPECT_EQ(rows("SELECT deshace_a, estado, error FROM acciones WHERE ejecucion_id = " +
                 std::to_string(result->run_id) + " ORDER BY id"),
            (Rows{{"10", "fallida", *result->first_error}, {"20", "hecha", "NULL"}}));
  // Only the failed entry stays live, with the held file still on the disk, so a later deletion
  // can try it again.
  EXPECT_EQ(rows("SELECT id FROM papelera WHERE eliminado_en IS NULL"), (Rows{{"1"}}));
  EXPECT_TRUE(machine_.exists("D:\\.quib\\papelera\\10\\Viejo\\abierto.txt"));
}

TEST_F(RestoreTest, AutomaticEmptyingTakesOnlyExpiredEntriesOutsideAdministratorPlaces) {
  {
    // With nothing expired the call succeeds with an empty optional, which a caller has to tell
    // apart from an error. The count of runs further down, still 1, shows that it did not open a
    // run.
    auto ctx = context();
    auto nothing = trash::empty_expired_trash(ctx);
    ASSERT_TRUE(nothing) << nothing.error().text();
    EXPECT_FALSE(*nothing);
  }
  // The limit is inclusive: an entry due exactly at the clock's 04:00:00 is taken, and one due at
  // 04:00:01 stays.
  put_in_trash(1, 10, d_ + "\\Fotos\\caducada.jpg", "a", true, "2025-03-01T04:00:00Z");
  put_in_trash(2, 20, d_ + "\\Fotos\\reciente.jpg", "b", true, "2025-03-01T04:00:01Z");
  // Both are a month overdue, but their original places need an administrator, so a run without
  // elevation passes over them without counting them as failures.
  put_in_trash(3, 30, "C:\\Windows\\Temp\\viejo.log", "c", true, "2025-02-01T00:00:00Z");
  put_in_trash(4, 40, "C:\\Program Files\\App\\viejo.dll", "d", true, "2025-02-01T00:00:00Z");
  EXPECT_EQ(count("ejecuciones"), "1");

  auto ctx = context();
  auto result = trash::empty_expired_trash(ctx);
  ASSERT_TRUE(result) << result.error().text();
  ASSERT_TRUE(*result);
  // The first star opens the result and the second the optional inside it, which holds a value
  // because something was due.
  EXPECT_EQ(**result, (trash::BulkResult{(*result)->run_id, 1, 0, std::nullopt}));
  EXPECT_EQ(rows("SELECT origen, descripcion, correcta FROM ejecuciones WHERE id = " +
                 std::to_string((*result)->run_id)),
            (Rows{{"mantenimiento", "Vaciado automático de la papelera de Quib", "1"}}));
  EXPECT_EQ(
      rows("SELECT tipo, estado, deshace_a, motivo FROM acciones WHERE ejecucion_id = " +
           std::to_string((*result)->run_id)),
      (Rows{{"eliminar_definitivo", "hecha", "10", "Llevaba 30 días en la papelera de Quib"}}));
  EXPECT_EQ(rows("SELECT id FROM papelera WHERE eliminado_en IS NULL"),
            (Rows{{"2"}, {"3"}, {"4"}}));
  EXPECT_FALSE(machine_.exists("D:\\.quib\\papelera\\10"));
  EXPECT_TRUE(machine_.exists("C:\\.quib\\papelera\\30\\viejo.log"));

  // Every later emptying leaves the administrator places again; an elevated one takes them.
  auto again = trash::empty_expired_trash(ctx);
  ASSERT_TRUE(again);
  // Only entries that have to be skipped are overdue now, and that is treated like an empty trash:
  // no value.
  EXPECT_FALSE(*again);
  // The same context with the flag set takes entries 3 and 4. Entry 2 remains because it is not
  // due, whatever the permissions.
  ctx.elevated = true;
  auto elevated = trash::empty_expired_trash(ctx);
  ASSERT_TRUE(elevated && *elevated);
  EXPECT_EQ((*elevated)->done, 2u) << (*elevated)->first_error.value_or("");
  EXPECT_EQ(rows("SELECT id FROM papelera WHERE eliminado_en IS NULL"), (Rows{{"2"}}));
}

// A cross-drive restore sets the trash item aside once its copy is verified. A file held open
// in it refuses that: the restore fails, the item stays whole and listed in the trash and nothing
// is left at its place.
TEST_F(RestoreTest, ACrossDriveRestoreOfAHeldItemLeavesItWholeInTheTrash) {
  add_folder(d_ + "\\Fotos", "imagenes");
  const std::string original = d_ + "\\Fotos\\Tenido";
  const std::string in_trash = put_folder_in_e_trash(1, original);
  // The held file lies in the subfolder, so the folder as a whole cannot be set aside although its
  // other file is free.
  auto holder = hold_open(in_trash + "\\Sub\\2.jpg");
  auto ctx = context();
  std::vector<std::int64_t> ids{1};
  auto result = trash::restore_trash_entries(ctx, ids);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->failed, 1u);
  // Compares the complete message, built from the system's own text for error 32.
  EXPECT_EQ(result->first_error, "Error del disco: " + test::os_error_text(32) + ".");
  holder.reset();  // Windows lets no one read a file held with no sharing
  EXPECT_FALSE(machine_.exists(original));
  EXPECT_EQ(machine_.read(in_trash + "\\1.jpg"), "uno");
  EXPECT_EQ(machine_.read(in_trash + "\\Sub\\2.jpg"), "dos");
  // The suffix marks the name under which an item waits while its copy takes over; after this
  // failure the item must be back under, or never have left, its own name.
  EXPECT_FALSE(machine_.exists(in_trash + ".quib-moviendo"));
  // The sending action has the lower id and comes first, still done; the restore that points to it
  // follows as failed.
  EXPECT_EQ(rows("SELECT estado FROM acciones WHERE id = 10 OR deshace_a = 10 ORDER BY id"),
            (Rows{{"hecha"}, {"fallida"}}));
  EXPECT_EQ(sql("SELECT restaurado_en FROM papelera WHERE id = 1"), "NULL");
}

#if !defined(_WIN32)
// A folder that will not go from where the item waits aside comes after the copy is back: the
// restore is done, the row closed (so the item is neither listed nor restored a second time), and
// what stayed goes when the trash is emptied.
TEST_F(RestoreTest, ACrossDriveRestoreWhoseFoldersWillNotGoIsDoneOnTheEmulatedPc) {
  add_folder(d_ + "\\Fotos", "imagenes");
  const std::string original = d_ + "\\Fotos\\Carpetas";
  const std::string in_trash = put_folder_in_e_trash(2, original);
  const std::string aside = in_trash + ".quib-moviendo";
  auto& faults = machine_.pc().pc().faults();
  // Three failures in a row. The check after the restore that none remains proves that the removal
  // was tried that often, so the leftovers come from these faults.
  faults.fail_next("RemoveDirectory", 3, win::kAccessDenied);
  auto ctx = context();
  std::vector<std::int64_t> ids{2};
  auto result = trash::restore_trash_entries(ctx, ids);
  EXPECT_EQ(faults.remaining("RemoveDirectory"), 0);
  // Cleared so that the emptying further down can remove the folders.
  faults.clear();
  ASSERT_TRUE(result) << result.error().text();
  // The files are already back at their place, so folders that would not go count neither as a
  // failure nor as an error.
  EXPECT_EQ(*result, (trash::BulkResult{result->run_id, 1, 0, std::nullopt}));
  EXPECT_EQ(machine_.read(original + "\\1.jpg"), "uno");
  EXPECT_EQ(machine_.read(original + "\\Sub\\2.jpg"), "dos");
  EXPECT_EQ(rows("SELECT estado FROM acciones WHERE id = 20 OR deshace_a = 20 ORDER BY id"),
            (Rows{{"deshecha"}, {"hecha"}}));
  EXPECT_EQ(sql("SELECT restaurado_en FROM papelera WHERE id = 2"), "2025-03-01T04:00:00Z");
  EXPECT_TRUE(machine_.exists(aside + "\\Sub"));  // what could not go yet
  EXPECT_FALSE(machine_.exists(in_trash));

  // The closed row must refuse a second restore; otherwise a copy would appear beside the first as
  // "Carpetas (2)".
  auto again = trash::restore_trash_entries(ctx, ids);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->first_error, "ya no está en la papelera");
  EXPECT_FALSE(machine_.exists(original + " (2)"));

  // An elevated run leaves them: the rows that name them are the user's to edit.
  auto elevated = context();
  elevated.elevated = true;
  ASSERT_TRUE(trash::empty_expired_trash(elevated));
  EXPECT_TRUE(machine_.exists(aside + "\\Sub"));

  // Without elevation the leftovers are swept although no entry is due, so the cleaning does not
  // depend on a run being opened. The whole folder of action 20 goes with them.
  auto emptied = trash::empty_expired_trash(ctx);
  ASSERT_TRUE(emptied) << emptied.error().text();
  EXPECT_FALSE(*emptied);  // nothing was due: no run
  EXPECT_FALSE(machine_.exists("E:\\.quib\\papelera\\20"));
  EXPECT_EQ(count("papelera WHERE restaurado_en IS NULL AND eliminado_en IS NULL"), "0");
}
#endif

// Read-only items no longer stay in the trash for ever: a final deletion clears the attribute of
// a read-only file, and of the files and folders inside a trashed folder, and removes them.
TEST_F(RestoreTest, FinalDeletionRemovesReadOnlyItems) {
  std::string file = put_in_trash(1, 10, d_ + "\\Fotos\\solo.jpg", "a");
  // Windows refuses to delete a file with this attribute, so the deletion has to clear it first.
  ASSERT_TRUE(os().files().set_attributes(file, platform::attr::kReadOnly));
  std::string folder = put_in_trash(2, 20, d_ + "\\Fotos\\Repo", "x", false);
  machine_.write(folder + "\\objects\\pack.idx", "idx");
  // Set after the file is written, and on the inner folder as well, so that clearing only the top
  // item would not be enough.
  ASSERT_TRUE(os().files().set_attributes(folder + "\\objects\\pack.idx", platform::attr::kReadOnly));
  ASSERT_TRUE(os().files().set_attributes(folder + "\\objects", platform::attr::kReadOnly));
  auto ctx = context();
  auto entries = *trash::list_trash_entries(ctx);
  auto deleted =
      trash::delete_trash_entries(ctx, entries, trash::RunOrigin::Manual, "Eliminar", "A mano");
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_EQ(deleted->done, 2u) << deleted->first_error.value_or("");
  EXPECT_FALSE(machine_.exists("D:\\.quib\\papelera\\10"));
  EXPECT_FALSE(machine_.exists("D:\\.quib\\papelera\\20"));
}

// An elevated run acts without following links on the way: with the action folder in the trash
// swapped for a junction after the item was put there, neither the restore nor the deletion
// reaches what the junction leads to.
// A reparse point above a trash's own folder (another program made D:\.quib one) refuses every
// entry of a restore and of a deletion, not only the first of the call.
#if !defined(_WIN32)
// The reparse tag is stored by hand: Wine makes no reparse point but links.
TEST_F(RestoreTest, AReparsePointAboveTheTrashRefusesEveryEntryOfTheCallOnTheEmulatedPc) {
  add_folder(d_ + "\\Fotos", "imagenes");
  put_in_trash(1, 10, d_ + "\\Fotos\\a.jpg", "a");
  put_in_trash(2, 20, d_ + "\\Fotos\\b.jpg", "b");
  // Stored after both items are planted, so they lie below a folder that changed its nature only
  // afterwards.
  ASSERT_TRUE(platform::emulated::store_reparse_tag(machine_.host("D:\\.quib"), 0x8000001B));
  auto ctx = context();

  // Two entries are needed: the refusal must hold for the second as well, even if the first one
  // already met the same folder.
  std::vector<std::int64_t> ids{1, 2};
  auto restored = trash::restore_trash_entries(ctx, ids);
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_EQ(*restored, (trash::BulkResult{restored->run_id, 0, 2,
                                          "no está dentro de la papelera de Quib"}));
  // The refused restore left both entries live, so the deletion gets the same two and must answer
  // the same way.
  auto entries = *trash::list_trash_entries(ctx);
  auto deleted =
      trash::delete_trash_entries(ctx, entries, trash::RunOrigin::Manual, "Eliminar", "A mano");
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_EQ(*deleted, (trash::BulkResult{deleted->run_id, 0, 2,
                                         "no está dentro de la papelera de Quib"}));
  EXPECT_EQ(machine_.read("D:\\.quib\\papelera\\20\\b.jpg"), "b");
  EXPECT_FALSE(machine_.exists(d_ + "\\Fotos\\b.jpg"));
}

#endif

// The path stored in the row still leads to a readable file, but through the junction. Only a walk
// that checks each folder on the way can tell the difference.
TEST_F(RestoreTest, ElevatedActsRefuseAJunctionAboveTheTrashItem) {
  add_folder(d_ + "\\Fotos", "imagenes");
  put_in_trash(1, 10, d_ + "\\Fotos\\a.jpg", "a");
  machine_.mkdirs(d_ + "\\Otro");
  // The real folder moves away first, because the junction needs its name to be free.
  ASSERT_TRUE(os().files().rename("D:\\.quib\\papelera\\10", d_ + "\\Otro\\10"));
  auto junction = os().files().create_junction("D:\\.quib\\papelera\\10", d_ + "\\Otro\\10");
  // Skips only off the emulated machine and only for code 50, "not supported"; another error, or a
  // failure on the emulated PC, falls through to the assertion.
  if (!junction && !test::kEmulatedMachine && junction.error().code == 50) {
    GTEST_SKIP() << "Wine makes no junction: " << junction.error().message << " (50)";
  }
  ASSERT_TRUE(junction) << junction.error().message;
  auto ctx = context();
  ctx.elevated = true;

  std::vector<std::int64_t> ids{1};
  auto restored = trash::restore_trash_entries(ctx, ids);
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_EQ(restored->failed, 1u);
  EXPECT_FALSE(machine_.exists(d_ + "\\Fotos\\a.jpg"));

  // The restore failed without closing the entry, so the list still holds it for the deletion.
  auto entries = *trash::list_trash_entries(ctx);
  auto deleted =
      trash::delete_trash_entries(ctx, entries, trash::RunOrigin::Manual, "Eliminar", "A mano");
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_EQ(deleted->failed, 1u);
  // The file behind the junction must survive both attempts, and the entry must stay live.
  EXPECT_EQ(machine_.read(d_ + "\\Otro\\10\\a.jpg"), "a");
  EXPECT_EQ(count("papelera WHERE restaurado_en IS NULL AND eliminado_en IS NULL"), "1");
}

}  // namespace
}  // namespace quib
