// The duplicates and space commands through their bodies: the replies with their keys in
// order, the runs they leave, the maintenance lock they wait for, test mode against the real
// folders, and the managed-folder check of the paths a caller names.
#include "commands/duplicates_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/space_commands.h"
#include "core/analyzer/run.h"
#include "core/duplicates/duplicates.h"
#include "core/duplicates_test_support.h"
#include "core/named_locks.h"
#include "core/settings/settings_store.h"
#include "support/helper_process.h"

namespace quib::commands {
namespace {

using Json = nlohmann::ordered_json;

// Builds files and index rows on the fixture's PC, sends a command's JSON text through call() to
// its body, then checks three things: the reply, the database rows and the files left on disk. A
// removal's reply carries its run id, and run_text() follows that id to the row in ejecuciones.
// The tests start in test mode, so one that needs the space search to remove files has to set
// actuar_en_carpetas_reales first.
class DuplicatesCommandsTest : public test::DuplicatesFixture {
 protected:
  // The library copy ranks before the one in Descargas, so a search lists kKept first and offers
  // kCopy for removal.
  static constexpr const char* kKept = "D:\\Casa\\Imágenes\\2023\\a.jpg";
  static constexpr const char* kCopy = "D:\\Casa\\Descargas\\a.jpg";

  // The bodies find the database through the AppPaths state, so it has to be registered before the
  // first call.
  DuplicatesCommandsTest() { states_.manage(std::make_shared<AppPaths>(AppPaths{kDbPath})); }

  // Pass valid JSON: EXPECT_TRUE records a failure but does not stop the test, and the payload is
  // dereferenced right after it. The empty last argument means no event receiver.
  Answer call(Body body, std::string_view command, std::string_view payload_text = "{}") {
    auto payload = Payload::parse(payload_text);
    EXPECT_TRUE(payload) << payload_text;
    Call invocation(command, *payload, states_, {});
    return body(invocation);
  }

  // An auto pair of 1 MiB (library copy and Descargas copy) in the index.
  void auto_pair() {
    for (const char* path : {kKept, kCopy}) {
      write_sized(path, test::kMiB);
      index(path);
    }
  }

  // Follows the runId of a reply to its row and joins description, origin and a finished flag, as
  // in "Quitar duplicados|manual|1". The 1 comes from fin IS NOT NULL, so a run left open would
  // end in 0.
  std::string run_text(const std::string& answer) {
    const auto run = Json::parse(answer)["runId"].get<std::int64_t>();
    return sql(
        "SELECT descripcion || '|' || origen || '|' || (fin IS NOT NULL) FROM "
        "ejecuciones WHERE id = " +
        std::to_string(run));
  }

