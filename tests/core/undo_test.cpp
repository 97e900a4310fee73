// Undo of single actions and whole runs: moves back (numbered names, gone items, folder links of
// program data moves), trash trips restored, album links removed and put back, the refusals, and
// the undo/redo alternation of run descriptions.
#include "core/trash/undo.h"

#include <gtest/gtest.h>

#include "core/trash/file_ops.h"
#include "core/trash/file_primitives.h"
#include "core/trash/restore.h"
#include "core/trash/send_to_trash.h"
#include "core/trash_test_support.h"
#include "platform/platform.h"

namespace quib {
namespace {

using test::Rows;
using test::TrashFixture;

// Fixture with two ways to get an action to undo: moved() does a real move, so files and journal
// agree, while action() writes only the journal row, for states that a real operation would not
// leave.
class UndoTest : public TrashFixture {
 protected:
  // The base constructor has already opened db_, so the journal can be written here. These are
  // only rows of carpetas; the folders themselves appear on the drives when a test writes into
  // them.
  UndoTest() {
    add_folder("D:\\Fotos", "imagenes");
    add_folder("E:\\Destino", "otra");
  }
  // Each call starts another run, so a test that wants several moves in one run must keep the id.
  std::int64_t run(trash::TrashContext& ctx, std::string_view description = "Prueba") {
    return *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, description);
  }
  // Moves the file into `folder` as a done 'mover' action; its id.
  std::int64_t moved(trash::TrashContext& ctx, std::int64_t run_id, std::string_view source,
                     std::string_view folder) {
    // EXPECT is used because ASSERT cannot stand in a function that returns a value; a failed move
    // therefore reports itself and gives the id 0.
    auto item = trash::move_item(ctx, run_id, source, folder, "Orden");
    EXPECT_TRUE(item) << item.error().text();
    return item ? item->action_id : 0;
  }
  // Writes a done action by hand; its id.
  std::int64_t action(const std::string& kind, const std::string& from, const std::string& to) {
    // Each action gets its own run. The second insert finds it through last_insert_rowid(), so no
    // other insert may come between the two.
    exec_sql(
        "INSERT INTO ejecuciones (inicio, origen, descripcion) VALUES "
        "('2025-02-01T00:00:00Z', 'manual', 'A mano')");
    // An empty target becomes the bare word NULL, not an empty string: "" gives NULL,
    // E:\Destino\c.jpg gives 'E:\Destino\c.jpg'. The paths enter the SQL unescaped, so they must
    // hold no single quote.
    std::string target = to.empty() ? "NULL" : "'" + to + "'";
    exec_sql(
        "INSERT INTO acciones (ejecucion_id, fecha, tipo, estado, ruta_origen, ruta_destino) "
        "VALUES (last_insert_rowid(), '2025-02-01T00:00:00Z', '" +
        kind + "', 'hecha', '" + from + "', " + target + ")");
    // Relies on ids growing with each insert: the highest is the row just written.
    return std::stoll(sql("SELECT MAX(id) FROM acciones"));
  }
  void exec_sql(const std::string& text) { test::exec(db_, text); }
};

// An undo erases nothing from the journal: the move's row turns 'deshecha' and the trip back is
// recorded as a new action that names it in deshace_a.
TEST_F(UndoTest, UndoingAMoveTwiceRefusesTheSecondTime) {
  pc_.write("D:\\Fotos\\foto.jpg", "12345");
  auto ctx = context();
  auto id = moved(ctx, run(ctx), "D:\\Fotos\\foto.jpg", "E:\\Destino");

  // undo_action_in_run opens a run of its own and gives its id in run_id; undo_one_action, used
  // further down, writes into the run it is handed.
  auto first = trash::undo_action_in_run(ctx, id);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->done, 1u);
  EXPECT_EQ(first->failed, 0u);
  EXPECT_EQ(first->first_error, std::nullopt);
  EXPECT_EQ(pc_.read("D:\\Fotos\\foto.jpg"), "12345");
  EXPECT_FALSE(pc_.exists("E:\\Destino\\foto.jpg"));
  // The new row has the two paths swapped and the same size, the 5 bytes of "12345". Its id is id
  // + 1 because nothing else writes an action in between.
  EXPECT_EQ(
      rows("SELECT id, tipo, estado, ruta_origen, ruta_destino, tamano, motivo, deshace_a "
           "FROM acciones ORDER BY id"),
      (Rows{{std::to_string(id), "mover", "deshecha", "D:\\Fotos\\foto.jpg",
             "E:\\Destino\\foto.jpg", "5", "Orden", "NULL"},
            {std::to_string(id + 1), "mover", "hecha", "E:\\Destino\\foto.jpg",
             "D:\\Fotos\\foto.jpg", "5", "Deshacer: devolver a su sitio", std::to_string(id)}}));

