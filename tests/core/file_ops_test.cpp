// The journalled file operations: moves cut at each step, numbered destinations, links,
// deleting temporary items at once, removing emptied folders, the trash location check, and the
// program data moves with their allow lists.
#include "core/trash/file_ops.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/paths/app_folders.h"
#include "core/trash/allow_lists.h"
#include "core/trash/file_primitives.h"
#include "core/trash/program_data_moves.h"
#include "core/trash/restore.h"
#include "core/trash_test_support.h"
#include "platform/platform.h"

namespace quib {
namespace {

using test::exec;
using test::TrashFixture;

class FileOpsTest : public TrashFixture {
 protected:
  std::int64_t run(trash::TrashContext& ctx) {
    return *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  }
};

// A cross-drive move of a file and of a folder, cut in turn at every call of every disk operation
// it makes (the Nth call of one operation fails, for N = 1, 2, … until the move makes no Nth
// call): each injected failure really fires, and the item is never lost: it stays whole at its
// source or at its destination, the destination's name never holds a partial copy, no temporary
// copy is left, and the action is 'hecha' only when the item has moved.
TEST_F(FileOpsTest, MoveCutAtEachStepKeepsTheItem) {
  add_folder("D:\\Fotos", "imagenes");
  add_folder("E:\\Destino", "otra");
  struct Item {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // below the item ("" for itself)
    std::vector<std::string> operations;                      // each must be cut at least once
  };
  const std::vector<std::string> file_ops = {"GetFileAttributesEx", "CreateDirectory",
                                             "MoveFileEx",          "CopyFile",
                                             "CreateFile",          "ReadFile",
                                             "DeleteFile"};
  std::vector<std::string> folder_ops = file_ops;
  folder_ops.insert(folder_ops.end(), {"FindFirstFile", "RemoveDirectory"});
  const std::vector<Item> items = {
      {"foto.jpg", {{"", "contenido"}}, file_ops},
      {"Viaje", {{"\\1.jpg", "uno"}, {"\\Sub\\2.jpg", "dos"}}, folder_ops},
  };
  for (const Item& item : items) {
    const std::string source = "D:\\Fotos\\" + item.name;
    const std::string target = "E:\\Destino\\2025\\" + item.name;
    const std::string temporary = "E:\\Destino\\2025\\." + item.name + ".quib-tmp";
    auto whole = [&](const std::string& place) {
      for (const auto& [below, content] : item.files) {
        if (!pc_.exists(place + below) || pc_.read(place + below) != content) return false;
      }
      return true;
    };
    std::map<std::string, int> cuts;
    for (const std::string& operation : item.operations) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << item.name << ": " << operation << " #" << n);
        for (const auto& [below, content] : item.files) pc_.write(source + below, content);
        auto ctx = context();
        auto run_id = run(ctx);
        pc_.pc().faults().fail_nth(operation, n, win::kAccessDenied);
        auto moved = trash::move_item(ctx, run_id, source, "E:\\Destino\\2025", "");
        bool fired = pc_.pc().faults().remaining(operation) == 0;
        pc_.pc().faults().clear();

        bool at_source = whole(source);
        bool at_target = whole(target);
        EXPECT_TRUE(at_source || at_target);
        EXPECT_TRUE(at_target || !pc_.exists(target)) << "a partial copy under the real name";
        EXPECT_FALSE(pc_.exists(temporary));
        auto state = sql("SELECT estado FROM acciones ORDER BY id DESC LIMIT 1");
        if (moved) {
          EXPECT_EQ(state, "hecha");
          EXPECT_TRUE(at_target);
          EXPECT_FALSE(pc_.exists(source));
        } else {
          EXPECT_TRUE(state == "fallida" || state == "<no row>") << state;
        }
        test::exec(db_, "DELETE FROM acciones");
        (void)trash::remove_path("E:\\Destino\\2025");
        (void)trash::remove_path(source);
        if (!fired) break;
        ++cuts[operation];
      }
      EXPECT_GE(cuts[operation], 1) << item.name << ": " << operation << " never cut";
    }
    // The first rename (refused across drives) and the rename of the verified copy into place.
    EXPECT_GE(cuts["MoveFileEx"], 2) << item.name;
  }
}

