// Whole analysis runs on small PCs: what one commits, what a cancelled run leaves, a PC without
// fixed drives, and the writer fed through the test's own channel (progress pacing, other
// writers going on while the walk runs).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/analyzer/run.h"
#include "core/analyzer_test_support.h"
#include "core/duplicates/duplicates.h"
#include "platform/platform.h"

namespace quib {
namespace {

using namespace analyzer;
using namespace std::chrono_literals;
using test::analysis_time;
using test::AnalyzedPc;
using test::exec;
using test::query_rows;
using test::scalar;

constexpr auto kOld = std::chrono::hours(24 * 100);

TEST(AnalyzerRun, ARunWalksTheFixedDrivesAndCommitsOneAnalysisRow) {
  AnalyzedPc pc;
  pc.write("C:\\Users\\usuario\\Documents\\a.txt", "abc", kOld);
  pc.write("D:\\Fotos\\b.jpg", "12345", kOld);
  pc.write("C:\\.quib\\papelera\\1\\x.jpg", "0123456789", kOld);
  pc.write("E:\\viejo.txt", "e", kOld);
  pc.exec_sql(
      "INSERT INTO archivos (ruta, unidad, tamano, visto_en, hash) VALUES "
      "('E:\\viejo.txt', 'E:', 1, '2020-01-01T00:00:00Z', 'h'), "
      "('E:\\ya no está.txt', 'E:', 1, '2020-01-01T00:00:00Z', 'h'), "
      "('C:\\ya no está.txt', 'C:', 1, '2020-01-01T00:00:00Z', 'h')");

  const AnalysisSummary summary = pc.completed();
  EXPECT_EQ(summary.changes, (IndexChanges{2, 0, 1}));
  EXPECT_EQ(summary.files, 3u);
  EXPECT_EQ(summary.indexed_bytes, 18u);
  EXPECT_EQ(summary.categories[static_cast<std::size_t>(FileCategory::PapeleraQuib)], 10u);
  EXPECT_EQ(summary.started_at, "2025-03-01T04:00:00Z");
  ASSERT_EQ(summary.drives.size(), 2u);
  EXPECT_EQ(summary.drives[0].drive, "C:");
  EXPECT_EQ(summary.drives[1].drive, "D:");

  EXPECT_EQ(query_rows(pc.db(),
                       "SELECT id, inicio, fin, unidades, archivos, bytes, "
                       "carpetas_sin_leer FROM analisis"),
            (test::Rows{{std::to_string(summary.id), "2025-03-01T04:00:00Z", "2025-03-01T04:00:00Z",
                         R"(["C:","D:"])", "3", "18", "0"}}));
  EXPECT_EQ(pc.sql("SELECT resumen FROM analisis"), analysis_summary_json(summary));
  // The removable drive's rows are neither refreshed nor deleted; the trash file has no row.
  EXPECT_EQ(pc.sql("SELECT group_concat(ruta || ':' || coalesce(hash, '-'), ',') FROM "
                   "(SELECT ruta, hash FROM archivos ORDER BY ruta)"),
            "C:\\Users\\usuario\\Documents\\a.txt:-,D:\\Fotos\\b.jpg:-,E:\\viejo.txt:h,"
            "E:\\ya no está.txt:h");
}

// A folder "apache." beside "apache" is indexed with its own files, which are never read as its
// sibling's: the duplicate search never takes the two folders' same-named files, which differ,
// for copies of one another.
TEST(AnalyzerRun, AFolderNamedWithATrailingDotIsIndexedAndReadAsItself) {
  AnalyzedPc pc;
  constexpr std::size_t kSize = 1'048'576;
  pc.write("D:\\Biblioteca\\apache\\a.bin", std::string(kSize, 'A'), kOld);
  pc.write("\\\\?\\D:\\Biblioteca\\apache.\\a.bin", std::string(kSize, 'B'), kOld);
  pc.write("D:\\Biblioteca\\copia\\a.bin", std::string(kSize, 'A'), kOld);
  pc.completed();
  EXPECT_EQ(query_rows(pc.db(), "SELECT ruta FROM archivos WHERE unidad = 'D:' ORDER BY ruta"),
            (test::Rows{{"\\\\?\\D:\\Biblioteca\\apache.\\a.bin"},
                        {"D:\\Biblioteca\\apache\\a.bin"},
                        {"D:\\Biblioteca\\copia\\a.bin"}}));
  const duplicates::SearchScope scope{{"D:\\Biblioteca"}, "D:\\Biblioteca", {}};
  auto report = duplicates::find_duplicates(pc.db(), scope);
  ASSERT_TRUE(report) << report.error().text();
  std::vector<std::vector<std::string>> groups;
  for (const auto& group : report->groups) {
    std::vector<std::string> paths;
    for (const auto& file : group.files) paths.push_back(file.path);
    std::sort(paths.begin(), paths.end());
    groups.push_back(paths);
  }
  EXPECT_EQ(groups, (std::vector<std::vector<std::string>>{
                        {"D:\\Biblioteca\\apache\\a.bin", "D:\\Biblioteca\\copia\\a.bin"}}));
}

TEST(AnalyzerRun, ACancelledRunLeavesTheTablesAsTheyWere) {
  AnalyzedPc pc;
  pc.write("D:\\Fotos\\b.jpg", "12345", kOld);
  pc.completed();
  pc.write("D:\\Fotos\\c.jpg", "1", kOld);
  const auto rows = pc.rows();
  auto result = pc.analyze(/*cancelled=*/true);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().cancelled());
  EXPECT_EQ(result.error().text(), "análisis cancelado");
  EXPECT_EQ(pc.rows(), rows);
  EXPECT_EQ(pc.sql("SELECT count(*) FROM analisis"), "1");
}

TEST(AnalyzerRun, WithoutFixedDrivesARunCommitsAnEmptyAnalysis) {
  AnalyzedPc pc([](platform::emulated::PcConfig& config) {
    config.drive('C')->type = platform::DriveType::Removable;
    config.drive('D')->type = platform::DriveType::Remote;
  });
  pc.write("C:\\Users\\usuario\\Documents\\a.txt", "abc", kOld);
  const AnalysisSummary summary = pc.completed();
  EXPECT_EQ(summary.files, 0u);
  EXPECT_TRUE(summary.drives.empty());
  EXPECT_TRUE(summary.heaviest_folders.empty());
  EXPECT_EQ(summary.changes, (IndexChanges{0, 0, 0}));
  EXPECT_EQ(pc.sql("SELECT unidades || archivos || bytes FROM analisis"), "[]00");
  EXPECT_EQ(pc.sql("SELECT count(*) FROM archivos"), "0");
}

TEST(AnalyzerRun, ADatabaseThatCannotBeOpenedFailsTheRunWithItsText) {
  test::TestPc pc([](platform::emulated::PcConfig& config) { test::add_analysis_drives(config); });
  std::atomic<bool> cancel{false};
  auto result = walk_analysis_folders("Z:\\quib.db", cancel, {});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text().starts_with("error de la base de datos: "))
      << result.error().text();
}

