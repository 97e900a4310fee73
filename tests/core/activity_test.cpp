// The activity summary: the sentence rules and category labels, the grouping and merging of runs,
// what counts (done actions, not final deletions), and the bounds of today and the week.
#include "core/activity/activity.h"

#include <gtest/gtest.h>

#include "db/db_test_support.h"

namespace quib {
namespace {

using activity::ActivityLine;
using namespace std::chrono;

// Each row goes through describe_activity and is compared as a whole line: sentence, count, bytes
// and category key. The rows also fix how rules match. "Organizar duplicados" gets the organizer's
// sentence although it names duplicates, and "Rehacer: Organizar fotos y vídeos" falls to "otro"
// because the organizer's word is not at the start, while "Rehacer: quitar del álbum" still counts
// as albums.
TEST(DescribeActivityTest, FirstMatchingRuleDecides) {
  struct Case {
    const char* description;
    std::uint64_t count;
    std::uint64_t bytes;
    ActivityLine expected;
  };
  // Counts and sizes are worded here too: 1 takes the singular, 0 takes the plural, and sizes use
  // steps of 1024 with a decimal comma, so 2'097'152 = 2 * 1024 * 1024 reads "2,0 MB". An
  // unrecognised cleanup such as "Descargas" shows its own name in lower case.
  std::vector<Case> cases{
      {"Organizar fotos y vídeos",
       1,
       10,
       {"He colocado 1 foto o vídeo en su carpeta", 1, 10, "organizar"}},
      {"Organizar duplicados",
       0,
       0,
       {"He colocado 0 fotos y vídeos en su carpeta", 0, 0, "organizar"}},
      {"Limpieza: Temporales de tu usuario",
       40,
       2'097'152,
       {"He limpiado 40 elementos (2,0 MB): archivos basura de Windows", 40, 2'097'152, "limpiar"}},
      {"Limpieza: Vaciar la Papelera de reciclaje",
       1,
       1024,
       {"He limpiado 1 elemento (1,0 KB): la Papelera de reciclaje", 1, 1024, "limpiar"}},
      {"Limpieza: Capturas de pantalla",
       2,
       0,
       {"He limpiado 2 elementos (0 B): capturas de pantalla antiguas", 2, 0, "limpiar"}},
      {"Limpieza: Descargas", 2, 0, {"He limpiado 2 elementos (0 B): descargas", 2, 0, "limpiar"}},
      {"Restos de programas",
       1,
       2048,
       {"He quitado 1 resto de programas que ya no tienes (2,0 KB)", 1, 2048, "restos"}},
      {"Quitar duplicados",
       3,
       0,
       {"He quitado 3 copias repetidas (0 B); queda una de cada", 3, 0, "duplicados"}},
      {"Fotos repetidas",
       1,
       0,
       {"He quitado 1 copia repetida (0 B); queda una de cada", 1, 0, "duplicados"}},
      {"Álbumes",
       1,
       0,
       {"He enlazado 1 foto de tus álbumes sin ocupar espacio extra", 1, 0, "albumes"}},
      {"Rehacer: quitar del álbum",
       2,
       0,
       {"He enlazado 2 fotos de tus álbumes sin ocupar espacio extra", 2, 0, "albumes"}},
      {"Deshacer una acción", 1, 0, {"He devuelto a su sitio 1 elemento", 1, 0, "deshacer"}},
      {"Restaurar de la papelera de Quib",
       4,
       0,
       {"He devuelto a su sitio 4 elementos", 4, 0, "deshacer"}},
      {"Cuarentena",
       9,
       1'048'576,
       {"He vaciado la cuarentena antigua de tu sistema anterior (1,0 MB)", 9, 1'048'576,
        "limpiar"}},
      {"Rehacer: Organizar fotos y vídeos",
       1,
       0,
       {"Rehacer: Organizar fotos y vídeos: 1 elemento", 1, 0, "otro"}},
      // Case-sensitive: "organizar" in lower case is not the organizer.
      {"organizar", 2, 0, {"organizar: 2 elementos", 2, 0, "otro"}},
  };
  // EXPECT lets the loop go on after a mismatch, so the description is printed to tell which row
  // failed.
  for (const Case& c : cases) {
    EXPECT_EQ(activity::describe_activity(c.description, c.count, c.bytes), c.expected)
        << c.description;
  }
}

// The label is looked up in the lower-cased text, so capitals in a run's description do not change
// its category.
TEST(CleanupCategoryLabelTest, LowerCasesBeforeMatching) {
  EXPECT_EQ(activity::cleanup_category_label("TEMPORALES del sistema"),
            "archivos basura de Windows");
  EXPECT_EQ(activity::cleanup_category_label("Vaciar la PAPELERA DE RECICLAJE"),
            "la Papelera de reciclaje");
  EXPECT_EQ(activity::cleanup_category_label("Capturas viejas"), "capturas de pantalla antiguas");
  // With no rule to match, the lower-cased text itself is the answer. The Á turning into á shows
  // that lowering must cover more than ASCII.
  EXPECT_EQ(activity::cleanup_category_label("ÁRBOL Descargas"), "árbol descargas");
}

TEST(StartOfLocalDayTest, MidnightOrNowAroundClockChanges) {
  sys_seconds midnight = sys_days{year{2025} / March / 9};  // the local midnight, read as UTC
  sys_seconds now = midnight + hours{15};
  // At a steady +1 h, 15:00 UTC is 16:00 local on the same day, and that day began at 23:00 UTC of
  // the day before, hence midnight minus one hour.
  auto constant = [](system_clock::time_point) { return seconds{hours{1}}; };
  EXPECT_EQ(activity::start_of_local_day(now, constant), midnight - hours{1});

  // Clocks jump from 00:00 to 01:00 (offset -4 h to -3 h): midnight does not exist.
  sys_seconds forward = midnight + hours{4};
  // Up to 03:59:59 UTC the clock reads 23:59:59 of the 8th, and at 04:00 UTC it already reads
  // 01:00 of the 9th. No instant reads 00:00, so the function answers with the `now` it was given
  // instead of picking a neighbour.
  auto gap = [forward](system_clock::time_point at) {
    return seconds{at < forward ? hours{-4} : hours{-3}};
  };
  EXPECT_EQ(activity::start_of_local_day(now + hours{4}, gap), now + hours{4});

  // Clocks go back from 00:30 to 23:30 (offset -3 h to -4 h): midnight happens twice.
  sys_seconds back = midnight + hours{3} + minutes{30};
  // 03:00 UTC reads 00:00, at 03:30 UTC the clock falls back to 23:30, and 04:00 UTC reads 00:00
  // again. Two instants fit, so here as well the answer is `now`.
  auto fold = [back](system_clock::time_point at) {
    return seconds{at < back ? hours{-3} : hours{-4}};
  };
  EXPECT_EQ(activity::start_of_local_day(now + hours{4}, fold), now + hours{4});
}

// A PC in Madrid (UTC+1 in winter) whose clock reads 2025-03-01 11:00 local.
class ActivitySummaryTest : public test::DbFixture {
 protected:
  static system_clock::time_point now() { return sys_days{year{2025} / March / 1} + hours{10}; }

