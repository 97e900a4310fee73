// The journalled file operations: moves cut at each step, numbered destinations, links,
// deleting temporary items at once, removing emptied folders, the trash location check, and the
// program data moves with their allow lists.
#include "core/trash/file_ops.h"

#include <gtest/gtest.h>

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

// A cross-drive move cut by a failure at each of its steps never loses the file: the action is
// failed (or still pending) and the file is in one place or both.
TEST_F(FileOpsTest, MoveCutAtEachStepKeepsTheFile) {
  add_folder("D:\\Fotos", "imagenes");
  add_folder("E:\\Destino", "otra");
  struct Cut {
    const char* operation;
    int count;
  };
  for (const Cut& cut :
       {Cut{"MoveFileEx", 1}, Cut{"CopyFile", 1}, Cut{"WriteFile", 1}, Cut{"ReadFile", 1},
        Cut{"CreateFile", 2}, Cut{"DeleteFile", 2}, Cut{"CreateDirectory", 1}}) {
    SCOPED_TRACE(cut.operation);
    pc_.write("D:\\Fotos\\foto.jpg", "contenido");
    auto ctx = context();
    auto run_id = run(ctx);
    pc_.pc().faults().fail_next(cut.operation, cut.count, win::kAccessDenied);
    auto moved = trash::move_item(ctx, run_id, "D:\\Fotos\\foto.jpg", "E:\\Destino\\2025", "");
    pc_.pc().faults().clear();
    bool at_source = pc_.exists("D:\\Fotos\\foto.jpg");
    bool at_target = pc_.exists("E:\\Destino\\2025\\foto.jpg");
    EXPECT_TRUE(at_source || at_target);
    EXPECT_FALSE(pc_.exists("E:\\Destino\\2025\\.foto.jpg.quib-tmp"));
    if (at_target) {
      EXPECT_EQ(pc_.read("E:\\Destino\\2025\\foto.jpg"), "contenido");
    }
    auto state = sql("SELECT estado FROM acciones ORDER BY id DESC LIMIT 1");
    if (moved) {
      EXPECT_EQ(state, "hecha");
      EXPECT_FALSE(at_source);
    } else {
      EXPECT_TRUE(state == "fallida" || state == "<no row>") << state;
      EXPECT_TRUE(at_source);
    }
    // Clean up for the next cut.
    test::exec(db_, "DELETE FROM acciones");
    (void)trash::remove_path("E:\\Destino\\2025");
    (void)trash::remove_path("D:\\Fotos\\foto.jpg");
  }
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