  // The refusal is an item counted as failed inside a successful result, so the call itself must
  // still succeed.
  auto second = trash::undo_action_in_run(ctx, id);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->done, 0u);
  EXPECT_EQ(second->failed, 1u);
  EXPECT_EQ(second->first_error, "esa acción ya está deshecha o no se llegó a hacer");
  // A refusal before any action is written: the run closes correct, with no errors.
  EXPECT_EQ(rows("SELECT descripcion, correcta, errores, fin IS NOT NULL FROM ejecuciones WHERE "
                 "id = " +
                 std::to_string(second->run_id)),
            (Rows{{"Deshacer una acción", "1", "0", "1"}}));
  EXPECT_EQ(
      sql("SELECT COUNT(*) FROM acciones WHERE ejecucion_id = " + std::to_string(second->run_id)),
      "0");
}

// Each refusal or failure of a single undo, with its exact text; nothing moves.
TEST_F(UndoTest, RefusalsOfASingleAction) {
  auto ctx = context();
  // Occupies the place where the last case would put its link back. The photo of that case,
  // D:\Fotos\2024\foto.jpg, does not exist either, so the test also fixes that the taken place is
  // what gets reported.
  pc_.write("D:\\Fotos\\album\\foto.jpg", "x");
  struct Case {
    const char* name;
    std::int64_t action;
    const char* text;
  };
  std::vector<Case> cases{
      {"no such action", 99999, "esa acción no existe"},
      {"restore", action("restaurar", "D:\\.quib\\papelera\\1\\a.txt", "D:\\Fotos\\a.txt"),
       "esta acción no se puede deshacer"},
      {"temporary", action("borrar_temporal", "C:\\Windows\\Temp\\a.tmp", ""),
       "esta acción no se puede deshacer"},
      {"trash entry gone", action("papelera", "D:\\Fotos\\b.jpg", "D:\\.quib\\papelera\\7\\b.jpg"),
       "ya no está en la papelera de Quib"},
      {"moved item gone", action("mover", "D:\\Fotos\\c.jpg", "E:\\Destino\\c.jpg"),
       "«E:\\Destino\\c.jpg» ya no existe."},
      {"move without name", action("mover", "D:\\", "E:\\Destino\\d.jpg"),
       "«D:\\» no es una ruta válida"},
      {"unlink without photo", action("quitar_enlace", "D:\\Fotos\\album\\e.jpg", ""),
       "no se sabe cuál era la foto original"},
      {"link path taken",
       action("quitar_enlace", "D:\\Fotos\\album\\foto.jpg", "D:\\Fotos\\2024\\foto.jpg"),
       "«D:\\Fotos\\album\\foto.jpg» ya existe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = trash::undo_action_in_run(ctx, c.action);
    // Even an unknown action id gives a result with one failure, unlike an unknown run id, which
    // makes undo_whole_run itself fail.
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->done, 0u);
    EXPECT_EQ(result->failed, 1u);
    EXPECT_EQ(result->first_error, c.text);
  }
  // A refused undo must not mark its target 'deshecha', nor leave a 'pendiente' or 'fallida' row
  // behind.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM acciones WHERE estado <> 'hecha'"), "0");
}

// The newcomer keeps the name and the returning file takes the next free one, so neither content
// is overwritten.
TEST_F(UndoTest, MoveBackBesideAnItemThatTookItsPlace) {
  pc_.write("D:\\Fotos\\foto.jpg", "vieja");
  auto ctx = context();
  auto id = moved(ctx, run(ctx), "D:\\Fotos\\foto.jpg", "E:\\Destino");
  pc_.write("D:\\Fotos\\foto.jpg", "nueva");
  ASSERT_TRUE(trash::undo_one_action(ctx, run(ctx), id));
  EXPECT_EQ(pc_.read("D:\\Fotos\\foto.jpg"), "nueva");
  EXPECT_EQ(pc_.read("D:\\Fotos\\foto (2).jpg"), "vieja");
}

