// The PC facts of the assistant's prompt: the lines of each source as the AI reads them (fixed
// drives only, one line per installation, Microsoft 365 by that name, the movable and the
// never-movable programs, what fills the system disk, the recent runs), local data redacted and
// defused piece by piece while the program's own quotes stay, the 5,000-character cut, and the
// 15-minute cache per database.
#include "core/assistant/pc_facts.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/text.h"
#include "base/win_path.h"
#include "core/assistant/settings_facts.h"
#include "core/maintenance/system_disk_usage.h"
#include "core/settings/settings_store.h"
#include "core/settings/typed_settings.h"
#include "db/db_test_support.h"
#include "platform/platform.h"

namespace quib::assistant {
namespace {

using namespace std::chrono_literals;
using test::exec;

constexpr std::uint64_t kGiB = 1ull << 30;
// On the fixed drive D:. The root is also part of what the cache is kept by, so tests that expect
// a cached answer must pass this same one.
constexpr const char* kRoot = "D:\\Biblioteca";

// The letter doubles as the serial number, so drives with different letters never share one.
platform::emulated::DriveConfig drive(char letter, platform::DriveType type, std::uint64_t total,
                                      std::uint64_t free) {
  platform::emulated::DriveConfig d;
  d.letter = letter;
  d.type = type;
  d.total_bytes = total;
  d.free_bytes = free;
  d.serial = static_cast<std::uint32_t>(letter);
  return d;
}

// The emulated PC has two fixed drives, C: and D:, and a removable E: that must not show up in the
// facts. Sizes are multiples of kGiB so that they print as round figures: 1024 of them on D: read
// as 1,0 TB.
class PcFactsTest : public testing::Test {
 protected:
  PcFactsTest()
      : pc_([](platform::emulated::PcConfig& config) {
          config.drives[0].total_bytes = 476 * kGiB;
          config.drives[0].free_bytes = 120 * kGiB;
          config.drives.push_back(drive('D', platform::DriveType::Fixed, 1024 * kGiB, 600 * kGiB));
          config.drives.push_back(drive('E', platform::DriveType::Removable, 32 * kGiB, 30 * kGiB));
        }) {
    // Midnight on 31 January, 14 hours after the runs that add_run stores, which therefore count
    // as recent.
    pc_.pc().set_fixed_clock(std::chrono::sys_days{std::chrono::January / 31 / 2026});
    db_ = open_at("C:\\datos\\quib.db");
  }

  // The folder is created first because the database file needs it. The result is dropped since
  // the folder may exist already, as when several databases are opened in C:\datos.
  static db::Database open_at(const char* path) {
    (void)os().files().create_directory(*winpath::parent(path));
    return std::move(*db::open_database(path));
  }

  // A desktop program on `drive` in `folder`, with an uninstaller.
  void add_program(db::Database& db, std::string_view key, std::string_view name,
                   std::uint64_t bytes, std::string_view folder = "",
                   std::string_view publisher = "Editorial", std::string_view version = "1.0") {
    // The drive is the first two characters of the folder, "D:" for "D:\Juegos\Juego". Without a
    // folder both columns get an unquoted NULL, which is a program on no known disk. The texts go
    // into the SQL as they are, so they must not hold a single quote.
    const std::string drive = folder.empty() ? "NULL" : fmt::format("'{}'", folder.substr(0, 2));
    const std::string where = folder.empty() ? "NULL" : fmt::format("'{}'", folder);
    exec(db, fmt::format("INSERT INTO programas (clave, nombre, editor, version, ruta, unidad, tamano, "
                         "desinstalador, origen, visible) VALUES ('{}', '{}', '{}', '{}', {}, {}, {}, "
                         "'C:\\u.exe', 'escritorio', 1)",
                         key, name, publisher, version, where, drive, bytes));
  }

  void add_run(std::string_view description) {
    exec(db_, fmt::format("INSERT INTO ejecuciones (inicio, origen, descripcion) VALUES "
                          "('2026-01-30T10:00:00Z', 'manual', '{}')",
                          description));
    // last_insert_rowid() ties the action to the run inserted just above, so no other insert on
    // this connection may come between the two statements.
    exec(db_, "INSERT INTO acciones (ejecucion_id, fecha, tipo, estado, ruta_origen) VALUES "
              "(last_insert_rowid(), '2026-01-30T10:00:00Z', 'mover', 'hecha', 'C:\\a')");
  }

