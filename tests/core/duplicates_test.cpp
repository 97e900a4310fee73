// The duplicate search, the keep rules and the removal over a small PC whose index the test
// fills: the groups found and their order, what the index and the settings keep, and what the
// removal moves, refuses and journals.
#include "core/duplicates/duplicates.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/duplicates/keep_rules.h"
#include "core/duplicates/removal.h"
#include "core/duplicates_test_support.h"
#include "core/hash/blake3_hash.h"
#include "core/settings/settings_store.h"

namespace quib::duplicates {
namespace {

using Json = nlohmann::ordered_json;
using std::chrono::seconds;

// ---- keep rules ---------------------------------------------------------------------------

TEST(KeepRulesTest, RankAndReasonOfEachPlace) {
  const SearchScope scope{{"D:\\Casa", "D:\\Casa\\Entrada"}, "D:\\Casa", {"D:\\Casa\\Entrada"}};
  struct Case {
    const char* path;
    int rank;
    std::string_view reason;
  };
  const Case cases[] = {
      {"D:\\Casa\\Imágenes\\2023\\a.jpg", 0, "está en la biblioteca ordenada"},
      {"d:\\casa\\IMÁGENES\\2023\\a.jpg", 0, "está en la biblioteca ordenada"},
      {"D:\\Casa\\Vídeos\\Viaje\\a.mp4", 1, "está en la biblioteca"},
      {"D:\\Casa\\Imágenes\\202\\a.jpg", 1, "está en la biblioteca"},
      {"D:\\Casa\\Documentos\\informe.pdf", 1, "está en Documentos"},
      {"D:\\Casa\\Escritorio\\informe.pdf", 3, "está en Descargas o el Escritorio"},
      {"D:\\Casa\\Entrada\\Imágenes\\2023\\a.jpg", 3, "en la carpeta de entrada"},
      {"D:\\Casa\\Música\\a.mp3", 2, "es la más antigua"},
      {"E:\\Otros\\a.jpg", 2, "es la más antigua"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keep_priority(scope, c.path), (KeepRank{c.rank, c.reason})) << c.path;
  }
}

TEST(KeepRulesTest, UnderAFolderMeansStrictlyBelowIt) {
  const std::vector<std::string> folders{"D:\\Casa", "E:\\Entrada"};
  EXPECT_TRUE(is_under_any_folder(folders, "D:\\Casa\\a.jpg"));
  EXPECT_TRUE(is_under_any_folder(folders, "e:\\ENTRADA\\x\\b.jpg"));
  EXPECT_FALSE(is_under_any_folder(folders, "D:\\Casa"));
  EXPECT_FALSE(is_under_any_folder(folders, "D:\\Casas\\a.jpg"));
  EXPECT_FALSE(is_under_any_folder(folders, "C:\\a.jpg"));
}

CopyToOrder copy(const SearchScope& scope, std::string path, std::int64_t modified_s) {
  KeepRank rank = keep_priority(scope, path);
  return CopyToOrder{std::move(path), platform::FileTime(seconds(modified_s)), rank};
}

TEST(KeepRulesTest, OrderAndAutoOfGroups) {
  const SearchScope scope{{"D:\\Casa", "D:\\Casa\\Entrada"}, "D:\\Casa", {"D:\\Casa\\Entrada"}};
  // Two copies of rank 2: the older first; on equal times the shorter path first.
  std::vector<CopyToOrder> rank_two{copy(scope, "D:\\Casa\\Otra\\a.jpg", 200),
                                    copy(scope, "D:\\Casa\\Otra\\Mas\\a.jpg", 100)};
  sort_in_keep_order(rank_two);
  EXPECT_EQ(rank_two[0].path, "D:\\Casa\\Otra\\Mas\\a.jpg");
  std::vector<CopyToOrder> same_time{copy(scope, "D:\\Casa\\Otra\\Larga\\a.jpg", 100),
                                     copy(scope, "D:\\Casa\\Otra\\a.jpg", 100)};
  sort_in_keep_order(same_time);
  EXPECT_EQ(same_time[0].path, "D:\\Casa\\Otra\\a.jpg");

  struct Case {
    std::vector<std::string> paths;
    bool is_auto;
  };
  const Case cases[] = {
      // ranks {0, 2, 3}
      {{"D:\\Casa\\Imágenes\\2023\\a.jpg", "D:\\Casa\\Otra\\a.jpg", "D:\\Casa\\Descargas\\a.jpg"},
       true},
      // ranks {0, 1}
      {{"D:\\Casa\\Imágenes\\2023\\a.jpg", "D:\\Casa\\Imágenes\\Viaje\\a.jpg"}, false},
      // the best copy of rank 1
      {{"D:\\Casa\\Documentos\\a.jpg", "D:\\Casa\\Descargas\\a.jpg"}, false},
  };
  for (const Case& c : cases) {
    std::vector<CopyToOrder> copies;
    for (const auto& path : c.paths) copies.push_back(copy(scope, path, 100));
    sort_in_keep_order(copies);
    EXPECT_EQ(is_auto(copies), c.is_auto) << c.paths.front() << " + " << c.paths.back();
  }
}

TEST(KeepRulesTest, RiskyWhenACopyHasNoKnownType) {
  const SearchScope scope{{"D:\\Casa"}, "D:\\Casa", {}};
  struct Case {
    const char* second;
    bool risky;
  };
  const Case cases[] = {
      {"D:\\Casa\\Descargas\\b.jpg", false},
      {"D:\\Casa\\Descargas\\a", true},
      {"D:\\Casa\\Descargas\\.jpg", true},
      {"D:\\Casa\\Descargas\\a.jpg.part", true},
  };
  for (const Case& c : cases) {
    std::vector<CopyToOrder> copies{copy(scope, "D:\\Casa\\Imágenes\\2023\\a.JPG", 100),
                                    copy(scope, c.second, 100)};
    EXPECT_EQ(is_risky(copies), c.risky) << c.second;
    if (c.risky) {
      EXPECT_FALSE(is_auto(copies)) << c.second;
    }
  }
}

// ---- search -------------------------------------------------------------------------------

class DuplicateSearchTest : public test::DuplicatesFixture {
 protected:
  DuplicateReport search() {
    auto report = find_duplicates(db_, scope());
    EXPECT_TRUE(report) << (report ? "" : report.error().text());
    return report ? *report : DuplicateReport{};
  }
  // Gives every indexed file the same stored hashes, as a search before would have.
  void exec_sql_hashes(const std::string& hex) {
    test::exec(db_, "UPDATE archivos SET hash = '" + hex + "', hash_parcial = '" + hex + "'");
  }
  std::vector<std::string> paths_of(const DuplicateGroup& group) {
    std::vector<std::string> out;
    for (const auto& file : group.files) out.push_back(file.path);
    return out;
  }
};

TEST_F(DuplicateSearchTest, OneGroupKeepsTheOrderedLibraryCopyAndASecondSearchReadsNothing) {
  const std::string kept = "D:\\Casa\\Imágenes\\2023\\a.jpg";
  const std::string other = "D:\\Casa\\Descargas\\a.jpg";
  write_sized(kept, test::kMiB);
  write_sized(other, test::kMiB);
  age(kept, seconds(3600));
  age(other, seconds(7200));
  index(kept);
  index(other);

  DuplicateReport report = search();
  ASSERT_EQ(report.groups.size(), 1u);
  const DuplicateGroup& group = report.groups[0];
  EXPECT_EQ(group.id, *blake3_file_digest(kept, DigestSpan::WholeFile));
  EXPECT_EQ(group.size, test::kMiB);
  EXPECT_EQ(group.recoverable, test::kMiB);
  EXPECT_FALSE(group.risky);
  EXPECT_TRUE(group.is_auto);
  ASSERT_EQ(group.files.size(), 2u);
  // The ordered library beats the older copy in Descargas.
  EXPECT_EQ(group.files[0],
            (DuplicateFile{kept, "2025-03-01T03:00:00Z", true, "está en la biblioteca ordenada"}));
  EXPECT_EQ(group.files[1], (DuplicateFile{other, "2025-03-01T02:00:00Z", false, std::nullopt}));
  EXPECT_EQ(report.total_recoverable, test::kMiB);
  EXPECT_EQ(report.candidates, 2u);
  EXPECT_EQ(report.hashed_bytes, 2 * 65'536 + 2 * test::kMiB);
  EXPECT_EQ(report.at, "2025-03-01T04:00:00Z");
  const Json written = Json::parse(duplicate_report_json(report));
  EXPECT_EQ(written["groups"][0]["files"][0].dump(),
            R"({"path":"D:\\Casa\\Imágenes\\2023\\a.jpg","modified":"2025-03-01T03:00:00Z",)"
            R"("keep":true,"why":"está en la biblioteca ordenada"})");
  EXPECT_TRUE(written["groups"][0]["files"][1]["why"].is_null());
  EXPECT_EQ(sql("SELECT valor FROM ajustes WHERE clave = 'duplicados'"),
            R"({"at":"2025-03-01T04:00:00Z","total":1048576,"groups":1})");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM archivos WHERE hash = '" + group.id +
                "' AND hash_parcial IS NOT NULL"),
            "2");