TEST_F(UndoTest, MoveFailureLeavesTheUndoneActionDone) {
  pc_.write("D:\\Fotos\\foto.jpg", "x");
  auto ctx = context();
  auto id = moved(ctx, run(ctx), "D:\\Fotos\\foto.jpg", "E:\\Destino");
  // Armed only after the setup move, which would otherwise use the faults up. Both calls fail
  // because the way back goes from E: to D:, where a copy could still complete a move whose rename
  // was refused.
  pc_.pc().faults().fail_next("MoveFileEx", 1, win::kAccessDenied);
  pc_.pc().faults().fail_next("CopyFile", 1, win::kAccessDenied);
  auto undone = trash::undo_one_action(ctx, run(ctx), id);
  pc_.pc().faults().clear();
  // With undo_one_action the failure is the call's own error, not a count in a result.
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error().kind(), CoreError::Kind::Io);
  // The move stays 'hecha' without an error, so it can still be undone later; the failed attempt
  // keeps its own row with the error text.
  EXPECT_EQ(rows("SELECT estado, error IS NOT NULL FROM acciones ORDER BY id"),
            (Rows{{"hecha", "0"}, {"fallida", "1"}}));
  EXPECT_TRUE(pc_.exists("E:\\Destino\\foto.jpg"));
}

// The folder link that a program data move leaves at the old place: removed when it leads to the
// moved data, refused under Program Files without elevation and when it leads elsewhere.
TEST_F(UndoTest, FolderLinkAtThePlaceBefore) {
  auto& files = os().files();
  pc_.write("E:\\Destino\\App\\datos.bin", "datos");
  pc_.mkdirs("D:\\Programas");
  ASSERT_TRUE(files.create_junction("D:\\Programas\\App", "E:\\Destino\\App"));
  auto ctx = context();
  // The state that a program data move leaves is built by hand: data at the new place, a junction
  // at the old one and a done 'mover' row joining them.
  auto id = action("mover", "D:\\Programas\\App", "E:\\Destino\\App");
  auto result = trash::undo_action_in_run(ctx, id);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->first_error, std::nullopt);
  // NoLinks looks at the item itself. Following links would show a folder in both cases and could
  // not tell the returned data from a junction left standing.
  auto stat = files.stat("D:\\Programas\\App", platform::Follow::NoLinks);
  ASSERT_TRUE(stat);
  EXPECT_FALSE(stat->is_reparse_point());
  EXPECT_EQ(pc_.read("D:\\Programas\\App\\datos.bin"), "datos");
  EXPECT_FALSE(pc_.exists("E:\\Destino\\App"));

  pc_.write("E:\\Destino\\Otra\\datos.bin", "otra");
  pc_.write("E:\\Destino\\Tercera\\datos.bin", "tercera");
  pc_.mkdirs("C:\\Program Files");
  {
    // The rights last only for this block, enough to create the link under Program Files; the undo
    // below must run without them to be refused.
    test::SetupRights setup(pc_.pc());
    ASSERT_TRUE(files.create_junction("C:\\Program Files\\Otra", "E:\\Destino\\Otra"));
  }
  // This link leads to Otra while its action below says the data went to Tercera; that mismatch is
  // what the undo must notice.
  ASSERT_TRUE(files.create_junction("D:\\Programas\\Tercera", "E:\\Destino\\Otra"));
  auto admin = trash::undo_action_in_run(
      ctx, action("mover", "C:\\Program Files\\Otra", "E:\\Destino\\Otra"));
  EXPECT_EQ(admin->first_error,
            "devolver un programa a Program Files necesita permisos de administrador");
  auto other = trash::undo_action_in_run(
      ctx, action("mover", "D:\\Programas\\Tercera", "E:\\Destino\\Tercera"));
  EXPECT_EQ(other->first_error, "en su sitio hay un enlace a otra carpeta");
  // Both refusals must leave links and data as they were; NoLinks makes these checks find the
  // links themselves.
  EXPECT_TRUE(files.stat("C:\\Program Files\\Otra", platform::Follow::NoLinks));
  EXPECT_TRUE(files.stat("D:\\Programas\\Tercera", platform::Follow::NoLinks));
  EXPECT_TRUE(pc_.exists("E:\\Destino\\Otra\\datos.bin"));
  EXPECT_TRUE(pc_.exists("E:\\Destino\\Tercera\\datos.bin"));
}