// The run's writer on its own connection, fed message by message through a channel of one slot:
// each send returns only once the writer has taken the message before it.
class FedRun {
 public:
  explicit FedRun(std::function<void(const AnalysisProgress&)> progress = {},
                  const std::function<void(RunHooks&)>& adjust = {}) {
    auto opened = db::open_database(AnalyzedPc::kDbPath);
    EXPECT_TRUE(opened);
    connection_ = std::move(*opened);
    auto [sender, receiver] = make_channel<WalkMessage>(1);
    sender_.emplace(std::move(sender));
    hooks_.cancel = &cancel_;
    hooks_.progress = std::move(progress);
    hooks_.walk_result = [] { return std::optional<std::string>(); };
    if (adjust) adjust(hooks_);
    writer_ = std::jthread([this, receiver = std::move(receiver)]() mutable {
      result_.emplace(run_analysis(connection_, roots_, std::move(receiver),
                                   os().clock().monotonic(), "2025-03-01T04:00:00Z", hooks_));
    });
  }

  void folder(const std::string& path) { EXPECT_TRUE(sender_->send(WalkFolder{path, {}})); }
  void file(const std::string& path, std::uint64_t size) {
    WalkedFile f;
    f.path = path;
    f.root_index = 0;
    f.size = size;
    f.counted_bytes = size;
    f.modified = 100;
    f.accessed = 100;
    f.category = FileCategory::Documentos;
    EXPECT_TRUE(sender_->send(std::move(f)));
  }
  AnalysisResult<AnalysisSummary> finish() {
    sender_.reset();
    writer_.join();
    return std::move(*result_);
  }

