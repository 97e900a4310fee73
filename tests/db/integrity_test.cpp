// The care of quib.db: when the start-up check runs, quick_check's verdicts, the repair of a
// damaged file from the self-backup, setting a damaged file aside (and failing to), the pruning
// of set-aside copies, and the self-backup.
#include "db/integrity.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <thread>

#include "base/text.h"
#include "base/time_text.h"
#include "db/backup.h"
#include "db/db_test_support.h"
#include "db/local_time.h"
#include "support/helper_process.h"
#include "support/test_machine.h"

namespace quib::test {
namespace {

using namespace std::chrono_literals;

// The tests keep their files under this one folder. write_self_backup is given only the database
// path, and the tests look for its result at kBackupPath, so that name has to match the one the
// database code derives.
const std::string kFolder = machine_folder("datos");
const std::string kDbPath = kFolder + "\\quib.db";
const std::string kBackupPath = kFolder + "\\quib.respaldo.db";
// 2026-03-10 12:00:00 UTC is 13:00:00 in Madrid (CET).
const auto kNow = std::chrono::sys_days{std::chrono::year{2026} / 3 / 10} + 12h;
// kNow as local time, 12:00 UTC plus one hour, in the form that ends a set-aside copy's name. It
// has to change together with kNow.
constexpr const char* kNowStamp = "20260310-130000";

// The thirteen user tables, in copy order.
const std::vector<std::string> kUserTables{
    "perfil",      "carpetas", "ajustes",          "reglas",          "vistos",
    "ejecuciones", "acciones", "papelera",         "albumes_enlaces", "programas",
    "analisis",    "restos",   "programas_eventos"};

// Names come back as a set, so the order of the listing does not matter. A failed listing is
// recorded as a test failure and gives an empty set.
std::set<std::string> folder_names() {
  std::set<std::string> names;
  auto entries = os().files().list(kFolder);
  EXPECT_TRUE(entries);
  if (entries) {
    for (const auto& e : *entries) names.insert(e.name);
  }
  return names;
}

// One row in each user table (two in ajustes) and one in archivos.
void fill_user_tables(db::Database& db) {
  // This runs on files at schema 12 as well as 16, so it can only name columns both have, and the
  // INSERTs without a column list need the same number of columns in both. Rows that others refer
  // to go in first: the rule before its run, the run before its action.
  exec(db, R"sql(
    INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, 'D:\Biblioteca', '2026-01-01T00:00:00Z');
    INSERT INTO carpetas (id, ruta, tipo, vigilada) VALUES (1, 'C:\Entrada', 'entrada', 1);
    INSERT INTO ajustes VALUES ('movil', 'iphone'), ('aviso_espacio_c_gb', '20');
    INSERT INTO reglas (id, clave, nombre, carpetas, filtro, accion, frecuencia, creada_en)
      VALUES (1, 'capturas', 'Capturas', '[]', '{}', 'papelera', 'diaria', 't');
    INSERT INTO vistos VALUES (1, 'C:\Capturas\a.png', 't');
    INSERT INTO ejecuciones (id, inicio, regla_id, origen, descripcion) VALUES (1, 't', 1, 'manual', 'd');
    INSERT INTO acciones (id, ejecucion_id, fecha, tipo, estado, ruta_origen)
      VALUES (1, 1, 't', 'papelera', 'hecha', 'C:\Capturas\b.png');
    INSERT INTO papelera (accion_id, ruta_original, ruta_en_papelera, entrada_en, borrar_despues_de)
      VALUES (1, 'C:\Capturas\b.png', 'C:\.quib\papelera\1\b.png', 't', 't2');
    INSERT INTO albumes_enlaces VALUES ('D:\Albumes\x.jpg', 'D:\Biblioteca\x.jpg');
    INSERT INTO programas (clave, nombre, icono) VALUES ('p', 'Programa', 'i.ico');
    INSERT INTO analisis (inicio, fin, unidades, archivos, bytes, carpetas_sin_leer, resumen)
      VALUES ('a', 'b', '["C:"]', 1, 2, 0, '{}');
    INSERT INTO restos (ruta, detectado_en) VALUES ('C:\ProgramData\Viejo', 't');
    INSERT INTO programas_eventos (fecha, tipo, nombre) VALUES ('t', 'instalado', 'Programa');
    INSERT INTO archivos (ruta, tamano, visto_en) VALUES ('C:\x.bin', 1, 't');
  )sql");
}

// Sorting by the first column makes the rows of two files comparable. SELECT * also brings in
// columns that only a newer schema has, so a comparison across versions must allow for them.
Rows table_rows(db::Database& db, const std::string& table) {
  return query_rows(db, "SELECT * FROM " + table + " ORDER BY 1");
}

// Writes bytes over the start of the host file (damage that SQLite notices at once).
void clobber_header(const std::filesystem::path& host) {
  // Opening for both reading and writing keeps the existing content, where writing alone would
  // truncate the file. The 100 bytes cover exactly the SQLite file header, and the pages after it
  // stay as they were.
  std::fstream file(host, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file);
  file.seekp(0);
  file << std::string(100, '#');
}

// Each test starts with an empty folder and a stopped clock, and makes its own database files.
// With the clock fixed, the stamps in settings and in copy names can be compared as exact text.
class IntegrityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc_.mkdirs(kFolder);
    pc_.set_fixed_clock(kNow);
  }

  std::string stored(const char* key) {
    auto db = db::open_bare_connection(kDbPath);
    EXPECT_TRUE(db);
    return scalar(*db, std::string("SELECT valor FROM ajustes WHERE clave = '") + key + "'");
  }

  // A damaged quib.db with damaged companions.
  void write_damaged_database() {
    // Without the SQLite header the file is not a database at all. The three contents differ so
    // that a test can tell which file ended up under which name.
    pc_.write(kDbPath, std::string(8192, 'x'));
    pc_.write(std::string(kFolder) + "\\quib.db-wal", "wal");
    pc_.write(std::string(kFolder) + "\\quib.db-shm", "shm");
  }

  // quib.db with rows in every user table and a self-backup of them, after which the phone
  // kind changed from iphone to android: the backup differs from the file.
  db::Database backed_up_database() {
    auto opened = db::open_database(kDbPath);
    EXPECT_TRUE(opened);
    if (!opened) return {};
    fill_user_tables(*opened);
    // The backup has to come before the UPDATE. It then holds iphone while the open file holds
    // android, and a later test reads that value to learn whether the old backup was kept or
    // replaced.
    EXPECT_TRUE(db::write_self_backup(*opened, kDbPath));
    exec(*opened, "UPDATE ajustes SET valor = 'android' WHERE clave = 'movil'");
    return std::move(*opened);
  }

  // The full error text expected when a damaged file or its log cannot be moved: a fixed message
  // followed by the system's own text for the code.
  std::string set_aside_text(std::uint32_t code) {
    return "error de la base de datos: la base de datos está dañada y no se pudo apartar: " +
           os_error_text(code);
  }

  TestMachine pc_;
};

