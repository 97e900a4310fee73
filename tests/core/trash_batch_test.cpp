// Sending and restoring many items in batches, on the test machine of either backend: a process
// killed between two moves of a batch loses no byte once recovery has run, a failing closing
// transaction leaves the batch pending for recovery, and items that touch each other come out as
// they would one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/trash/recovery.h"
#include "core/trash/restore.h"
#include "core/trash/send_to_trash.h"
#include "core/machine_trash_support.h"
#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/stop_between_moves.h"

namespace quib {
namespace {

using test::MachineTrashFixture;

std::string file_path(const std::string& folder, int i) {
  return folder + "\\f" + std::to_string(i) + ".txt";
}
std::string file_content(int i) { return "contenido " + std::to_string(i); }

// Sends (or, with "restaurar", restores every live entry of) the files f0…f{count-1}.txt of the
// folder, and stops for good at the start of the move after `moves` moves, telling its parent
// "parado" so that it can be killed there. Arguments: the database, the mode, the folder, the
// count, the moves.
QUIB_TEST_HELPER(trash_batch_stopped) {
  if (args.size() != 5) return 2;
  test::HelperMachineTrash opened(args[0]);
  if (opened.code != 0) return opened.code;
  auto* context = &opened.context();
  int count = std::stoi(args[3]);
  int stop_after = std::stoi(args[4]);
  test::stop_before("MoveFileEx", stop_after + 1);
  if (args[1] == "restaurar") {
    auto entries = trash::list_trash_entries(*context);
    if (!entries) return 6;
    std::vector<std::int64_t> ids;
    for (const auto& entry : *entries) ids.push_back(entry.id);
    return trash::restore_trash_entries(*context, ids) ? 0 : 7;
  }
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) paths.push_back(file_path(args[2], i));
  auto run = trash::start_run(*context, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  if (!run) return 8;
  (void)trash::send_many_to_trash(*context, *run, paths, "Prueba");
  return 0;
}

class TrashBatchTest : public MachineTrashFixture {
 protected:
  void write_files(const std::string& folder, int count) {
    for (int i = 0; i < count; ++i) machine_.write(file_path(folder, i), file_content(i));
  }

  // Every file is whole at its place or whole in the trash with a live row; how many are in the
  // trash.
  int check_every_file_kept(const std::string& folder, int count) {
    int in_trash = 0;
    for (int i = 0; i < count; ++i) {
      std::string path = file_path(folder, i);
      auto live = rows(
          "SELECT ruta_en_papelera FROM papelera WHERE restaurado_en IS NULL AND eliminado_en IS "
          "NULL AND ruta_original = '" +
          path + "'");
      bool home = machine_.exists(path) && machine_.read(path) == file_content(i);
      bool trashed = live.size() == 1 && machine_.exists(live[0][0]) &&
                     machine_.read(live[0][0]) == file_content(i);
      EXPECT_TRUE(home != trashed) << path << " home " << home << " trashed " << trashed;
      in_trash += trashed ? 1 : 0;
    }
    return in_trash;
  }

  // Starts the helper in `mode` and kills it where it stopped.
  void run_killed(const std::string& mode, const std::string& folder, int count, int moves) {
    test::HelperProcess helper(
        "trash_batch_stopped",
        {db_path_, mode, folder, std::to_string(count), std::to_string(moves)},
        machine_.helper_env());
    ASSERT_EQ(helper.read_line().value_or("(nothing)"), "parado");
    helper.kill();
    EXPECT_EQ(helper.wait(), 128 + 9);
  }

  std::string pending() { return sql("SELECT COUNT(*) FROM acciones WHERE estado = 'pendiente'"); }
};

// Killed after the first move, in the middle of the first batch and in the middle of the second:
// recovery settles every pending action (the whole batch that was cut) and each file is at its
// place or in the trash with a live row. Then the restores, killed the same way.
TEST_F(TrashBatchTest, AProcessKilledInTheMiddleOfABatchLosesNoByte) {
  const int count = static_cast<int>(trash::kTrashBatchSize) + 20;
  const int batch = static_cast<int>(trash::kTrashBatchSize);
  const struct {
    int sent;      // moves of the send before the kill
    int restored;  // moves of the restore before the kill
  } cases[] = {{1, 0}, {7, 3}, {batch + 5, batch + 2}};
  // The size of the batch that `moves` moves of `total` items stopped in.
  auto cut_batch = [&](int total, int moves) { return std::min(batch, total - moves / batch * batch); };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "killed after " << c.sent << " and " << c.restored);
    std::string folder = d_ + "\\Fotos" + std::to_string(n++);
    write_files(folder, count);
    auto ctx = context();

    run_killed("enviar", folder, count, c.sent);
    // The batch that was cut short has all its intents written, none closed.
    EXPECT_EQ(pending(), std::to_string(cut_batch(count, c.sent)));
    EXPECT_EQ(trash::recover_interrupted_actions(ctx).value_or(-1), cut_batch(count, c.sent));
    EXPECT_EQ(pending(), "0");
    EXPECT_EQ(check_every_file_kept(folder, count), c.sent);

