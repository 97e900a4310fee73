// Removing duplicates and big files: what the runs move, refuse and journal, the weekly pass's
// pace and switch, and the big and unused file lists with the leftovers beside them.
#include <gtest/gtest.h>

#include "core/duplicates/big_files.h"
#include "core/duplicates/removal.h"
#include "core/duplicates_test_support.h"
#include "core/programs/leftovers.h"
#include "core/settings/settings_store.h"

namespace quib::duplicates {
namespace {

using std::chrono::seconds;

class DuplicateRemovalTest : public test::DuplicatesFixture {
 protected:
  static constexpr const char* kKept = "D:\\Casa\\Imágenes\\2023\\a.jpg";
  static constexpr const char* kCopy = "D:\\Casa\\Descargas\\a.jpg";

  void SetUp() override {
    write_sized(kKept, 2048);
    write_sized(kCopy, 2048);
  }

  trash::BulkResult remove(const std::vector<RemoveRequest>& requests) {
    auto ctx = context();
    auto result = remove_duplicates(ctx, scope(), requests);
    EXPECT_TRUE(result) << (result ? "" : result.error().text());
    return result ? *result : trash::BulkResult{};
  }

  std::string run_of(std::int64_t run) {
    return sql(
        "SELECT descripcion || '|' || origen || '|' || (fin IS NOT NULL) || '|' || "
        "(SELECT COUNT(*) FROM acciones WHERE ejecucion_id = " +
        std::to_string(run) + ") FROM ejecuciones WHERE id = " + std::to_string(run));
  }
};

// The run's own count of what failed, as the history shows it: "correcta|errores|primer_error".
std::string errors_of(db::Database& db, std::int64_t run) {
  return test::scalar(db, "SELECT correcta || '|' || errores || '|' || coalesce(primer_error, '') "
                          "FROM ejecuciones WHERE id = " + std::to_string(run));
}

TEST_F(DuplicateRemovalTest, EachCopyIsCheckedAgainstTheKeptCopyBeforeItGoes) {
  write_sized("D:\\Casa\\Otra\\a.jpg", 2048);
  write_sized("D:\\Casa\\Escritorio\\a.jpg", 2048, 'a', 'b');  // edited since the search
  write_sized("E:\\Fuera\\a.jpg", 2048);                       // outside the managed folders
  ASSERT_TRUE(os().files().create_hard_link("D:\\Casa\\Otra\\enlace.jpg", kKept));
  trash::BulkResult result = remove(
      {{kKept,
        {"D:\\Casa\\Otra\\a.jpg", "d:\\casa\\imágenes\\2023\\A.JPG", "D:\\Casa\\Otra\\enlace.jpg",
         "D:\\Casa\\Escritorio\\a.jpg", "E:\\Fuera\\a.jpg", kCopy}}});
  EXPECT_EQ(result.done, 2u);
  EXPECT_EQ(result.failed, 4u);
  EXPECT_EQ(result.first_error, "es la misma copia que se conserva");
  EXPECT_EQ(run_of(result.run_id), "Quitar duplicados|manual|1|2");
  // Nothing of the four refusals was written as an action; the run still counts them.
  EXPECT_EQ(errors_of(db_, result.run_id), "0|4|es la misma copia que se conserva");
  EXPECT_EQ(rows("SELECT ruta_origen, motivo FROM acciones WHERE ejecucion_id = " +
                 std::to_string(result.run_id) + " ORDER BY id"),
            (test::Rows{
                {"D:\\Casa\\Otra\\a.jpg", "Repetido: se conserva D:\\Casa\\Imágenes\\2023\\a.jpg"},
                {kCopy, "Repetido: se conserva D:\\Casa\\Imágenes\\2023\\a.jpg"}}));
  EXPECT_TRUE(pc_.exists(kKept));
  EXPECT_TRUE(pc_.exists("D:\\Casa\\Otra\\enlace.jpg"));
  EXPECT_TRUE(pc_.exists("D:\\Casa\\Escritorio\\a.jpg"));
  EXPECT_TRUE(pc_.exists("E:\\Fuera\\a.jpg"));
  EXPECT_FALSE(pc_.exists(kCopy));
}

TEST_F(DuplicateRemovalTest, TheFirstErrorOfEachKind) {
  write_sized("D:\\Casa\\Escritorio\\a.jpg", 2048, 'a', 'b');
  write_sized("E:\\Fuera\\a.jpg", 2048);
  struct Case {
    RemoveRequest request;
    std::uint32_t failed;
    std::string first_error;
  };
  const Case cases[] = {
      {{kKept, {kKept}}, 1, "es la misma copia que se conserva"},
      {{"D:\\Casa\\Imágenes\\2023\\borrada.jpg", {kCopy, "D:\\Casa\\Escritorio\\a.jpg"}},
       2,
       "La copia que se conserva (D:\\Casa\\Imágenes\\2023\\borrada.jpg) ya no existe."},
      {{kKept, {"D:\\Casa\\Escritorio\\a.jpg"}},
       1,
       "D:\\Casa\\Escritorio\\a.jpg ya no es igual a la que se conserva"},
      {{kKept, {"E:\\Fuera\\a.jpg"}},
       1,
       "Quib no puede tocar «E:\\Fuera\\a.jpg»: está fuera de las carpetas que gestiona Quib."},
      {{kKept, {"D:\\Casa\\Otra\\no-existe.jpg"}}, 1, "Error del disco: "},
  };
  for (const Case& c : cases) {
    trash::BulkResult result = remove({c.request});
    EXPECT_EQ(result.done, 0u) << c.first_error;
    EXPECT_EQ(result.failed, c.failed) << c.first_error;
    ASSERT_TRUE(result.first_error);
    EXPECT_EQ(result.first_error->substr(0, c.first_error.size()), c.first_error);
    EXPECT_EQ(run_of(result.run_id), "Quitar duplicados|manual|1|0");
    EXPECT_EQ(errors_of(db_, result.run_id),
              "0|" + std::to_string(c.failed) + "|" + *result.first_error);
  }
  EXPECT_TRUE(pc_.exists(kCopy));
  EXPECT_TRUE(pc_.exists("D:\\Casa\\Escritorio\\a.jpg"));
  EXPECT_TRUE(pc_.exists("E:\\Fuera\\a.jpg"));
}

// The kept copy must be a live copy that the program may act on: in the search scope, outside any
// trash, not behind a link, on the disk and there. Otherwise every copy of its request fails with
// the reason, and nothing of the request is read or moved.
TEST_F(DuplicateRemovalTest, AKeptCopyThatIsNoLiveCopyFailsItsWholeRequest) {
  write_sized("D:\\Casa\\.quib\\papelera\\1\\a.jpg", 2048);
  write_sized("E:\\Fuera\\a.jpg", 2048);
  write_sized("C:\\Otra\\a.jpg", 2048);
  ASSERT_TRUE(os().files().create_junction("D:\\Casa\\Enlace", "C:\\Otra"));
  write_sized("D:\\Casa\\Otra\\nube.jpg", 2048);
  make_placeholder("D:\\Casa\\Otra\\nube.jpg", Placeholder::Offline);
  struct Case {
    const char* keep;
    std::string error;
  };
  const Case cases[] = {
      {"D:\\Casa\\.quib\\papelera\\1\\a.jpg",
       "Quib no puede tocar «D:\\Casa\\.quib\\papelera\\1\\a.jpg»: es la papelera de Quib."},
      {"E:\\Fuera\\a.jpg",
       "Quib no puede tocar «E:\\Fuera\\a.jpg»: está fuera de las carpetas que gestiona Quib."},
      {"D:\\Casa\\Enlace\\a.jpg",
       "Quib no puede tocar «D:\\Casa\\Enlace\\a.jpg»: pasa por un acceso directo de carpeta "
       "(enlace o unión)."},
      {"D:\\Casa\\Otra\\nube.jpg",
       "Quib no puede tocar «D:\\Casa\\Otra\\nube.jpg»: solo está en la nube."},
      {"D:\\Casa\\Imágenes\\2023", "La copia que se conserva (D:\\Casa\\Imágenes\\2023) ya no existe."},
  };
  for (const Case& c : cases) {
    trash::BulkResult result = remove({{c.keep, {kCopy, kKept}}});
    EXPECT_EQ(result.done, 0u) << c.keep;
    EXPECT_EQ(result.failed, 2u) << c.keep;
    EXPECT_EQ(result.first_error, c.error);
    EXPECT_EQ(run_of(result.run_id), "Quitar duplicados|manual|1|0");
  }
  EXPECT_TRUE(pc_.exists(kCopy));
  EXPECT_TRUE(pc_.exists(kKept));
}

// The kept copy is read only when a copy of its request is to be removed: a request with nothing
// to remove, or whose copies all fail before any reading, never opens it.
TEST_F(DuplicateRemovalTest, TheKeptCopyIsReadOnlyWhenACopyIsToGo) {
  pc_.pc().faults().fail_next("CreateFile", 1, 5);
  trash::BulkResult result = remove({{kKept, {}}, {kKept, {kKept, "E:\\Fuera\\a.jpg"}}});
  EXPECT_EQ(result.failed, 2u);
  EXPECT_EQ(pc_.pc().faults().remaining("CreateFile"), 1);
  // A copy that is to go makes it read: the first file opened is the kept copy.
  result = remove({{kKept, {kCopy}}});
  EXPECT_EQ(result.first_error,
            "La copia que se conserva (D:\\Casa\\Imágenes\\2023\\a.jpg) ya no existe.");
  EXPECT_EQ(pc_.pc().faults().remaining("CreateFile"), 0);
  EXPECT_TRUE(pc_.exists(kCopy));
}

// A copy to remove that became a cloud placeholder is neither read nor moved.
TEST_F(DuplicateRemovalTest, ACopyOnlyInTheCloudIsNeitherReadNorMoved) {
  make_placeholder(kCopy, Placeholder::RecallOnDataAccess);
  pc_.pc().faults().fail_next("CreateFile", 1, 5);
  trash::BulkResult result = remove({{kKept, {kCopy}}});
  EXPECT_EQ(result.done, 0u);
  EXPECT_EQ(result.first_error,
            "Quib no puede tocar «D:\\Casa\\Descargas\\a.jpg»: solo está en la nube.");
  EXPECT_EQ(pc_.pc().faults().remaining("CreateFile"), 1);
  EXPECT_TRUE(pc_.exists(kCopy));
}

TEST_F(DuplicateRemovalTest, AnEmptyListRecordsAnEmptyRun) {
  trash::BulkResult result = remove({});
  EXPECT_EQ(result, (trash::BulkResult{result.run_id, 0, 0, std::nullopt}));
  EXPECT_EQ(run_of(result.run_id), "Quitar duplicados|manual|1|0");
  EXPECT_EQ(errors_of(db_, result.run_id), "1|0|");
}

// ---- the weekly pass ----------------------------------------------------------------------

class WeeklyPassTest : public test::DuplicatesFixture {
 protected:
  // An auto group (library copy and a Descargas copy) and one that needs a decision (two
  // copies outside the ordered library).
  void SetUp() override {
    for (const char* path : {"D:\\Casa\\Imágenes\\2023\\a.jpg", "D:\\Casa\\Descargas\\a.jpg"}) {
      write_sized(path, test::kMiB, 'a');
      index(path);
    }
    for (const char* path : {"D:\\Casa\\Otra\\b.jpg", "D:\\Casa\\Descargas\\b.jpg"}) {
      write_sized(path, test::kMiB + 1, 'b');
      index(path);
    }
  }
  Result<std::optional<trash::BulkResult>> pass(std::chrono::system_clock::time_point now) {
    auto ctx = context();
    return auto_remove_duplicates(db_, ctx, scope(), now);
  }
  void summary_at(std::string_view at) {
    ASSERT_TRUE(settings::set_setting(
        db_, "duplicados", R"({"at":")" + std::string(at) + R"(","total":1,"groups":1})"));
  }
};

TEST_F(WeeklyPassTest, WaitsAWeekAfterTheLastSearch) {
  summary_at("2025-03-01T04:00:00Z");
  const auto searched = test::test_time();
  auto skipped = pass(searched + seconds(604'799));
  ASSERT_TRUE(skipped);
  EXPECT_EQ(*skipped, std::nullopt);
  EXPECT_EQ(sql("SELECT COUNT(*) FROM ejecuciones"), "0");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM ajustes WHERE clave = 'duplicados_informe'"), "0");
  // A summary in the future skips too.
  summary_at("2025-03-02T04:00:00Z");
  EXPECT_EQ(*pass(searched), std::nullopt);

  summary_at("2025-03-01T04:00:00Z");
  auto ran = pass(searched + seconds(604'800));
  ASSERT_TRUE(ran) << ran.error().text();
  ASSERT_TRUE(*ran);
  EXPECT_EQ((*ran)->done, 1u);
  EXPECT_EQ((*ran)->failed, 0u);
  EXPECT_FALSE(pc_.exists("D:\\Casa\\Descargas\\a.jpg"));
  EXPECT_TRUE(pc_.exists("D:\\Casa\\Descargas\\b.jpg"));
  // The stored report holds only the group that needs a decision; the summary counts both.
  auto stored = load_duplicate_report(db_);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->groups.size(), 1u);
  EXPECT_EQ(stored->groups[0].size, test::kMiB + 1);
  EXPECT_EQ(stored->total_recoverable, test::kMiB + 1);
  EXPECT_EQ(stored->candidates, 4u);
  EXPECT_EQ(load_duplicate_summary(db_),
            (DuplicatesSummary{"2025-03-01T04:00:00Z", 2 * test::kMiB + 1}));
}

TEST_F(WeeklyPassTest, AnUnreadableSummaryTimeLetsThePassRun) {
  summary_at("ayer");
  auto ran = pass(test::test_time());
  ASSERT_TRUE(ran);
  ASSERT_TRUE(*ran);
  EXPECT_EQ((*ran)->done, 1u);
}

TEST_F(WeeklyPassTest, WithoutAutoGroupsNoRunIsOpened) {
  test::exec(db_, "DELETE FROM archivos WHERE ruta LIKE '%a.jpg'");
  auto ran = pass(test::test_time());
  ASSERT_TRUE(ran);
  ASSERT_TRUE(*ran);
  EXPECT_EQ(**ran, (trash::BulkResult{0, 0, 0, std::nullopt}));
  EXPECT_EQ(sql("SELECT COUNT(*) FROM ejecuciones"), "0");
  EXPECT_EQ(load_duplicate_report(db_)->groups.size(), 1u);
}

TEST_F(WeeklyPassTest, OnlyZeroTurnsTheWeeklySwitchOff) {
  EXPECT_TRUE(weekly_duplicates_enabled(db_));
  for (auto [value, on] :
       {std::pair{"0", false}, {"1", true}, {"", true}, {"no", true}, {" 0", true}}) {
    ASSERT_TRUE(settings::set_setting(db_, "repetidos_semanales", value));
    EXPECT_EQ(weekly_duplicates_enabled(db_), on) << '"' << value << '"';
  }
}

// ---- big and unused files -----------------------------------------------------------------

class BigFilesTest : public test::DuplicatesFixture {
 protected:
  static constexpr std::int64_t kDay = 86'400;
  std::int64_t now_unix() const {
    return std::chrono::floor<seconds>(test::test_time()).time_since_epoch().count();
  }
  // A file of `mib` MiB (sparse on the host) opened `days` ago, indexed with that access time.
  void file(std::string_view path, std::uint64_t mib, std::int64_t days,
            std::string_view category = "otros", int cloud = 0) {
    pc_.write(path, "");
    auto handle = os().files().open(
        path,
        {platform::Access::Write, platform::Disposition::OpenExisting, platform::Share::ReadWrite});
    ASSERT_TRUE(handle);
    ASSERT_TRUE((*handle)->set_size(mib * test::kMiB));
    handle->reset();
    age(path, seconds(days * kDay));
    index(path, std::nullopt, category, cloud, now_unix() - days * kDay);
  }
  BigFiles lists() {
    auto found = find_big_or_unused_files(
        db_, scope(), std::chrono::time_point_cast<platform::FileDuration>(test::test_time()));
    EXPECT_TRUE(found);
    return found ? *found : BigFiles{};
  }
  static std::vector<std::string> paths_of(const std::vector<BigFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.path);
    return out;
  }
};

TEST_F(BigFilesTest, WhichFilesAreOffered) {
  file("D:\\Casa\\Vídeos\\2024\\viaje.mp4", 600, 1);
  file("D:\\Casa\\Entrada\\instalador.exe", 60, 730);
  file("D:\\Casa\\Documentos\\copia.zip", 2048, 730);
  file("D:\\Casa\\Imágenes\\archivo.zip", 200, 730);
  file("D:\\Casa\\Álbumes\\Viaje\\viaje.mp4", 700, 730);
  file("E:\\Fuera\\grande.iso", 900, 730);
  file("D:\\Casa\\nube.mp4", 900, 730, "otros", 1);
  file("D:\\Casa\\Otra\\programa.bin", 60, 730, "programas");
  file("D:\\Casa\\Otra\\encogido.bin", 10, 1);
  test::exec(db_, "UPDATE archivos SET tamano = 800 * 1048576 WHERE ruta LIKE '%encogido.bin'");
  file("D:\\Casa\\Otra\\reciente.bin", 60, 364);

  BigFiles found = lists();
  EXPECT_EQ(paths_of(found.big), (std::vector<std::string>{"D:\\Casa\\Documentos\\copia.zip",
                                                           "D:\\Casa\\Vídeos\\2024\\viaje.mp4"}));
  EXPECT_EQ(paths_of(found.unused),
            (std::vector<std::string>{"D:\\Casa\\Documentos\\copia.zip",
                                      "D:\\Casa\\Entrada\\instalador.exe"}));
  EXPECT_EQ(found.big[1], (BigFile{"D:\\Casa\\Vídeos\\2024\\viaje.mp4", 600 * test::kMiB,
                                   "2025-02-28T04:00:00Z", "2025-02-28T04:00:00Z"}));
  // A lower floor brings the photo archive into big, still not into unused.
  ASSERT_TRUE(settings::set_setting(db_, "archivo_grande_mb", "100"));
  EXPECT_EQ(lists().big.size(), 3u);
  EXPECT_EQ(lists().unused.size(), 2u);
}

// The floor is archivo_grande_mb MiB; a stored value whose bytes pass 64 bits (or SQLite's signed
// integers) means "nothing is big enough", never a floor that wrapped round to a few bytes.
TEST_F(BigFilesTest, AHugeStoredFloorSaturatesInsteadOfWrapping) {
  pc_.write("D:\\Casa\\Otra\\ocho.bin", "12345678");
  index("D:\\Casa\\Otra\\ocho.bin");
  file("D:\\Casa\\Otra\\grande.bin", 600, 1);
  const char* huge[] = {"17592186044416",         // 2^44 MiB: 2^64 bytes, 0 once wrapped
                        "17592186044417",         // 2^64 + 1 MiB bytes
                        "8796093022208",          // 2^63 bytes, negative as SQLite's integer
                        "18446744073709551615"};  // the largest 64-bit value
  for (const char* stored : huge) {
    ASSERT_TRUE(settings::set_setting(db_, "archivo_grande_mb", stored));
    EXPECT_EQ(paths_of(lists().big), std::vector<std::string>{}) << stored;
  }
  ASSERT_TRUE(settings::set_setting(db_, "archivo_grande_mb", "600"));
  EXPECT_EQ(paths_of(lists().big), std::vector<std::string>{"D:\\Casa\\Otra\\grande.bin"});
}

TEST_F(BigFilesTest, RemovalSendsOnlyFilesOfTheManagedFolders) {
  pc_.write("D:\\Casa\\Álbumes\\Viaje\\a.mp4", "x");
  pc_.write("D:\\Casa\\Documentos\\b.zip", "x");
  pc_.write("E:\\Fuera\\c.iso", "x");
  auto ctx = context();
  const std::vector<std::string> chosen{"E:\\Fuera\\c.iso", "D:\\Casa\\Álbumes\\Viaje\\a.mp4",
                                        "D:\\Casa\\Documentos\\b.zip",
                                        "D:\\Casa\\Documentos\\falta.zip"};
  auto result = remove_big_files(ctx, scope(), chosen, kBigFilesReason);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->done, 2u);
  EXPECT_EQ(result->failed, 2u);
  EXPECT_EQ(result->first_error,
            "Quib no puede tocar «E:\\Fuera\\c.iso»: está fuera de las carpetas que gestiona "
            "Quib.");
  EXPECT_TRUE(pc_.exists("E:\\Fuera\\c.iso"));
  EXPECT_FALSE(pc_.exists("D:\\Casa\\Documentos\\b.zip"));
  EXPECT_EQ(sql("SELECT descripcion || '|' || origen FROM ejecuciones WHERE id = " +
                std::to_string(result->run_id)),
            "Quitar archivos grandes o sin abrir|manual");
  // The refusal and the missing file wrote no action; the run counts both.
  EXPECT_EQ(errors_of(db_, result->run_id), "0|2|" + *result->first_error);
  EXPECT_EQ(sql("SELECT group_concat(motivo, ';') FROM acciones WHERE estado = 'hecha'"),
            "Elegido en «Archivos grandes»;Elegido en «Archivos grandes»");
}

// The lists offer files only, so a folder named in the request (or a junction to one) is refused
// and stays whole with everything in it.
TEST_F(BigFilesTest, RemovalRefusesAFolder) {
  pc_.write("D:\\Casa\\Documentos\\Viejos\\a.zip", "a");
  pc_.write("D:\\Casa\\Documentos\\b.zip", "b");
  pc_.mkdirs("D:\\Casa\\Otra");
  ASSERT_TRUE(os().files().create_junction("D:\\Casa\\Otra\\Enlace", "D:\\Casa\\Documentos"));
  auto ctx = context();
  const std::vector<std::string> chosen{"D:\\Casa\\Documentos\\Viejos", "D:\\Casa\\Otra\\Enlace",
                                        "D:\\Casa\\Documentos\\b.zip"};
  auto result = remove_big_files(ctx, scope(), chosen, kBigFilesReason);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->done, 1u);
  EXPECT_EQ(result->failed, 2u);
  EXPECT_EQ(result->first_error,
            "Quib no puede tocar «D:\\Casa\\Documentos\\Viejos»: es una carpeta, y desde aquí solo "
            "se quitan archivos.");
  EXPECT_TRUE(pc_.exists("D:\\Casa\\Documentos\\Viejos\\a.zip"));
  EXPECT_TRUE(pc_.exists("D:\\Casa\\Otra\\Enlace"));
  EXPECT_FALSE(pc_.exists("D:\\Casa\\Documentos\\b.zip"));
}

// A file that became a cloud placeholder since the analysis frees nothing: it is not offered,
// and a request naming it is refused without moving it.
// A downloaded cloud file (its cloud tag alone) is on the disk and offered like any other.
TEST_F(BigFilesTest, ACloudPlaceholderIsNeitherOfferedNorMoved) {
  file("D:\\Casa\\Documentos\\nube.zip", 600, 730);
  file("D:\\Casa\\Documentos\\aqui.zip", 600, 730);
  file("D:\\Casa\\Documentos\\bajado.zip", 600, 730);
  make_placeholder("D:\\Casa\\Documentos\\nube.zip", Placeholder::CloudTag);
  make_downloaded_cloud_file("D:\\Casa\\Documentos\\bajado.zip");
  BigFiles found = lists();
  const std::vector<std::string> on_disk{"D:\\Casa\\Documentos\\bajado.zip",
                                         "D:\\Casa\\Documentos\\aqui.zip"};
  EXPECT_EQ(paths_of(found.big), on_disk);
  EXPECT_EQ(paths_of(found.unused), on_disk);
  auto ctx = context();
  const std::vector<std::string> chosen{"D:\\Casa\\Documentos\\nube.zip"};
  auto result = remove_big_files(ctx, scope(), chosen, kBigFilesReason);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->failed, 1u);
  EXPECT_EQ(result->first_error,
            "Quib no puede tocar «D:\\Casa\\Documentos\\nube.zip»: solo está en la nube.");
  EXPECT_TRUE(pc_.exists("D:\\Casa\\Documentos\\nube.zip"));
}

// ---- leftovers ----------------------------------------------------------------------------

TEST(LeftoversTest, SamePathDropsTrailingBackslashesAndFoldsOnlyAscii) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"C:\\Program Files\\", "c:\\program files", true},
      {"C:\\Program Files\\App", "C:\\Program Files", false},
      {"C:\\Archivos\\Ñandú", "c:\\archivos\\Ñandú", true},
      {"C:\\Archivos\\Ñandú", "C:\\Archivos\\ñandú", false},
      {"C:\\\\\\", "C:", true},
  };
  for (const Case& c : cases) EXPECT_EQ(programs::same_path(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST_F(BigFilesTest, LeftoversNeedAdminOnlyDirectlyUnderAMachineWideRoot) {
  test::exec(db_,
             "INSERT INTO restos (ruta, tamano, seguro, programa, detectado_en, aprobado, error) "
             "VALUES ('C:\\Program Files\\Viejo', 10, 0, NULL, 't', 0, NULL), "
             "('C:\\Users\\usuario\\AppData\\Local\\Viejo', 20, 1, 'Viejo', 't', 0, 'x'), "
             "('C:\\ProgramData\\Viejo\\Datos', 30, 0, NULL, 't', 0, NULL), "
             "('C:\\ProgramData\\Aprobado', 40, 1, NULL, 't', 1, NULL)");
  auto overview = gather_space_overview(db_, scope());
  ASSERT_TRUE(overview);
  ASSERT_EQ(overview->leftovers.size(), 3u);
  EXPECT_EQ(overview->leftovers[0], (programs::Leftover{"C:\\Users\\usuario\\AppData\\Local\\Viejo",
                                                        20, true, "Viejo", false, false, "x"}));
  EXPECT_EQ(overview->leftovers[1].path, "C:\\ProgramData\\Viejo\\Datos");
  EXPECT_FALSE(overview->leftovers[1].needs_admin);
  EXPECT_EQ(overview->leftovers[2].path, "C:\\Program Files\\Viejo");
  EXPECT_TRUE(overview->leftovers[2].needs_admin);
  EXPECT_EQ(overview->duplicates, std::nullopt);
}

}  // namespace
}  // namespace quib::duplicates