// A cross-drive move whose copy reads back different from its source closes its action with the
// primitive's text and leaves the source as it was.
TEST_F(FileOpsTest, MoveWhoseCopyDiffersFailsWithTheText) {
  add_folder("D:\\Fotos", "imagenes");
  add_folder("E:\\Destino", "otra");
  pc_.write("D:\\Fotos\\foto.jpg", "contenido");
  auto ctx = context();
  auto run_id = run(ctx);
  pc_.pc().faults().corrupt_next("ReadFile", 1);
  auto moved = trash::move_item(ctx, run_id, "D:\\Fotos\\foto.jpg", "E:\\Destino", "Orden");
  EXPECT_EQ(pc_.pc().faults().remaining("ReadFile"), 0);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text(), "Error del disco: la copia no es idéntica al original.");
  EXPECT_EQ(rows("SELECT estado, error FROM acciones"), (test::Rows{{"fallida", moved.error().text()}}));
  EXPECT_EQ(pc_.read("D:\\Fotos\\foto.jpg"), "contenido");
  EXPECT_FALSE(pc_.exists("E:\\Destino\\foto.jpg"));
  EXPECT_FALSE(pc_.exists("E:\\Destino\\.foto.jpg.quib-tmp"));
}

TEST_F(FileOpsTest, MoveItemNumbersATakenNameAndJournalsIt) {
  add_folder("D:\\Fotos", "imagenes");
  pc_.write("D:\\Fotos\\a\\foto.jpg", "nueva");
  pc_.write("D:\\Fotos\\b\\foto.jpg", "vieja");
  auto ctx = context();
  auto run_id = run(ctx);
  auto moved = trash::move_item(ctx, run_id, "D:\\Fotos\\a\\foto.jpg", "D:\\Fotos\\b", "Orden");
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(moved->destination, "D:\\Fotos\\b\\foto (2).jpg");
  EXPECT_EQ(rows("SELECT tipo, estado, ruta_origen, ruta_destino, tamano, motivo FROM acciones"),
            (test::Rows{{"mover", "hecha", "D:\\Fotos\\a\\foto.jpg", "D:\\Fotos\\b\\foto (2).jpg",
                         "5", "Orden"}}));
  auto no_name = trash::move_item(ctx, run_id, "D:\\", "D:\\Fotos", "");
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().text(), "ruta sin nombre");
  auto gone = trash::move_item(ctx, run_id, "D:\\Fotos\\a\\no.jpg", "D:\\Fotos\\b", "");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), CoreError::Kind::NotFound);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM acciones"), "1");
}

// A folder that got a numbered name elsewhere comes home under the name it asks for, numbered
// only when that name is taken at home.
TEST_F(FileOpsTest, MoveItemTakesTheWantedNameOrItsFreeVariant) {
  add_folder("D:\\Fotos", "imagenes");
  pc_.write("D:\\Fotos\\lejos\\Cache (2)\\a.bin", "uno");
  pc_.write("D:\\Fotos\\lejos\\Cache (3)\\b.bin", "dos");
  auto ctx = context();
  auto run_id = run(ctx);
  auto home = trash::move_item(ctx, run_id, "D:\\Fotos\\lejos\\Cache (2)", "D:\\Fotos\\casa",
                               "Vuelta", std::string_view("Cache"));
  ASSERT_TRUE(home) << home.error().text();
  EXPECT_EQ(home->destination, "D:\\Fotos\\casa\\Cache");
  EXPECT_EQ(pc_.read("D:\\Fotos\\casa\\Cache\\a.bin"), "uno");
  auto taken = trash::move_item(ctx, run_id, "D:\\Fotos\\lejos\\Cache (3)", "D:\\Fotos\\casa",
                                "Vuelta", std::string_view("Cache"));
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_EQ(taken->destination, "D:\\Fotos\\casa\\Cache (2)");
  EXPECT_EQ(rows("SELECT ruta_origen, ruta_destino FROM acciones ORDER BY id"),
            (test::Rows{{"D:\\Fotos\\lejos\\Cache (2)", "D:\\Fotos\\casa\\Cache"},
                        {"D:\\Fotos\\lejos\\Cache (3)", "D:\\Fotos\\casa\\Cache (2)"}}));
}