  // The facts without the settings lines in front of them (which must be complete).
  std::string pc_part(db::Database& db) {
    auto facts = describe_pc_state(db, kRoot);
    EXPECT_TRUE(facts) << facts.error();
    // Taken from the same database straight after the facts: a setting changed between the two
    // calls would break the prefix.
    const std::string settings = describe_user_settings(db);
    EXPECT_TRUE(facts->starts_with(settings));
    return facts->substr(settings.size());
  }

  test::TestPc pc_;
  db::Database db_;
};

TEST_F(PcFactsTest, EachSourceInItsLinesWithLocalDataRedactedPieceByPiece) {
  // Two languages of one installation: same folder, publisher and version. The second is one byte
  // smaller, which settles which comes first. They print as one line of 3,0 GB, so the sizes are
  // not added up.
  add_program(db_, "O365HomePremRetail - es-es", "Microsoft 365 - es-es", 3 * kGiB,
              "C:\\Program Files\\Microsoft Office", "Microsoft Corporation", "16.0");
  add_program(db_, "O365HomePremRetail - en-us", "Microsoft 365 - en-us", 3 * kGiB - 1,
              "C:\\Program Files\\Microsoft Office", "Microsoft Corporation", "16.0");
  // Only the opening "<|" is defused, to "‹"; the closing "|>" stays as it is.
  add_program(db_, "editor", "Editor <|de|> vídeo", 2 * kGiB, "C:\\Program Files\\Editor");
  add_program(db_, "juego", "Juego", 3 * kGiB / 2, "D:\\Juegos\\Juego");
  add_program(db_, "suelto", "Sin disco", 10 << 20);
  // Both lists refer to programs by key, while the facts print their names. The reason stored with
  // a never-movable program does not reach the text.
  ASSERT_TRUE(settings::save_movable_programs(db_, {"editor"}));
  ASSERT_TRUE(settings::save_unmovable_programs(
      db_, {{"O365HomePremRetail - es-es", "Microsoft solo permite instalarlo en el disco de Windows."}}));
  maintenance::Usage usage;
  // Only the day of this time is printed, as "medido el 2026-01-30".
  usage.measured_at = "2026-01-30T10:00:00+01:00";
  usage.drive = "C:";
  usage.used = 356 * kGiB;
  usage.parts = {{"Programas", 100 * kGiB}, {"Disco <|x", 5 * kGiB}};
  // An entry that is a path becomes [ruta] but keeps its size, so the AI still learns how much it
  // takes up.
  usage.app_data = {{"Spotify", 3 * kGiB}, {"C:\\Users\\usuario\\AppData\\Local\\Foo", kGiB}};
  ASSERT_TRUE(settings::set_setting(db_, maintenance::kUsageKey, maintenance::serialize_usage(usage)));
  // Both runs have the same start time, and the one added last is printed first.
  add_run("Limpieza: Descargas");
  add_run("«C:\\x\\a.jpg» ya no existe.");

  // The whole part is compared at once, which fixes the order of the sections as well as their
  // wording.
  EXPECT_EQ(pc_part(db_),
            "Disco C: 120 GB libres de 476 GB.\n"
            "Disco D: 600 GB libres de 1,0 TB.\n"
            "Salud de discos: todavía no hay diagnóstico guardado.\n"
            "Quib no tiene registrada una copia de seguridad completada.\n"
            "Programas más grandes registrados (tamaño medido o estimado):\n"
            "- Microsoft 365: 3,0 GB (C:)\n"
            "- Editor ‹de|> vídeo: 2,0 GB (C:)\n"
            "- Juego: 1,5 GB (D:)\n"
            "- Sin disco: 10,0 MB (sin disco identificado)\n"
            "Programas que Quib puede mover ya a otro disco: Editor ‹de|> vídeo (2,0 GB).\n"
            "Programas grandes que NO se pueden mover a otro disco (Windows no lo permite o su "
            "instalador no deja elegir disco; solo se pueden desinstalar): Microsoft 365.\n"
            "Qué ocupa el disco C: (356 GB ocupados, medido el 2026-01-30):\n"
            "- Programas: 100 GB\n"
            "- Disco ‹x: 5,0 GB\n"
            "  Dentro de los datos de programas de tu usuario, lo que más ocupa: Spotify 3,0 GB, "
            "[ruta] 1,0 GB.\n"
            "Actividad reciente: [archivo] ya no existe.\n"
            "Actividad reciente: Limpieza: Descargas\n");
}

// The stored diagnosis gives the health lines (none, nor a reliability report alone, gives the
// line that there is none); the last good copy its time as stored.
TEST_F(PcFactsTest, TheDiskHealthAndLastCopyLines) {
  const std::string no_diagnosis = "Salud de discos: todavía no hay diagnóstico guardado.\n";
  const std::string no_copy = "Quib no tiene registrada una copia de seguridad completada.\n";
  // Carries the same name and number 0 as the disk in one_disk. Together they give one line:
  // "sano" from the diagnosis, 40 °C and 10 hours from this report.
  const std::string reliability =
      R"({"at":"2026-01-30T10:00:00Z","disks":[{"name":"Samsung SSD","temperature":40,"wear":2,"readErrors":0,"powerOnHours":10,"predictFailure":false,"number":0,"readErrorsRose":null}]})";
  const std::string one_disk =
      R"({"at":"2026-01-30T10:00:00Z","disks":[{"name":"Samsung SSD","media":"SSD","health":"Healthy","operational":"OK","number":0}],"diskEvents":0})";
  // The operational text alone is 300 characters, so the detail is cut at 200 and loses its
  // closing parenthesis and full stop.
  const std::string failing_disk =
      R"({"at":"2026-01-30T10:00:00Z","disks":[{"name":"Viejo","media":"HDD","health":"Unhealthy","operational":")" +
      std::string(300, 'y') + R"(","number":0}],"diskEvents":0})";
  // Fourteen disks where twelve lines are expected, each name too long for its label.
  std::string many_disks = R"({"at":"2026-01-30T10:00:00Z","disks":[)";
  for (int i = 0; i < 14; ++i) {
    if (i > 0) many_disks += ",";
    many_disks += fmt::format(
        R"({{"name":"<|{}{}","media":"HDD","health":"Healthy","operational":"OK","number":{}}})",
        std::string(90, 'x'), i, i);
  }
  many_disks += R"(],"diskEvents":0})";
  const std::string copied =
      R"({"lastOk":"2026-01-30T03:15:09Z","lastAttempt":"2026-01-30T03:10:00Z","ok":true,"errors":0,"firstError":null,"disk":"E:","copiedFiles":1,"copiedBytes":1,"movedToDeleted":0,"bytesInCopy":1,"durationSecs":1})";
  // An attempt was made but lastOk is null, so it counts as no completed copy.
  const std::string failed_only =
      R"({"lastOk":null,"lastAttempt":"2026-01-30T03:10:00Z","ok":false,"errors":1,"firstError":"x","disk":"E:","copiedFiles":0,"copiedBytes":0,"movedToDeleted":0,"bytesInCopy":0,"durationSecs":0})";
  // The 80 characters include "Disco ‹", which takes 7 and leaves room for 73 of the 90 x. The
  // number at the end is cut off, so all twelve lines are identical.
  std::string many_lines;
  for (int i = 0; i < 12; ++i) {
    many_lines += text::take_chars(fmt::format("Disco ‹{}{}", std::string(90, 'x'), i), 80) +
                  ": HDD: sano.\n";
  }

  struct Case {
    const char* what;
    std::string probe, reliability, copy;  // empty: no row
    std::string lines;
  };
  const Case cases[] = {
      {"nothing stored", "", "", "", no_diagnosis + no_copy},
      {"a reliability report alone, only failed copies", "", reliability, failed_only,
       no_diagnosis + no_copy},
      {"one disk, a good copy", one_disk, reliability, copied,
       "Disco Samsung SSD: SSD: sano, 40 °C, 10 horas encendido.\n"
       "Última copia de seguridad completada: 2026-01-30T03:15:09Z.\n"},
      {"fourteen disks, a copy state that does not read", many_disks, "", "{", many_lines + no_copy},
      {"a detail past 200 characters", failing_disk, "", copied,
       "Disco Viejo: " +
           text::take_chars("Windows dice que está «Unhealthy» (" + std::string(300, 'y'), 200) +
           "\nÚltima copia de seguridad completada: 2026-01-30T03:15:09Z.\n"},
  };
  for (const Case& c : cases) {
    // Each case on a database of its own, so that none is answered from the cache.
    const std::string path = fmt::format("C:\\datos\\salud{}.db", &c - cases);
    // The path takes the position of the case in the array, from salud0.db to salud4.db.
    db::Database db = open_at(path.c_str());
    const std::pair<const char*, const std::string*> rows[] = {
        {"salud_sondeo", &c.probe}, {"salud_discos", &c.reliability}, {"copia_estado", &c.copy}};
    for (const auto& [key, value] : rows) {
      // An empty string stands for a row never written, which is not the same as a row holding
      // unreadable text, such as the "{" of the fourth case. The rows must be in place before
      // pc_part, whose first call fills the cache.
      if (!value->empty()) {
        ASSERT_TRUE(settings::set_setting(db, key, *value)) << c.what;
      }
    }
    const std::string part = pc_part(db);
    const std::string drives = "Disco C: 120 GB libres de 476 GB.\nDisco D: 600 GB libres de 1,0 TB.\n";
    ASSERT_TRUE(part.starts_with(drives)) << c.what;
    // Takes the text between the drive lines and the programs heading. Were the heading absent,
    // the length would be huge and substr would stop at the end of the part, so an unexpected line
    // still fails the comparison.
    EXPECT_EQ(part.substr(drives.size(), part.find("Programas más grandes") - drives.size()), c.lines)
        << c.what;
  }
}