TEST_F(UndoTest, TrashTripIsRestoredAndTheRestoreCannotBeUndone) {
  pc_.write("D:\\Fotos\\foto.jpg", "x");
  auto ctx = context();
  auto sent = trash::send_to_trash(ctx, run(ctx), "D:\\Fotos\\foto.jpg", "Sobra");
  ASSERT_TRUE(sent) << sent.error().text();
  // The id given by send_to_trash is that of the 'papelera' action, which the restore's row then
  // names in deshace_a.
  auto undone = trash::undo_action_in_run(ctx, *sent);
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->first_error, std::nullopt);
  EXPECT_EQ(pc_.read("D:\\Fotos\\foto.jpg"), "x");
  EXPECT_EQ(
      rows("SELECT tipo, estado, deshace_a FROM acciones ORDER BY id"),
      (Rows{{"papelera", "deshecha", "NULL"}, {"restaurar", "hecha", std::to_string(*sent)}}));
  // The restore is the newest action, so the highest id is its own.
  auto restore_id = std::stoll(sql("SELECT MAX(id) FROM acciones"));
  auto again = trash::undo_action_in_run(ctx, restore_id);
  EXPECT_EQ(again->first_error, "esta acción no se puede deshacer");
}

TEST_F(UndoTest, AlbumLinkRemovedAndPutBack) {
  pc_.write("D:\\Fotos\\2024\\foto.jpg", "foto");
  pc_.mkdirs("D:\\Fotos\\Álbum");
  auto ctx = context();
  auto link_id = trash::link_file(ctx, run(ctx), "D:\\Fotos\\2024\\foto.jpg",
                                  "D:\\Fotos\\Álbum\\foto.jpg", "Álbum");
  ASSERT_TRUE(link_id) << link_id.error().text();
  // Removing the link writes a 'quitar_enlace' action whose target is the photo. The second undo
  // needs that path to make the link again; without it the answer is the "no se sabe cuál era la
  // foto original" refusal tested above.
  auto removed = trash::undo_action_in_run(ctx, *link_id);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->first_error, std::nullopt);
  EXPECT_FALSE(pc_.exists("D:\\Fotos\\Álbum\\foto.jpg"));
  EXPECT_EQ(pc_.read("D:\\Fotos\\2024\\foto.jpg"), "foto");

  auto unlink_id = std::stoll(sql("SELECT MAX(id) FROM acciones"));
  auto back = trash::undo_action_in_run(ctx, unlink_id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->first_error, std::nullopt);
  EXPECT_EQ(pc_.read("D:\\Fotos\\Álbum\\foto.jpg"), "foto");
  EXPECT_EQ(rows("SELECT tipo, estado, ruta_origen, ruta_destino, motivo FROM acciones ORDER BY "
                 "id"),
            (Rows{{"enlazar", "deshecha", "D:\\Fotos\\2024\\foto.jpg", "D:\\Fotos\\Álbum\\foto.jpg",
                   "Álbum"},
                  {"quitar_enlace", "deshecha", "D:\\Fotos\\Álbum\\foto.jpg",
                   "D:\\Fotos\\2024\\foto.jpg", "Deshacer: quitar del álbum"},
                  {"enlazar", "hecha", "D:\\Fotos\\2024\\foto.jpg", "D:\\Fotos\\Álbum\\foto.jpg",
                   "Deshacer: volver a poner en el álbum"}}));
}

// The prefix is swapped, not piled up, so repeated undos do not lengthen the text. "Deshacer una
// acción" has no colon after its first word, so it counts as a plain description and gets the
// prefix.
TEST(DescribeUndoRunTest, AlternatesUndoAndRedo) {
  struct Case {
    const char* description;
    const char* expected;
  };
  for (const Case& c :
       {Case{"Organizar fotos y vídeos", "Deshacer: Organizar fotos y vídeos"},
        Case{"Deshacer: Organizar fotos y vídeos", "Rehacer: Organizar fotos y vídeos"},
        Case{"Rehacer: Organizar fotos y vídeos", "Deshacer: Organizar fotos y vídeos"},
        Case{"Deshacer una acción", "Deshacer: Deshacer una acción"}, Case{"", "Deshacer: "}}) {
    EXPECT_EQ(trash::describe_undo_run(c.description), c.expected) << c.description;
  }
}