  States states_;
};

TEST_F(DuplicatesCommandsTest, SummaryIsNullBeforeAnySearchAndTheTotalAfterIt) {
  EXPECT_EQ(call(body_duplicates_summary, "duplicates_summary"), Answer("null"));
  auto_pair();
  auto found = call(body_duplicates_find, "duplicates_find");
  ASSERT_TRUE(found) << found.error();
  const Json report = Json::parse(*found);
  EXPECT_EQ(report["groups"][0]["files"][0]["path"], kKept);
  // Two copies of 1 MiB with one kept leave 1 MiB to recover.
  EXPECT_EQ(report["totalRecoverable"], test::kMiB);
  // The search is answered, not stored.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM ajustes WHERE clave = 'duplicados_informe'"), "0");
  // The same total as plain text: 1 MiB is 1048576 bytes.
  EXPECT_EQ(call(body_duplicates_summary, "duplicates_summary"), Answer("1048576"));
  // The files have not changed since the first search, so the second one has nothing to hash
  // again.
  EXPECT_EQ(Json::parse(*call(body_duplicates_find, "duplicates_find"))["hashedBytes"], 0);
}

TEST_F(DuplicatesCommandsTest, AnAnalysedIndexFeedsTheSearch) {
  // These files are written but not indexed by hand, because the analysis walk below has to find
  // them itself. All four have the same size and content, so the location alone decides which of
  // them join the group.
  for (const char* path : {kKept, kCopy, "D:\\Casa\\Entrada\\a.jpg", "E:\\Fuera\\a.jpg"}) {
    write_sized(path, test::kMiB);
  }
  // Of the two copies of rank 3 the older comes first.
  age(kCopy, std::chrono::hours(2));
  // One hour old against two for kCopy, which puts this path last.
  age("D:\\Casa\\Entrada\\a.jpg", std::chrono::hours(1));
  // Stays false, so the walk runs to its end.
  std::atomic<bool> cancel{false};
  auto analysed = analyzer::walk_analysis_folders(kDbPath, cancel, {});
  ASSERT_TRUE(analysed) << analysed.error().text();
  auto found = call(body_duplicates_find, "duplicates_find");
  ASSERT_TRUE(found) << found.error();
  const Json report = Json::parse(*found);
  // The E:\Fuera copy is identical but lies outside the managed folders, so it must not appear as
  // a fourth file.
  ASSERT_EQ(report["groups"].size(), 1u) << *found;
  std::vector<std::string> paths;
  for (const auto& file : report["groups"][0]["files"]) paths.push_back(file["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{kKept, kCopy, "D:\\Casa\\Entrada\\a.jpg"}));
  // Three copies with one kept: 2 MiB can go.
  EXPECT_EQ(report["groups"][0]["recoverable"], 2 * test::kMiB);
}

TEST_F(DuplicatesCommandsTest, RemoveAnswersTheCountsAndTheFirstError) {
  auto_pair();
  // dump() adds the quotes and escapes the backslashes, so the path can be spliced into the
  // payload as a JSON string.
  const std::string kept = Json(kKept).dump();
  // Removing the kept copy itself is refused for that item alone. The command still succeeds, and
  // its run is recorded and finished.
  auto same = call(body_duplicates_remove, "duplicates_remove",
                   R"({"requests":[{"keep":)" + kept + R"(,"remove":[)" + kept + "]}]}");
  ASSERT_TRUE(same) << same.error();
  const auto run = Json::parse(*same)["runId"].get<std::int64_t>();
  // Comparing the whole text fixes the order of the keys as well as their values.
  EXPECT_EQ(*same, R"({"runId":)" + std::to_string(run) +
                       R"(,"done":0,"failed":1,"firstError":"es la misma copia que se conserva"})");
  EXPECT_EQ(run_text(*same), "Quitar duplicados|manual|1");

  // The array form of a request, and a path outside the managed folders, which stays.
  write_sized("E:\\Fuera\\a.jpg", test::kMiB);
  // The short form of a request is [keep, [remove...]]. The path outside comes first, to show that
  // its failure does not stop the removal of kCopy behind it.
  auto outside =
      call(body_duplicates_remove, "duplicates_remove",
           R"({"requests":[[)" + kept + R"(,["E:\\Fuera\\a.jpg",)" + Json(kCopy).dump() + "]]]}");
  ASSERT_TRUE(outside) << outside.error();
  const Json result = Json::parse(*outside);
  EXPECT_EQ(result["done"], 1);
  EXPECT_EQ(result["failed"], 1);
  EXPECT_EQ(
      result["firstError"],
      "Quib no puede tocar «E:\\Fuera\\a.jpg»: está fuera de las carpetas que gestiona Quib.");
  EXPECT_TRUE(pc_.exists("E:\\Fuera\\a.jpg"));
  EXPECT_FALSE(pc_.exists(kCopy));

  // A request that cannot be decoded fails the whole command, unlike a file that cannot be
  // removed, which is counted in the reply.
  auto missing =
      call(body_duplicates_remove, "duplicates_remove", R"({"requests":[{"keep":"x"}]})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `requests` for command `duplicates_remove`: missing field `remove`");
}

// Every path of a removal is read whole, so one call names a bounded number of them, kept copies
// counted: one more is refused before any run or lock.
TEST_F(DuplicatesCommandsTest, RemoveRefusesAListBeyondItsBound) {
  const AppPaths paths{kDbPath};
  // One kept and 4,999 removed plus one kept and 5,000 removed make 10,001 paths, one above the
  // bound. Neither request exceeds it alone, so the count has to run across all requests.
  std::vector<duplicates::RemoveRequest> requests(2);
  requests[0].keep = kKept;
  requests[0].remove.assign(4'999, kCopy);
  requests[1].keep = kKept;
  requests[1].remove.assign(5'000, kCopy);
  auto refused = duplicates_remove(paths, requests);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Son demasiadas copias de una vez: como mucho 10000 por petición.");
  // The refusal comes before a run is started, so the history stays empty.
  EXPECT_EQ(sql("SELECT count(*) FROM ejecuciones"), "0");
  // Exactly 10,000 paths are accepted.
  requests[1].remove.pop_back();
  auto within = duplicates_remove(paths, requests);
  ASSERT_TRUE(within) << within.error();
  // The files were never written, so each of the 4,999 + 4,999 removals fails; the two kept paths
  // are not counted here.
  EXPECT_EQ(Json::parse(*within)["failed"], 9'998);
}

TEST_F(DuplicatesCommandsTest, TrashFilesRecordsItsRunEvenWhenEmpty) {
  // An empty list is valid: the run is opened and finished with both counts at zero and a null
  // error.
  auto empty = call(body_trash_files, "trash_files", R"({"files":[]})");
  ASSERT_TRUE(empty) << empty.error();
  const auto run = Json::parse(*empty)["runId"].get<std::int64_t>();
  EXPECT_EQ(*empty,
            R"({"runId":)" + std::to_string(run) + R"(,"done":0,"failed":0,"firstError":null})");
  EXPECT_EQ(run_text(*empty), "Quitar archivos grandes o sin abrir|manual|1");

  // Neither file is indexed, so the command has to work from the paths alone. The first is outside
  // the managed folders and must stay, while the second goes.
  pc_.write("E:\\Fuera\\grande.iso", "x");
  pc_.write("D:\\Casa\\Documentos\\grande.iso", "x");
  auto chosen = call(body_trash_files, "trash_files",
                     R"({"files":["E:\\Fuera\\grande.iso","D:\\Casa\\Documentos\\grande.iso"]})");
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(Json::parse(*chosen)["firstError"],
            "Quib no puede tocar «E:\\Fuera\\grande.iso»: está fuera de las carpetas que gestiona "
            "Quib.");
  EXPECT_TRUE(pc_.exists("E:\\Fuera\\grande.iso"));
  EXPECT_FALSE(pc_.exists("D:\\Casa\\Documentos\\grande.iso"));
}

TEST_F(DuplicatesCommandsTest, BothMovingCommandsWaitForThePassAndGiveUpAfterItsTime) {
  auto_pair();
  // Another process holds the maintenance lock, as a running pass would.
  test::HelperProcess holder("core_hold_lock", {std::string(core::kMaintenanceMutex), "forever"},
                             pc_.helper_env());
  // Waiting for this line ensures that the lock is taken before the first command asks for it.
  ASSERT_EQ(holder.read_line(), "held");
  const std::string busy(core::kBusyText);
  const auto before = os().clock().now();
  EXPECT_EQ(call(body_duplicates_remove, "duplicates_remove",
                 R"({"requests":[{"keep":)" + Json(kKept).dump() + R"(,"remove":[)" +
                     Json(kCopy).dump() + "]}]}"),
            Answer(tl::unexpect, busy));
  // The fixed clock moves on by every wait: the body gave up once 900 s had passed.
  EXPECT_GE(os().clock().now() - before, std::chrono::seconds(900));
  EXPECT_EQ(call(body_trash_files, "trash_files", R"({"files":[)" + Json(kCopy).dump() + "]}"),
            Answer(tl::unexpect, busy));
  // The search waits for the same lock even in test mode, where it would move nothing.
  EXPECT_EQ(call(body_space_search_duplicates, "space_search_duplicates"),
            Answer(tl::unexpect, busy));
  EXPECT_TRUE(pc_.exists(kCopy));
  // The lock comes before the run: a command that gives up leaves no row in the history.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM ejecuciones"), "0");
  // The helper was told to hold the lock forever, so it has to be killed, and then waited for.
  holder.kill();
  holder.wait();
}

TEST_F(DuplicatesCommandsTest, SearchFromTheSpaceScreenRemovesOnlyOnTheRealFolders) {
  auto_pair();
  // A second pair with no copy in the library's picture folders, so the removal on the real
  // folders leaves it for the user. The extra byte and the other content keep it apart from the
  // first pair.
  for (const char* path : {"D:\\Casa\\Otra\\b.jpg", "D:\\Casa\\Descargas\\b.jpg"}) {
    write_sized(path, test::kMiB + 1, 'b');
    index(path);
  }
  // Test mode: nothing moves, the whole report is stored and answered.
  auto tested = call(body_space_search_duplicates, "space_search_duplicates");
  ASSERT_TRUE(tested) << tested.error();
  const Json overview = Json::parse(*tested);
  // Both pairs are reported, the automatic one included, because nothing was removed.
  EXPECT_EQ(overview["duplicates"]["groups"].size(), 2u);
  EXPECT_EQ(overview["files"].dump(), R"({"big":[],"unused":[]})");
  EXPECT_EQ(overview["leftovers"].dump(), "[]");
  EXPECT_TRUE(pc_.exists(kCopy));
  EXPECT_EQ(sql("SELECT COUNT(*) FROM ejecuciones"), "0");

  // On the real folders the auto group goes even though the last search is a minute old.
  pc_.pc().set_fixed_clock(test::test_time() + std::chrono::minutes(1));
  ASSERT_TRUE(settings::set_setting(db_, "actuar_en_carpetas_reales", "1"));
  auto real = call(body_space_search_duplicates, "space_search_duplicates");
  ASSERT_TRUE(real) << real.error();
  const Json after = Json::parse(*real);
  // The reply describes what is left after the removal: the pair of 1 MiB + 1 byte.
  ASSERT_EQ(after["duplicates"]["groups"].size(), 1u);
  EXPECT_EQ(after["duplicates"]["groups"][0]["size"], test::kMiB + 1);
  EXPECT_FALSE(pc_.exists(kCopy));
  EXPECT_EQ(sql("SELECT descripcion || '|' || origen FROM ejecuciones"),
            "Quitar duplicados|manual");
  // The summary counts what the search found, before the removal.
  EXPECT_EQ(call(body_duplicates_summary, "duplicates_summary"),
            Answer(std::to_string(2 * test::kMiB + 1)));
}

TEST_F(DuplicatesCommandsTest, OverviewListsBigFilesAndLeftoversWithTheirKeysInOrder) {
  // One row of each kind: a safe leftover with its program, and an unsafe one whose NULL program
  // becomes a JSON null. The path under Program Files also turns needsAdmin on.
  test::exec(db_,
             "INSERT INTO restos (ruta, tamano, seguro, programa, detectado_en, aprobado) VALUES "
             "('C:\\Users\\usuario\\AppData\\Local\\Viejo', 20, 1, 'Viejo', 't', 0), "
             "('C:\\Program Files\\Viejo', 10, 0, NULL, 't', 0)");
  // Ten bytes on disk against the 600 MiB indexed below. The stale row must not put this file in
  // the list.
  pc_.write("D:\\Casa\\Documentos\\grande.iso", std::string(10, 'x'));
  // A limit of 1 still includes mediano.iso, which has exactly 1,048,576 bytes.
  ASSERT_TRUE(settings::set_setting(db_, "archivo_grande_mb", "1"));
  index("D:\\Casa\\Documentos\\grande.iso", 600 * test::kMiB);
  write_sized("D:\\Casa\\Documentos\\mediano.iso", test::kMiB);
  // Aged before it is indexed, so that the row carries the older time: 24 hours before
  // 2025-03-01T04:00:00Z is the 2025-02-28T04:00:00Z expected below.
  age("D:\\Casa\\Documentos\\mediano.iso", std::chrono::hours(24));
  index("D:\\Casa\\Documentos\\mediano.iso");
  auto answer = call(body_space_overview, "space_overview");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer,
            R"({"duplicates":null,"files":{"big":[{"path":"D:\\Casa\\Documentos\\mediano.iso",)"
            R"("bytes":1048576,"modified":"2025-02-28T04:00:00Z","accessed":)"
            R"("2025-02-28T04:00:00Z"}],"unused":[]},"leftovers":[)"
            R"({"path":"C:\\Users\\usuario\\AppData\\Local\\Viejo","bytes":20,"safe":true,)"
            R"("program":"Viejo","approved":false,"needsAdmin":false,"error":null},)"
            R"({"path":"C:\\Program Files\\Viejo","bytes":10,"safe":false,"program":null,)"
            R"("approved":false,"needsAdmin":true,"error":null}]})");
  auto lists = call(body_big_files, "big_files");
  ASSERT_TRUE(lists) << lists.error();
  // big_files applies the same limit and disk check as the overview.
  EXPECT_EQ(Json::parse(*lists)["big"].size(), 1u);
}

}  // namespace
}  // namespace quib::commands