TEST_F(FileOpsTest, LinksAreCreatedAndRemovedOnlyWhileTheyAreLinks) {
  add_folder("D:\\Fotos", "imagenes");
  pc_.write("D:\\Fotos\\a.jpg", "foto");
  pc_.write("D:\\Fotos\\suelta.jpg", "sola");
  auto ctx = context();
  auto run_id = run(ctx);
  pc_.mkdirs("D:\\Fotos\\Album");
  auto linked = trash::link_file(ctx, run_id, "D:\\Fotos\\a.jpg", "D:\\Fotos\\Album\\a.jpg", "");
  ASSERT_TRUE(linked) << linked.error().text();
  auto again = trash::link_file(ctx, run_id, "D:\\Fotos\\a.jpg", "D:\\Fotos\\Album\\a.jpg", "");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "«D:\\Fotos\\Album\\a.jpg» ya existe");

  auto wrong = trash::unlink_file(ctx, run_id, "D:\\Fotos\\Album\\a.jpg", "D:\\Fotos\\suelta.jpg",
                                  "", std::nullopt);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(),
            "«D:\\Fotos\\Album\\a.jpg» ya no es un enlace a «D:\\Fotos\\suelta.jpg»");
  auto last =
      trash::unlink_file(ctx, run_id, "D:\\Fotos\\suelta.jpg", std::nullopt, "", std::nullopt);
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().text(),
            "«D:\\Fotos\\suelta.jpg» ya no es un enlace: quitarlo borraría la foto");

  auto unlinked =
      trash::unlink_file(ctx, run_id, "D:\\Fotos\\Album\\a.jpg", "D:\\Fotos\\a.jpg", "", *linked);
  ASSERT_TRUE(unlinked) << unlinked.error().text();
  EXPECT_FALSE(pc_.exists("D:\\Fotos\\Album\\a.jpg"));
  EXPECT_EQ(pc_.read("D:\\Fotos\\a.jpg"), "foto");
  EXPECT_EQ(rows("SELECT tipo, estado, deshace_a FROM acciones ORDER BY id"),
            (test::Rows{{"enlazar", "hecha", "NULL"},
                        {"quitar_enlace", "pendiente", std::to_string(*linked)}}));
}

TEST_F(FileOpsTest, DeleteTemporaryFilesCountsWhatIsLeftInUse) {
  pc_.write("C:\\Users\\usuario\\AppData\\Local\\Temp\\t\\uno.tmp", "1234");
  pc_.write("C:\\Users\\usuario\\AppData\\Local\\Temp\\t\\dos.tmp", "12");
  auto ctx = context();
  auto run_id = run(ctx);
  auto freed = trash::delete_temporary_files(ctx, run_id,
                                             "C:\\Users\\usuario\\AppData\\Local\\Temp\\t", "Temp");
  ASSERT_TRUE(freed) << freed.error().text();
  ASSERT_TRUE(*freed);
  EXPECT_EQ((*freed)->bytes, 6u);
  EXPECT_EQ(sql("SELECT estado || ' ' || tamano || ' ' || motivo FROM acciones"), "hecha 6 Temp");

  add_folder("D:\\Fotos", "imagenes");
  pc_.write("D:\\Fotos\\x.txt");
  auto refused = trash::delete_temporary_files(ctx, run_id, "D:\\Fotos\\x.txt", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Quib no puede tocar «D:\\Fotos\\x.txt»: solo se eliminan al momento los temporales "
            "y la Papelera de reciclaje.");
}