// Undo of a whole run, then of that undo (a redo): files go back and forth, newest first, and a
// second undo of a fully undone run is a new empty run.
TEST_F(UndoTest, WholeRunUndoAndRedo) {
  pc_.write("D:\\Fotos\\a.jpg", "a");
  pc_.write("D:\\Fotos\\b.jpg", "b");
  auto ctx = context();
  auto organize = run(ctx, "Organizar fotos y vídeos");
  moved(ctx, organize, "D:\\Fotos\\a.jpg", "E:\\Destino\\2025");
  moved(ctx, organize, "D:\\Fotos\\b.jpg", "E:\\Destino\\2025");
  // Closing the run first is not a condition for undoing it: the next test undoes one that is
  // still open.
  ASSERT_TRUE(trash::finish_run(ctx, organize));

  auto undo = trash::undo_whole_run(ctx, organize);
  ASSERT_TRUE(undo) << undo.error().text();
  EXPECT_EQ(undo->done, 2u);
  EXPECT_EQ(undo->failed, 0u);
  EXPECT_EQ(sql("SELECT descripcion FROM ejecuciones WHERE id = " + std::to_string(undo->run_id)),
            "Deshacer: Organizar fotos y vídeos");
  // a.jpg was moved first and b.jpg second, so the undo's own actions must start with b.jpg.
  EXPECT_EQ(rows("SELECT ruta_origen FROM acciones WHERE ejecucion_id = " +
                 std::to_string(undo->run_id) + " ORDER BY id"),
            (Rows{{"E:\\Destino\\2025\\b.jpg"}, {"E:\\Destino\\2025\\a.jpg"}}));
  EXPECT_TRUE(pc_.exists("D:\\Fotos\\a.jpg"));
  EXPECT_TRUE(pc_.exists("D:\\Fotos\\b.jpg"));

  // A redo is the same call on the undo's run: its actions went from E: to D:, so undoing them
  // takes the files to E: again.
  auto redo = trash::undo_whole_run(ctx, undo->run_id);
  ASSERT_TRUE(redo) << redo.error().text();
  EXPECT_EQ(redo->done, 2u);
  EXPECT_EQ(sql("SELECT descripcion FROM ejecuciones WHERE id = " + std::to_string(redo->run_id)),
            "Rehacer: Organizar fotos y vídeos");
  EXPECT_TRUE(pc_.exists("E:\\Destino\\2025\\a.jpg"));
  EXPECT_TRUE(pc_.exists("E:\\Destino\\2025\\b.jpg"));

  // The redo wrote new actions in its own run and left those of the first run 'deshecha', so
  // nothing here is left to undo. They are passed over, not counted as failed as in a single undo.
  auto empty = trash::undo_whole_run(ctx, organize);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->done, 0u);
  EXPECT_EQ(empty->failed, 0u);
  EXPECT_EQ(
      sql("SELECT fin IS NOT NULL FROM ejecuciones WHERE id = " + std::to_string(empty->run_id)),
      "1");

  auto missing = trash::undo_whole_run(ctx, 424242);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "esa ejecución no existe");
}

// A failed item does not stop the run's undo; the first failure's text is kept.
TEST_F(UndoTest, WholeRunCountsFailuresAndGoesOn) {
  pc_.write("D:\\Fotos\\a.jpg", "a");
  pc_.write("D:\\Fotos\\b.jpg", "b");
  auto ctx = context();
  auto organize = run(ctx, "Organizar");
  moved(ctx, organize, "D:\\Fotos\\a.jpg", "E:\\Destino");
  moved(ctx, organize, "D:\\Fotos\\b.jpg", "E:\\Destino");
  // Deleted without the journal knowing: the action is still 'hecha', so the undo tries it and
  // finds the file gone.
  ASSERT_TRUE(trash::remove_path("E:\\Destino\\b.jpg"));
  auto undo = trash::undo_whole_run(ctx, organize);
  ASSERT_TRUE(undo);
  // Newest first, b.jpg is tried and fails before a.jpg, so done being 1 proves that the loop went
  // on after a failure.
  EXPECT_EQ(undo->done, 1u);
  EXPECT_EQ(undo->failed, 1u);
  EXPECT_EQ(undo->first_error, "«E:\\Destino\\b.jpg» ya no existe.");
  EXPECT_TRUE(pc_.exists("D:\\Fotos\\a.jpg"));
}

}  // namespace
}  // namespace quib