  DuplicateReport again = search();
  EXPECT_EQ(again.hashed_bytes, 0u);
  EXPECT_EQ(again.groups, report.groups);
}

TEST_F(DuplicateSearchTest, FilesBelowOneMebibyteNeverTakePart) {
  write_sized("D:\\Casa\\Otra\\a.jpg", test::kMiB - 1);
  write_sized("D:\\Casa\\Descargas\\a.jpg", test::kMiB - 1);
  index("D:\\Casa\\Otra\\a.jpg");
  index("D:\\Casa\\Descargas\\a.jpg");
  DuplicateReport report = search();
  EXPECT_EQ(duplicate_report_json(report),
            R"({"groups":[],"totalRecoverable":0,"candidates":0,"hashedBytes":0,)"
            R"("durationMs":0,"at":"2025-03-01T04:00:00Z"})");
  EXPECT_EQ(sql("SELECT valor FROM ajustes WHERE clave = 'duplicados'"),
            R"({"at":"2025-03-01T04:00:00Z","total":0,"groups":0})");
}

// The search's duration is the platform clock's: under the tests' fixed clock it is exactly the
// time the PC was made to spend (here one open of a file that takes 1.5 s), whatever the
// machine's own speed while it reads the copies.
TEST_F(DuplicateSearchTest, TheDurationIsThePlatformClocksAndTheTestFixesIt) {
  for (const char* path : {"D:\\Casa\\uno.bin", "D:\\Casa\\dos.bin"}) {
    write_sized(path, 8 * test::kMiB, 'd');
    index(path);
  }
  pc_.pc().faults().run_before_next("CreateFile",
                                    [] { os().clock().sleep(std::chrono::milliseconds(1500)); });
  DuplicateReport report = search();
  ASSERT_EQ(report.groups.size(), 1u);
  EXPECT_EQ(report.hashed_bytes, 2 * kDigestBlock + 16 * test::kMiB);
  EXPECT_EQ(report.duration_ms, 1500u);
  EXPECT_EQ(report.at, "2025-03-01T04:00:01Z");
}

// A copy that became a cloud placeholder after the analysis (its row still says it is on the
// disk) is never read, whichever way the cloud marks it: its partner is left with no group.
TEST_F(DuplicateSearchTest, ACopyThatBecameACloudPlaceholderIsNeverRead) {
  const Placeholder kinds[] = {Placeholder::Offline, Placeholder::RecallOnOpen,
                               Placeholder::RecallOnDataAccess, Placeholder::CloudTag};
  int n = 0;
  for (Placeholder kind : kinds) {
    const std::string here = "D:\\Casa\\Otra\\p" + std::to_string(n) + ".bin";
    const std::string cloud = "D:\\Casa\\Nube\\p" + std::to_string(n) + ".bin";
    write_sized(here, test::kMiB + 10 + static_cast<std::uint64_t>(n), 'n');
    write_sized(cloud, test::kMiB + 10 + static_cast<std::uint64_t>(n), 'n');
    index(here);
    index(cloud);
    make_placeholder(cloud, kind);
    ++n;
  }
  DuplicateReport report = search();
  EXPECT_TRUE(report.groups.empty());
  EXPECT_EQ(report.candidates, 0u);
  EXPECT_EQ(report.hashed_bytes, 0u);
  EXPECT_EQ(sql("SELECT count(*) FROM archivos WHERE hash_parcial IS NOT NULL"), "0");
}

// A downloaded cloud file keeps its cloud tag but is on the disk: it is read and grouped like
// any other file.
TEST_F(DuplicateSearchTest, ADownloadedCloudFileIsAnOrdinaryCopy) {
  write_sized("D:\\Casa\\Otra\\b.bin", test::kMiB + 10, 'b');
  write_sized("D:\\Casa\\OneDrive\\b.bin", test::kMiB + 10, 'b');
  index("D:\\Casa\\Otra\\b.bin");
  index("D:\\Casa\\OneDrive\\b.bin");
  make_downloaded_cloud_file("D:\\Casa\\OneDrive\\b.bin");
  DuplicateReport report = search();
  ASSERT_EQ(report.groups.size(), 1u);
  EXPECT_EQ(report.groups[0].files.size(), 2u);
}

// A row whose path has become a symbolic link since the analysis stands for what the link leads
// to: a file of the row's size takes part, a cloud placeholder is never read.
TEST_F(DuplicateSearchTest, ARowThatBecameALinkStandsForWhatItLeadsTo) {
  for (bool cloud : {false, true}) {
    SCOPED_TRACE(cloud);
    const std::string tag = cloud ? "n" : "f";
    const std::string here = "D:\\Casa\\Otra\\" + tag + ".bin";
    const std::string linked = "D:\\Casa\\Enlaces\\" + tag + ".bin";
    const std::string target = "E:\\Fuera\\" + tag + ".bin";
    const std::uint64_t size = test::kMiB + (cloud ? 40 : 30);
    write_sized(here, size, 'k');
    write_sized(linked, size, 'k');
    index(here);
    index(linked);
    write_sized(target, size, 'k');
    if (cloud) make_placeholder(target, Placeholder::Offline);
    ASSERT_TRUE(os().files().delete_file(linked));
    ASSERT_TRUE(os().files().create_symbolic_link(linked, target, platform::LinkKind::File));
  }
  DuplicateReport report = search();
  ASSERT_EQ(report.groups.size(), 1u);
  EXPECT_EQ(paths_of(report.groups[0]), (std::vector<std::string>{"D:\\Casa\\Otra\\f.bin",
                                                                  "D:\\Casa\\Enlaces\\f.bin"}));
  EXPECT_EQ(report.candidates, 2u);
  EXPECT_EQ(sql("SELECT count(*) FROM archivos WHERE hash_parcial IS NOT NULL AND ruta LIKE "
                "'%n.bin'"),
            "0");
}

TEST_F(DuplicateSearchTest, WhatTakesPartInAGroup) {
  // Outside every folder of the scope: the copy inside has no partner.
  write_sized("E:\\Fuera\\x.bin", test::kMiB + 3, 'x');
  write_sized("D:\\Casa\\x.bin", test::kMiB + 3, 'x');
  // Two hard links of one file and a distinct copy: a group of two, which keeps the link of
  // the better rank although the index met the other first.
  write_sized("D:\\Casa\\Imágenes\\2024\\h.jpg", test::kMiB, 'h');
  pc_.mkdirs("D:\\Casa\\Descargas");
  ASSERT_TRUE(os().files().create_hard_link("D:\\Casa\\Descargas\\h.jpg",
                                            "D:\\Casa\\Imágenes\\2024\\h.jpg"));
  write_sized("D:\\Casa\\Entrada\\h.jpg", test::kMiB, 'h');
  // Equal first 65,536 bytes, different last byte.
  write_sized("D:\\Casa\\p1.bin", test::kMiB + 2, 'p', 'y');
  write_sized("D:\\Casa\\p2.bin", test::kMiB + 2, 'p', 'z');
  // Two equal files, one grown since the analysis.
  write_sized("D:\\Casa\\g1.bin", test::kMiB + 1, 'g');
  write_sized("D:\\Casa\\g2.bin", test::kMiB + 1, 'g');
  for (const char* path :
       {"E:\\Fuera\\x.bin", "D:\\Casa\\x.bin", "D:\\Casa\\Descargas\\h.jpg",
        "D:\\Casa\\Imágenes\\2024\\h.jpg", "D:\\Casa\\Entrada\\h.jpg", "D:\\Casa\\p1.bin",
        "D:\\Casa\\p2.bin", "D:\\Casa\\g1.bin", "D:\\Casa\\g2.bin"}) {
    index(path);
  }
  write_sized("D:\\Casa\\g2.bin", test::kMiB + 5, 'g');

  DuplicateReport report = search();
  ASSERT_EQ(report.groups.size(), 1u);
  EXPECT_EQ(paths_of(report.groups[0]), (std::vector<std::string>{"D:\\Casa\\Imágenes\\2024\\h.jpg",
                                                                  "D:\\Casa\\Entrada\\h.jpg"}));
  // The links as one with the Entrada copy, and p1 with p2.
  EXPECT_EQ(report.candidates, 4u);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM archivos WHERE ruta LIKE 'D:\\Casa\\p%' AND hash IS "
                "NOT NULL AND hash_parcial IS NOT NULL"),
            "2");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM archivos WHERE hash_parcial IS NOT NULL AND (ruta LIKE "
                "'%x.bin' OR ruta LIKE '%g_.bin')"),
            "0");
}

