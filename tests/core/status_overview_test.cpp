// The status overview on the small backup PC (D:\Biblioteca, removable E: «Copias»): each base
// item from its records, the starts it makes (the maintenance task, a copy run), the catch-up
// that never comes, the disks it offers, and the watchdog's notice.
#include "core/maintenance/status_overview.h"

#include <gtest/gtest.h>

#include "base/time_text.h"
#include "core/backup_test_support.h"
#include "core/changes/data_watcher.h"
#include "core/maintenance/pass_report.h"
#include "core/maintenance/system_disk_usage.h"
#include "core/named_locks.h"
#include "platform/emulated/pc_seed.h"
#include "platform/emulated/scheduled_tasks.h"
#include "support/helper_process.h"
#include "support/pc_log.h"

namespace quib::status {

// Builds the status list on an emulated PC and compares whole items, with their level and Spanish
// text. The tests prepare settings, tables, scheduled tasks, drives and a fixed clock, then call
// base_status_items, status_overview or vigilante_check. Building the list has effects: it can
// start the maintenance task or a copy and store when it did so. The tests therefore count starts
// in the tool logs and read the stored settings back, and rows that run in one database depend on
// their order unless the settings are cleared. PrintTo makes a failed comparison readable.
void PrintTo(const StatusItem& item, std::ostream* out) {
  *out << "{" << item.label << " | " << serialize_check_level(item.level) << " | " << item.detail
       << (item.target ? " | " + *item.target : std::string()) << "}";
}

namespace {

using namespace std::chrono;
using test::backup_test_time;

constexpr const char* kMaintenance = "Quib - Mantenimiento";
constexpr const char* kSystemClean = "Quib - Limpieza del sistema";

// A missing task and a disabled one are separate states because the system cleanup is judged
// differently in each: disabled is accepted, missing is an error.
enum class Task { missing, enabled, disabled };

class StatusOverviewTest : public test::BackupFixture {
 protected:
  // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
  // constructor.
  StatusOverviewTest() {
    EXPECT_TRUE(platform::emulated::install_program_executable(pc_.dir(), pc_.pc().config()));
  }
  // Missing is passed as no definition at all. The other two states differ in the Enabled element
  // alone, so that element decides the outcome.
  void task(const char* name, Task state) {
    if (state == Task::missing) {
      platform::emulated::set_scheduled_task(pc_.dir(), name, std::nullopt);
      return;
    }
    platform::emulated::set_scheduled_task(
        pc_.dir(), name,
        std::string("<Task><Settings><Enabled>") + (state == Task::enabled ? "true" : "false") +
            "</Enabled></Settings></Task>");
  }
  // Stores a report as the latest pass, overwriting an earlier one. The overview takes its age
  // from `at`, measured against the clock set with at().
  void last_pass(system_clock::time_point at, std::vector<std::string> failures = {}) {
    maintenance::PassReport report;
    report.at = format_rfc3339_utc(at);
    report.ran = true;
    report.failures = std::move(failures);
    set("ultima_pasada", maintenance::serialize_pass_report(report));
  }
  // Freezes the PC's clock, so that ages and limits can be tested to the second.
  void at(system_clock::time_point now) { pc_.pc().set_fixed_clock(now); }
  std::vector<StatusItem> overview() { return status_overview(db_, test::kBackupDbPath); }
  // Builds the whole overview on each call, with whatever starts that brings, and returns a copy
  // of the first item with the label.
  std::optional<StatusItem> find(const std::string& label) {
    for (StatusItem& item : overview()) {
      if (item.label == label) return item;
    }
    return std::nullopt;
  }
  // The schtasks "/Run" starts logged so far.
  std::size_t task_starts() {
    std::size_t count = 0;
    for (const auto& line : test::log_lines(pc_, "tools.jsonl")) {
      // The emptiness test comes first, since indexing a const JSON array past its end is
      // undefined. Other schtasks calls are logged too and must not count.
      if (!line["args"].empty() && line["args"][0] == "/Run") ++count;
    }
    return count;
  }
  // Lines of the detached-process log, counted since the PC was made, so tests compare totals or
  // differences.
  std::size_t copy_starts() { return test::log_lines(pc_, "detached.jsonl").size(); }
};

// The three builders leave the target empty. A test that expects one sets it afterwards, as the
// connected disks do.
StatusItem ok(std::string label, std::string detail) {
  return {std::move(label), StatusLevel::Ok, std::move(detail), std::nullopt};
}
StatusItem warning(std::string label, std::string detail) {
  return {std::move(label), StatusLevel::Warning, std::move(detail), std::nullopt};
}
StatusItem error(std::string label, std::string detail) {
  return {std::move(label), StatusLevel::Error, std::move(detail), std::nullopt};
}

// Each row: the switch, the two tasks, the running executable; the item.
TEST_F(StatusOverviewTest, TheBackgroundTasks) {
  // The last row runs from this path, so the executable has to exist there.
  pc_.write("C:\\Users\\usuario\\AppData\\Local\\Quib\\quib.exe", "MZ");
  struct Case {
    const char* what;
    const char* real;
    Task maintenance;
    Task system;
    const char* executable;
    StatusItem item;
  };
  const char* kInstalled = "C:\\Program Files\\Quib\\quib.exe";
  const char* kUsers = "C:\\Users\\usuario\\AppData\\Local\\Quib\\quib.exe";
  // The maintenance task counts as lacking when it is disabled, the system task only when it is
  // missing. The last two rows differ just in the executable: from the user's own folder, the
  // missing system task is expected and the item stays Ok.
  const Case cases[] = {
      {"test mode, nothing registered", "0", Task::missing, Task::missing, kInstalled,
       warning("Segundo plano", "Modo prueba: Quib aún no actúa sobre tus carpetas. Actívalo en Limpiar.")},
      {"both tasks", "1", Task::enabled, Task::enabled, kInstalled,
       ok("Segundo plano", "Las dos tareas de Windows están activas.")},
      {"the system task disabled", "1", Task::enabled, Task::disabled, kInstalled,
       ok("Segundo plano", "Las dos tareas de Windows están activas.")},
      {"the maintenance task disabled", "1", Task::disabled, Task::enabled, kInstalled,
       error("Segundo plano", "Falta una tarea de Windows. Vuelve a hacer el relevo en Limpiar.")},
      {"the system task missing", "1", Task::enabled, Task::missing, kInstalled,
       error("Segundo plano", "Falta una tarea de Windows. Vuelve a hacer el relevo en Limpiar.")},
      {"withheld from an executable the user can replace", "1", Task::enabled, Task::missing,
       kUsers,
       ok("Segundo plano",
          "El mantenimiento está activo. La limpieza del sistema necesita que Quib esté instalado "
          "en una carpeta protegida, como Archivos de programa.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set("actuar_en_carpetas_reales", c.real);
    task(kMaintenance, c.maintenance);
    task(kSystemClean, c.system);
    pc_.edit([&](platform::emulated::PcConfig& config) { config.quib_exe = c.executable; });
    // The background item comes first in the base list.
    EXPECT_EQ(base_status_items(db_, test::kBackupDbPath).at(0), c.item);
  }
}

// With both tasks there, a system cleanup whose last report is more than 3 days old, or that
// has made none in the 3 days since the overview first looked for one, is late; a disabled task
// is not judged. Storing the start of the wait changes no section the interface watches.
TEST_F(StatusOverviewTest, ASystemCleanupThatHasNotRunForDaysIsLate) {
  set("actuar_en_carpetas_reales", "1");
  task(kMaintenance, Task::enabled);
  task(kSystemClean, Task::enabled);
  const auto t = backup_test_time();
  const StatusItem both = ok("Segundo plano", "Las dos tareas de Windows están activas.");
  // Created once the settings and tasks are in place; the first cycle takes the starting point, so
  // the later one tells of changes made by the builds alone.
  changes::DataChangeWatcher watcher(test::kBackupDbPath);
  (void)watcher.cycle();
  // 3 days are 259,200 s: at exactly that age the wait is still fine, and one second more makes it
  // late.
  const struct {
    system_clock::time_point now;
    StatusItem item;
  } waits[] = {{t, both},
               {t + 259'200s, both},
               {t + 259'201s,
                warning("Segundo plano",
                        "La limpieza del sistema no se ha hecho en más de 3 días. Vuelve a hacer "
                        "el relevo en Limpiar.")}};
  for (const auto& wait : waits) {
    at(wait.now);
    EXPECT_EQ(base_status_items(db_, test::kBackupDbPath).at(0), wait.item);
    // The first build stores the start of the wait and the later ones must leave it alone. If each
    // build renewed it, the limit would never be reached.
    EXPECT_EQ(setting("limpieza_sistema_esperada"), "2026-03-07T03:15:00Z");
  }
  // An overview that reported its own write as a change would make the interface build it again.
  EXPECT_EQ(watcher.cycle(), std::vector<std::string>{});

  // Back to the start, so that from here the age of the stored report decides and not the wait.
  at(t);
  // 259,201 s before 2026-03-07T03:15:00Z is 2026-03-04T03:14:59Z, shown as 04:14 in the PC's
  // local time, an hour ahead of UTC.
  const StatusItem late = warning(
      "Segundo plano",
      "La limpieza del sistema no se hace desde el 04/03 a las 04:14. Vuelve a hacer el relevo "
      "en Limpiar.");
  const struct {
    seconds age;
    Task system;
    StatusItem item;
  } reports[] = {{259'200s, Task::enabled, both},
                 {259'201s, Task::enabled, late},
                 {259'201s, Task::disabled, both}};
  // The last two rows hold a report of the same age, so the task's state is the whole difference
  // between them.
  for (const auto& report : reports) {
    SCOPED_TRACE(report.age.count());
    maintenance::PassReport stored;
    stored.at = format_rfc3339_utc(t - report.age);
    stored.ran = true;
    set("ultima_limpieza_sistema", maintenance::serialize_pass_report(stored));
    task(kSystemClean, report.system);
    EXPECT_EQ(base_status_items(db_, test::kBackupDbPath).at(0), report.item);
  }
}

// Each row: the last report's age and failures and the maintenance task; the item and whether
// the task was started.
TEST_F(StatusOverviewTest, TheLastPass) {
  struct Case {
    const char* what;
    std::optional<seconds> age;
    std::vector<std::string> failures;
    Task maintenance;
    StatusItem item;
    std::size_t starts;
  };
  // The limit is 2 hours, 7,200 s, tested a second to either side. Past it, an enabled task is
  // started and the item stays Ok, while a disabled or missing one gives an error. With no report
  // at all nothing is started. 7,199 s before 03:15:00Z is 01:15:01Z, shown as 02:15.
  const Case cases[] = {
      {"none", std::nullopt, {}, Task::enabled, warning("Última pasada", "Todavía no ha hecho ninguna."), 0},
      {"7,199 s", 7'199s, {}, Task::enabled, ok("Última pasada", "Correcta, a las 02:15."), 0},
      {"7,199 s with failures", 7'199s, {"uno", "dos"}, Task::enabled,
       warning("Última pasada", "Terminó con errores: uno"), 0},
      {"7,201 s, the task on", 7'201s, {}, Task::enabled, ok("Última pasada", "Se está poniendo al día."), 1},
      {"7,201 s, the task off", 7'201s, {}, Task::disabled,
       error("Última pasada", "Hace más de 2 horas (07/03 02:14)."), 0},
      {"7,201 s with failures, no task", 7'201s, {"uno"}, Task::missing,
       error("Última pasada", "Hace más de 2 horas (07/03 02:14). Último error: uno"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the last report and also the stored request. Left over from the row that starts the
    // task, that request would fail the check of the rows after it.
    test::exec(db_, "DELETE FROM ajustes");
    if (c.age) last_pass(backup_test_time() - *c.age, c.failures);
    task(kMaintenance, c.maintenance);
    // The log grows through the rows, so each one counts its own starts as a difference.
    const std::size_t before = task_starts();
    EXPECT_EQ(base_status_items(db_, test::kBackupDbPath).at(1), c.item);
    EXPECT_EQ(task_starts() - before, c.starts);
    // A request is stored only together with a start; otherwise a later build would be waiting for
    // a pass nobody asked for.
    if (c.starts == 0) {
      EXPECT_EQ(setting("pasada_pedida"), std::nullopt);
    }
  }
}

// A catch-up asked for and never reported turns into the error an hour later; a newer report
// makes the old request stale. Storing the request changes no section the interface watches.
TEST_F(StatusOverviewTest, ACatchUpThatNeverComesIsAnError) {
  task(kMaintenance, Task::enabled);
  const auto t = backup_test_time();
  // Stored before the watcher takes its starting point, so this write is not counted as a change.
  last_pass(t - 7'201s);
  changes::DataChangeWatcher watcher(test::kBackupDbPath);
  (void)watcher.cycle();
  const StatusItem catching_up = ok("Última pasada", "Se está poniendo al día.");
  const StatusItem late = error("Última pasada", "Hace más de 2 horas (07/03 02:14).");
  // The request is made at t. At t + 3,600 s it still counts as catching up, and at t + 3,601 s it
  // has failed.
  const struct {
    system_clock::time_point now;
    StatusItem item;
  } builds[] = {{t, catching_up}, {t + 3'600s, catching_up}, {t + 3'601s, late}};
  for (const auto& build : builds) {
    at(build.now);
    EXPECT_EQ(base_status_items(db_, test::kBackupDbPath).at(1), build.item);
    // The time of the first request is kept. Renewing it at each build would put the error off
    // forever.
    EXPECT_EQ(setting("pasada_pedida"), "2026-03-07T03:15:00Z");
  }
  // Still started each time.
  EXPECT_EQ(task_starts(), 3u);
  EXPECT_EQ(watcher.cycle(), std::vector<std::string>{});

  // A pass reported after the request: the next late one asks anew.
  last_pass(t + 3'650s);
  // The clock is now t + 10,851 s and the new report is 7,201 s old, late again. The request made
  // at t would be far beyond its hour, but it is older than the report and so no longer counts.
  at(t + 3'650s + 7'201s);
  EXPECT_EQ(base_status_items(db_, test::kBackupDbPath).at(1), catching_up);
  EXPECT_EQ(setting("pasada_pedida"), format_rfc3339_utc(t + 3'650s + 7'201s));
}

// Takes the third to fifth base items, first with nothing recorded and then through the states a
// backup can be in.
TEST_F(StatusOverviewTest, TheDatabaseTheBackupAndTheTrash) {
  auto items = [&] {
    auto all = base_status_items(db_, test::kBackupDbPath);
    // The end is exclusive: positions 2, 3 and 4 are the database, the backup and the trash.
    return std::vector<StatusItem>(all.begin() + 2, all.begin() + 5);
  };
  EXPECT_EQ(items(),
            (std::vector<StatusItem>{
                warning("Base de datos", "Aún no tiene copia de seguridad: se hace en la próxima pasada."),
                warning("Copia de seguridad",
                        "No hay disco de copia elegido. Conecta un disco externo y Quib te "
                        "preguntará si quieres usarlo."),
                ok("Papelera de Quib", "0 elementos · 0 B")}));

  pc_.write("C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop\\quib.respaldo.db", "x");
  // The item shows the file's last-write time, so it is set by hand: an hour before 03:15Z is
  // 02:15Z, 03:15 in local time. The file's content does not matter here.
  const auto written = time_point_cast<platform::FileDuration>(backup_test_time() - 1h);
  ASSERT_TRUE(os().files().set_times(
      "C:\\Users\\usuario\\AppData\\Roaming\\app.quib.desktop\\quib.respaldo.db", std::nullopt,
      std::nullopt, written));
  register_disk();
  struct Case {
    const char* what;
    const char* state;
    StatusItem item;
  };
  // A failed last attempt is an error even with a good copy from the day before. After a good one,
  // age decides: the copy of 6 March is fine, while the one of 27 February, 7 days and 17 hours
  // old, asks for the disk. Its 10:00Z is shown as 11:00.
  const Case cases[] = {
      {"never copied", nullptr,
       warning("Copia de seguridad", "Aún no hay ninguna copia: conecta tu disco de copia.")},
      {"failed without a text",
       R"({"lastOk":"2026-03-06T10:00:00Z","lastAttempt":"2026-03-07T01:00:00Z","ok":false,"errors":2,"firstError":null,"disk":"E:","copiedFiles":0,"copiedBytes":0,"movedToDeleted":0,"bytesInCopy":0,"durationSecs":0})",
       error("Copia de seguridad", "La última falló: error desconocido")},
      {"copied yesterday",
       R"({"lastOk":"2026-03-06T10:00:00Z","lastAttempt":"2026-03-06T09:59:00Z","ok":true,"errors":0,"firstError":null,"disk":"E:","copiedFiles":1,"copiedBytes":1,"movedToDeleted":0,"bytesInCopy":1,"durationSecs":1})",
       ok("Copia de seguridad", "Última copia el 06/03 a las 11:00.")},
      {"copied 8 days ago",
       R"({"lastOk":"2026-02-27T10:00:00Z","lastAttempt":"2026-02-27T09:59:00Z","ok":true,"errors":0,"firstError":null,"disk":"E:","copiedFiles":1,"copiedBytes":1,"movedToDeleted":0,"bytesInCopy":1,"durationSecs":1})",
       warning("Copia de seguridad", "La última es del 27/02 a las 11:00: conecta tu disco de copia.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes just the copy's state, so the other settings survive from row to row.
    test::exec(db_, "DELETE FROM ajustes WHERE clave = 'copia_estado'");
    if (c.state) set("copia_estado", c.state);
    const auto all = base_status_items(db_, test::kBackupDbPath);
    // The same in every row: the state of the backup copy must not leak into the database's item.
    EXPECT_EQ(all.at(2), ok("Base de datos", "Sana, con copia de seguridad del 07/03 a las 03:15."));
    EXPECT_EQ(all.at(3), c.item);
  }
}

// The limit is the smaller of the threshold and 15 % of the disk (at least 5 GiB); below it the
// pass is started, or the notice's text given once it is due. A threshold too big to count in
// bytes is no small limit.
// While the drive stays low, every pass stores a report that builds the overview again: the
// maintenance task is started for it at most once per pass interval.
TEST_F(StatusOverviewTest, SpaceOnTheSystemDrive) {
  set("actuar_en_carpetas_reales", "0");
  // The space item is the last of the base list in this test; a building of the list may also
  // start the task.
  auto space = [&] { return base_status_items(db_, test::kBackupDbPath).back(); };
  struct Case {
    const char* what;
    seconds after;  // since the fixture's time
    std::uint64_t total;
    std::uint64_t free;
    const char* threshold;
    StatusItem item;
    std::size_t starts;
  };
  // The rows share one history and must run in this order. The second starts the task, the next
  // two fall within 1,800 s of that start and make none, and the last is exactly 1,800 s on and
  // starts it again. Its threshold is capped by the disk: 15 % of 256 GiB is 38.4 GiB, so 10 GiB
  // free is low.
  const Case cases[] = {
      // 64,000,000,000 / 100 × 15 = 9,600,000,000 bytes, under the 15 GiB threshold.
      {"64 GB, 9,600,000,000 free", 0s, 64'000'000'000, 9'600'000'000, nullptr,
       ok("Espacio en C:", "8,9 GB libres."), 0},
      {"64 GB, a byte less", 0s, 64'000'000'000, 9'599'999'999, nullptr,
       ok("Espacio en C:", "8,9 GB libres. Quib está haciendo sitio."), 1},
      {"built again by the pass's report", 2s, 64'000'000'000, 9'599'999'999, nullptr,
       ok("Espacio en C:", "8,9 GB libres. Quib está haciendo sitio."), 0},
      {"a pass interval less a second", 1'799s, 64'000'000'000, 9'599'999'999, nullptr,
       ok("Espacio en C:", "8,9 GB libres. Quib está haciendo sitio."), 0},
      // 2^34 GiB is 2^64 bytes: counted with wrapping, the limit would be 0.
      {"a huge threshold, a pass interval on", 1'800s, 256 * test::kBackupGiB, 10 * test::kBackupGiB,
       "17179869184", ok("Espacio en C:", "10,0 GB libres. Quib está haciendo sitio."), 1},
  };
  const auto start = backup_test_time();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    at(start + c.after);
    edit_drive('C', [&](auto& d) {
      d.total_bytes = c.total;
      d.free_bytes = c.free;
    });
    // Rows without a threshold leave the setting absent, which means the default of 15 GiB.
    if (c.threshold) set("aviso_espacio_c_gb", c.threshold);
    const std::size_t before = task_starts();
    EXPECT_EQ(space(), c.item);
    EXPECT_EQ(task_starts() - before, c.starts);
  }

  // Low for two days: the notice's text, with what fills the disk.
  edit_drive('C', [&](auto& d) {
    // With the default back, the limit is 15 GiB, smaller than the disk's 38.4 GiB, and 3.2 GiB
    // free is well below it.
    d.total_bytes = 256 * test::kBackupGiB;
    d.free_bytes = 3'435'973'837;  // 3.2 GiB
  });
  // Drops the huge threshold of the last row, which would otherwise still apply.
  test::exec(db_, "DELETE FROM ajustes WHERE clave = 'aviso_espacio_c_gb'");
  set("poco_espacio_desde", "2026-03-05T03:15:00Z");
  set("que_ocupa_sistema",
      maintenance::serialize_occupants("2026-03-07T03:00:00Z",
                                       {{"Spotify", 1'288'490'189}}));  // 1.2 GiB
  const std::size_t before = task_starts();
  // The clock still stands 1,800 s past the start, so space has been low for 2 days and 30
  // minutes. The warning takes the place of the message that Quib is making room.
  EXPECT_EQ(space(), warning("Espacio en C:",
                             "Quedan 3,2 GB libres y ya he liberado lo que podía. Lo que más "
                             "ocupa: Spotify (1,2 GB)."));
  EXPECT_EQ(task_starts(), before);
}

// The item is absent rather than empty when there is nothing to tell, so it is looked up by label
// and not by position.
TEST_F(StatusOverviewTest, UnusedPrograms) {
  auto unused = [&]() -> std::optional<StatusItem> {
    for (const StatusItem& item : base_status_items(db_, test::kBackupDbPath)) {
      if (item.label == "Programas sin usar") return item;
    }
    return std::nullopt;
  };
  EXPECT_EQ(unused(), std::nullopt);
  // Viejo and Otro count. Nuevo was used six days before the clock's date, and the fourth has no
  // uninstaller, so it is left out however old its last use. The sizes add up to 2,048 + 1,024 =
  // 3,072 bytes, the 3,0 KB of the text.
  test::exec(db_,
             "INSERT INTO programas (clave, nombre, ruta, unidad, tamano, ultimo_uso, instalado_en, "
             "desinstalador) VALUES "
             "('A', 'Viejo', 'C:\\Program Files\\Viejo', 'C:', 2048, '2025-01-01', '2024-01-01', "
             "'u.exe'), "
             "('B', 'Otro', 'C:\\Program Files\\Otro', 'C:', 1024, '2025-02-01', NULL, 'u.exe'), "
             "('C', 'Nuevo', 'C:\\Program Files\\Nuevo', 'C:', 1024, '2026-03-01', NULL, 'u.exe'), "
             "('D', 'Sin desinstalar', 'C:\\Program Files\\D', 'C:', 1024, '2025-01-01', NULL, "
             "NULL)");
  EXPECT_EQ(unused(), warning("Programas sin usar",
                              "2 programas llevan sin abrir desde hace más de 6 meses (3,0 KB)."));
  set("programas_sin_uso", "0");
  EXPECT_EQ(unused(), std::nullopt);
}

// Disks offered with their name and size, targeting their serial; a due copy started once, not
// while a copy runs, which shows instead.
TEST_F(StatusOverviewTest, ConnectedDisksAndCopies) {
  // The item shows the total and not the free space: 2,000,000,000,000 / 2^40 is 1.8 TB.
  edit_drive('E', [](auto& d) { d.total_bytes = 2'000'000'000'000; d.free_bytes = 1'000'000'000; });
  pc_.edit([](platform::emulated::PcConfig& config) {
    // A copy of E:'s settings, taken before push_back, which can move the vector's elements.
    platform::emulated::DriveConfig f = *config.drive('E');
    f.letter = 'F';
    // Without a label the text has to leave out the «» part.
    f.label = "";
    // The serial, written as eight hex digits, is the target by which the disk is chosen, so the
    // two drives must differ in it.
    f.serial = 0xF0F0F0F0;
    config.drives.push_back(f);
  });
  // The new entry is only configuration; the folder that serves as the drive's root on the host is
  // made separately.
  std::filesystem::create_directories(platform::emulated::drive_host_root(pc_.dir(), 'F'));
  auto offered = [&] {
    std::vector<StatusItem> out;
    for (StatusItem& item : overview()) {
      if (item.label == "Disco conectado" || item.label == "Copia en marcha") out.push_back(item);
    }
    return out;
  };
  StatusItem e = warning("Disco conectado", "E: «Copias» · 1,8 TB");
  e.target = "E5E5E5E5";
  StatusItem f = warning("Disco conectado", "F: · 1,8 TB");
  f.target = "F0F0F0F0";
  EXPECT_EQ(offered(), (std::vector<StatusItem>{e, f}));

  // Set up before a disk is registered, because the next overview already launches the copy
  // process.
  test::ChildHelperScope child("core_exit_with");
  register_disk();
  // With a backup disk registered, neither drive is offered any more, not even F:. A disk that has
  // never been copied to is due at once, so this build starts the copy.
  EXPECT_EQ(offered(), std::vector<StatusItem>{});
  EXPECT_EQ(copy_starts(), 1u);
  EXPECT_EQ(test::log_lines(pc_, "detached.jsonl")[0]["args"], nlohmann::json({"--copia"}));

  set("copia_estado", R"({"lastOk":null,"lastAttempt":"2026-03-07T03:14:00Z","ok":false,"errors":0,"firstError":null,"disk":"E:","copiedFiles":0,"copiedBytes":0,"movedToDeleted":0,"bytesInCopy":0,"durationSecs":0})");
  test::exec(db_, "DELETE FROM ajustes WHERE clave = 'copia_estado'");
  // Holding the backup mutex is how a running copy looks to the overview. With no state stored,
  // the item has no disk to name and its detail is empty.
  auto held = core::try_lock_named_mutex(core::kBackupMutex);
  ASSERT_TRUE(held);
  EXPECT_EQ(offered(), std::vector<StatusItem>{warning("Copia en marcha", "")});
  set("copia_estado", R"({"lastOk":null,"lastAttempt":"2026-03-07T03:14:00Z","ok":false,"errors":0,"firstError":null,"disk":"E:","copiedFiles":0,"copiedBytes":0,"movedToDeleted":0,"bytesInCopy":0,"durationSecs":0})");
  // Three hours after the failed attempt the total is still one start, since the mutex is held and
  // a second copy would collide with the first.
  at(backup_test_time() + 3h);
  EXPECT_EQ(offered(), std::vector<StatusItem>{warning("Copia en marcha", "E:")});
  EXPECT_EQ(copy_starts(), 1u);
}

// The iPhone bridge's items follow the phone chosen: a bridge folder left behind asks for iCloud
// only with an iPhone, or before any phone is chosen.
TEST_F(StatusOverviewTest, TheBridgeItemsFollowThePhone) {
  const std::string bridge = "C:\\Users\\usuario\\iCloudDrive\\Puente iPhone";
  pc_.mkdirs(bridge);
  // The registered inbox stays in place for all four phones, so the setting alone changes the
  // answer.
  test::exec(db_, "INSERT INTO carpetas (ruta, tipo, vigilada) VALUES ('" + bridge + "', 'entrada', 1)");
  for (const auto& [phone, asks] : {std::pair{"", true}, std::pair{"iphone", true},
                                    std::pair{"android", false}, std::pair{"ninguno", false}}) {
    set("movil", phone);
    EXPECT_EQ(find("iCloud Drive").has_value(), asks) << "phone «" << phone << "»";
  }
}

// Without a library root the list ends after the disks' health.
TEST_F(StatusOverviewTest, WithoutALibraryRootTheListEndsAfterTheDisks) {
  const std::size_t base = base_status_items(db_, test::kBackupDbPath).size();
  EXPECT_GT(overview().size(), base);
  // The library root is read from this table, so dropping it leaves the overview without one.
  test::exec(db_, "DROP TABLE perfil");
  // The base list is counted again after the drop, so both lists are built from the same database.
  EXPECT_EQ(overview().size(), base_status_items(db_, test::kBackupDbPath).size());
}

// The watchdog: nothing for the backup's own error; "Segundo plano" once in 12 hours.
TEST_F(StatusOverviewTest, TheWatchdogTellsTheFirstOtherError) {
  auto notices = [&] {
    std::vector<std::string> out;
    for (const auto& line : test::log_lines(pc_, "notifications.jsonl")) out.push_back(line["xml"]);
    return out;
  };
  register_disk();
  set("copia_estado", R"({"lastOk":null,"lastAttempt":"2026-03-07T01:00:00Z","ok":false,"errors":1,"firstError":"No cabe","disk":"E:","copiedFiles":0,"copiedBytes":0,"movedToDeleted":0,"bytesInCopy":0,"durationSecs":0})");
  std::size_t errors = 0;
  for (const StatusItem& item : overview()) errors += item.level == StatusLevel::Error ? 1 : 0;
  // Makes sure the backup's failure is there and is the sole error. Without this, the silence
  // below could also mean that nothing was wrong.
  ASSERT_EQ(errors, 1u);
  vigilante_check(db_, test::kBackupDbPath);
  EXPECT_EQ(notices(), std::vector<std::string>{});

  set("actuar_en_carpetas_reales", "1");
  const std::string cannot_work_alone =
      "<toast><visual><binding template=\"ToastGeneric\"><text>Quib no puede trabajar "
      "solo</text><text>Abre Quib y pulsa «Reparar».</text></binding></visual></toast>";
  // The 12 hours run from the first notice: at 11 h 59 min the count stays at 1, and at exactly 12
  // h a second one is shown. The counts are totals of the log.
  const struct {
    system_clock::time_point now;
    std::size_t shown;
  } checks[] = {{backup_test_time(), 1}, {backup_test_time() + 11h + 59min, 1},
                {backup_test_time() + 12h, 2}};
  for (const auto& check : checks) {
    at(check.now);
    vigilante_check(db_, test::kBackupDbPath);
    // ASSERT, because back() below needs at least one notice.
    ASSERT_EQ(notices().size(), check.shown);
    EXPECT_EQ(notices().back(), cannot_work_alone);
  }
}

}  // namespace
}  // namespace quib::status
