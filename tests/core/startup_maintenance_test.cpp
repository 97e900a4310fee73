// The start-up job: recovery only under a free maintenance lock, emptying in every case.
#include "core/trash/startup_maintenance.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/named_locks.h"
#include "core/trash_test_support.h"
#include "support/helper_process.h"

namespace quib::trash {
namespace {

// Runs run_startup_maintenance over a small seeded database and reads the tables back. seed()
// leaves one job for each half of the run: a pending move for recovery and an expired trash entry
// for emptying. The tests then vary who holds the maintenance mutex: nobody, a helper process, or
// another thread of this process. The seed must come before the run, and a competing lock must
// already be held when the run starts, since outcome->recovered depends on it.
class StartupMaintenanceTest : public test::TrashFixture {
 protected:
  // A pending move whose source is gone (recovery closes it) and an expired entry of the
  // library whose trash item was removed by hand (the emptying marks it).
  void seed() {
    test::exec(db_,
               "INSERT INTO ejecuciones (id, inicio, origen, descripcion) VALUES (500, "
               "'2025-01-01T00:00:00Z', 'manual', 'x')");
    test::exec(db_,
               "INSERT INTO acciones (id, ejecucion_id, fecha, tipo, estado, ruta_origen, "
               "ruta_destino) VALUES (1, 500, '2025-01-01T00:00:00Z', 'mover', 'pendiente', "
               "'D:\\Fotos\\a.jpg', 'D:\\Fotos\\2025\\a.jpg')");
    test::exec(db_,
               "INSERT INTO acciones (id, ejecucion_id, fecha, tipo, estado, ruta_origen) VALUES "
               "(2, 500, '2025-01-01T00:00:00Z', 'papelera', 'hecha', 'D:\\Fotos\\b.jpg')");
    // Row 1 points at action 2, so the journal rows go in first. Its deadline, 2025-01-31, is what
    // makes it expired.
    test::exec(
        db_,
        "INSERT INTO papelera (id, accion_id, ruta_original, ruta_en_papelera, entrada_en, "
        "borrar_despues_de) VALUES (1, 2, 'D:\\Fotos\\b.jpg', 'D:\\.quib\\papelera\\2\\b.jpg', "
        "'2025-01-01T00:00:00Z', '2025-01-31T00:00:00Z')");
  }
  // Any state but 'pendiente' means recovery has dealt with the move.
  std::string pending() { return sql("SELECT estado FROM acciones WHERE id = 1"); }
  std::string deleted() { return sql("SELECT eliminado_en IS NOT NULL FROM papelera"); }
};

TEST_F(StartupMaintenanceTest, RecoversThenEmptiesWhenTheLockIsFree) {
  seed();
  auto outcome = run_startup_maintenance(kDbPath);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->recovered);
  EXPECT_NE(pending(), "pendiente");
  EXPECT_EQ(deleted(), "1");
  // The lock was given back.
  EXPECT_FALSE(core::probe_named_mutex(core::kMaintenanceMutex));
}

TEST_F(StartupMaintenanceTest, SkipsRecoveryWhileAnotherProcessHoldsTheLock) {
  seed();
  test::HelperProcess holder("core_hold_lock", {std::string(core::kMaintenanceMutex), "forever"},
                             pc_.helper_env());
  // Waiting for the line makes sure the mutex is taken before the run begins.
  ASSERT_EQ(holder.read_line(), "held");
  auto outcome = run_startup_maintenance(kDbPath);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->recovered);
  EXPECT_EQ(pending(), "pendiente");
  EXPECT_EQ(deleted(), "1");
}

TEST_F(StartupMaintenanceTest, SkipsRecoveryWhileACommandOfThisProcessHoldsTheLock) {
  seed();
  auto lock = core::try_lock_named_mutex(core::kMaintenanceMutex);
  ASSERT_TRUE(lock);
  tl::expected<StartupMaintenanceOutcome, std::string> outcome;
  // A Windows mutex can be acquired again by the thread that owns it, so the run needs a thread of
  // its own to find the lock busy.
  std::jthread job([&] { outcome = run_startup_maintenance(kDbPath); });
  // The job writes outcome without a lock, so it is read after the join.
  job.join();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->recovered);
  EXPECT_EQ(pending(), "pendiente");
}

// Nothing is seeded here, so a run in the journal could come only from the job itself.
TEST_F(StartupMaintenanceTest, NothingToDoWritesNoRunAndABadDatabaseFails) {
  auto outcome = run_startup_maintenance(kDbPath);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(sql("SELECT COUNT(*) FROM ejecuciones"), "0");
  auto failed = run_startup_maintenance("C:\\falta\\quib.db");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("error de la base de datos: ")) << failed.error();
}

}  // namespace
}  // namespace quib::trash
