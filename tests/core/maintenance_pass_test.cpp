// The maintenance pass: its lock, its start (the database checked and repaired, or for the system
// cleanup trusted only when nothing the user put in place leads to it), the steps of test mode
// and of the real folders on a low system drive, the low-space notice and the self-backup.
#include "core/maintenance/pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/time_text.h"
#include "base/win_path.h"
#include "core/maintenance/status_overview.h"
#include "core/organizer/organizer_settings.h"
#include "core/space_test_support.h"
#include "core/trash/send_to_trash.h"
#include "lib/cli_mode.h"
#include "platform/emulated/disk_health_state.h"
#include "platform/emulated/scheduled_tasks.h"
#include "support/helper_process.h"
#include "support/pc_log.h"

namespace quib::maintenance {
namespace {

using test::kProfile;
using test::kTestGiB;
const std::string kLocal = std::string(kProfile) + "\\AppData\\Local";

class MaintenancePassTest : public test::SpaceFixture {
 protected:
  // A file settled an hour before the fixed now, as the organizer takes them.
  void put_old(const std::string& path, std::string_view content) {
    pc_.write(path, content);
    const auto at = std::chrono::time_point_cast<platform::FileDuration>(test::test_time() -
                                                                          std::chrono::hours(1));
    ASSERT_TRUE(os().files().set_times(path, at, at, at)) << path;
  }
  // A file of D:\Fotos in the trash whose 30 days are over.
  void expired_trash_entry() {
    add_folder("D:\\Fotos", "imagenes");
    pc_.write("D:\\Fotos\\vieja.jpg", "vieja");
    auto ctx = context();
    auto run = trash::start_run(ctx, trash::RunOrigin::Manual, std::nullopt, "Prueba");
    ASSERT_TRUE(run);
    ASSERT_TRUE(trash::send_to_trash(ctx, *run, "D:\\Fotos\\vieja.jpg", "motivo"));
    test::exec(db_, "UPDATE papelera SET borrar_despues_de = '2025-02-01T00:00:00Z'");
  }
  // The system cleanup as its task runs it: the system account, with administrator rights.
  tl::expected<PassReport, std::string> system_cleanup(const std::string& db_path) {
    pc_.pc().set_system_account(true);
    pc_.pc().set_elevated(true);
    auto report = run_maintenance_pass(db_path, PassKind::system_cleanup, PassStart::scheduled);
    pc_.pc().set_system_account(false);
    pc_.pc().set_elevated(false);
    return report;
  }
  PassReport pass(PassKind kind = PassKind::normal) {
    auto report = run_maintenance_pass(kDbPath, kind, PassStart::scheduled);
    EXPECT_TRUE(report) << report.error();
    return report.value_or(PassReport{});
  }
  std::vector<std::string> toast_titles() {
    std::vector<std::string> titles;
    for (const auto& line : test::log_lines(pc_, "notifications.jsonl")) {
      std::string xml = line["xml"];
      auto start = xml.find("<text>") + 6;
      titles.push_back(xml.substr(start, xml.find("</text>") - start));
    }
    return titles;
  }
  std::vector<std::string> run_descriptions() {
    std::vector<std::string> out;
    for (const auto& row : rows("SELECT descripcion FROM ejecuciones WHERE descripcion <> "
                                "'Prueba' ORDER BY id")) {
      out.push_back(row[0]);
    }
    return out;
  }
};

// Test mode: the test copy is organized, and nothing acts on the real folders or opens the
// heavier space work; recovery, expiry, the low-space step and notice and the self-backup run.
TEST_F(MaintenancePassTest, TestModeOrganizesOnlyTheTestCopy) {
  // Anything but "1" is test mode, a missing setting too.
  test::exec(db_, "DELETE FROM ajustes WHERE clave = 'actuar_en_carpetas_reales'");
  set_drive('C', 256 * kTestGiB, 1 * kTestGiB);
  expired_trash_entry();
  put_old(organizer::test_copy_bridge_dir() + "\\IMG_1.jpg", "de prueba");
  put_old("D:\\Entrada\\real.jpg", "real");
  ASSERT_TRUE(organizer::add_input_folder_row(db_, "D:\\Entrada"));
  const std::string cache = kLocal + "\\Google\\Chrome\\User Data\\Default\\Cache\\f_1";
  pc_.write(cache, "caché");
  // A move cut short by an earlier run: its file arrived, the action was never closed.
  pc_.write("D:\\Fotos\\llegada.jpg", "x");
  test::exec(db_,
             "INSERT INTO ejecuciones (id, inicio, origen, descripcion) VALUES (50, "
             "'2025-02-01T00:00:00Z', 'manual', 'Prueba')");
  test::exec(db_,
             "INSERT INTO acciones (id, ejecucion_id, fecha, tipo, estado, ruta_origen, "
             "ruta_destino, motivo) VALUES (50, 50, '2025-02-01T00:00:00Z', 'mover', 'pendiente', "
             "'D:\\Entrada\\llegada.jpg', 'D:\\Fotos\\llegada.jpg', '')");

  PassReport report = pass();
  EXPECT_EQ(sql("SELECT estado FROM acciones WHERE id = 50"), "hecha");
  EXPECT_TRUE(report.ran);
  EXPECT_EQ(report.at, "2025-03-01T04:00:00Z");
  EXPECT_EQ(report.organized, 1u);
  EXPECT_EQ(report.failures, std::vector<std::string>{});
  EXPECT_TRUE(pc_.exists(organizer::test_copy_library_dir() + "\\Imágenes\\2025\\IMG_1.jpg"));
  EXPECT_TRUE(pc_.exists("D:\\Entrada\\real.jpg"));
  EXPECT_TRUE(pc_.exists(cache));
  EXPECT_EQ(setting("liberar_espacio_en"), std::nullopt);
  for (const std::string& run : run_descriptions()) EXPECT_FALSE(run.starts_with("Liberar espacio"));
  EXPECT_EQ(setting("poco_espacio_desde"), "2025-03-01T04:00:00Z");
  EXPECT_EQ(sql("SELECT eliminado_en IS NOT NULL FROM papelera"), "1");
  // The watchdog runs in test mode too: the input folder is taken for the iPhone bridge.
  EXPECT_EQ(toast_titles(),
            (std::vector<std::string>{"Queda poco espacio en C:", "iCloud está cerrado"}));
  EXPECT_TRUE(pc_.exists("C:\\Users\\usuario\\AppData\\Roaming\\Quib\\quib.respaldo.db"));
  EXPECT_EQ(setting("ultima_pasada"), serialize_pass_report(report));
  EXPECT_EQ(sql("SELECT origen FROM ejecuciones WHERE descripcion = 'Organizar fotos y vídeos'"),
            "programada");
}

// The real folders with a low system drive: the space steps in their order.
TEST_F(MaintenancePassTest, RealFoldersOnALowDriveRunTheSpaceSteps) {
  set("actuar_en_carpetas_reales", "1");
  set_drive('C', 256 * kTestGiB, 1 * kTestGiB);
  pc_.write(kLocal + "\\Google\\Chrome\\User Data\\Default\\Cache\\f_1", std::string(100, 'c'));
  pc_.write(kLocal + "\\Chateo\\Update.exe", "u");
  pc_.write(kLocal + "\\Chateo\\app-1.0.0\\chateo.exe", "viejo");
  pc_.write(kLocal + "\\Chateo\\app-2.0.0\\chateo.exe", "nuevo");
  pc_.write(organizer::test_copy_dir() + "\\Biblioteca\\x.jpg", "12345");

  test::add_windows_folder_types();

  PassReport report = pass();
  EXPECT_EQ(run_descriptions(),
            (std::vector<std::string>{
                "Liberar espacio: cachés que se vuelven a crear solas",
                "Liberar espacio: versiones antiguas que los programas ya no usan",
                "Liberar espacio: copia de prueba de Quib (5 B)",
                "Restos de programas desinstalados"}));
  EXPECT_EQ(setting("liberar_espacio_en"), "2025-03-01T04:00:00Z");
  EXPECT_EQ(report.failures, std::vector<std::string>{});
  EXPECT_EQ(report.cleaned, 2u);
  EXPECT_FALSE(pc_.exists(organizer::test_copy_dir()));
  EXPECT_TRUE(setting("uso_disco_sistema").has_value());
  EXPECT_EQ(sql("SELECT COUNT(*) FROM ejecuciones WHERE origen = 'mantenimiento'"), "4");
}

TEST_F(MaintenancePassTest, AFailingSelfBackupIsTheLastFailure) {
  pc_.pc().faults().fail_next("MoveFileEx", 1, win::kAccessDenied);
  PassReport report = pass();
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_TRUE(report.failures.back().starts_with(
      "No se pudo guardar la copia de seguridad de Quib: error de la base de datos: "))
      << report.failures.back();
  EXPECT_EQ(setting("ultima_pasada"), serialize_pass_report(report));
}

// The pass the task starts to catch up after a late one: its watchdog judges the pass itself, so
// it neither starts the task a second time nor tells of a late pass.
TEST_F(MaintenancePassTest, ACatchUpPassDoesNotStartTheTaskAgain) {
  platform::emulated::set_scheduled_task(
      pc_.dir(), "Quib - Mantenimiento", "<Task><Settings><Enabled>true</Enabled></Settings></Task>");
  PassReport late;
  late.at = "2025-03-01T01:00:00Z";
  late.ran = true;
  set("ultima_pasada", serialize_pass_report(late));
  PassReport report = pass();
  std::size_t starts = 0;
  for (const auto& line : test::log_lines(pc_, "tools.jsonl")) {
    if (!line["args"].empty() && line["args"][0] == "/Run") ++starts;
  }
  EXPECT_EQ(starts, 0u);
  EXPECT_EQ(setting("pasada_pedida"), std::nullopt);
  EXPECT_EQ(setting("ultima_pasada"), serialize_pass_report(report));
}

// Days of the daily system cleanup (which reads the disks' counters) and a normal pass after it
// (whose watchdog tells of the first error): the external disk's read errors go 0, 5, unknown, 5,
// unplugged, 5, 6, unknown the day after that rise, unplugged; another disk then takes its number
// with errors of its own, and it comes back under another number. Only the first 5, the rise to
// 6 (also while the counter is unknown) and the other disk's first errors warn, an unknown health
// is a warning of its own, and only the failing disk is told of in a toast.
TEST_F(MaintenancePassTest, DaysOfDiskHealthWarnOnlyOfRealProblems) {
  struct External {
    std::uint32_t number;
    const char* name;
    const char* serial;
    const char* read_errors;  // "null": not reported
  };
  struct Day {
    const char* at;
    const char* health;              // the system disk's
    std::vector<External> externals;  // none: unplugged
    std::vector<std::string> items;   // the disks' items: label, level, detail
    std::vector<std::string> toasts;  // the titles shown that day
  };
  auto wd = [](const char* read_errors, std::uint32_t number = 1) {
    return External{number, "Externo", "WD-WX41A", read_errors};
  };
  const External seagate{1, "Seagate Expansion", "NA9F2K7C", "2"};
  const std::string unknown = "Disco Interno | warning | Windows no sabe decir cómo está el disco Interno.";
  const std::string internal_ok = "Disco Interno | ok | SSD: sano.";
  const std::string external_ok = "Disco Externo | ok | HDD: sano.";
  const std::string failing = "Disco Interno | error | Windows dice que está «Warning» (Degraded). Haz una copia de seguridad ya.";
  const std::string six = "Disco Externo | warning | 6 errores de lectura sin corregir.";
  const std::string seagate_two = "Disco Seagate Expansion | warning | 2 errores de lectura sin corregir.";
  const Day days[] = {
      {"2025-03-01T04:00:00Z", "Healthy", {wd("0")}, {internal_ok, external_ok}, {}},
      {"2025-03-02T04:00:00Z", "Healthy", {wd("5")},
       {internal_ok, "Disco Externo | warning | 5 errores de lectura sin corregir."}, {}},
      {"2025-03-10T04:00:00Z", "Unknown", {wd("null")}, {unknown, external_ok}, {}},
      {"2025-03-11T04:00:00Z", "Unknown", {wd("5")}, {unknown, external_ok}, {}},
      {"2025-03-12T04:00:00Z", "Healthy", {}, {internal_ok}, {}},
      {"2025-03-13T04:00:00Z", "Healthy", {wd("5")}, {internal_ok, external_ok}, {}},
      {"2025-03-14T04:00:00Z", "Warning", {wd("6")}, {failing, six}, {"El disco Interno puede fallar"}},
      {"2025-03-14T15:59:00Z", "Warning", {wd("6")}, {failing, six}, {}},
      // The day after the rise Windows does not report the counter: the 6 still warns.
      {"2025-03-15T04:00:00Z", "Healthy", {wd("null")}, {internal_ok, six}, {}},
      {"2025-03-16T04:00:00Z", "Healthy", {}, {internal_ok}, {}},
      // Once the 6's week is over another disk arrives under its number, with 2 errors of its
      // own; the next day the first one is back under another number with its 6.
      {"2025-03-22T04:00:00Z", "Healthy", {seagate}, {internal_ok, seagate_two}, {}},
      {"2025-03-23T04:00:00Z", "Healthy", {seagate, wd("6", 2)}, {internal_ok, seagate_two, external_ok}, {}},
  };
  std::size_t shown = 0;
  for (const Day& day : days) {
    SCOPED_TRACE(day.at);
    pc_.pc().set_fixed_clock(*parse_rfc3339(day.at));
    nlohmann::json internal = {{"number", 0}, {"name", "Interno"}, {"serial", "S4EWNX0N"}, {"media", "SSD"},
                               {"health", day.health},
                               {"operational", {std::string(day.health) == "Warning" ? "Degraded" : "OK"}}};
    nlohmann::json disks = {{"disks", {internal}}};
    for (const External& external : day.externals) {
      disks["disks"].push_back({{"number", external.number}, {"name", external.name}, {"serial", external.serial},
                                {"media", "HDD"}, {"health", "Healthy"}, {"operational", {"OK"}},
                                {"readErrors", nlohmann::json::parse(external.read_errors)}});
    }
    platform::emulated::write_disk_state(pc_.dir(), disks);
    ASSERT_TRUE(system_cleanup(kDbPath));
    pass();
    std::vector<std::string> items;
    for (const status::StatusItem& item : status::status_overview(db_, kDbPath)) {
      if (item.label.starts_with("Disco ") && item.label != "Disco conectado") {
        items.push_back(item.label + " | " + std::string(status::serialize_check_level(item.level)) + " | " + item.detail);
      }
    }
    EXPECT_EQ(items, day.items);
    const std::vector<std::string> titles = toast_titles();
    EXPECT_EQ(std::vector<std::string>(titles.begin() + static_cast<std::ptrdiff_t>(shown), titles.end()), day.toasts);
    shown = titles.size();
  }
}

// Another process's pass holds the lock: this one does nothing; a system cleanup runs beside it.
TEST_F(MaintenancePassTest, ASecondPassLeavesTheFirstAlone) {
  set("ultima_pasada", "antes");
  test::HelperProcess other("hold_mutex", {"Local\\QuibMantenimiento", "C:\\nunca"}, pc_.helper_env());
  ASSERT_EQ(other.read_line(), "held");
  EXPECT_EQ(app::run_cli_mode({"quib.exe", "--mantenimiento", "--db", kDbPath}).code, 0);
  EXPECT_EQ(setting("ultima_pasada"), "antes");
  auto refused = run_maintenance_pass(kDbPath, PassKind::normal, PassStart::manual);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ran);
  pc_.pc().set_system_account(true);
  pc_.pc().set_elevated(true);
  EXPECT_EQ(app::run_cli_mode({"quib.exe", "--db", kDbPath, "--limpieza-sistema"}).code, 0);
  pc_.pc().set_system_account(false);
  pc_.pc().set_elevated(false);
  auto stored = setting("ultima_limpieza_sistema");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(deserialize_pass_report(*stored)->ran);
}

// A normal pass repairs a damaged database and says so; the system cleanup repairs nothing and
// ends with the database's error, leaving the file as it found it.
TEST_F(MaintenancePassTest, OnlyTheNormalPassRepairs) {
  const std::string damaged = "C:\\Users\\usuario\\Otra\\quib.db";
  pc_.write(damaged, std::string(8192, 'x'));
  auto system = system_cleanup(damaged);
  ASSERT_FALSE(system);
  EXPECT_TRUE(system.error().starts_with("error de la base de datos: ")) << system.error();
  EXPECT_EQ(pc_.read(damaged), std::string(8192, 'x'));
  EXPECT_TRUE(toast_titles().empty());

  auto normal = run_maintenance_pass(damaged, PassKind::normal, PassStart::scheduled);
  ASSERT_TRUE(normal) << normal.error();
  EXPECT_EQ(toast_titles(), std::vector<std::string>{"Quib ha reparado su base de datos"});
}

// The system cleanup runs as the system account over a file the user can write.
TEST_F(MaintenancePassTest, TheSystemCleanupTrustsNoLinkTheUserPutInPlace) {
  const std::string invalid = "la base de datos no es válida";
  pc_.mkdirs("C:\\Users\\usuario\\Real");
  { auto made = db::open_database("C:\\Users\\usuario\\Real\\quib.db"); ASSERT_TRUE(made); }
  ASSERT_TRUE(os().files().create_junction("C:\\Users\\usuario\\Enlace", "C:\\Users\\usuario\\Real"));
  pc_.write("C:\\Users\\usuario\\Otra\\quib.db-wal.real", "");
  struct Case {
    const char* what;
    std::string path;
  };
  { auto made = db::open_database("C:\\Users\\usuario\\Otra\\quib.db"); ASSERT_TRUE(made); }
  (void)os().files().delete_file("C:\\Users\\usuario\\Otra\\quib.db-wal");
  ASSERT_TRUE(os().files().create_symbolic_link("C:\\Users\\usuario\\Otra\\quib.db-wal",
                                                "C:\\Users\\usuario\\Otra\\quib.db-wal.real",
                                                platform::LinkKind::File));
  const Case cases[] = {
      {"behind a junction", "C:\\Users\\usuario\\Enlace\\quib.db"},
      {"a linked -wal", "C:\\Users\\usuario\\Otra\\quib.db"},
      {"missing", "C:\\Users\\usuario\\Falta\\quib.db"},
      {"another name", "C:\\Users\\usuario\\Real\\otra.db"},
  };
  for (const Case& c : cases) {
    auto report = system_cleanup(c.path);
    ASSERT_FALSE(report) << c.what;
    EXPECT_EQ(report.error(), invalid) << c.what;
  }
  EXPECT_FALSE(pc_.exists("C:\\Users\\usuario\\Falta"));
  auto real = system_cleanup("C:\\Users\\usuario\\Real\\quib.db");
  EXPECT_TRUE(real) << real.error();
}

// While the system cleanup opens its database, the user swaps the checked folder for a junction
// to a decoy database of their own, before the pass's first file open, its second, and so on
// (once the database is open the folder cannot move, as on Windows): the pass works on the
// folder it checked every time, and the decoy is never opened.
TEST_F(MaintenancePassTest, TheSystemCleanupWorksInTheFolderItChecked) {
  const std::string decoy_db = "C:\\Users\\usuario\\Señuelo\\quib.db";
  pc_.mkdirs("C:\\Users\\usuario\\Señuelo");
  { auto made = db::open_database(decoy_db); ASSERT_TRUE(made); }
  const std::string decoy = pc_.read(decoy_db);
  for (int nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(nth);
    const std::string base = "C:\\Users\\usuario\\Caso" + std::to_string(nth);
    const std::string folder = base + "\\app.quib.desktop";
    pc_.mkdirs(folder);
    { auto made = db::open_database(folder + "\\quib.db"); ASSERT_TRUE(made); }
    // Before the nth open of a file once the pass holds its lock, the folder goes aside and a
    // junction takes its name.
    auto swapped = std::make_shared<bool>(false);
    auto countdown = std::make_shared<int>(nth);
    auto& faults = pc_.pc().faults();
    auto lock_held = [] {
      auto probe = os().files().open("C:\\ProgramData\\Quib\\limpieza-sistema.lock",
                                     platform::OpenOptions{});
      return !probe && probe.error().code == win::kSharingViolation;
    };
    std::function<void()> step = [&, swapped, countdown] {
      if (!lock_held() || --*countdown > 0) {
        faults.run_before_next("CreateFile", step);
        return;
      }
      if (!os().files().rename(folder, base + "\\apartada")) return;
      ASSERT_TRUE(os().files().create_junction(folder, "C:\\Users\\usuario\\Señuelo"));
      *swapped = true;
    };
    faults.run_before_next("CreateFile", step);

    auto report = system_cleanup(folder + "\\quib.db");
    ASSERT_TRUE(report) << report.error();
    if (nth == 1) {
      EXPECT_TRUE(*swapped);
    }
    EXPECT_EQ(pc_.read(decoy_db), decoy);
    EXPECT_FALSE(pc_.exists(decoy_db + "-wal"));
    auto checked = db::open_database(*swapped ? base + "\\apartada\\quib.db" : folder + "\\quib.db");
    ASSERT_TRUE(checked);
    EXPECT_EQ(test::query_rows(*checked, "SELECT COUNT(*) FROM ajustes WHERE clave = "
                                   "'ultima_limpieza_sistema'"),
              (test::Rows{{"1"}}));
  }
}

// The system cleanup's connection reaches its database's companions through the folder it
// checked until it closes: once the pass is over neither -wal nor -shm is left beside the
// database, and no file of the database's name was made anywhere else on the PC.
TEST_F(MaintenancePassTest, TheSystemCleanupLeavesNoCompanionBehind) {
  const std::string folder = "C:\\Users\\usuario\\Sola";
  pc_.mkdirs(folder);
  { auto made = db::open_database(folder + "\\quib.db"); ASSERT_TRUE(made); }
  ASSERT_FALSE(pc_.exists(folder + "\\quib.db-wal"));
  auto named_like_a_database = [&] {
    std::vector<std::string> found;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(pc_.host("C:\\").parent_path())) {
      if (entry.path().filename().string().starts_with("quib.db")) {
        found.push_back(entry.path().lexically_relative(pc_.dir()).generic_string());
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> before = named_like_a_database();
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    auto report = system_cleanup(folder + "\\quib.db");
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->ran);
    EXPECT_FALSE(pc_.exists(folder + "\\quib.db-wal"));
    EXPECT_FALSE(pc_.exists(folder + "\\quib.db-shm"));
    EXPECT_EQ(named_like_a_database(), before);
  }
}

// A file that opens but fails SQLite's quick check is refused by the system cleanup, which
// leaves it byte for byte as it found it: in write-ahead mode, and in rollback-journal mode,
// whose header the switch to write-ahead logging (bytes 18 and 19) would rewrite.
TEST_F(MaintenancePassTest, TheSystemCleanupRefusesAFileThatFailsItsQuickCheck) {
  for (const char* journal : {"WAL", "DELETE"}) {
    SCOPED_TRACE(journal);
    const std::string damaged = std::string("C:\\Users\\usuario\\Otra") + journal + "\\quib.db";
    pc_.mkdirs(*winpath::parent(damaged));
    {
      auto made = db::open_database(damaged);
      ASSERT_TRUE(made);
      test::exec(*made, "CREATE TABLE relleno (x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION "
                        "ALL SELECT i + 1 FROM n WHERE i < 400) INSERT INTO relleno SELECT "
                        "zeroblob(200) FROM n; PRAGMA wal_checkpoint(TRUNCATE);");
      test::exec(*made, std::string("PRAGMA journal_mode = ") + journal);
    }
    // The head of the last page, one of the table's leaves, is overwritten: the schema still
    // reads. The page size is the header's (bytes 16 and 17, big-endian).
    std::string bytes = pc_.read(damaged);
    ASSERT_GT(bytes.size(), 100u);
    EXPECT_EQ(bytes[18], std::string(journal) == "WAL" ? '\x02' : '\x01');
    const std::size_t page = (static_cast<unsigned char>(bytes[16]) << 8) |
                             static_cast<unsigned char>(bytes[17]);
    ASSERT_GT(bytes.size(), 2 * page);
    for (std::size_t i = bytes.size() - page; i < bytes.size() - page + 64; ++i) bytes[i] = '\x7f';
    pc_.write(damaged, bytes);

    auto system = system_cleanup(damaged);
    ASSERT_FALSE(system);
    EXPECT_EQ(system.error(), "error de la base de datos: database disk image is malformed");
    const std::string after = pc_.read(damaged);
    EXPECT_EQ(after.substr(0, 100), bytes.substr(0, 100));
    EXPECT_TRUE(after == bytes);
  }
}

// A trigger planted in the file to call the library loader loads nothing when the system account
// opens it.
TEST_F(MaintenancePassTest, APlantedTriggerLoadsNothing) {
  test::exec(db_, "CREATE TRIGGER plantado AFTER INSERT ON ajustes BEGIN SELECT "
                  "load_extension('C:\\Users\\usuario\\malo.dll'); END");
  auto report = system_cleanup(kDbPath);
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(test::log_lines(pc_, "libraries.jsonl").empty());
}

}  // namespace
}  // namespace quib::maintenance
