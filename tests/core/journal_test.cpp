// Runs, actions and the trash context over a real database, on the test machine of either
// backend.
#include "core/trash/journal.h"

#include <gtest/gtest.h>

#include "core/machine_trash_support.h"
#include "platform/platform.h"

namespace quib {
namespace {

using test::MachineTrashFixture;

class JournalTest : public MachineTrashFixture {};

TEST_F(JournalTest, FinishRunCountsFailedActionsAndKeepsTheFirstError) {
  auto ctx = context();
  auto empty = *trash::start_run(ctx, trash::RunOrigin::Programada, std::nullopt, "Vacía");
  ASSERT_TRUE(trash::finish_run(ctx, empty));
  EXPECT_EQ(rows("SELECT inicio, fin, origen, correcta, errores, primer_error FROM ejecuciones"),
            (test::Rows{
                {"2025-03-01T04:00:00Z", "2025-03-01T04:00:00Z", "programada", "1", "0", "NULL"}}));

  auto run = *trash::start_run(ctx, trash::RunOrigin::Mantenimiento, std::nullopt, "Con fallos");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(*trash::insert_pending_action(ctx, run, trash::ActionKind::Mover,
                                                "D:\\a" + std::to_string(i), std::nullopt, false, 1,
                                                "", std::nullopt));
  }
  auto returned = trash::fail_action(ctx, ids[1], CoreError::invalid("primero"));
  EXPECT_EQ(returned, CoreError::invalid("primero"));
  (void)trash::fail_action(ctx, ids[3], CoreError::invalid("segundo"));
  // Marking an action done clears an earlier error.
  (void)trash::fail_action(ctx, ids[0], CoreError::invalid("borrado"));
  ASSERT_TRUE(trash::set_action_state(db_, ids[0], trash::ActionState::Hecha));
  EXPECT_EQ(sql("SELECT estado || ' ' || IFNULL(error, 'NULL') FROM acciones WHERE id = " +
                std::to_string(ids[0])),
            "hecha NULL");
  ASSERT_TRUE(trash::finish_run(ctx, run));
  EXPECT_EQ(rows("SELECT correcta, errores, primer_error FROM ejecuciones WHERE id = " +
                 std::to_string(run)),
            (test::Rows{{"0", "2", "primero"}}));

  ASSERT_TRUE(trash::mark_action_undone(ctx, ids[2], ids[0]));
  EXPECT_EQ(sql("SELECT estado FROM acciones WHERE id = " + std::to_string(ids[0])), "deshecha");
  EXPECT_EQ(sql("SELECT estado FROM acciones WHERE id = " + std::to_string(ids[2])), "hecha");
}

// The program's folders below the user's local application data (the machine's own: the
// emulated profile is C:\Users\usuario, Wine's C:\users\<user>); without LOCALAPPDATA the
// local trash goes below the user's temporary folder.
TEST_F(JournalTest, OpenTrashFillsTheGuardLists) {
  const std::string local = os().env().variable("LOCALAPPDATA").value_or("(none)");
  const std::string temp = os().env().variable("TMP").value_or("(none)");
  add_folder("E:\\Entrada", "entrada");
  test::exec(db_,
             "INSERT INTO restos (ruta, detectado_en) VALUES ('C:\\Program Files\\Viejo', "
             "'2025-01-01T00:00:00Z')");
  auto ctx = context();
  EXPECT_EQ(ctx.library_root, "D:\\");
  EXPECT_EQ(ctx.guard.managed_folders,
            (std::vector<std::string>{"D:\\", "E:\\Entrada", local + "\\Quib\\Prueba organizar"}));
  EXPECT_EQ(ctx.guard.system_root_components, (std::vector<std::string>{"c:"}));
  EXPECT_TRUE(ctx.guard.allowed_items.empty());  // a leftover without an action adds nothing
  EXPECT_EQ(ctx.local_trash, local + "\\Quib\\papelera");
  ASSERT_EQ(ctx.folder_trashes.size(), 1u);
  EXPECT_EQ(ctx.folder_trashes[0].trash_folder, local + "\\Quib\\Prueba organizar\\.quib\\papelera");

  os().env().set_variable("LOCALAPPDATA", std::nullopt);
  const std::string without = context().local_trash;
  os().env().set_variable("LOCALAPPDATA", local);
  EXPECT_EQ(without, temp + "\\Quib\\papelera");
}

#if !defined(_WIN32)
// The choice depends on the drives' free space, which the emulated PC sets (C: and the removable
// E: hold less than D:).
TEST_F(JournalTest, OpenTrashChoosesALibraryRootWhenThereIsNoneOnTheEmulatedPc) {
  test::exec(db_, "DELETE FROM perfil");
  auto ctx = context();
  EXPECT_EQ(ctx.library_root, "D:\\");  // the fixed drive with the most free bytes
  EXPECT_EQ(sql("SELECT carpeta_raiz FROM perfil"), "D:\\");
}
#endif

}  // namespace
}  // namespace quib