 private:
  const std::vector<AnalysisRoot> roots_ = {{"D:\\", "D:"}};
  db::Database connection_;
  std::atomic<bool> cancel_{false};
  RunHooks hooks_;
  std::optional<WalkSender> sender_;
  std::optional<AnalysisResult<AnalysisSummary>> result_;
  std::jthread writer_;
};

TEST(AnalyzerRun, ProgressComesAtMostOnceEvery250Milliseconds) {
  AnalyzedPc pc;
  std::vector<std::chrono::steady_clock::time_point> at;
  std::vector<AnalysisProgress> seen;
  std::vector<std::string> folders = {""};
  {
    FedRun run([&](const AnalysisProgress& progress) {
      at.push_back(os().clock().monotonic());
      seen.push_back(progress);
    });
    for (int i = 0; i < 20; ++i) {
      if (i % 4 == 0) {
        folders.push_back("D:\\c" + std::to_string(i));
        run.folder(folders.back());
      } else {
        run.file("D:\\c" + std::to_string(i - i % 4) + "\\f" + std::to_string(i) + ".txt", 10);
      }
      // The fixed clock moves the monotonic clock on at once.
      os().clock().sleep(100ms);
    }
    ASSERT_TRUE(run.finish());
  }
  ASSERT_GE(at.size(), 2u);
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 250ms) << i;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].bytes, seen[i].files * 10);
    if (i > 0) {
      EXPECT_GE(seen[i].files, seen[i - 1].files);
    }
    EXPECT_NE(std::find(folders.begin(), folders.end(), seen[i].current_folder), folders.end())
        << seen[i].current_folder;
  }
}

// The stored rows read beside the walk: files that come before the rows are all read wait for
// them and are then looked up in the order they came, as if the rows had been there first.
// With several readers, each over ids of its own, the rows come out the same as with one.
TEST(AnalyzerRun, FilesThatComeWhileTheStoredRowsAreReadAreLookedUpInTheirOrder) {
  for (std::size_t readers : {std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(readers);
    AnalyzedPc pc;
    pc.exec_sql(
        "INSERT INTO archivos (ruta, unidad, tamano, modificado_unix, acceso_unix, categoria, "
        "visto_en, hash) VALUES "
        "('D:\\a.txt', 'D:', 3, 100, 100, 'documentos', '2020-01-01T00:00:00Z', 'ha'), "
        "('D:\\b.txt', 'D:', 5, 100, 100, 'documentos', '2020-01-01T00:00:00Z', 'hb'), "
        "('D:\\ido.txt', 'D:', 1, 100, 100, 'documentos', '2020-01-01T00:00:00Z', NULL)");
    std::promise<void> files_sent;
    std::shared_future<void> sent = files_sent.get_future().share();
    FedRun run({}, [&](RunHooks& hooks) {
      hooks.reader_path = AnalyzedPc::kDbPath;
      hooks.load_readers = readers;
      hooks.before_reading_rows = [sent] { sent.wait(); };
    });
    run.folder("D:\\");
    run.file("D:\\a.txt", 3);  // unchanged
    run.file("D:\\b.txt", 6);  // changed: its hash goes
    run.file("D:\\c.txt", 7);  // new
    run.file("D:\\C.TXT", 8);  // the same file again: the insert meets the row of the one before
    files_sent.set_value();
    auto result = run.finish();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->changes, (IndexChanges{2, 1, 1}));
    EXPECT_EQ(query_rows(pc.db(),
                         "SELECT ruta, tamano, coalesce(hash, '-') FROM archivos "
                         "ORDER BY ruta"),
              (std::vector<std::vector<std::string>>{
                  {"D:\\a.txt", "3", "ha"}, {"D:\\b.txt", "6", "-"}, {"D:\\c.txt", "8", "-"}}));
  }
}

