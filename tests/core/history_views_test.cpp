// The history queries over a small hand-written journal: which runs are listed and with which
// counts, the undoable condition in each of its branches, and the 30-day totals.
#include <gtest/gtest.h>

#include "core/trash/views/history.h"
#include "db/db_test_support.h"

namespace quib {
namespace {

using trash::HistoryAction;
using trash::HistoryRun;

// Seeds one fixed journal before each test and checks what the run, action and totals queries make
// of it, plus the date arithmetic behind the start of a window. The expected counts, byte sums and
// undoable flags are worked out by hand from the rows in SetUp, so changing a row means
// recomputing them in each test that reads it. The tests just read the journal, so they do not
// depend on each other or on their order.
class HistoryViewsTest : public test::DbFixture {
 protected:
  void SetUp() override {
    // The base set-up runs first, so that whatever it prepares is in place before rows go in
    // through db_.
    DbFixture::SetUp();
    // Run 1: closed, one of each kind of action. Run 2: open, one failed action. Run 3: no
    // actions at all.
    test::exec(db_,
               "INSERT INTO ejecuciones (id, inicio, fin, origen, descripcion, correcta, errores, "
               "primer_error) VALUES "
               "(1, '2025-02-20T10:00:00Z', '2025-02-20T10:05:00Z', 'programada', 'Organizar', 1, "
               "0, NULL),"
               "(2, '2025-02-25T10:00:00Z', NULL, 'manual', 'Limpieza: Descargas', NULL, 0, NULL),"
               "(3, '2025-02-26T10:00:00Z', '2025-02-26T10:00:01Z', 'manual', 'Vacía', 1, 0, "
               "NULL)");
    // These rows come after their runs because they refer to them by id. Close pairs isolate one
    // condition each: 13 and 14 differ in whether ruta_destino is null, and 15 and 16 share type
    // and state so that their papelera row decides. Action 12 is dated weeks before its own run,
    // which lets a later window exclude it.
    test::exec(db_,
               "INSERT INTO acciones (id, ejecucion_id, fecha, tipo, estado, ruta_origen, "
               "ruta_destino, es_carpeta, tamano, motivo, error) VALUES "
               "(10, 1, '2025-02-20T10:01:00Z', 'mover', 'hecha', 'D:\\a', 'D:\\F\\a', 0, 1000, "
               "'m', NULL),"
               "(11, 1, '2025-02-20T10:01:00Z', 'mover', 'deshecha', 'D:\\b', 'D:\\F\\b', 1, 200, "
               "'m', NULL),"
               "(12, 1, '2025-01-01T10:01:00Z', 'enlazar', 'hecha', 'D:\\F\\a', 'D:\\Al\\a', 0, 0, "
               "'l', NULL),"
               "(13, 1, '2025-02-20T10:02:00Z', 'quitar_enlace', 'hecha', 'D:\\Al\\x', NULL, 0, 0, "
               "'q', NULL),"
               "(14, 1, '2025-02-20T10:02:00Z', 'quitar_enlace', 'hecha', 'D:\\Al\\y', 'D:\\F\\y', "
               "0, 0, 'q', NULL),"
               "(15, 1, '2025-02-20T10:03:00Z', 'papelera', 'hecha', 'D:\\c', 'D:\\.quib\\c', 0, "
               "30, 't', NULL),"
               "(16, 1, '2025-02-20T10:03:00Z', 'papelera', 'hecha', 'D:\\d', 'D:\\.quib\\d', 0, "
               "40, 't', NULL),"
               "(17, 1, '2025-02-20T10:04:00Z', 'borrar_temporal', 'hecha', 'C:\\t', NULL, 0, 5, "
               "'b', NULL),"
               "(20, 2, '2025-02-25T10:01:00Z', 'papelera', 'fallida', 'D:\\e', NULL, 0, 7, 't', "
               "'Error del disco: lleno.')");
    // Both entries share their dates and neither was restored; eliminado_en alone makes 16
    // impossible to undo.
    test::exec(
        db_,
        "INSERT INTO papelera (accion_id, ruta_original, ruta_en_papelera, entrada_en, "
        "borrar_despues_de, restaurado_en, eliminado_en) VALUES "
        "(15, 'D:\\c', 'D:\\.quib\\c', '2025-02-20T10:03:00Z', '2025-03-22T10:03:00Z', NULL, "
        "NULL),"
        "(16, 'D:\\d', 'D:\\.quib\\d', '2025-02-20T10:03:00Z', '2025-03-22T10:03:00Z', NULL, "
        "'2025-02-21T00:00:00Z')");
  }
};

TEST_F(HistoryViewsTest, RunsNewestFirstWithTheirCounts) {
  auto runs = trash::query_history_runs(db_, 200);
  ASSERT_TRUE(runs) << runs.error().text();
  // Run 3 has no action and is not listed; the open run has no end and no verdict.
  std::vector<HistoryRun> expected{
      {2, "2025-02-25T10:00:00Z", std::nullopt, "manual", "Limpieza: Descargas", std::nullopt, 0,
       std::nullopt, 1, 0, 0},
      // bytes: 1000 + 200 (undone counts too) + 30 + 40 + 5; undoable: 10, 12, 14, 15.
      {1, "2025-02-20T10:00:00Z", "2025-02-20T10:05:00Z", "programada", "Organizar", true, 0,
       std::nullopt, 8, 1275, 4},
  };
  // Run 2 has one action of 7 bytes, yet its total is 0: a failed action is counted as an action
  // but adds no bytes.
  EXPECT_EQ(*runs, expected);

  struct Limit {
    std::int64_t limit;
    std::size_t count;
  };
  // A limit of 0 lists nothing, 1 keeps the newest run, and a negative limit means no limit, so
  // both runs with actions come back.
  for (Limit l : {Limit{0, 0}, Limit{1, 1}, Limit{-1, 2}}) {
    auto limited = trash::query_history_runs(db_, l.limit);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->size(), l.count) << l.limit;
  }
}

TEST_F(HistoryViewsTest, ActionsOfARunWithTheUndoableFlag) {
  auto actions = trash::query_run_actions(db_, 1);
  ASSERT_TRUE(actions) << actions.error().text();
  std::vector<std::pair<std::int64_t, bool>> flags;
  for (const HistoryAction& a : *actions) flags.emplace_back(a.id, a.undoable);
  // Undone move, link without photo, emptied trash entry and temporary deletion are not
  // undoable.
  EXPECT_EQ(flags, (std::vector<std::pair<std::int64_t, bool>>{{10, true},
                                                               {11, false},
                                                               {12, true},
                                                               {13, false},
                                                               {14, true},
                                                               {15, true},
                                                               {16, false},
                                                               {17, false}}));
  // The whole record is compared for one action, chosen because it is the folder among them and
  // has a state other than done.
  EXPECT_EQ(actions->at(1), (HistoryAction{11, "2025-02-20T10:01:00Z", "mover", "deshecha", "D:\\b",
                                           "D:\\F\\b", true, 200, "m", std::nullopt, false}));

  auto failed = trash::query_run_actions(db_, 2);
  ASSERT_TRUE(failed);
  // The failed action keeps its error text and its 7 bytes here, although the totals of its run
  // leave those bytes out.
  EXPECT_EQ(*failed, (std::vector<HistoryAction>{{20, "2025-02-25T10:01:00Z", "papelera", "fallida",
                                                  "D:\\e", std::nullopt, false, 7, "t",
                                                  "Error del disco: lleno.", false}}));
  // A run id that does not exist gives an empty list, not an error.
  auto unknown = trash::query_run_actions(db_, 77);
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());
}