// The limit is 86,400 seconds, inclusive: 86,399.9 does not round up to it. The stamp with an
// offset, 13:00+01:00 on the 9th, is 12:00 UTC, exactly one day before kNow. A stamp in the future
// counts as recent, while a missing or unreadable one leads to a check.
TEST_F(IntegrityTest, StartupChecksOnlyWhenTheStampIsADayOldOrUnusable) {
  struct Case {
    const char* what;
    std::optional<std::string> stamp;  // nothing: no bd_comprobada row
    bool checked;
  };
  const Case cases[] = {
      {"86,399 s old", format_rfc3339_utc(kNow - 86'399s), false},
      {"86,399.9 s old", format_rfc3339_offset_fraction(kNow - 86'399'900ms), false},
      {"86,400 s old", format_rfc3339_utc(kNow - 86'400s), true},
      {"written with an offset, 86,400 s old", "2026-03-09T13:00:00+01:00", true},
      {"in the future", format_rfc3339_utc(kNow + 3600s), false},
      {"missing", std::nullopt, true},
      {"not a time", "ayer", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto db = db::open_database(kDbPath);
      ASSERT_TRUE(db);
      // All cases share one file, and a check in an earlier case leaves its own stamp there, so
      // the row is removed before the case puts in its own.
      exec(*db, "DELETE FROM ajustes WHERE clave = 'bd_comprobada'");
      if (c.stamp) exec(*db, "INSERT INTO ajustes VALUES ('bd_comprobada', '" + *c.stamp + "')");
    }
    auto checked = db::check_database_at_startup(kDbPath);
    ASSERT_TRUE(checked) << checked.error().text();
    EXPECT_FALSE(checked->repair);
    EXPECT_TRUE(checked->db);
    std::string now =
        scalar(checked->db, "SELECT valor FROM ajustes WHERE clave = 'bd_comprobada'");
    // The stamp shows whether the check ran: a check rewrites it to the current time, and
    // otherwise the case's text is still there unchanged.
    EXPECT_EQ(now, c.checked ? "2026-03-10T12:00:00+00:00" : c.stamp.value_or("<no row>"));
  }
}

TEST_F(IntegrityTest, DailyCheckCreatesAMissingFileAndStampsItWithTheFractionItNeeds) {
  // A quarter of a second past the full second has to appear in the stamp as .250. At a whole
  // second, as in the start-up test, the stamp has no fraction.
  pc_.set_fixed_clock(kNow + 250ms);
  auto checked = db::check_database_daily(kDbPath);
  ASSERT_TRUE(checked) << checked.error().text();
  EXPECT_FALSE(checked->repair);
  EXPECT_EQ(user_version(checked->db), 16);
  EXPECT_EQ(query_rows(checked->db, "SELECT clave, valor FROM ajustes ORDER BY clave"),
            (Rows{{"actuar_en_carpetas_reales", "0"},
                  {"bd_comprobada", "2026-03-10T12:00:00.250+00:00"}}));
}

TEST_F(IntegrityTest, QuickCheckVerdicts) {
  {
    auto db = db::open_database(kDbPath);
    ASSERT_TRUE(db);
  }
  EXPECT_FALSE(db::quick_check(kDbPath)) << "healthy";

  pc_.write(kFolder + "\\aleatorio.db", std::string(5000, '\x5a'));
  EXPECT_TRUE(db::quick_check(kFolder + "\\aleatorio.db")) << "random bytes";

  // A NOT NULL column holding NULL: the check answers with a finding, not with "ok".
  {
    auto db = db::open_database(kFolder + "\\nulo.db");
    ASSERT_TRUE(db);
    // The order matters: a column declared NOT NULL would refuse the NULL, so the row goes in
    // first and the stored schema text is rewritten afterwards. The pages themselves stay well
    // formed, and only a check of the values against the schema finds the fault.
    exec(*db,
         "CREATE TABLE t (a); INSERT INTO t VALUES (NULL);"
         "PRAGMA writable_schema = ON;"
         "UPDATE sqlite_master SET sql = 'CREATE TABLE t (a NOT NULL)' WHERE name = 't';");
  }
  EXPECT_TRUE(db::quick_check(kFolder + "\\nulo.db")) << "a finding";

  // Busy: another connection holds the file exclusively; the bare connection does not wait.
  auto locker = db::open_database(kDbPath);
  ASSERT_TRUE(locker);
  // In WAL mode BEGIN EXCLUSIVE alone still lets readers in; the exclusive locking mode is what
  // shuts them out.
  exec(*locker, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;");
  // A busy file gives no finding, so a database that is merely in use is not taken for a damaged
  // one.
  EXPECT_FALSE(db::quick_check(kDbPath)) << "busy";
}

TEST_F(IntegrityTest, RepairSetsTheFileAsideAndRestoresTheBackupMadeAtAnOlderSchema) {
  {
    // The inner block closes the backup before its time is set below. Closing the last connection
    // writes the log into the main file, which would otherwise change the modification time
    // afterwards.
    auto backup = make_at_version(kBackupPath, 12);
    fill_user_tables(backup);
  }
  // The backup's last-modified time: 2026-03-09 03:30 UTC, 04:30 in Madrid.
  auto modified = std::chrono::sys_days{std::chrono::year{2026} / 3 / 9} + 3h + 30min;
  ASSERT_TRUE(
      os().files().set_times(kBackupPath, std::nullopt, std::nullopt,
                             std::chrono::time_point_cast<platform::FileDuration>(modified)));
  write_damaged_database();

  auto checked = db::check_database_daily(kDbPath);
  ASSERT_TRUE(checked) << checked.error().text();
  ASSERT_TRUE(checked->repair);
  const std::string copy = std::string(kFolder) + "\\quib.db.dañada-" + kNowStamp;
  // The date reported is the backup's modification time, in local time and with the day first:
  // 03:30 UTC on 9 March becomes 09/03/2026 04:30.
  EXPECT_EQ(*checked->repair, (db::DatabaseRepair{copy, "09/03/2026 04:30"}));

  // The damaged file and its companions are set aside under the copy's name.
  EXPECT_EQ(pc_.read(copy), std::string(8192, 'x'));
  EXPECT_EQ(pc_.read(copy + "-wal"), "wal");
  EXPECT_TRUE(pc_.exists(copy + "-shm"));  // SQLite rebuilds its index in it while reading
  for (const auto& name : folder_names()) {
    EXPECT_EQ(name.find("restaurar"), std::string::npos) << name;
  }

  db::Database& db = checked->db;
  EXPECT_EQ(user_version(db), 16);
  auto backup = db::open_bare_connection(kBackupPath);
  ASSERT_TRUE(backup);
  EXPECT_EQ(user_version(*backup), 12);  // only the working copy was migrated
  for (const auto& table : kUserTables) {
    Rows expected = table_rows(*backup, table);
    // The repaired file has the backup's settings plus one row, bd_rehecha, which holds the path
    // of the set-aside copy. The sort then puts that row where ORDER BY 1 returns it.
    if (table == "ajustes") expected.insert(expected.begin(), {"bd_rehecha", copy});
    if (table == "ajustes") std::sort(expected.begin(), expected.end());
    // The run's account came with a later schema: a run of the older one has none.
    if (table == "ejecuciones") {
      for (auto& row : expected) row.push_back("NULL");
    }
    EXPECT_EQ(table_rows(db, table), expected) << table;
  }
  // The backup does have a row in archivos, put there by fill_user_tables. The zero shows that the
  // repair does not carry this table over.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM archivos"), "0");
  // A repair leaves no check stamp, even though the same call stamps a healthy file. With the
  // stamp missing, the next start-up check runs in full.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM ajustes WHERE clave = 'bd_comprobada'"), "0");
}

TEST_F(IntegrityTest, RepairWithoutABackupLeavesTheFreshFileAndNoDate) {
  write_damaged_database();
  auto checked = db::check_database_at_startup(kDbPath);
  ASSERT_TRUE(checked) << checked.error().text();
  ASSERT_TRUE(checked->repair);
  const std::string copy = std::string(kFolder) + "\\quib.db.dañada-" + kNowStamp;
  EXPECT_EQ(*checked->repair, (db::DatabaseRepair{copy, std::nullopt}));
  // The fresh file has just its default setting and the record of the repair. The path of the
  // damaged copy is stored even when there was nothing to restore.
  EXPECT_EQ(query_rows(checked->db, "SELECT clave, valor FROM ajustes ORDER BY clave"),
            (Rows{{"actuar_en_carpetas_reales", "0"}, {"bd_rehecha", copy}}));
}

TEST_F(IntegrityTest, RepairFindsTheCompanionsWhateverTheCaseOfThePath) {
  write_damaged_database();
  // The path is now in capitals while the files on disk have lower-case names, so a case-sensitive
  // search for the companions would leave them behind.
  auto checked = db::check_database_daily(text::to_upper(kDbPath));
  ASSERT_TRUE(checked) << checked.error().text();
  ASSERT_TRUE(checked->repair);
  std::string copy = std::string("quib.db.dañada-") + kNowStamp;
  // The fresh file takes the name as the path spells it.
  std::set<std::string> expected{copy, copy + "-wal", copy + "-shm", "QUIB.DB"};
  std::set<std::string> names = folder_names();
  // Only the presence of these names is checked, not the whole folder, because the fresh database
  // is still open and may have companions of its own.
  for (const auto& name : expected) EXPECT_TRUE(names.contains(name)) << name;
}

// A damaged quib.db whose -wal holds committed frames: a table with a NOT NULL column holding
// NULL, a finding of quick_check that the open itself does not notice.
void write_damaged_database_with_log() {
  auto db = db::open_database(kDbPath);
  ASSERT_TRUE(db);
  fill_user_tables(*db);
  exec(*db,
       "CREATE TABLE t (a); INSERT INTO t VALUES (NULL);"
       "PRAGMA writable_schema = ON;"
       "UPDATE sqlite_master SET sql = 'CREATE TABLE t (a NOT NULL)' WHERE name = 't';");
  // Closing the last connection normally moves the log into the main file and deletes it. Keeping
  // it leaves the committed frames in quib.db-wal, which the test below needs.
  db->keep_log_on_close();
}

TEST_F(IntegrityTest, StartupCheckSetsTheDamagedFileAsideWithItsLogAsFound) {
  const std::string wal = std::string(kFolder) + "\\quib.db-wal";
  const std::string copy = std::string(kFolder) + "\\quib.db.dañada-" + kNowStamp;
  struct Case {
    const char* what;
    bool log_held;  // another program holds quib.db-wal open
  };
  for (const Case& c : {Case{"a log with frames", false}, Case{"a log held open", true}}) {
    SCOPED_TRACE(c.what);
    // On Windows the helper holds the log with no sharing at all, so that SQLite cannot open it
    // and this case has nothing to read back; the emulated PC's hold lets readers in.
    if (c.log_held && !kEmulatedMachine) {
      std::cout << "skipped on Windows: a log held with no sharing cannot be read back\n";
      continue;
    }
    // Each case gets its own machine, so a copy left by the previous case under the same stamp
    // cannot be mistaken for this one's. The folder and clock of the fixture do not carry over and
    // are set again.
    TestMachine pc;
    pc.mkdirs(kFolder);
    pc.set_fixed_clock(kNow);
    write_damaged_database_with_log();
    // Both files are read before the check as the reference. An ordinary open and close would
    // write the log into the database, and the set-aside copy would no longer be the file as it
    // was found.
    const std::string damaged = pc.read(kDbPath);
    const std::string log = pc.read(wal);
    ASSERT_FALSE(log.empty());
    std::optional<HelperProcess> holder;
    if (c.log_held) {
      holder.emplace("hold_file", std::vector<std::string>{pc.host(wal).string()});
      // Waiting for this line makes sure the hold is in place before the check starts.
      ASSERT_EQ(holder->read_line(), "holding");
    }

    // No bd_comprobada: the start-up check opens the file, then checks it.
    auto checked = db::check_database_at_startup(kDbPath);
    // Neither the file nor its log was written while it was opened and closed again.
    EXPECT_TRUE(pc.read(copy) == damaged) << "the damaged file was written";
    // With the log held, the main file has already moved to the copy's name when moving the log
    // fails, so the log is still under its old name and the check ends with a sharing violation.
    EXPECT_TRUE(pc.read(c.log_held ? wal : copy + "-wal") == log) << "its log was written";
    if (c.log_held) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text(), set_aside_text(win::kSharingViolation));
    } else {
      ASSERT_TRUE(checked) << checked.error().text();
      EXPECT_TRUE(checked->repair);
    }
  }
}

TEST_F(IntegrityTest, RepairMovesTheCompanionsOfTheFileItRepairs) {
  const std::string path = std::string(kFolder) + "\\otra.db";
  pc_.write(path, std::string(8192, 'x'));
  pc_.write(path + "-wal", "wal de otra");
  pc_.write(path + "-shm", "shm de otra");
  pc_.write(std::string(kFolder) + "\\quib.db-wal", "wal de quib");
  pc_.write(std::string(kFolder) + "\\quib.db-shm", "shm de quib");

  auto checked = db::check_database_daily(path);
  ASSERT_TRUE(checked) << checked.error().text();
  ASSERT_TRUE(checked->repair);
  // The copy's name starts with quib.db even though the repaired file is otra.db. The name
  // therefore does not tell whose companions were moved; their contents do.
  const std::string copy = std::string(kFolder) + "\\quib.db.dañada-" + kNowStamp;
  EXPECT_EQ(checked->repair->damaged_copy, copy);
  EXPECT_EQ(pc_.read(copy + "-wal"), "wal de otra");
  EXPECT_TRUE(pc_.exists(copy + "-shm"));  // SQLite rebuilds its index in it while reading
  // The other database's companions stay where they are.
  EXPECT_EQ(pc_.read(std::string(kFolder) + "\\quib.db-wal"), "wal de quib");
  EXPECT_EQ(pc_.read(std::string(kFolder) + "\\quib.db-shm"), "shm de quib");
}

TEST_F(IntegrityTest, RepairRefusesABackupThatIsDamagedOrNewer) {
  struct Case {
    const char* what;
    std::function<void()> make_backup;
  };
  const Case cases[] = {
      {"a backup with a finding outside the copied tables",
       [] {
         auto backup = db::open_database(kBackupPath);
         ASSERT_TRUE(backup);
         fill_user_tables(*backup);
         // Table t is not among the copied tables, so copying the user tables alone would not come
         // across the fault. The backup has to be refused as a whole.
         exec(*backup,
              "CREATE TABLE t (a); INSERT INTO t VALUES (NULL);"
              "PRAGMA writable_schema = ON;"
              "UPDATE sqlite_master SET sql = 'CREATE TABLE t (a NOT NULL)' WHERE name = 't';");
       }},
      {"a backup of a newer schema",
       [] {
         auto backup = db::open_database(kBackupPath);
         ASSERT_TRUE(backup);
         fill_user_tables(*backup);
         // 17 is one above the version open_database gives. The tables are unchanged, so the
         // number alone is the reason for the refusal.
         exec(*backup, "PRAGMA user_version = 17");
       }},
      {"a backup of random bytes",
       [] {
         std::ofstream(os().files().host_path(kBackupPath).value(), std::ios::binary)
             << std::string(8192, '\x5a');
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestMachine pc;
    pc.mkdirs(kFolder);
    pc.set_fixed_clock(kNow);
    // The backup is made only now because its functions reach the files through os(), which has to
    // be this case's machine, already with its folder.
    c.make_backup();
    const std::string backup = pc.read(kBackupPath);
    pc.write(kDbPath, std::string(8192, 'x'));

    auto checked = db::check_database_daily(kDbPath);
    ASSERT_TRUE(checked) << checked.error().text();
    ASSERT_TRUE(checked->repair);
    // A refused backup gives the same result as none at all: no date and an empty fresh database.
    EXPECT_EQ(checked->repair->backup_date, std::nullopt);
    EXPECT_EQ(scalar(checked->db, "SELECT count(*) FROM perfil"), "0");
    EXPECT_TRUE(pc.read(kBackupPath) == backup) << "the backup was written";
    for (const auto& name : folder_names()) {
      EXPECT_EQ(name.find("restaurar"), std::string::npos) << name;
    }
  }
}

#if !defined(_WIN32)
TEST_F(IntegrityTest, FullDiskDuringTheSelfBackupKeepsThePreviousOneOnTheEmulatedPc) {
  db::Database db = backed_up_database();
  const std::string previous = pc_.read(kBackupPath);

  // The space runs out only after the first backup exists. The previous file can stay intact
  // because the new backup is not written over it.
  pc_.pc().edit([](platform::emulated::PcConfig& config) { config.drive('C')->free_bytes = 0; });
  auto failed = db::write_self_backup(db, kDbPath);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "error de la base de datos: database or disk is full");
  EXPECT_TRUE(pc_.read(kBackupPath) == previous) << "the previous backup was replaced";
}

TEST_F(IntegrityTest, DamagedFileThatCannotBeMovedEndsTheCheckAndStaysOnTheEmulatedPc) {
  write_damaged_database();
  // The first move fails, so all three files keep their names and no fresh database appears beside
  // them. The error carries SQLite's CANTOPEN code but the system's text.
  pc_.pc().pc().faults().fail_next("MoveFileEx", 1, win::kAccessDenied);
  auto checked = db::check_database_daily(kDbPath);
  ASSERT_FALSE(checked);
  ASSERT_NE(checked.error().sqlite(), nullptr);
  EXPECT_EQ(checked.error().sqlite()->primary, SQLITE_CANTOPEN);
  EXPECT_EQ(checked.error().text(), set_aside_text(win::kAccessDenied));
  EXPECT_EQ(folder_names(), (std::set<std::string>{"quib.db", "quib.db-shm", "quib.db-wal"}));
  EXPECT_EQ(pc_.read(kDbPath), std::string(8192, 'x'));
}
#endif

// Opens the database named by the first argument on the PC of QUIB_PC, says "open" and keeps
// the connection until it is killed.
QUIB_TEST_HELPER(db_hold_open) {
  // The exit codes tell the failures apart: 2 for a missing argument, 3 when the PC cannot be set
  // up, 1 when the database does not open.
  if (args.empty()) return 2;
  if (!test::install_pc_from_environment()) return 3;
  auto db = db::open_database(args[0]);
  if (!db) {
    std::cout << "error " << db.error().text() << std::endl;
    return 1;
  }
  // The test waits for this line, so it has to be flushed at once; left in the buffer, both
  // processes would wait forever.
  std::cout << "open" << std::endl;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

TEST_F(IntegrityTest, FileOpenInAnotherProcessCannotBeSetAside) {
  { ASSERT_TRUE(db::open_database(kDbPath)); }
  // The file was created and closed just before, so the other process opens a healthy, existing
  // database.
  HelperProcess holder("db_hold_open", {kDbPath},
                       pc_.helper_env());
  ASSERT_EQ(holder.read_line(), "open");

  // The other process's connection holds the file the way Windows does.
  auto renamed = os().files().rename(kDbPath, kFolder + "\\otra.db");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().code, win::kSharingViolation);

  // The damage has to come after the other process has opened the file, since a broken header
  // would make its open fail.
  clobber_header(pc_.host(kDbPath));
  auto checked = db::check_database_daily(kDbPath);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text(), set_aside_text(win::kSharingViolation));
  EXPECT_TRUE(pc_.exists(kDbPath));

  // Once that process is gone, the next check repairs.
  holder.kill();
  // The hold lasts until the process has really ended, so the test waits for that before it checks
  // again.
  holder.wait();
  auto repaired = db::check_database_daily(kDbPath);
  ASSERT_TRUE(repaired) << repaired.error().text();
  EXPECT_TRUE(repaired->repair);
}

// Damaged copies set aside `days` ago (in local time), each with its two companions.
void write_damaged_copies(TestMachine& pc, std::initializer_list<int> days_ago) {
  for (int days : days_ago) {
    // Ages count back from the fixed clock, which must be set first. Two days before 10 March
    // 13:00 gives the stamp 20260308-130000.
    std::string name = std::string(kFolder) + "\\quib.db.dañada-" +
                       db::format_local_stamp(db::local_now() - std::chrono::days{days});
    pc.write(name, "copia");
    pc.write(name + "-wal", "w");
    pc.write(name + "-shm", "s");
  }
}

std::string stamp_days_ago(int days) {
  return "quib.db.dañada-" + db::format_local_stamp(db::local_now() - std::chrono::days{days});
}

TEST_F(IntegrityTest, RepairKeepsOnlyItsOwnNewCopy) {
  write_damaged_copies(pc_, {40, 10, 2});
  write_damaged_database();
  auto checked = db::check_database_daily(kDbPath);
  ASSERT_TRUE(checked) << checked.error().text();
  std::string copy = std::string("quib.db.dañada-") + kNowStamp;
  std::set<std::string> damaged;
  for (const auto& name : folder_names()) {
    if (name.starts_with("quib.db.dañada-")) damaged.insert(name);
  }
  // Even the copy of two days ago is gone, which the start-up pruning would have kept: a repair
  // leaves only the copy it has just made, with its companions.
  EXPECT_EQ(damaged, (std::set<std::string>{copy, copy + "-wal", copy + "-shm"}));
}

TEST_F(IntegrityTest, StartupPruningKeepsTheNewestCopyForThirtyDays) {
  struct Case {
    const char* what;
    std::vector<int> days_ago;
    std::vector<int> kept;
  };
  // Two rules apply together: only the newest copy may stay, and only up to an age of thirty days.
  // Exactly 30 days still counts as within the limit, and 31 does not.
  const Case cases[] = {
      {"three copies", {40, 10, 2}, {2}},
      {"a lone copy of 31 days", {31}, {}},
      {"a lone copy of exactly 30 days", {30}, {30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestMachine pc;
    pc.mkdirs(kFolder);
    pc.set_fixed_clock(kNow);
    for (int days : c.days_ago) write_damaged_copies(pc, {days});
    pc.write(kFolder + "\\quib.db.dañada-notadate", "x");
    pc.write(kFolder + "\\quib.db.dañada-20261399-000000", "x");  // no 13th month
    pc.write(kDbPath, "db");

    std::size_t deleted = db::prune_damaged_copies(kDbPath, db::local_now());
    // Each copy is three files. With three copies and one kept, 3 * (3 - 1) = 6 are deleted; the
    // lone old copy gives 3, and the one of exactly 30 days gives 0.
    EXPECT_EQ(deleted, 3 * (c.days_ago.size() - c.kept.size()));
    std::set<std::string> expected{"quib.db", "quib.db.dañada-notadate",
                                   "quib.db.dañada-20261399-000000"};
    for (int days : c.kept) {
      std::string name = stamp_days_ago(days);
      expected.insert({name, name + "-wal", name + "-shm"});
    }
    EXPECT_EQ(folder_names(), expected);
  }
}

TEST_F(IntegrityTest, SelfBackupReplacesThePreviousOneAndLeavesNoTemporaryFile) {
  db::Database db = backed_up_database();
  db::checkpoint_wal(db);
  auto second = db::write_self_backup(db, kDbPath);
  ASSERT_TRUE(second) << second.error().text();

  std::set<std::string> names = folder_names();
  EXPECT_TRUE(names.contains("quib.respaldo.db"));
  for (const auto& name : names) {
    // Testing the start of the name also catches companions of the temporary file, such as a
    // leftover log.
    EXPECT_FALSE(name.starts_with("quib.respaldo.db.nuevo")) << name;
  }
  auto backup = db::open_bare_connection(kBackupPath);
  ASSERT_TRUE(backup);
  EXPECT_EQ(user_version(*backup), 16);
  for (const auto& table : kUserTables) {
    // The open file now says android, so equal tables prove that the second backup took the place
    // of the first.
    EXPECT_EQ(table_rows(*backup, table), table_rows(db, table)) << table;
  }
  EXPECT_EQ(scalar(*backup, "SELECT count(*) FROM archivos"), "0");
}

#if !defined(_WIN32)
TEST_F(IntegrityTest, FailedSelfBackupKeepsThePreviousOneOnTheEmulatedPc) {
  db::Database db = backed_up_database();

  // The fault hits the move that puts the finished backup in place. This failure comes back as
  // IOERR, unlike the CANTOPEN of a damaged file that cannot be moved.
  pc_.pc().pc().faults().fail_next("MoveFileEx", 1, win::kAccessDenied);
  auto failed = db::write_self_backup(db, kDbPath);
  ASSERT_FALSE(failed);
  ASSERT_NE(failed.error().sqlite(), nullptr);
  EXPECT_EQ(failed.error().sqlite()->primary, SQLITE_IOERR);
  EXPECT_EQ(failed.error().text(), "error de la base de datos: " +
                                       os_error_text(win::kAccessDenied));

  auto backup = db::open_bare_connection(kBackupPath);
  ASSERT_TRUE(backup);
  EXPECT_EQ(scalar(*backup, "SELECT valor FROM ajustes WHERE clave = 'movil'"), "iphone");
}
#endif

TEST_F(IntegrityTest, TableCopyRefusesFilesAtDifferentVersions) {
  { make_at_version(kBackupPath, 12); }
  auto opened = db::open_database(kDbPath);
  ASSERT_TRUE(opened);
  // The files are at versions 12 and 16, and the copy does not migrate either of them: it refuses.
  auto copied = db::copy_user_tables(*opened, kBackupPath, db::CopyDirection::FromOther);
  ASSERT_FALSE(copied);
  // One row is the default setting of a fresh file. After a refusal the connection must be as
  // before, with foreign keys on and the main database as its only one.
  EXPECT_EQ(scalar(*opened, "SELECT count(*) FROM ajustes"), "1");
  EXPECT_EQ(scalar(*opened, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(query_rows(*opened, "PRAGMA database_list").size(), 1u);  // detached again
}

}  // namespace
}  // namespace quib::test