TEST(AnalyzerRun, OtherWritersGoOnWhileTheWalkRuns) {
  AnalyzedPc pc;
  pc.exec_sql(
      "INSERT INTO archivos (ruta, unidad, tamano, modificado_unix, acceso_unix, categoria, "
      "visto_en) VALUES ('D:\\a.txt', 'D:', 3, 100, 100, 'documentos', '2020-01-01T00:00:00Z')");
  auto other = db::open_database(AnalyzedPc::kDbPath);
  ASSERT_TRUE(other);
  exec(*other, "PRAGMA busy_timeout = 0");

  FedRun run;
  run.folder("D:\\");
  run.file("D:\\a.txt", 3);
  run.file("D:\\b.txt", 5);
  run.folder("D:\\x");
  run.file("D:\\x\\c.txt", 7);
  run.file("D:\\x\\d.txt", 9);
  // Both new files have been staged by now; quib.db's write lock is free all the same.
  EXPECT_TRUE(other->execute("BEGIN IMMEDIATE")) << "the run holds the write lock";
  exec(*other, "UPDATE archivos SET hash = 'h' WHERE ruta = 'D:\\a.txt'");
  EXPECT_TRUE(other->execute("COMMIT"));
  run.file("D:\\x\\e.txt", 11);
  auto result = run.finish();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->changes, (IndexChanges{4, 0, 0}));
  EXPECT_EQ(pc.sql("SELECT hash FROM archivos WHERE ruta = 'D:\\a.txt'"), "h");
  EXPECT_EQ(pc.sql("SELECT count(*) FROM archivos"), "5");
}

// The apply at the end of a run goes in batches: between any two of them another connection
// takes the write lock at once and writes, what it wrote stays, and no reader sees the run's
// analisis row before the last batch.
TEST(AnalyzerRun, OtherWritersGetThroughBetweenTheBatchesOfTheApply) {
  AnalyzedPc pc;
  pc.exec_sql(
      "INSERT INTO archivos (ruta, unidad, tamano, modificado_unix, acceso_unix, categoria, "
      "visto_en) VALUES "
      "('D:\\a.txt', 'D:', 3, 100, 100, 'documentos', '2020-01-01T00:00:00Z'), "
      "('D:\\b.txt', 'D:', 3, 100, 100, 'documentos', '2020-01-01T00:00:00Z'), "
      "('D:\\ido.txt', 'D:', 3, 100, 100, 'documentos', '2020-01-01T00:00:00Z')");
  auto other = db::open_database(AnalyzedPc::kDbPath);
  ASSERT_TRUE(other);
  exec(*other, "PRAGMA busy_timeout = 0");
  int batches = 0;
  std::vector<std::string> refused;
  auto adjust = [&](RunHooks& hooks) {
    hooks.apply_batch_rows = 3;
    hooks.between_batches = [&] {
      ++batches;
      if (auto begun = other->execute("BEGIN IMMEDIATE"); !begun) {
        refused.push_back(begun.error().text());
        return;
      }
      exec(*other,
           "UPDATE archivos SET hash_parcial = 'p' || hash_parcial WHERE hash_parcial IS "
           "NOT NULL");
      exec(*other,
           "UPDATE archivos SET hash_parcial = 'p' WHERE ruta = 'D:\\a.txt' AND "
           "hash_parcial IS NULL");
      if (scalar(*other, "SELECT count(*) FROM analisis") != "0") refused.push_back("analisis");
      EXPECT_TRUE(other->execute("COMMIT"));
    };
  };
  FedRun run({}, adjust);
  run.folder("D:\\");
  run.file("D:\\a.txt", 3);
  run.file("D:\\b.txt", 4);
  for (int i = 0; i < 9; ++i) run.file("D:\\n" + std::to_string(i) + ".txt", 1);
  auto result = run.finish();
  ASSERT_TRUE(result) << result.error().text();
  // One update, one deletion and nine inserts: four batches of three, the last with the row.
  EXPECT_EQ(result->changes, (IndexChanges{9, 1, 1}));
  EXPECT_EQ(batches, 3);
  EXPECT_TRUE(refused.empty()) << refused.front();
  EXPECT_EQ(pc.sql("SELECT hash_parcial FROM archivos WHERE ruta = 'D:\\a.txt'"), "ppp");
  EXPECT_EQ(pc.sql("SELECT group_concat(ruta || ':' || tamano, ',') FROM (SELECT ruta, tamano "
                   "FROM archivos ORDER BY ruta)"),
            "D:\\a.txt:3,D:\\b.txt:4,D:\\n0.txt:1,D:\\n1.txt:1,D:\\n2.txt:1,D:\\n3.txt:1,"
            "D:\\n4.txt:1,D:\\n5.txt:1,D:\\n6.txt:1,D:\\n7.txt:1,D:\\n8.txt:1");
  EXPECT_EQ(pc.sql("SELECT count(*) FROM analisis"), "1");
}

