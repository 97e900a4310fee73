// The incremental file index through whole runs on small PCs: what a run writes, keeps and
// deletes in archivos, and the counts it reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>

#include "core/analyzer/index.h"
#include "core/analyzer_test_support.h"
#include "platform/platform.h"

namespace quib {
namespace {

using analyzer::IndexChanges;
using test::analysis_time;
using test::AnalyzedPc;
using test::unix_at;
using namespace std::chrono_literals;

constexpr auto kOld = std::chrono::hours(24 * 100);
const std::string kSeen = "2025-03-01T04:00:00Z";

std::string row(const std::string& path, const std::string& size, std::int64_t modified,
                std::int64_t accessed, const std::string& category, const std::string& rest) {
  return path + "|" + path.substr(0, 2) + "|" + size + "|" + std::to_string(modified) + "|" +
         std::to_string(accessed) + "|" + category + "|" + rest;
}

TEST(AnalyzerIndex, ASecondRunOverUnchangedDrivesWritesNothingAndKeepsEveryHash) {
  AnalyzedPc pc;
  pc.write("C:\\Users\\usuario\\Documents\\carta.txt", "abc");
  pc.write("D:\\Fotos\\a.jpg", "12345");
  EXPECT_EQ(pc.completed().changes, (IndexChanges{2, 0, 0}));
  pc.exec_sql("UPDATE archivos SET hash = 'h', hash_parcial = 'p'");
  const auto before = pc.rows();
  ASSERT_EQ(before.size(), 2u);
  const std::int64_t old = unix_at(analysis_time() - kOld);
  EXPECT_EQ(before[1], row("D:\\Fotos\\a.jpg", "5", old, old, "fotos", "0|" + kSeen + "|h|p"));

  pc.pc().pc().set_fixed_clock(analysis_time() + 24h);
  EXPECT_EQ(pc.completed().changes, (IndexChanges{0, 0, 0}));
  EXPECT_EQ(pc.rows(), before);
}

TEST(AnalyzerIndex, WhatAChangedFileWritesToItsRow) {
  const std::int64_t old = unix_at(analysis_time() - kOld);
  const std::string path = "D:\\Fotos\\a.jpg";
  struct Case {
    const char* change;
    std::function<void(AnalyzedPc&)> apply;
    IndexChanges changes;
    std::string row;  // the row after the second run
  };
  auto touch = [&](AnalyzedPc& pc, std::chrono::seconds access_age,
                   std::chrono::seconds write_age) {
    pc.set_times(path, analysis_time() - access_age, analysis_time() - write_age);
  };
  const Case cases[] = {
      {"nothing",
       [](AnalyzedPc&) {},
       {0, 0, 0},
       row(path, "5", old, old, "fotos", "0|" + kSeen + "|h|p")},
      {"a new modification time clears both hashes",
       [&](AnalyzedPc& pc) { touch(pc, kOld, kOld - 1h); },
       {0, 1, 0},
       row(path, "5", old + 3600, old, "fotos", "0|" + kSeen + "|NULL|NULL")},
      {"a new size clears both hashes",
       [&](AnalyzedPc& pc) { pc.write(path, "123456", kOld); },
       {0, 1, 0},
       row(path, "6", old, old, "fotos", "0|" + kSeen + "|NULL|NULL")},
      {"an access time 10 days later writes nothing",
       [&](AnalyzedPc& pc) { touch(pc, kOld - std::chrono::hours(24 * 10), kOld); },
       {0, 0, 0},
       row(path, "5", old, old, "fotos", "0|" + kSeen + "|h|p")},
      {"an access time 40 days later is written, hashes kept",
       [&](AnalyzedPc& pc) { touch(pc, kOld - std::chrono::hours(24 * 40), kOld); },
       {0, 1, 0},
       row(path, "5", old, old + 40 * 86400, "fotos", "0|" + kSeen + "|h|p")},
      {"a cloud placeholder keeps its hashes",
       [&](AnalyzedPc&) {
         ASSERT_TRUE(os().files().set_attributes(path, platform::attr::kArchive |
                                                           platform::attr::kOffline |
                                                           platform::attr::kRecallOnDataAccess));
       },
       {0, 1, 0},
       row(path, "5", old, old, "fotos", "1|" + kSeen + "|h|p")},
      {"a row without a category is rewritten",
       [&](AnalyzedPc& pc) { pc.exec_sql("UPDATE archivos SET categoria = NULL"); },
       {0, 1, 0},
       row(path, "5", old, old, "fotos", "0|" + kSeen + "|h|p")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    AnalyzedPc pc;
    pc.write(path, "12345", kOld);
    ASSERT_EQ(pc.completed().changes, (IndexChanges{1, 0, 0}));
    pc.exec_sql("UPDATE archivos SET hash = 'h', hash_parcial = 'p'");
    c.apply(pc);
    EXPECT_EQ(pc.completed().changes, c.changes);
    EXPECT_EQ(pc.rows(), std::vector<std::string>{c.row});
  }
}

// A write time the index cannot hold (before 1970) is stored as none, by the first run, which
// keeps its rows in memory, as by the later ones, which compare with the loaded rows.
TEST(AnalyzerIndex, AWriteTimeBefore1970IsNoneOnEveryRun) {
  AnalyzedPc pc;
  const std::string path = "D:\\Fotos\\a.jpg";
  pc.write(path, "12345", kOld);
  pc.set_times(path, analysis_time() - kOld, std::chrono::system_clock::time_point{} - 24h);
  const std::int64_t old = unix_at(analysis_time() - kOld);
  const std::string expected =
      path + "|D:|5|NULL|" + std::to_string(old) + "|fotos|0|" + kSeen + "|NULL|NULL";
  EXPECT_EQ(pc.completed().changes, (IndexChanges{1, 0, 0}));
  EXPECT_EQ(pc.rows(), std::vector<std::string>{expected});
  pc.pc().pc().set_fixed_clock(analysis_time() + 24h);
  EXPECT_EQ(pc.completed().changes, (IndexChanges{0, 0, 0}));
  EXPECT_EQ(pc.rows(), std::vector<std::string>{expected});
}

TEST(AnalyzerIndex, PathsThatDifferOnlyInAsciiCaseShareOneRow) {
  AnalyzedPc pc;
  // The host keeps both names; on Windows they would be one file.
  pc.write("D:\\Fotos\\Foto.jpg", "12345", kOld);
  std::ofstream(pc.pc().host("D:\\Fotos") / "FOTO.JPG") << "123";
  const auto summary = pc.completed();
  EXPECT_EQ(summary.changes, (IndexChanges{2, 0, 0}));
  EXPECT_EQ(pc.sql("SELECT count(*) FROM archivos"), "1");
  EXPECT_EQ(summary.files, 2u);
}

TEST(AnalyzerIndex, ARowWithoutADriveIsNeverLoadedAndIsUpdatedWhenWalked) {
  AnalyzedPc pc;
  pc.write("D:\\Fotos\\a.jpg", "12345", kOld);
  pc.exec_sql(
      "INSERT INTO archivos (ruta, tamano, visto_en, hash, hash_parcial) VALUES "
      "('D:\\Fotos\\a.jpg', 9, '2020-01-01T00:00:00Z', 'h', 'p'), "
      "('D:\\Fotos\\ya no está.jpg', 9, '2020-01-01T00:00:00Z', 'h', 'p')");
  EXPECT_EQ(pc.completed().changes, (IndexChanges{1, 0, 0}));
  const std::int64_t old = unix_at(analysis_time() - kOld);
  EXPECT_EQ(pc.rows(),
            (std::vector<std::string>{
                row("D:\\Fotos\\a.jpg", "5", old, old, "fotos", "0|2020-01-01T00:00:00Z|NULL|NULL"),
                "D:\\Fotos\\ya no está.jpg|NULL|9|NULL|NULL|NULL|0|"
                "2020-01-01T00:00:00Z|h|p",
            }));
}

TEST(AnalyzerIndex, RowsThatDifferInNonAsciiCaseLeaveOneRowForTheirFile) {
  AnalyzedPc pc;
  pc.write("D:\\Ñu.jpg", "12345", kOld);
  const std::int64_t old = unix_at(analysis_time() - kOld);
  // NOCASE folds ASCII only, so both rows could be stored; they share one key.
  pc.exec_sql(
      "INSERT INTO archivos (ruta, unidad, tamano, modificado_unix, acceso_unix, categoria, "
      "visto_en) VALUES ('D:\\Ñu.jpg', 'D:', 5, " +
      std::to_string(old) + ", " + std::to_string(old) +
      ", 'fotos', '2020-01-01T00:00:00Z'), ('D:\\ñu.jpg', 'D:', 5, " + std::to_string(old) + ", " +
      std::to_string(old) + ", 'fotos', '2020-01-01T00:00:00Z')");
  EXPECT_EQ(pc.completed().changes, (IndexChanges{0, 0, 1}));
  const auto after = pc.rows();
  EXPECT_EQ(after.size(), 1u);
  EXPECT_EQ(pc.completed().changes, (IndexChanges{0, 0, 0}));
  EXPECT_EQ(pc.rows(), after);
}

TEST(AnalyzerIndex, AFileWhoseRowWasDisplacedAtLoadKeepsARow) {
  // On the host, unlike on Windows, both names can exist: each file keeps a row of its own,
  // even the one whose old row lost its key to the other row.
  AnalyzedPc pc;
  pc.write("D:\\Ñu.jpg", "12345", kOld);
  std::ofstream(pc.pc().host("D:\\") / "ñu.jpg") << "123";
  pc.exec_sql(
      "INSERT INTO archivos (ruta, unidad, tamano, visto_en) VALUES "
      "('D:\\ñu.jpg', 'D:', 3, '2020-01-01T00:00:00Z'), "
      "('D:\\Ñu.jpg', 'D:', 5, '2020-01-01T00:00:00Z')");
  EXPECT_EQ(pc.completed().changes, (IndexChanges{1, 1, 1}));
  EXPECT_EQ(pc.sql("SELECT count(*) FROM archivos"), "2");
}

TEST(AnalyzerIndex, RowsBelowAFolderThatCouldNotBeListedWholeAreKept) {
  struct Case {
    const char* what;
    std::function<void(AnalyzedPc&)> fault;
    std::uint64_t unreadable;
  };
  const Case cases[] = {
      {"the drive root cannot be opened",
       [](AnalyzedPc& pc) {
         pc.pc().pc().faults().fail_next_at("FindFirstFile", "D:\\", 1, win::kAccessDenied);
       },
       1},
      {"a folder's listing stops after one entry",
       [](AnalyzedPc& pc) {
         pc.pc().pc().faults().fail_after_at("FindNextFile", "D:\\Fotos", 1, win::kNotReady);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnalyzedPc pc;
    for (const char* name :
         {"D:\\Fotos\\a.jpg", "D:\\Fotos\\b.jpg", "D:\\Fotos\\sub\\c.jpg", "D:\\d.txt"}) {
      pc.write(name, "12345", kOld);
    }
    pc.write("C:\\Users\\usuario\\Documents\\e.txt", "1", kOld);
    ASSERT_EQ(pc.completed().changes, (IndexChanges{5, 0, 0}));
    const auto before = pc.rows();
    c.fault(pc);
    const auto summary = pc.completed();
    EXPECT_EQ(summary.changes, (IndexChanges{0, 0, 0}));
    EXPECT_EQ(summary.unreadable_folders, c.unreadable);
    EXPECT_EQ(pc.sql("SELECT carpetas_sin_leer FROM analisis ORDER BY id DESC LIMIT 1"),
              std::to_string(c.unreadable));
    EXPECT_EQ(pc.rows(), before);
  }
}

TEST(AnalyzerIndex, RowsOfFilesThatAreGoneAreDeletedAndCounted) {
  AnalyzedPc pc;
  pc.write("D:\\Fotos\\a.jpg", "12345", kOld);
  pc.write("D:\\Fotos\\b.jpg", "12345", kOld);
  ASSERT_EQ(pc.completed().changes, (IndexChanges{2, 0, 0}));
  ASSERT_TRUE(os().files().delete_file("D:\\Fotos\\b.jpg"));
  pc.write("D:\\Fotos\\c.jpg", "1", kOld);
  EXPECT_EQ(pc.completed().changes, (IndexChanges{1, 0, 1}));
  EXPECT_EQ(pc.sql("SELECT group_concat(ruta, ',') FROM (SELECT ruta FROM archivos ORDER BY ruta)"),
            "D:\\Fotos\\a.jpg,D:\\Fotos\\c.jpg");
}

// Runs that stage far more rows than one batch holds, with a change of every kind spread over
// the batches' edges, leave exactly the rows the walk saw: the table is checked file by file
// against the drive as the run found it.
TEST(AnalyzerIndex, ManyBatchesOfStagedRowsLeaveTheTableAsTheWalkSawTheDrive) {
  // Some ten thousand files: the PC lives in memory.
  AnalyzedPc pc({}, test::PcStorage::Memory);
  const std::size_t files = 2 * analyzer::kStageBatchRows + 700;
  auto name = [](std::size_t i) {
    return "D:\\Datos\\c" + std::to_string(i % 16) + "\\f" + std::to_string(i) + ".bin";
  };
  const std::int64_t old = unix_at(analysis_time() - kOld);
  for (std::size_t i = 0; i < files; ++i) pc.write(name(i), "x", kOld);
  const std::string c_rows = [&] {
    EXPECT_EQ(pc.completed().changes.updated, 0u);
    return pc.sql("SELECT count(*) FROM archivos WHERE unidad = 'C:'");
  }();
  EXPECT_EQ(pc.sql("SELECT count(*) FROM archivos WHERE unidad = 'D:'"), std::to_string(files));
  // The first run, sorted in several runs while the walk went on and merged, inserted the rows
  // in the order of the path index.
  EXPECT_EQ(pc.sql("SELECT count(*) FROM (SELECT row_number() OVER (ORDER BY id) AS by_id, "
                   "row_number() OVER (ORDER BY ruta COLLATE NOCASE) AS by_path FROM archivos) "
                   "WHERE by_id != by_path"),
            "0");
  pc.exec_sql("UPDATE archivos SET hash = 'h', hash_parcial = 'p'");

  // By position: 0 grows (hashes go), 1 is deleted, 2 is opened 40 days later (hashes stay),
  // 3 turns into a cloud placeholder when its position is 3 modulo 8 (hashes stay), else stays;
  // and as many new files as a quarter of them arrive.
  struct Expected {
    std::string size;
    std::int64_t accessed;
    int cloud;
    bool hashes;
  };
  std::map<std::string, Expected> expected;
  analyzer::IndexChanges changes;
  for (std::size_t i = 0; i < files; ++i) {
    const std::string path = name(i);
    switch (i % 4) {
      case 0:
        pc.write(path, "xy", kOld);
        expected[path] = {"2", old, 0, false};
        ++changes.updated;
        break;
      case 1:
        ASSERT_TRUE(os().files().delete_file(path));
        ++changes.removed;
        break;
      case 2:
        pc.set_times(path, analysis_time() - kOld + 40 * 24h, analysis_time() - kOld);
        expected[path] = {"1", old + 40 * 86'400, 0, true};
        ++changes.updated;
        break;
      default: {
        const bool cloud = i % 8 == 3;
        if (cloud) {
          auto stat = os().files().stat(path, platform::Follow::NoLinks);
          ASSERT_TRUE(stat);
          ASSERT_TRUE(
              os().files().set_attributes(path, stat->attributes | platform::attr::kOffline));
          ++changes.updated;
        }
        expected[path] = {"1", old, cloud ? 1 : 0, true};
      }
    }
  }
  for (std::size_t i = files; i < files + files / 4; ++i) {
    pc.write(name(i), "new", kOld);
    expected[name(i)] = {"3", old, 0, false};
    ++changes.added;
  }
  ASSERT_GT(changes.added + changes.updated + changes.removed, 2 * analyzer::kStageBatchRows);
  EXPECT_EQ(pc.completed().changes, changes);

  std::vector<std::string> want;
  for (const auto& [path, e] : expected) {
    want.push_back(path + "|" + e.size + "|" + std::to_string(old) + "|" +
                   std::to_string(e.accessed) + "|" + std::to_string(e.cloud) + "|" +
                   (e.hashes ? "h|p" : "NULL|NULL"));
  }
  std::vector<std::string> got;
  for (auto& row : test::query_rows(pc.db(),
                                    "SELECT ruta, tamano, modificado_unix, acceso_unix, "
                                    "en_la_nube, hash, hash_parcial FROM archivos WHERE unidad = "
                                    "'D:' ORDER BY ruta")) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + row[i];
    got.push_back(line);
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got.size(), want.size());
  EXPECT_EQ(got, want);
  EXPECT_EQ(pc.sql("SELECT count(*) FROM archivos WHERE unidad = 'C:'"), c_rows);
}

}  // namespace
// The stored rows split among readers by id: every row lands in exactly one range, rows written
// below the lowest or above the highest id after the split included, whatever the count of
// parts and however sparse the ids.
TEST(AnalyzerIndex, ReadersOfSplitIdsTogetherReadEveryRowOnce) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> ids;  // rows there when the ids are split
    std::size_t parts;
  };
  const Case cases[] = {
      {"empty table", {}, 4},
      {"one part", {3, 4, 5}, 1},
      {"dense", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 3},
      {"sparse", {10, 11, 500, 90'000}, 4},
      {"fewer ids than parts", {7, 8}, 4},
      {"the widest ids", {-9'000'000'000'000'000'000, 9'000'000'000'000'000'000}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalyzedPc pc;
    auto add = [&](std::int64_t id) {
      pc.exec_sql("INSERT INTO archivos (id, ruta, unidad, tamano, visto_en) VALUES (" +
                  std::to_string(id) + ", 'D:\\f" + std::to_string(id) + "', 'D:', " +
                  std::to_string(id) + ", '2020-01-01T00:00:00Z')");
    };
    for (std::int64_t id : c.ids) add(id);
    auto ranges = analyzer::split_file_ids(pc.db(), c.parts);
    ASSERT_TRUE(ranges) << ranges.error().text();
    EXPECT_LE(ranges->size(), std::max<std::size_t>(c.parts, 1));
    std::vector<std::int64_t> all = c.ids;
    for (std::int64_t id : {std::int64_t{1'000'000}, std::int64_t{-5}}) {
      add(id);
      all.push_back(id);
    }
    analyzer::LoadSink sink(all.size());
    const std::vector<std::string> letters = {"D:"};
    for (const analyzer::IdRange& range : *ranges) {
      auto read = analyzer::read_file_index_range(pc.db(), letters, range, sink);
      ASSERT_TRUE(read) << read.error().text();
    }
    analyzer::LoadedIndex loaded = sink.take();
    EXPECT_TRUE(loaded.displaced.empty()) << "a row was read twice";
    for (std::int64_t id : all) {
      const auto entry = loaded.entries.take(analyzer::path_key_hash("D:\\f" + std::to_string(id)));
      ASSERT_TRUE(entry) << id;
      EXPECT_EQ(entry->id, id);
    }
  }
}

// Of two rows with one key, the one with the higher id stays, whichever reader puts it first.
TEST(AnalyzerIndex, TheRowWithTheHigherIdKeepsAKeyThatTwoReadersPut) {
  for (bool higher_first : {false, true}) {
    SCOPED_TRACE(higher_first);
    analyzer::LoadSink sink(4);
    const std::uint64_t key = analyzer::path_key_hash("D:\\Ñu.jpg");
    analyzer::IndexEntry low, high;
    low.id = 4;
    high.id = 9;
    const std::pair<std::uint64_t, analyzer::IndexEntry> first{key, higher_first ? high : low};
    const std::pair<std::uint64_t, analyzer::IndexEntry> second{key, higher_first ? low : high};
    sink.put(std::span(&first, 1));
    sink.put(std::span(&second, 1));
    analyzer::LoadedIndex loaded = sink.take();
    EXPECT_EQ(loaded.displaced, std::vector<std::int64_t>{4});
    const auto kept = loaded.entries.take(key);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->id, 9);
  }
}

}  // namespace quib