    run_killed("restaurar", folder, count, c.restored);
    EXPECT_EQ(trash::recover_interrupted_actions(ctx).value_or(-1),
              cut_batch(c.sent, c.restored));
    EXPECT_EQ(pending(), "0");
    // A restore whose move was done but not closed leaves its row live, its trash place empty:
    // the file is at home.
    int kept_in_trash = 0;
    for (int i = 0; i < count; ++i) {
      std::string path = file_path(folder, i);
      bool home = machine_.exists(path) && machine_.read(path) == file_content(i);
      auto live = rows("SELECT ruta_en_papelera FROM papelera WHERE restaurado_en IS NULL AND "
                       "eliminado_en IS NULL AND ruta_original = '" + path + "'");
      bool trashed = live.size() == 1 && machine_.exists(live[0][0]) &&
                     machine_.read(live[0][0]) == file_content(i);
      EXPECT_TRUE(home != trashed) << path;
      kept_in_trash += trashed ? 1 : 0;
    }
    EXPECT_EQ(kept_in_trash, c.sent - c.restored);
    test::exec(db_, "UPDATE papelera SET eliminado_en = '2025-03-01T04:00:00Z'");
  }
}

// A closing transaction that fails (here the trash row of one item is refused) leaves every
// action of the batch pending with the items where the moves left them, and each item answers
// the database error; recovery then records the moved ones and closes the held one as not moved.
TEST_F(TrashBatchTest, AFailingClosingTransactionLeavesTheBatchToRecovery) {
  write_files(d_ + "\\Fotos", 4);
  auto holder = hold_open(file_path(d_ + "\\Fotos", 1));
  test::exec(db_,
             "CREATE TRIGGER bloqueo BEFORE INSERT ON papelera WHEN NEW.ruta_original LIKE "
             "'%f2.txt' BEGIN SELECT RAISE(ABORT, 'sin sitio'); END");
  auto ctx = context();
  auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) paths.push_back(file_path(d_ + "\\Fotos", i));
  auto results = trash::send_many_to_trash(ctx, run, paths, "Prueba");
  ASSERT_EQ(results.size(), 4u);
  for (const auto& result : results) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CoreError::Kind::Db) << result.error().text();
  }
  EXPECT_EQ(pending(), "4");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM papelera"), "0");
  test::exec(db_, "DROP TRIGGER bloqueo");
  holder.reset();

  EXPECT_EQ(trash::recover_interrupted_actions(ctx).value_or(-1), 4);
  EXPECT_EQ(rows("SELECT ruta_origen, estado FROM acciones ORDER BY id"),
            (test::Rows{{d_ + "\\Fotos\\f0.txt", "hecha"},
                        {d_ + "\\Fotos\\f1.txt", "fallida"},
                        {d_ + "\\Fotos\\f2.txt", "hecha"},
                        {d_ + "\\Fotos\\f3.txt", "hecha"}}));
  EXPECT_EQ(check_every_file_kept(d_ + "\\Fotos", 4), 3);
}

// Items that are, hold or lie in one another come out of one batch as they would one by one: a
// folder sent before its own file leaves the file not found, the same path twice is sent once, a
// folder restored before its own file takes its place first, and two entries never take one free
// name.
TEST_F(TrashBatchTest, ItemsThatTouchEachOtherComeOutAsOneByOne) {
  machine_.write(d_ + "\\Viaje\\a.jpg", "a");
  machine_.write(d_ + "\\b.jpg", "b1");
  auto ctx = context();
  auto run = *trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
  const std::vector<std::string> paths = {d_ + "\\Viaje", d_ + "\\Viaje\\a.jpg", d_ + "\\b.jpg",
                                          d_ + "\\B.jpg"};
  auto results = trash::send_many_to_trash(ctx, run, paths, "Prueba");
  ASSERT_EQ(results.size(), 4u);
  EXPECT_TRUE(results[0]);
  ASSERT_FALSE(results[1]);
  EXPECT_EQ(results[1].error().kind(), CoreError::Kind::NotFound);
  EXPECT_TRUE(results[2]);
  ASSERT_FALSE(results[3]);
  EXPECT_EQ(results[3].error().kind(), CoreError::Kind::NotFound);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM acciones WHERE estado = 'hecha'"), "2");

  // Back in one batch, in this order: the folder before a file of its own, and a file whose free
  // name, beside the one standing at its place, is the place of the entry before it.
  machine_.write(d_ + "\\Viaje\\c.jpg", "c");
  machine_.write(d_ + "\\b (2).jpg", "b2");
  ASSERT_TRUE(trash::send_to_trash(ctx, run, d_ + "\\Viaje\\c.jpg", "Prueba"));
  ASSERT_TRUE(trash::send_to_trash(ctx, run, d_ + "\\b (2).jpg", "Prueba"));
  ASSERT_TRUE(os().files().remove_directory(d_ + "\\Viaje"));
  machine_.write(d_ + "\\b.jpg", "b3");
  auto id_of = [&](const std::string& original) {
    return std::stoll(sql("SELECT id FROM papelera WHERE ruta_original = '" + original + "'"));
  };
  const std::vector<std::int64_t> ids = {id_of(d_ + "\\Viaje"), id_of(d_ + "\\Viaje\\c.jpg"),
                                         id_of(d_ + "\\b (2).jpg"), id_of(d_ + "\\b.jpg")};
  auto restored = trash::restore_trash_entries(ctx, ids);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->done, 4u);
  EXPECT_EQ(restored->first_error.value_or(""), "");
  EXPECT_EQ(machine_.read(d_ + "\\Viaje\\a.jpg"), "a");
  EXPECT_EQ(machine_.read(d_ + "\\Viaje\\c.jpg"), "c");
  EXPECT_EQ(machine_.read(d_ + "\\b.jpg"), "b3");
  EXPECT_EQ(machine_.read(d_ + "\\b (2).jpg"), "b2");
  EXPECT_EQ(machine_.read(d_ + "\\b (3).jpg"), "b1");
}

}  // namespace
}  // namespace quib