// The indexes of archivos that the table's constraints do not make.
constexpr char kSecondaryIndexCount[] =
    "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'archivos' AND sql IS "
    "NOT NULL";
// The indexes of archivos, each with its definition.
constexpr char kFileIndexes[] =
    "SELECT group_concat(name || ': ' || sql, '; ') FROM (SELECT name, sql FROM sqlite_master "
    "WHERE type = 'index' AND tbl_name = 'archivos' AND sql IS NOT NULL ORDER BY name)";

// A first run into an empty index of more rows than one batch leaves the rows it saw, with the
// later of two paths that differ only in case written last, and archivos with every index the
// schema gives it. The inserts go into the table without its secondary indexes, which come back
// one per batch; another writer gets through between every two batches.
TEST(AnalyzerRun, AFirstRunOfManyBatchesLeavesTheRowsAndTheIndexesOfTheSchema) {
  AnalyzedPc pc;
  const std::string indexes = pc.sql(kFileIndexes);
  ASSERT_NE(indexes.find("archivos_tamano_nube"), std::string::npos);
  auto other = db::open_database(AnalyzedPc::kDbPath);
  ASSERT_TRUE(other);
  exec(*other, "PRAGMA busy_timeout = 0");
  std::vector<std::string> refused;
  std::vector<std::string> seen_indexes;
  auto adjust = [&](RunHooks& hooks) {
    hooks.apply_batch_rows = 3;
    hooks.between_batches = [&] {
      if (auto begun = other->execute("BEGIN IMMEDIATE"); !begun) {
        refused.push_back(begun.error().text());
        return;
      }
      seen_indexes.push_back(scalar(*other, kSecondaryIndexCount));
      EXPECT_TRUE(other->execute("COMMIT"));
    };
  };
  const auto walk = [](FedRun& run, bool first) {
    run.folder("D:\\");
    run.file("D:\\z.txt", 1);
    if (first) run.file("D:\\Foto.jpg", 2);
    for (int i = 0; i < 5; ++i) run.file("D:\\n" + std::to_string(i) + ".txt", 3);
    run.file("D:\\_x.txt", 5);
    run.file("D:\\FOTO.JPG", 4);
  };
  FedRun run({}, adjust);
  walk(run, true);
  auto result = run.finish();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->changes, (IndexChanges{9, 0, 0}));
  EXPECT_TRUE(refused.empty()) << refused.front();
  // Nine inserts in three batches, then the five indexes built one per batch; the run's row
  // goes in a transaction of its own after the last.
  EXPECT_EQ(seen_indexes, (std::vector<std::string>{"0", "0", "0", "1", "2", "3", "4", "5"}));
  // The rows went in in the order of the path index, ASCII letters folded ('_' before them).
  EXPECT_EQ(pc.sql("SELECT group_concat(ruta || ':' || tamano, ',') FROM (SELECT ruta, tamano "
                   "FROM archivos ORDER BY id)"),
            "D:\\_x.txt:5,D:\\Foto.jpg:4,D:\\n0.txt:3,D:\\n1.txt:3,D:\\n2.txt:3,D:\\n3.txt:3,"
            "D:\\n4.txt:3,D:\\z.txt:1");
  EXPECT_EQ(pc.sql(kFileIndexes), indexes);

  // A second run over the same files finds every row.
  FedRun again;
  walk(again, false);
  auto second = again.finish();
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->changes, (IndexChanges{0, 0, 0}));
}

// An index of archivos that a run stopped short of building again is built by the next run.
TEST(AnalyzerRun, ARunBuildsAMissingIndexOfArchivosAgain) {
  AnalyzedPc pc;
  const std::string indexes = pc.sql(kFileIndexes);
  pc.exec_sql("DROP INDEX archivos_categoria; DROP INDEX archivos_hash");
  FedRun run;
  run.folder("D:\\");
  run.file("D:\\a.txt", 1);
  auto result = run.finish();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(pc.sql(kFileIndexes), indexes);
}

}  // namespace
}  // namespace quib