// The window bounds ordered, movedBytes and freedBytes; recoverable counts every age.
TEST_F(HistoryViewsTest, TotalsOfTheWindow) {
  auto all = trash::query_history_totals(db_, "2025-01-01T00:00:00Z");
  ASSERT_TRUE(all);
  // Ordered is 2 from actions 10 and 12; the undone move 11 counts neither there nor in the moved
  // bytes. Freed is 30 + 40 + 5 = 75, so the emptied entry 16 still counts.
  EXPECT_EQ(*all, (trash::HistorySummary{2, 1000, 75, 4}));
  auto recent = trash::query_history_totals(db_, "2025-02-01T00:00:00Z");
  ASSERT_TRUE(recent);
  // Action 12, dated 1 January, falls out of the window and ordered drops to 1. It has no bytes,
  // so the other figures stay.
  EXPECT_EQ(*recent, (trash::HistorySummary{1, 1000, 75, 4}));
  auto later = trash::query_history_totals(db_, "2025-02-21T00:00:00Z");
  ASSERT_TRUE(later);
  // The failed trash action of 25 February lies inside this window, and its 7 bytes must not
  // appear as freed.
  EXPECT_EQ(*later, (trash::HistorySummary{0, 0, 0, 4}));

  using namespace std::chrono;
  // Thirty days back from 31 March is 1 March, with the time of day kept.
  EXPECT_EQ(trash::history_window_start(sys_days{year{2025} / March / 31} + hours{12}),
            "2025-03-01T12:00:00Z");
}

}  // namespace
}  // namespace quib
