// The maintenance steps on the small rules PC (C:, D:, E:, library root D:\, Madrid): which rules
// a round runs, the photo date review and its lower bound, and the albums list taken in once.
#include "core/maintenance/steps.h"

#include <gtest/gtest.h>

#include "base/time_text.h"
#include "core/albums/album_upkeep.h"
#include "core/maintenance/previous_system_files.h"
#include "core/moves_test_support.h"
#include "core/programs/store_moves.h"
#include "core/rules_test_support.h"
#include "platform/emulated/store_state.h"

namespace quib::test {
namespace {

using namespace std::chrono;

platform::FileTime file_time(system_clock::time_point at) {
  return time_point_cast<platform::FileDuration>(at);
}

platform::WindowsTicks ticks_of(system_clock::time_point at) {
  return static_cast<platform::WindowsTicks>(file_time(at).time_since_epoch().count() +
                                             platform::kWindowsToUnixSeconds * 10'000'000);
}

class MaintenanceStepsTest : public RulesFixture {
 protected:
  maintenance::PassReport rules_round(maintenance::RulesRound round) {
    maintenance::PassReport report;
    auto ctx = context();
    maintenance::maintenance_rules_step(db_, ctx, trash::RunOrigin::Programada,
                                        maintenance::RulesPass::normal, round, report);
    return report;
  }
  // A photo whose metadata says it was taken at `taken`, with its creation and last-write times.
  void photo(const std::string& path, system_clock::time_point taken, system_clock::time_point created,
             system_clock::time_point modified) {
    pc_.write(path, "foto");
    ASSERT_TRUE(os().shell().set_media_date(path, platform::MediaDateKey::DateTaken, ticks_of(taken)));
    ASSERT_TRUE(os().files().set_times(path, file_time(created), std::nullopt, file_time(modified)));
  }
  platform::FileTime modified(const std::string& path) {
    auto stat = os().files().stat(path, platform::Follow::NoLinks);
    EXPECT_TRUE(stat) << path;
    return stat ? stat->modified : platform::FileTime{};
  }
  maintenance::PassReport photo_dates() {
    maintenance::PassReport report;
    auto ctx = context();
    maintenance::maintenance_photo_dates_step(db_, ctx, report);
    return report;
  }
};

// A rule that is not due waits for its slot, unless the low-space round runs every rule; the
// normal pass never runs the system's rule.
TEST_F(MaintenanceStepsTest, ARuleNotDueRunsInTheLowSpaceRound) {
  const std::int64_t id = rule_id("temporales_usuario");
  rule_id("temporales_sistema");
  exec(db_, "UPDATE reglas SET activa = 0 WHERE clave <> 'temporales_usuario' AND clave <> 'temporales_sistema'");
  exec(db_, "UPDATE reglas SET activa = 1, ultima_ejecucion = '2025-03-01T04:00:00Z' WHERE id = " +
                std::to_string(id));
  const std::string temp = os().env().variable("LOCALAPPDATA").value_or("?") + "\\Temp\\viejo.tmp";
  write_aged(temp, 10 * 24h);
  write_aged("C:\\Windows\\Temp\\sistema.tmp", 10 * 24h);

  auto report = rules_round(maintenance::RulesRound::due_only);
  EXPECT_EQ(report.cleaned, 0u);
  EXPECT_TRUE(pc_.exists(temp));

  report = rules_round(maintenance::RulesRound::all);
  EXPECT_EQ(report.failures, std::vector<std::string>{});
  EXPECT_EQ(report.cleaned, 1u);
  EXPECT_FALSE(pc_.exists(temp));
  EXPECT_TRUE(pc_.exists("C:\\Windows\\Temp\\sistema.tmp"));
  EXPECT_EQ(sql("SELECT count(*) FROM ejecuciones WHERE regla_id IS NOT NULL"), "1");

  // Rules that cannot be read: one failure, nothing runs.
  exec(db_, "DROP TABLE vistos");
  exec(db_, "DROP TABLE reglas");
  report = rules_round(maintenance::RulesRound::all);
  EXPECT_EQ(report.failures, std::vector<std::string>{"No se pudieron leer las reglas."});
  EXPECT_EQ(report.cleaned, 0u);
}

// A review time that does not read reviews everything; a file is put right from 60 s apart, not
// 59 s; the next review looks only at files created or changed since an hour before the last.
TEST_F(MaintenanceStepsTest, PhotoDatesAreReviewedFromAnHourBeforeTheLastReview) {
  const auto taken = sys_days{year{2024} / June / 1} + hours{10};
  photo("D:\\Imágenes\\a.jpg", taken, taken, taken + 60s);
  photo("D:\\Imágenes\\b.jpg", taken, taken, taken + 59s);
  photo("D:\\Vídeos\\c.mp4", taken, taken, taken - 60s);
  exec(db_, "INSERT INTO ajustes (clave, valor) VALUES ('fechas_fotos_revisadas', 'ayer')");
  add_windows_folder_types();

  auto report = photo_dates();
  EXPECT_EQ(report.failures, std::vector<std::string>{});
  EXPECT_EQ(modified("D:\\Imágenes\\a.jpg"), file_time(taken));
  EXPECT_EQ(modified("D:\\Imágenes\\b.jpg"), file_time(taken + 59s));
  EXPECT_EQ(modified("D:\\Vídeos\\c.mp4"), file_time(taken));
  EXPECT_EQ(sql("SELECT valor FROM ajustes WHERE clave = 'fechas_fotos_revisadas'"),
            "2025-03-01T04:00:00Z");

  // The next day: files created or changed since an hour before the last review are looked at.
  pc_.pc().set_fixed_clock(now() + 24h);
  photo("D:\\Imágenes\\viejo.jpg", taken, taken + 120s, taken + 120s);
  photo("D:\\Imágenes\\llegado.jpg", taken, now() - 1800s, taken + 120s);
  photo("D:\\Imágenes\\antes.jpg", taken, now() - 3601s, taken + 120s);
  report = photo_dates();
  EXPECT_EQ(report.failures, std::vector<std::string>{});
  EXPECT_EQ(modified("D:\\Imágenes\\viejo.jpg"), file_time(taken + 120s));
  EXPECT_EQ(modified("D:\\Imágenes\\antes.jpg"), file_time(taken + 120s));
  EXPECT_EQ(modified("D:\\Imágenes\\llegado.jpg"), file_time(taken));
  EXPECT_EQ(sql("SELECT valor FROM ajustes WHERE clave = 'fechas_fotos_revisadas'"),
            "2025-03-02T04:00:00Z");
}

// The previous system's albums list is taken in once: with albumes_importados set it is not read.
TEST_F(MaintenanceStepsTest, TheAlbumsListIsTakenInOnce) {
  pc_.write("D:\\Imágenes\\2019\\a.jpg", "a");
  pc_.write(maintenance::albums_file_path("D:\\"), "Viajes\\a.jpg | Imágenes\\2019\\a.jpg\r\n");
  exec(db_, "INSERT INTO ajustes (clave, valor) VALUES ('albumes_importados', '2025-01-01T00:00:00Z')");
  maintenance::PassReport report;
  auto ctx = context();
  maintenance::maintenance_albums_step(db_, ctx, trash::RunOrigin::Programada, report);
  EXPECT_EQ(sql("SELECT count(*) FROM albumes_enlaces"), "0");

  exec(db_, "DELETE FROM ajustes WHERE clave = 'albumes_importados'");
  maintenance::maintenance_albums_step(db_, ctx, trash::RunOrigin::Programada, report);
  EXPECT_EQ(sql("SELECT count(*) FROM albumes_enlaces"), "1");
}

// The Store apps of a low system drive move to the library's drive when repartir_espacio is on;
// a running app is left for the next pass without a failure.
class StoreAppsStepTest : public MovesFixture {
 protected:
  static constexpr const char* kFullName = "Microsoft.App_1.2.3.0_x64__8wekyb3d8bbwe";
  StoreAppsStepTest() {
    pc_.edit([](platform::emulated::PcConfig& config) {
      config.drives[0].total_bytes = 256 * kMoveGiB;
      config.drives[0].free_bytes = 1 * kMoveGiB;
    });
  }
  std::string installed_path() {
    return platform::emulated::read_store_state(pc_.dir())["packages"][0]["InstalledPath"];
  }
  maintenance::PassReport step() {
    maintenance::PassReport report;
    auto ctx = trash::open_trash(db_);
    EXPECT_TRUE(ctx);
    maintenance::maintenance_store_apps_step(db_, *ctx, trash::RunOrigin::Programada, report);
    return report;
  }
};

TEST_F(StoreAppsStepTest, AppsMoveOnlyWhenAskedAndWhenNotRunning) {
  const std::string on_c = std::string("C:\\Program Files\\WindowsApps\\") + kFullName;
  ASSERT_TRUE(programs::prepare_store_volume("D:"));
  nlohmann::json doc = platform::emulated::read_store_state(pc_.dir());
  nlohmann::json app = platform::emulated::default_store_package("Microsoft.App");
  app["FullName"] = kFullName;
  app["InstalledPath"] = on_c;
  doc["packages"] = nlohmann::json::array({app});
  platform::emulated::write_store_state(pc_.dir(), doc);
  add_program("store:Microsoft.App_8wekyb3d8bbwe", "App", on_c, 100'000'000, "tienda");

  exec(db_, "INSERT INTO ajustes (clave, valor) VALUES ('repartir_espacio', '0')");
  auto report = step();
  EXPECT_EQ(report.cleaned, 0u);
  EXPECT_EQ(installed_path(), on_c);

  exec(db_, "UPDATE ajustes SET valor = '1' WHERE clave = 'repartir_espacio'");
  run_process(on_c + "\\App.exe");
  report = step();
  EXPECT_EQ(report.failures, std::vector<std::string>{});
  EXPECT_EQ(report.cleaned, 0u);
  EXPECT_EQ(installed_path(), on_c);

  std::filesystem::remove(pc_.dir() / "state" / "processes.json");
  report = step();
  EXPECT_EQ(report.failures, std::vector<std::string>{});
  EXPECT_EQ(report.cleaned, 1u);
  EXPECT_EQ(report.freed_bytes, 100'000'000u);
  EXPECT_EQ(installed_path(), std::string("D:\\WindowsApps\\") + kFullName);
  EXPECT_EQ(scalar(db_, "SELECT descripcion FROM ejecuciones"), "Mover App a D: (95,4 MB)");
}

}  // namespace
}  // namespace quib::test