TEST_F(PcFactsTest, TheMovableProgramsLines) {
  const std::string nothing =
      "Mover programas a otro disco: ahora mismo NO hay ningún programa que Quib pueda mover. No "
      "lo ofrezcas (ni «mover_programas»).\n";
  struct Case {
    const char* name;
    // nullopt leaves the setting unwritten, which differs from an empty list: stored and empty
    // says that nothing can be moved, never stored says nothing at all.
    std::optional<std::vector<std::string>> movable;
    std::optional<std::vector<std::pair<std::string, std::string>>> unmovable;
    std::string lines;
  };
  std::string ten_names;
  for (int i = 0; i < 10; ++i) ten_names += fmt::format("{}Grande {:02}", i == 0 ? "" : ", ", i);
  // The first case stores "otro", which is the key of no candidate, so no program is named as
  // never-movable. In the second, "nada" matches no program either, and with no never-movable list
  // to narrow them down the big programs are all taken as candidates.
  const std::vector<Case> cases = {
      {"stored empty, the candidate in no other list", std::vector<std::string>{},
       std::vector<std::pair<std::string, std::string>>{{"otro", "motivo"}}, nothing},
      {"no list of the never-movable: every candidate, ten names at most, none twice",
       std::vector<std::string>{"nada"}, std::nullopt,
       nothing +
           "Programas grandes que NO se pueden mover a otro disco (Windows no lo permite o su "
           "instalador no deja elegir disco; solo se pueden desinstalar): " +
           ten_names + ".\n"},
      {"no list of the movable: neither line", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A PC for each case, so the same database path starts empty every time and no list is left
    // over from the case before.
    test::TestPc pc([](auto& config) {
      config.drives.push_back(drive('D', platform::DriveType::Fixed, 1024 * kGiB, 600 * kGiB));
    });
    auto db = open_at("C:\\datos\\quib.db");
    // Twelve candidates, two of them by one name.
    for (int i = 0; i < 12; ++i) {
      add_program(db, fmt::format("k{:02}", i), fmt::format("Grande {:02}", i == 11 ? 0 : i),
                  static_cast<std::uint64_t>(40 - i) * kGiB, fmt::format("C:\\Program Files\\G{:02}", i));
    }
    if (c.movable) {
      ASSERT_TRUE(settings::save_movable_programs(db, *c.movable));
    }
    if (c.unmovable) {
      ASSERT_TRUE(settings::save_unmovable_programs(db, *c.unmovable));
    }
    // What follows the last of the twelve program lines.
    const std::string part = pc_part(db);
    // The marker "(C:)\n" is 5 characters long, so the slice starts right after the last program
    // line. This works because none of the expected lines contains the marker.
    EXPECT_EQ(part.substr(part.rfind("(C:)\n") + 5), c.lines);
  }
}

TEST_F(PcFactsTest, OneLinePerInstallationAndSixteenPrintedLines) {
  for (std::string_view language : {"es-es", "en-us", "fr-fr"}) {
    add_program(db_, fmt::format("Suite - {}", language), fmt::format("Suite - {}", language),
                30 * kGiB, "C:\\Program Files\\Suite", "Oficina", "7.6");
  }
  // These share folder, publisher and version too, but their names differ by more than a language,
  // so they stay separate programs.
  for (int i = 0; i < 17; ++i) {
    add_program(db_, fmt::format("p{:02}", i), fmt::format("Programa {:02}", i), static_cast<std::uint64_t>(20 - i) * kGiB,
                "D:\\Programas");
  }
  const std::string part = pc_part(db_);
  std::size_t lines = 0;
  // Each list line is found by the line break before it, and searching on from at + 1 avoids
  // finding the same one again. No disk usage is stored here, so the programs are the only list.
  for (std::size_t at = part.find("\n- "); at != std::string::npos; at = part.find("\n- ", at + 1)) {
    ++lines;
  }
  // One line for the suite and fifteen for Programa 00 to 14. The merged languages do not use up
  // places, and 15 and 16 are dropped.
  EXPECT_EQ(lines, 16u);
  EXPECT_NE(part.find("- Suite - es-es: 30,0 GB (C:)\n- Programa 00: 20,0 GB (D:)\n"),
            std::string::npos);
  EXPECT_NE(part.find("- Programa 14: 6,0 GB (D:)\n"), std::string::npos);
  EXPECT_EQ(part.find("Programa 15"), std::string::npos);
  EXPECT_EQ(part.find("Suite - en-us"), std::string::npos);
}

TEST_F(PcFactsTest, ALongPartIsCutAndTheSettingsStayWhole) {
  std::vector<std::string> movable;
  // Ninety names of 49 characters are 4,410 characters before sizes and separators, which with the
  // other lines is enough to pass the limit.
  for (int i = 0; i < 90; ++i) {
    const std::string key = fmt::format("m{:02}", i);
    add_program(db_, key, fmt::format("Programa muy grande con un nombre largo número {:02}", i),
                static_cast<std::uint64_t>(100 - i) * kGiB, fmt::format("C:\\Program Files\\M{:02}", i));
    movable.push_back(key);
  }
  ASSERT_TRUE(settings::save_movable_programs(db_, movable));
  const std::string part = pc_part(db_);
  // pc_part has already taken the settings lines off, so the limit applies to the PC part alone
  // and is counted in characters, not bytes.
  EXPECT_EQ(text::char_count(part), kPcFactsMaxChars);
  // A whole part ends with a line break; its absence shows that the cut fell inside a line.
  EXPECT_FALSE(part.ends_with("\n"));
}

TEST_F(PcFactsTest, KeptForFifteenMinutesPerDatabaseWithFreshSettings) {
  const std::string part = pc_part(db_);
  ASSERT_NE(part.find("Disco D:"), std::string::npos);
  // A drive plugged in and a setting changed: the PC part stays, the settings lines move on.
  const std::string settings_before = describe_user_settings(db_);
  pc_.edit([](auto& config) {
    config.drives.push_back(drive('F', platform::DriveType::Fixed, 64 * kGiB, 64 * kGiB));
  });
  exec(db_, "UPDATE reglas SET activa = 0 WHERE clave = 'descargas'");
  const std::string settings_now = describe_user_settings(db_);
  // Guards the next check: if the rule did not alter the settings text, fresh and stale settings
  // would look the same.
  ASSERT_NE(settings_now, settings_before);
  EXPECT_EQ(describe_pc_state(db_, kRoot), settings_now + part);

  // Another database, or another root, is another cache.
  auto other = open_at("C:\\otra\\quib.db");
  EXPECT_NE(describe_pc_state(other, kRoot)->find("Disco F:"), std::string::npos);
  EXPECT_NE(describe_pc_state(db_, "E:\\Otra")->find("Disco F:"), std::string::npos);
  // Going back to the first root still gives its earlier text, so filling the cache for another
  // root does not replace this one.
  EXPECT_EQ(describe_pc_state(db_, kRoot)->find("Disco F:"), std::string::npos);

  // At 899 seconds the part is still served; one more makes 900, exactly 15 minutes, and it is
  // built again. The age counts from when the part was built, since the reads in between did not
  // extend it.
  os().clock().sleep(899s);
  EXPECT_EQ(describe_pc_state(db_, kRoot)->find("Disco F:"), std::string::npos);
  os().clock().sleep(1s);
  EXPECT_NE(describe_pc_state(db_, kRoot)->find("Disco F:"), std::string::npos);
}

TEST_F(PcFactsTest, AFailingProgramListIsTheFailureAndNothingIsKept) {
  // Renaming the table makes the program query fail. This must be the first call on the database,
  // as a part already cached would hide the failure.
  exec(db_, "ALTER TABLE programas RENAME TO programas_fuera");
  auto failed = describe_pc_state(db_, kRoot);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no such table: programas");
  exec(db_, "ALTER TABLE programas_fuera RENAME TO programas");
  // The new drive reveals what the failed call left behind: a part kept from it would not have
  // "Disco F:".
  pc_.edit([](auto& config) {
    config.drives.push_back(drive('F', platform::DriveType::Fixed, 64 * kGiB, 64 * kGiB));
  });
  EXPECT_NE(describe_pc_state(db_, kRoot)->find("Disco F:"), std::string::npos);
}

}  // namespace
}  // namespace quib::assistant