  void SetUp() override {
    DbFixture::SetUp();
    pc_.pc().set_fixed_clock(now());
  }
  // Returns the new run's id by taking the highest one, which holds because the rows are inserted
  // one at a time. The description is pasted into the SQL, so it must not contain a single quote.
  std::int64_t run(const std::string& description) {
    test::exec(db_,
               "INSERT INTO ejecuciones (inicio, origen, descripcion) VALUES "
               "('2025-03-01T09:00:00Z', 'manual', '" +
                   description + "')");
    return std::stoll(test::scalar(db_, "SELECT MAX(id) FROM ejecuciones"));
  }
  // `count` actions of the run, the first with all the bytes.
  void actions(std::int64_t run_id, int count, std::int64_t bytes,
               const std::string& kind = "mover", const std::string& state = "hecha",
               const std::string& date = "2025-03-01T09:30:00Z") {
    // The recursive query yields the numbers 1 to `count` and inserts one action for each. Its
    // first row does not depend on `count`, so a count of 0 would still insert one action.
    test::exec(db_, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                        std::to_string(count) +
                        ") INSERT INTO acciones (ejecucion_id, fecha, tipo, estado, ruta_origen, "
                        "tamano) SELECT " +
                        std::to_string(run_id) + ", '" + date + "', '" + kind + "', '" + state +
                        "', 'D:\\x', CASE WHEN i = 1 THEN " + std::to_string(bytes) +
                        " ELSE 0 END FROM n");
  }
};

// A journal without runs is a valid state: the result is a success holding a default summary, not
// an error.
TEST_F(ActivitySummaryTest, EmptyJournal) {
  auto summary = activity::build_activity_summary(db_, now());
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(*summary, (activity::ActivitySummary{}));
}

TEST_F(ActivitySummaryTest, CleanupLineAndFreedBytes) {
  actions(run("Limpieza: Temporales de tu usuario"), 40, 2'097'152, "borrar_temporal");
  auto summary = activity::build_activity_summary(db_, now());
  ASSERT_TRUE(summary) << summary.error().text();
  std::vector<ActivityLine> expected{
      {"He limpiado 40 elementos (2,0 MB): archivos basura de Windows", 40, 2'097'152, "limpiar"}};
  EXPECT_EQ(summary->today, expected);
  EXPECT_EQ(summary->week, expected);
  EXPECT_EQ(summary->freed_week, 2'097'152u);
}

// Organizer runs merge into one line at the place of the first; other kinds stay apart.
TEST_F(ActivitySummaryTest, OrganizerRunsMergeAtTheFirstPlace) {
  // The merged sentence is built from the sums, 8 + 3 = 11 items and 800 + 300 = 1100 bytes. The
  // undo run recorded between the two organizer runs ends up second.
  actions(run("Organizar fotos y vídeos"), 8, 800);
  actions(run("Deshacer una acción"), 5, 0);
  actions(run("Organizar capturas"), 3, 300);
  auto lines = activity::activity_lines(db_, now() - hours{24});
  ASSERT_TRUE(lines) << lines.error().text();
  EXPECT_EQ(*lines, (std::vector<ActivityLine>{
                        {"He colocado 11 fotos y vídeos en su carpeta", 11, 1100, "organizar"},
                        {"He devuelto a su sitio 5 elementos", 5, 0, "deshacer"}}));
}

// Undone actions and final deletions do not count; yesterday 23:30 local is in the week only.
TEST_F(ActivitySummaryTest, WhatCountsAndWhen) {
  auto organize = run("Organizar");
  actions(organize, 2, 10);
  actions(organize, 4, 10, "mover", "deshecha");
  actions(organize, 1, 10, "mover", "fallida");
  actions(run("Eliminar de la papelera de Quib"), 3, 99, "eliminar_definitivo");
  // The action's own date decides, since `run` gives its runs the same start on 1 March. Today
  // begins at 23:00 UTC on 28 February, so 22:30 UTC is half an hour too early for today but well
  // within the week.
  actions(run("Quitar duplicados"), 1, 500, "papelera", "hecha", "2025-02-28T22:30:00Z");
  // The week reaches back seven days from now, to 2025-02-22T10:00:00Z, which leaves this action
  // one second outside.
  actions(run("Viejo"), 1, 700, "papelera", "hecha", "2025-02-22T09:59:59Z");
  auto summary = activity::build_activity_summary(db_, now());
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(summary->today,
            (std::vector<ActivityLine>{
                {"He colocado 2 fotos y vídeos en su carpeta", 2, 10, "organizar"}}));
  EXPECT_EQ(summary->week,
            (std::vector<ActivityLine>{
                {"He colocado 2 fotos y vídeos en su carpeta", 2, 10, "organizar"},
                {"He quitado 1 copia repetida (500 B); queda una de cada", 1, 500, "duplicados"}}));
  // Of the bytes inserted, just the 500 of the duplicate sent to the trash count as freed: the 10
  // moved by the organizer stay on the disk, the 99 belong to a final deletion and the 700 are too
  // old.
  EXPECT_EQ(summary->freed_week, 500u);
}

}  // namespace
}  // namespace quib