TEST_F(DuplicateSearchTest, DigestsOfTheFirstBlockAndOfTheWholeFile) {
  std::string content(65'536 * 2 + 7, 'a');
  content[65'536] = 'b';
  pc_.write("D:\\Casa\\d.bin", content);
  pc_.write("D:\\Casa\\vacio.bin", "");
  EXPECT_EQ(blake3_file_digest("D:\\Casa\\d.bin", DigestSpan::WholeFile),
            hash::to_hex(hash::hash_text(content)));
  EXPECT_EQ(blake3_file_digest("D:\\Casa\\d.bin", DigestSpan::FirstBlock),
            hash::to_hex(hash::hash_text(std::string_view(content).substr(0, 65'536))));
  EXPECT_EQ(blake3_file_digest("D:\\Casa\\vacio.bin", DigestSpan::FirstBlock),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  auto missing = blake3_file_digest("D:\\Casa\\no.bin", DigestSpan::WholeFile);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, win::kFileNotFound);
}

TEST_F(DuplicateSearchTest, AFileThatCannotBeReadIsLeftOutSilently) {
  const std::vector<std::string> copies{"D:\\Casa\\Imágenes\\2023\\a.jpg", "D:\\Casa\\Otra\\a.jpg",
                                        "D:\\Casa\\Descargas\\a.jpg"};
  for (const auto& path : copies) {
    write_sized(path, test::kMiB);
    index(path);
  }
  // Another program holds the Descargas copy locked against reading. The failure is aimed at
  // its path, since the search opens the copies on several threads, in no fixed order.
  pc_.pc().faults().fail_next_at("CreateFile", copies[2], 1, win::kSharingViolation);
  DuplicateReport report = search();
  ASSERT_EQ(report.groups.size(), 1u);
  EXPECT_EQ(paths_of(report.groups[0]), (std::vector<std::string>{copies[0], copies[1]}));
  EXPECT_EQ(sql("SELECT hash_parcial IS NULL AND hash IS NULL FROM archivos WHERE ruta = '" +
                copies[2] + "'"),
            "1");
}

// A database failure ends the search with its error, and every hash found before it is in the
// index all the same: three copies, the whole-file hash of the third refused.
TEST_F(DuplicateSearchTest, AFailedHashWriteKeepsTheHashesFoundBeforeIt) {
  for (const char* name : {"a", "b", "c"}) {
    const std::string path = std::string("D:\\Casa\\Otra\\") + name + ".bin";
    write_sized(path, test::kMiB);
    index(path);
  }
  test::exec(db_,
             "CREATE TEMP TRIGGER rechazo BEFORE UPDATE OF hash ON archivos WHEN NEW.ruta = "
             "'D:\\Casa\\Otra\\c.bin' BEGIN SELECT RAISE(ABORT, 'rechazado'); END");
  auto report = find_duplicates(db_, scope());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().text(), "rechazado");
  EXPECT_EQ(sql("SELECT group_concat(substr(ruta, 14) || ':' || (hash_parcial IS NOT NULL) || "
                "(hash IS NOT NULL), ',') FROM (SELECT * FROM archivos ORDER BY ruta)"),
            "a.bin:11,b.bin:11,c.bin:10");
}

TEST_F(DuplicateSearchTest, StoredHashesAreTrusted) {
  write_sized("D:\\Casa\\Otra\\a.bin", test::kMiB, 'a');
  write_sized("D:\\Casa\\Otra\\b.bin", test::kMiB, 'b');
  index("D:\\Casa\\Otra\\a.bin");
  index("D:\\Casa\\Otra\\b.bin");
  exec_sql_hashes(std::string(64, 'f'));
  DuplicateReport report = search();
  ASSERT_EQ(report.groups.size(), 1u);
  EXPECT_EQ(report.groups[0].id, std::string(64, 'f'));
  EXPECT_EQ(report.hashed_bytes, 0u);
}

TEST_F(DuplicateSearchTest, SummaryReadsOnlyATextTimeAndANonNegativeWholeTotalEachGivenOnce) {
  EXPECT_EQ(load_duplicate_summary(db_), std::nullopt);
  struct Case {
    const char* stored;
    std::optional<DuplicatesSummary> read;
  };
  const Case cases[] = {
      {R"({"at":"2025-03-01T04:00:00Z","total":5,"groups":1})",
       DuplicatesSummary{"2025-03-01T04:00:00Z", 5}},
      {R"({"at":"x","total":0})", DuplicatesSummary{"x", 0}},
      {R"({"at":"2025-03-01T04:00:00Z","total":-1})", std::nullopt},
      {R"({"at":"2025-03-01T04:00:00Z","total":1.5})", std::nullopt},
      {R"({"at":"2025-03-01T04:00:00Z","total":"5"})", std::nullopt},
      {R"({"at":7,"total":5})", std::nullopt},
      {R"({"total":5})", std::nullopt},
      {"no es json", std::nullopt},
      // A key given twice: the strict reader refuses the record rather than pick one value.
      {R"({"at":"2025-03-01T04:00:00Z","total":5,"total":0})", std::nullopt},
      {R"({"at":"2025-03-01T04:00:00Z","at":"2020-01-01T00:00:00Z","total":5})", std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(settings::set_setting(db_, "duplicados", c.stored));
    EXPECT_EQ(load_duplicate_summary(db_), c.read) << c.stored;
  }
}

TEST_F(DuplicateSearchTest, StoredReportReadsBackAndUnusableTextReadsAsNone) {
  EXPECT_EQ(load_duplicate_report(db_), std::nullopt);
  DuplicateReport report;
  report.groups.push_back(
      DuplicateGroup{std::string(64, 'a'),
                     7,
                     {DuplicateFile{"D:\\x", "2025-01-01T00:00:00Z", true, "es la más antigua"},
                      DuplicateFile{"D:\\y", std::nullopt, false, std::nullopt}},
                     7,
                     true,
                     false});
  report.total_recoverable = 7;
  report.candidates = 2;
  report.at = "2025-03-01T04:00:00Z";
  save_duplicate_report(db_, report);
  EXPECT_EQ(load_duplicate_report(db_), report);

  struct Case {
    const char* stored;
    bool reads;
  };
  const Case cases[] = {
      // Arrays of values in key order; risky and auto missing; modified and why missing.
      {R"([[{"id":"i","size":3,"files":[{"path":"p","keep":true},["q",null,false,null]],)"
       R"("recoverable":3}],3,2,0,1,"t"])",
       true},
      {R"([[["i",3,[],3,true]],3,2,0,1,"t"])", false},
      {R"({"groups":[],"totalRecoverable":0,"candidates":0,"hashedBytes":0,"durationMs":0})",
       false},
      {R"({"groups":[],"groups":[],"totalRecoverable":0,"candidates":0,"hashedBytes":0,)"
       R"("durationMs":0,"at":"t"})",
       false},
      {R"({"groups":[{"id":"i","size":1,"files":[{"keep":true}],"recoverable":0}],)"
       R"("totalRecoverable":0,"candidates":0,"hashedBytes":0,"durationMs":0,"at":"t"})",
       false},
      {"", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(settings::set_setting(db_, "duplicados_informe", c.stored));
    EXPECT_EQ(load_duplicate_report(db_).has_value(), c.reads) << c.stored;
  }
  ASSERT_TRUE(settings::set_setting(db_, "duplicados_informe", cases[0].stored));
  auto read = load_duplicate_report(db_);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->groups[0].risky);
  EXPECT_FALSE(read->groups[0].is_auto);
  EXPECT_EQ(read->groups[0].files[0].modified, std::nullopt);
}

}  // namespace
}  // namespace quib::duplicates