// Deleting at once goes on past what is in use, in the user's runs and in those with
// administrator rights (which act through held folders): a folder that lost anything keeps its
// row, even when what went were empty files and a link, and says how many entries stayed; a link
// goes as itself; a folder wholly in use leaves no row.
TEST_F(FileOpsTest, DeleteTemporaryFilesKeepsTheRowOfWhatItRemoved) {
  const std::string temp = "C:\\Users\\usuario\\AppData\\Local\\Temp";
  pc_.write("D:\\Guardar\\importante.txt", "no tocar");
  for (const bool elevated : {false, true}) {
    SCOPED_TRACE(elevated ? "elevated" : "user");
    exec(db_, "DELETE FROM acciones");
    pc_.write(temp + "\\t\\vacio.tmp", "");
    pc_.write(temp + "\\t\\tenido.tmp", "22");
    ASSERT_TRUE(os().files().create_junction(temp + "\\t\\enlace", "D:\\Guardar"));
    pc_.write(temp + "\\todo\\tenido.tmp", "333");
    pc_.pc().set_elevated(elevated);
    auto ctx = elevated ? *trash::open_elevated_trash(db_) : context();
    auto run_id = run(ctx);
    auto holder = test::hold_open(pc_, temp + "\\t\\tenido.tmp");
    auto other_holder = test::hold_open(pc_, temp + "\\todo\\tenido.tmp");

    auto partly = trash::delete_temporary_files(ctx, run_id, temp + "\\t", "Temp");
    ASSERT_TRUE(partly) << partly.error().text();
    ASSERT_TRUE(*partly);
    EXPECT_EQ((*partly)->bytes, 0u);
    auto wholly = trash::delete_temporary_files(ctx, run_id, temp + "\\todo", "Temp");
    ASSERT_TRUE(wholly) << wholly.error().text();
    EXPECT_FALSE(*wholly);

    EXPECT_EQ(rows("SELECT estado, ruta_origen, tamano, motivo FROM acciones ORDER BY id"),
              (test::Rows{{"hecha", temp + "\\t", "0", "Temp (1 en uso se dejaron para otro día)"}}));
    EXPECT_FALSE(pc_.exists(temp + "\\t\\vacio.tmp"));
    EXPECT_FALSE(os().files().stat(temp + "\\t\\enlace", platform::Follow::NoLinks));
    EXPECT_EQ(pc_.read(temp + "\\t\\tenido.tmp"), "22");
    EXPECT_EQ(pc_.read(temp + "\\todo\\tenido.tmp"), "333");
    EXPECT_EQ(pc_.read("D:\\Guardar\\importante.txt"), "no tocar");
  }
}

// The strict deletion at once: a file and a whole tree go as 'borrar_temporal' actions with their
// size; anything that cannot go (a file held open by another program) closes the action
// 'fallida' with the disk error; the guard and a missing item refuse with nothing written.
TEST_F(FileOpsTest, DeleteTemporaryItemGoesEntirelyOrFails) {
  const std::string temp = "C:\\Users\\usuario\\AppData\\Local\\Temp";
  pc_.write(temp + "\\suelto.tmp", "1234");
  pc_.write(temp + "\\arbol\\a.tmp", "12");
  pc_.write(temp + "\\arbol\\sub\\b.tmp", "345");
  pc_.write(temp + "\\tenido\\libre.tmp", "1");
  pc_.write(temp + "\\tenido\\abierto.tmp", "22");
  add_folder("D:\\Fotos", "imagenes");
  pc_.write("D:\\Fotos\\x.jpg");
  auto ctx = context();
  auto run_id = run(ctx);

  for (const char* name : {"\\suelto.tmp", "\\arbol"}) {
    auto deleted = trash::delete_temporary_item(ctx, run_id, temp + name, "Temporales");
    ASSERT_TRUE(deleted) << name << ": " << deleted.error().text();
    EXPECT_FALSE(pc_.exists(temp + name)) << name;
  }
  {
    auto holder = test::hold_open(pc_, temp + "\\tenido\\abierto.tmp");
    auto held = trash::delete_temporary_item(ctx, run_id, temp + "\\tenido", "Temporales");
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(held.error().text().rfind("Error del disco: ", 0), 0u) << held.error().text();
    EXPECT_EQ(pc_.read(temp + "\\tenido\\abierto.tmp"), "22");
  }
  EXPECT_EQ(rows("SELECT tipo, estado, ruta_origen, es_carpeta, tamano, motivo FROM acciones "
                 "ORDER BY id"),
            (test::Rows{{"borrar_temporal", "hecha", temp + "\\suelto.tmp", "0", "4", "Temporales"},
                        {"borrar_temporal", "hecha", temp + "\\arbol", "1", "5", "Temporales"},
                        {"borrar_temporal", "fallida", temp + "\\tenido", "1", "3", "Temporales"}}));

  auto refused = trash::delete_temporary_item(ctx, run_id, "D:\\Fotos\\x.jpg", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Quib no puede tocar «D:\\Fotos\\x.jpg»: solo se eliminan al momento los temporales "
            "y la Papelera de reciclaje.");
  auto missing = trash::delete_temporary_item(ctx, run_id, temp + "\\no.tmp", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::NotFound);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM acciones"), "3");
  EXPECT_TRUE(pc_.exists("D:\\Fotos\\x.jpg"));
}

// The guarded operations that write no action: each asks the guard first (a refused path is left
// untouched), then does its one disk step; a rename never replaces.
TEST_F(FileOpsTest, GuardedTimesRenameAndFolderRemoval) {
  add_folder("D:\\Fotos", "imagenes");
  pc_.write("D:\\Fotos\\a.jpg", "a");
  pc_.write("D:\\Fotos\\b.jpg", "b");
  pc_.mkdirs("D:\\Fotos\\Vacia");
  pc_.write("D:\\Fotos\\Llena\\c.jpg", "c");
  auto ctx = context();
  const std::string refused_text =
      "Quib no puede tocar «C:\\Windows\\notepad.exe»: es una carpeta del sistema.";

  // Times: only the last-write time changes.
  auto before = *os().files().stat("D:\\Fotos\\a.jpg", platform::Follow::NoLinks);
  const platform::FileTime when{platform::FileDuration{1'600'000'000LL * 10'000'000}};
  ASSERT_TRUE(trash::set_file_times_guarded(ctx, "D:\\Fotos\\a.jpg", when));
  auto after = *os().files().stat("D:\\Fotos\\a.jpg", platform::Follow::NoLinks);
  EXPECT_EQ(after.modified, when);
  EXPECT_EQ(after.created, before.created);
  EXPECT_EQ(pc_.read("D:\\Fotos\\a.jpg"), "a");
  pc_.write("C:\\Windows\\notepad.exe", "n");
  auto system_before = *os().files().stat("C:\\Windows\\notepad.exe", platform::Follow::NoLinks);
  auto times_refused = trash::set_file_times_guarded(ctx, "C:\\Windows\\notepad.exe", when);
  ASSERT_FALSE(times_refused);
  EXPECT_EQ(times_refused.error().text(), refused_text);
  EXPECT_EQ(os().files().stat("C:\\Windows\\notepad.exe", platform::Follow::NoLinks)->modified,
            system_before.modified);
  auto times_missing = trash::set_file_times_guarded(ctx, "D:\\Fotos\\no.jpg", when);
  ASSERT_FALSE(times_missing);
  EXPECT_EQ(times_missing.error().kind(), CoreError::Kind::Io);

  // Rename: never over an existing item, never where the guard refuses.
  ASSERT_TRUE(trash::rename_guarded(ctx, "D:\\Fotos\\a.jpg", "D:\\Fotos\\nueva.jpg"));
  EXPECT_EQ(pc_.read("D:\\Fotos\\nueva.jpg"), "a");
  EXPECT_FALSE(pc_.exists("D:\\Fotos\\a.jpg"));
  auto taken = trash::rename_guarded(ctx, "D:\\Fotos\\nueva.jpg", "D:\\Fotos\\b.jpg");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(pc_.read("D:\\Fotos\\b.jpg"), "b");
  EXPECT_EQ(pc_.read("D:\\Fotos\\nueva.jpg"), "a");
  for (auto [from, to] : {std::pair{"C:\\Windows\\notepad.exe", "D:\\Fotos\\n.exe"},
                          std::pair{"D:\\Fotos\\b.jpg", "C:\\Windows\\notepad.exe"}}) {
    auto refused = trash::rename_guarded(ctx, from, to);
    ASSERT_FALSE(refused) << from;
    EXPECT_EQ(refused.error().text(), refused_text);
  }
  EXPECT_EQ(pc_.read("D:\\Fotos\\b.jpg"), "b");
  EXPECT_EQ(pc_.read("C:\\Windows\\notepad.exe"), "n");

  // Folder removal: an empty folder goes, a full one stays without an error.
  EXPECT_TRUE(trash::remove_empty_folder_guarded(ctx, "D:\\Fotos\\Vacia"));
  EXPECT_FALSE(pc_.exists("D:\\Fotos\\Vacia"));
  EXPECT_TRUE(trash::remove_empty_folder_guarded(ctx, "D:\\Fotos\\Llena"));
  EXPECT_EQ(pc_.read("D:\\Fotos\\Llena\\c.jpg"), "c");
  pc_.mkdirs("C:\\Windows\\Vacia");
  auto folder_refused = trash::remove_empty_folder_guarded(ctx, "C:\\Windows\\Vacia");
  ASSERT_FALSE(folder_refused);
  EXPECT_EQ(folder_refused.error().text(),
            "Quib no puede tocar «C:\\Windows\\Vacia»: es una carpeta del sistema.");
  EXPECT_TRUE(pc_.exists("C:\\Windows\\Vacia"));
  EXPECT_EQ(sql("SELECT COUNT(*) FROM acciones"), "0");
}

TEST_F(FileOpsTest, EmptiedFoldersAreRemovedUpToTheStopRoot) {
  add_folder("D:\\Fotos", "imagenes");
  pc_.mkdirs("D:\\Fotos\\2023\\05");
  pc_.write("D:\\Fotos\\2023\\04\\Desktop.ini");
  pc_.write("D:\\Fotos\\2024\\06\\a.jpg");
  auto ctx = context();
  std::vector<std::string> roots = {"D:\\Fotos"};
  std::vector<std::string> folders = {"D:\\Fotos\\2023\\05", "D:\\Fotos\\2023\\04",
                                      "D:\\Fotos\\2024\\06"};
  trash::remove_empty_folders_upward(ctx, roots, folders, {});
  EXPECT_FALSE(pc_.exists("D:\\Fotos\\2023"));
  EXPECT_TRUE(pc_.exists("D:\\Fotos\\2024\\06\\a.jpg"));
  EXPECT_TRUE(pc_.exists("D:\\Fotos"));
}

TEST_F(FileOpsTest, InsideTrashAcceptsOnlyTrashFolders) {
  auto ctx = context();
  pc_.mkdirs("E:\\.quib\\papelera\\17");
  pc_.mkdirs("D:\\Otra\\papelera\\1");
  ASSERT_TRUE(os().files().create_junction("D:\\.quib", "D:\\Otra"));
  EXPECT_TRUE(trash::is_inside_trash(ctx, "E:\\.quib\\papelera\\17\\x.jpg"));
  EXPECT_TRUE(trash::is_inside_trash(ctx, "e:/.QUIB/Papelera/17/Fotos/x.jpg"));
  EXPECT_TRUE(trash::is_inside_trash(ctx, ctx.local_trash + "\\C\\5\\x.jpg"));
  EXPECT_TRUE(trash::is_inside_trash(ctx, ctx.folder_trashes.at(0).trash_folder + "\\5\\x.jpg"));
  const std::vector<std::string> refused_paths = {
      "E:\\.quib\\papelera",
      "E:\\otra\\x.jpg",
      "D:\\.quib\\papelera\\1\\x.jpg",
      "E:\\.quib\\papelera\\..\\x",
      // Names Windows reads as the trash folder or an action folder itself.
      "E:\\.quib\\papelera\\...",
      "E:\\.quib\\papelera\\ ",
      "E:\\.quib\\papelera\\17\\. ",
      "E:\\.quib\\papelera\\17\\x.jpg.",
      "\\\\?\\E:\\.quib\\papelera\\17\\x.jpg",
      std::string("E:\\.quib\\papelera\\17\\") + '\0' + "x.jpg",
      // A trash folder or an action folder as a whole, and the origin record beside an item.
      "E:\\.quib\\papelera\\17",
      "E:\\.quib\\papelera\\x.jpg",
      "E:\\.quib\\papelera\\viejo\\x.jpg",
      "E:\\.quib\\papelera\\17\\.quib",
      ctx.local_trash,
      ctx.local_trash + "\\C",
      ctx.local_trash + "\\C\\5",
      ctx.folder_trashes.at(0).trash_folder + "\\5",
  };
  for (const std::string& path : refused_paths) {
    auto refused = trash::is_inside_trash(ctx, path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().text(), "no está dentro de la papelera de Quib");
  }
}

// Deleting a row that names the trash folder itself, however spelled, deletes nothing: before,
// "C:\.quib\papelera\..." read as four names here and as the whole trash on the disk.
TEST_F(FileOpsTest, ARowSpelledAsTheTrashRootDeletesNothing) {
  pc_.write("C:\\.quib\\papelera\\7\\Programa\\app.exe", "de otro");
  pc_.write("C:\\.quib\\papelera\\8\\foto.jpg", "foto");
  exec(db_,
       "INSERT INTO ejecuciones (id, inicio, origen, descripcion) VALUES (1, "
       "'2025-01-01T00:00:00Z', 'manual', 'x')");
  const std::vector<std::string> spellings = {"C:\\.quib\\papelera\\...", "C:\\.quib\\papelera\\ ",
                                              "C:\\.quib\\papelera\\7", "C:\\.quib\\papelera\\.. "};
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    std::string id = std::to_string(20 + i);
    exec(db_, "INSERT INTO acciones (id, ejecucion_id, fecha, tipo, estado, ruta_origen) VALUES (" +
                  id + ", 1, '2025-01-01T00:00:00Z', 'papelera', 'hecha', 'D:\\x')");
    exec(db_,
         "INSERT INTO papelera (id, accion_id, ruta_original, ruta_en_papelera, entrada_en, "
         "borrar_despues_de) VALUES (" +
             id + ", " + id + ", 'D:\\x', '" + spellings[i] +
             "', '2025-01-01T00:00:00Z', '2025-01-31T00:00:00Z')");
  }
  for (bool elevated : {false, true}) {
    auto ctx = context();
    ctx.elevated = elevated;
    auto entries = *trash::list_trash_entries(ctx);
    auto result =
        trash::delete_trash_entries(ctx, entries, trash::RunOrigin::Manual, "Eliminar", "A mano");
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->done, 0u);
    EXPECT_EQ(result->failed, spellings.size());
    EXPECT_EQ(result->first_error, "no está dentro de la papelera de Quib");
    // The elevated copy's run says why in the history; the user's run counts the refusals only.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM acciones WHERE estado = 'fallida' AND ejecucion_id = " +
                  std::to_string(result->run_id)),
              elevated ? std::to_string(spellings.size()) : "0");
  }
  EXPECT_EQ(pc_.read("C:\\.quib\\papelera\\7\\Programa\\app.exe"), "de otro");
  EXPECT_EQ(pc_.read("C:\\.quib\\papelera\\8\\foto.jpg"), "foto");
}

// Setting a file's time opens it for writing: a file that another program holds without sharing
// keeps its time and the caller gets the disk error.
TEST_F(FileOpsTest, SetFileTimesGoesThroughAWriteHandle) {
  add_folder("D:\\Fotos", "imagenes");
  pc_.write("D:\\Fotos\\a.jpg", "foto");
  auto ctx = context();
  const platform::FileTime when{platform::FileDuration{17'000'000'000'000'000}};
  ASSERT_TRUE(trash::set_file_times_guarded(ctx, "D:\\Fotos\\a.jpg", when));
  EXPECT_EQ(os().files().stat("D:\\Fotos\\a.jpg", platform::Follow::NoLinks)->modified, when);

  auto holder = os().files().open(
      "D:\\Fotos\\a.jpg",
      platform::OpenOptions{platform::Access::Read, platform::Disposition::OpenExisting,
                            platform::Share::None});
  ASSERT_TRUE(holder);
  const platform::FileTime later = when + std::chrono::hours(24);
  auto refused = trash::set_file_times_guarded(ctx, "D:\\Fotos\\a.jpg", later);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(refused.error().get<CoreError::Io>()->error.code, win::kSharingViolation);
  EXPECT_EQ(os().files().stat("D:\\Fotos\\a.jpg", platform::Follow::NoLinks)->modified, when);

  auto outside = trash::set_file_times_guarded(ctx, "C:\\Otro\\a.jpg", later);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind(), CoreError::Kind::Forbidden);
}

TEST_F(FileOpsTest, AllowListsAdmitOnlyWhatTheirRulesSay) {
  auto ctx = context();
  const std::string profile = "C:\\Users\\usuario";
  const std::string local = profile + "\\AppData\\Local";
  for (const auto& ok :
       {local + "\\SomeApp", profile + "\\AppData\\Roaming\\SomeApp", profile + "\\.gradle"}) {
    EXPECT_TRUE(trash::allow_program_data_folder(ctx, ok, profile)) << ok;
  }
  for (const auto& no :
       {local + "\\Microsoft", local + "\\Temp", local + "\\Packages", local + "\\SomeApp\\Cache",
        profile + "\\.ssh", profile + "\\.docker", profile + "\\Documentos"}) {
    auto refused = trash::allow_program_data_folder(ctx, no, profile);
    ASSERT_FALSE(refused) << no;
    EXPECT_EQ(refused.error().get<CoreError::Forbidden>()->reason,
              "no son datos de un programa que se puedan mover");
  }
  EXPECT_FALSE(trash::check_path_safe(ctx, local + "\\SomeApp", paths::GuardMode::Act));
  EXPECT_FALSE(
      trash::check_path_safe(ctx, local + "\\SomeApp.quib-moviendo", paths::GuardMode::Act));

  std::vector<std::string> program_folders = {"C:\\Program Files"};
  EXPECT_TRUE(trash::allow_leftover_folder(ctx, "C:\\Program Files\\OldApp", program_folders));
  EXPECT_FALSE(
      trash::allow_leftover_folder(ctx, "C:\\Program Files\\OldApp\\bin", program_folders));
  EXPECT_FALSE(trash::allow_leftover_folder(ctx, "C:\\Program Files\\OldApp", {}));
  EXPECT_TRUE(trash::allow_shortcut(ctx, "D:\\Escritorio\\Acceso.LNK"));
  for (const char* no : {"D:\\Escritorio\\Acceso.lnk.bak", "D:\\Escritorio\\.lnk"}) {
    EXPECT_EQ(trash::allow_shortcut(ctx, no).error().get<CoreError::Forbidden>()->reason,
              "no es un acceso directo");
  }
  EXPECT_TRUE(trash::allow_program_folder(ctx, "C:\\Program Files\\App"));
  EXPECT_FALSE(trash::allow_program_folder(ctx, "C:\\Program Files\\WindowsApps\\App"));
  EXPECT_FALSE(trash::allow_program_folder(ctx, "D:\\Juegos\\App"));
  EXPECT_TRUE(trash::allow_driver_copy_folder(ctx, "C:\\AMD", "C:\\"));
  for (const char* no : {"C:\\Drivers", "C:\\Windows.old", "D:\\AMD"}) {
    EXPECT_EQ(trash::allow_driver_copy_folder(ctx, no, "C:\\")
                  .error()
                  .get<CoreError::Forbidden>()
                  ->reason,
              "es una carpeta del sistema");
  }
}

TEST_F(FileOpsTest, ProgramDataMoveJournalsTheFormerPath) {
  const std::string profile = "C:\\Users\\usuario";
  const std::string folder = profile + "\\AppData\\Local\\SomeApp";
  pc_.write(folder + "\\datos.bin", "datos");
  add_folder("D:\\Datos", "otra");
  auto ctx = context();
  ASSERT_TRUE(trash::allow_program_data_folder(ctx, folder, profile));
  auto marker = trash::mark_folder_moving(ctx, folder);
  ASSERT_TRUE(marker) << marker.error().text();
  EXPECT_EQ(*marker, folder + ".quib-moviendo");
  auto run_id = run(ctx);
  auto moved = trash::move_program_data_folder(
      ctx, run_id, *marker, folder, "D:\\Datos",
      "Datos de un programa movidos a otro disco (carpeta enlazada)");
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(moved->destination, "D:\\Datos\\SomeApp");
  EXPECT_EQ(pc_.read("D:\\Datos\\SomeApp\\datos.bin"), "datos");
  EXPECT_EQ(rows("SELECT ruta_origen, ruta_destino, es_carpeta, tamano FROM acciones"),
            (test::Rows{{folder, "D:\\Datos\\SomeApp", "1", "5"}}));
  // A new context admits the moved folder again from the journal.
  auto again = context();
  EXPECT_FALSE(trash::check_path_safe(again, folder, paths::GuardMode::Act));
}

}  // namespace
}  // namespace quib
