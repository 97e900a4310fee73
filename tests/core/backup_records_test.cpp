// The backup records and the schedule on the small backup PC: the readers' fallbacks, the
// options' refusal, the import of the previous system's disk file, the candidates, when a copy
// is due or overdue (a wrong clock included), what the connected disks call for, registering and
// declining, the size estimate, and a database read error that must never be taken for "no
// record".
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "base/time_text.h"
#include "core/backup_test_support.h"
#include "core/disk_backup/backup_runs.h"
#include "core/disk_backup/backup_schedule.h"
#include "core/settings/backup_records.h"
#include "platform/emulated/disk_health_state.h"
#include "platform/platform.h"

namespace quib {
namespace {

using namespace std::chrono;
using disk_backup::CopyOptions;
using disk_backup::CopyState;
using disk_backup::DiskRecord;

// Its one disk and one declined serial are what a careless rewrite would lose, so the read-error
// test compares the stored row with this text byte for byte.
constexpr const char* kRegistered =
    R"({"serial":"E5E5E5E5","label":"Copias","sizeGb":64,"registeredAt":"2026-01-01T00:00:00Z","rejected":["0A0A0A0A"]})";

class BackupRecordsTest : public test::BackupFixture {
 protected:
  std::string stamp(seconds from_now) { return format_rfc3339_utc(test::backup_test_time() + from_now); }
  // Deleting the row, rather than emptying it, lets a reader meet the "no row" case. The key goes
  // into the SQL as it is, so pass plain literals only.
  void clear(const char* key) { test::exec(db_, std::string("DELETE FROM ajustes WHERE clave = '") + key + "'"); }

  // A second connection whose next read of the database file fails, as a failing disk would
  // make it: the write through the first connection makes it read the file again.
  db::Database failing_reader() {
    // The order here matters: this connection opens first, then the write through db_ makes what
    // it knows of the file stale, and the fault is armed last so that the write doesn't use it up.
    auto other = db::open_database(test::kBackupDbPath);
    EXPECT_TRUE(other);
    set("relleno", std::to_string(++writes_));
    pc_.pc().faults().fail_next("ReadFile", 1, win::kAccessDenied);
    return std::move(*other);
  }
  // Raised on each call so that the filler row gets a new value every time.
  int writes_ = 0;
};

TEST_F(BackupRecordsTest, StoredOptionsAndStatesReadOrFallBack) {
  struct Case {
    const char* stored;  // nullptr: no row
    CopyOptions options;
  };
  const CopyOptions defaults;
  // A stored value is taken whole or not at all: with "excluded" missing, the 12 and 30 are
  // dropped too. Both the object and the positional array are read, 24.0 is no integer, and only
  // blanks may follow the JSON. A zero is accepted here although saving one is refused.
  const Case cases[] = {
      {nullptr, defaults},
      {R"({"everyHours":12,"keepDays":30})", defaults},
      {R"({"everyHours":0,"keepDays":5,"excluded":[]})", {0, 5, {}}},
      {R"([24,90,["Aplicaciones","Juegos"]])", {24, 90, {"Aplicaciones", "Juegos"}}},
      {R"({"everyHours":24.0,"keepDays":5,"excluded":[]})", defaults},
      {R"({"everyHours":24,"keepDays":-1,"excluded":[]})", defaults},
      {R"({"everyHours":1.5,"keepDays":1,"excluded":[]})", defaults},
      {R"([24,90])", defaults},
      {R"({"everyHours":2,"keepDays":3,"excluded":[]}  )", {2, 3, {}}},
      {R"({"everyHours":2,"keepDays":3,"excluded":[]} x)", defaults},
  };
  for (const Case& c : cases) {
    // Without this the row of the case before would still be there for a case that stores nothing.
    clear("copia_ajustes");
    if (c.stored) set("copia_ajustes", c.stored);
    EXPECT_EQ(disk_backup::load_copy_options(db_), c.options) << (c.stored ? c.stored : "no row");
  }
  // A value that is not text reads as the defaults too, and is no database error.
  test::exec(db_, "UPDATE ajustes SET valor = 7 WHERE clave = 'copia_ajustes'");
  // Unlike load_copy_options, this reader returns a result that can carry a database error, so the
  // test can tell a fallback from a failed read.
  auto read = disk_backup::read_copy_options(db_);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, defaults);

  set("copia_estado", R"({"lastOk":null,"ok":true,"errors":0,"copiedFiles":1,"copiedBytes":2,"movedToDeleted":3,"bytesInCopy":4})");
  // Only durationSecs is missing, and that is enough to give no state at all instead of a partly
  // filled one.
  EXPECT_EQ(disk_backup::load_copy_state(db_), std::nullopt);
  set("copia_estado", R"({"lastOk":null,"ok":false,"errors":0,"copiedFiles":1,"copiedBytes":2,"movedToDeleted":3,"bytesInCopy":4,"durationSecs":5})");
  // last_ok, ok and errors are left at their defaults, which therefore have to equal the stored
  // null, false and 0.
  CopyState state;
  state.copied_files = 1;
  state.copied_bytes = 2;
  state.moved_to_deleted = 3;
  state.bytes_in_copy = 4;
  state.duration_secs = 5;
  EXPECT_EQ(disk_backup::load_copy_state(db_), state);
}

TEST_F(BackupRecordsTest, OptionsWithAZeroAreRefusedAndNothingIsStored) {
  set("copia_ajustes", R"({"everyHours":6,"keepDays":7,"excluded":[]})");
  // One field is zero at a time and the other is 1, so each limit is proved on its own.
  for (CopyOptions zero : {CopyOptions{0, 1, {}}, CopyOptions{1, 0, {}}}) {
    EXPECT_EQ(disk_backup::save_copy_options(db_, zero).error(),
              "Las horas entre copias y los días que se guarda lo eliminado tienen que ser mayores "
              "que 0.");
  }
  EXPECT_EQ(setting("copia_ajustes"), R"({"everyHours":6,"keepDays":7,"excluded":[]})");
  // 1 and 1 are the smallest values that can be saved, just above the refused zero.
  ASSERT_TRUE(disk_backup::save_copy_options(db_, {1, 1, {}}));
  EXPECT_EQ(setting("copia_ajustes"), R"({"everyHours":1,"keepDays":1,"excluded":[]})");
}

// The first-run wizard writes the records inside its own transaction: they take part in it.
TEST_F(BackupRecordsTest, WritersJoinTheCallersTransaction) {
  {
    // Nothing commits this transaction, so leaving the block rolls it back. The writers must
    // neither commit by themselves nor fail because a transaction is already open.
    auto transaction = db::Transaction::begin(db_);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(disk_backup::save_backup_disk(db_, DiskRecord{"E5E5E5E5", "Copias", 64, {}, {}}));
    ASSERT_TRUE(disk_backup::save_copy_options(db_, {12, 30, {}}));
    // Read through the same connection, which sees its own uncommitted rows.
    EXPECT_EQ(disk_backup::load_copy_options(db_), (CopyOptions{12, 30, {}}));
  }
  EXPECT_EQ(setting("disco_copia"), std::nullopt);
  EXPECT_EQ(setting("copia_ajustes"), std::nullopt);
}

TEST_F(BackupRecordsTest, ThePreviousSystemsDiskFileIsImportedOnce) {
  const std::string folder = std::string(test::kLibrary) + "\\Sistema gestión almacenamiento";
  const std::string path = folder + "\\disco_copia.json";
  struct Case {
    const char* name;
    std::string file;  // "" for no file
    const char* stored_before;  // the disco_copia row before, nullptr for none
    std::optional<DiskRecord> imported;
  };
  // Sizes are cut to whole numbers and clamped: 931.9 gives 931, -2 gives 0 and 1e30 the largest
  // uint64. A missing or null label becomes "", an empty serial no serial. A stored record that
  // holds nothing gives way to the file, but one with a declined disk stays. A repeated key, a
  // wrong type, trailing text, bad UTF-8 or a file over 1 MiB imports nothing.
  const Case cases[] = {
      {"bom", "\xEF\xBB\xBF\xEF\xBB\xBF" R"({"Serie":"","Etiqueta":null,"TamGB":931.9,"Registrado":"2024-05-01","Rechazados":null})",
       nullptr, DiskRecord{std::nullopt, "", 931, "2024-05-01", {}}},
      {"full", R"({"Serie":"0A0B0C0D","Etiqueta":"Copias","TamGB":-2,"Rechazados":["1"]})", nullptr,
       DiskRecord{"0A0B0C0D", "Copias", 0, std::nullopt, {"1"}}},
      {"huge", R"({"Serie":"0A0B0C0D","TamGB":1e30})", nullptr,
       DiskRecord{"0A0B0C0D", "", std::numeric_limits<std::uint64_t>::max(), std::nullopt, {}}},
      {"empty row", R"({"Serie":"0A0B0C0D"})",
       R"({"serial":null,"label":"","sizeGb":0,"registeredAt":null,"rejected":[]})",
       DiskRecord{"0A0B0C0D", "", 0, std::nullopt, {}}},
      {"declined before", R"({"Serie":"0A0B0C0D"})",
       R"({"serial":null,"label":"","sizeGb":0,"registeredAt":null,"rejected":["X"]})", std::nullopt},
      {"no file", "", nullptr, std::nullopt},
      {"not json", "{", nullptr, std::nullopt},
      {"twice", R"({"Serie":"A","Serie":"B"})", nullptr, std::nullopt},
      {"wrong type", R"({"Serie":7})", nullptr, std::nullopt},
      {"trailing", R"({"Serie":"A"} x)", nullptr, std::nullopt},
      {"not utf-8", "{\"Etiqueta\":\"\xFF\"}", nullptr, std::nullopt},
      {"over 1 MiB", R"({"Serie":"0A0B0C0D","Etiqueta":")" + std::string(1'048'576, 'x') + "\"}",
       nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    clear("disco_copia");
    // This row goes as well as the record: it outlives an emptied record, and an import done for
    // one case would hold back the next.
    clear("copia_importada");
    std::filesystem::remove_all(pc_.host(folder));
    if (c.stored_before) set("disco_copia", c.stored_before);
    if (!c.file.empty()) pc_.write(path, c.file);
    auto imported = disk_backup::import_backup_disk_reference(db_, folder);
    // An absent or unusable file is a successful "nothing imported", not an error; the error side
    // is left for the database.
    ASSERT_TRUE(imported) << c.name;
    EXPECT_EQ(*imported, c.imported.has_value()) << c.name;
    if (c.imported) {
      EXPECT_EQ(disk_backup::load_backup_disk(db_), *c.imported) << c.name;
      // Taken in once: a second pass leaves the stored record alone, even an empty one.
      ASSERT_TRUE(disk_backup::save_backup_disk(db_, {}));
      // value_or(true) turns an error into true, so a failed second pass can't be mistaken for the
      // expected false.
      EXPECT_EQ(disk_backup::import_backup_disk_reference(db_, folder).value_or(true), false)
          << c.name;
    }
  }
}

TEST_F(BackupRecordsTest, TheCandidatesAreTheOtherFixedAndRemovableDisksWithASerial) {
  auto with = [](char letter, core::DriveKind kind, std::uint64_t total, const char* serial,
                 bool system = false) {
    core::DriveInfo d;
    d.letter = std::string(1, letter) + ":";
    d.root = d.letter + "\\";
    d.kind = kind;
    d.total_bytes = total;
    d.serial = serial;
    d.is_system = system;
    return d;
  };
  using core::DriveKind;
  // Only D: and E: can ever qualify. C: is the system disk, F: has an all-zero serial, G: reports
  // no capacity, and N: and O: are of the wrong kind.
  const std::vector<core::DriveInfo> drives{
      with('C', DriveKind::Fixed, 9, "11111111", true), with('D', DriveKind::Fixed, 9, "22222222"),
      with('E', DriveKind::Removable, 9, "33333333"),   with('F', DriveKind::Removable, 9, "00000000"),
      with('G', DriveKind::Removable, 0, "44444444"),   with('N', DriveKind::Network, 9, "55555555"),
      with('O', DriveKind::Other, 9, "66666666"),
  };
  auto letters = [&](std::string_view root) {
    std::string out;
    for (const auto& d : disk_backup::candidate_backup_drives(drives, root)) out += d.letter[0];
    return out;
  };
  // The drive that holds the data root is left out whatever the case of its letter, so "e:"
  // removes E: and leaves D:.
  EXPECT_EQ(letters("e:\\Datos"), "D");
  EXPECT_EQ(letters("D:\\"), "E");
  // A root without a drive letter rules out no disk.
  EXPECT_EQ(letters("X"), "DE");
  // A root planted in its verbatim form still holds its data on E:.
  EXPECT_EQ(letters("\\\\?\\E:\\Datos"), "D");
  DiskRecord record;
  record.serial = "33333333";
  EXPECT_EQ(disk_backup::find_backup_drive(record, drives, "D:\\")->letter, "E:");
  // The serial matches, but E: now holds the data itself, and a copy must not go to the disk it
  // protects.
  EXPECT_EQ(disk_backup::find_backup_drive(record, drives, "E:\\Datos"), std::nullopt);
  record.serial = "3333333a";
  EXPECT_EQ(disk_backup::find_backup_drive(record, drives, "D:\\"), std::nullopt);
}

TEST_F(BackupRecordsTest, ACopyIsDueAndOverdueByTheAgeOfItsStamps) {
  struct Case {
    std::optional<seconds> last_ok;       // age; negative: ahead of now
    std::optional<seconds> last_attempt;  // age
    std::uint64_t every_hours;
    bool due;
    bool overdue;
    std::int64_t days;
  };
  constexpr auto kYear = seconds{365 * 86'400};
  // The rows sit on either side of each limit. A copy is due once the last good one is a full
  // period old (86,400 s for 24 hours) and the last attempt at least 7,200 s old. It is overdue
  // from 604,800 s, seven days. Days are whole ones, so 604,799 s gives 6, and a missing date
  // counts as 7. An attempt stamped up to 7,200 s ahead still holds the next one back; at 7,201 s
  // it is ignored.
  const Case cases[] = {
      {std::nullopt, 7'199s, 24, false, true, 7},
      {std::nullopt, 7'200s, 24, true, true, 7},
      {86'399s, 7'200s, 24, false, false, 0},
      {86'400s, 7'200s, 24, true, false, 1},
      {86'400s, std::nullopt, 24, true, false, 1},
      {604'799s, std::nullopt, 24, true, false, 6},
      {604'800s, std::nullopt, 24, true, true, 7},
      {691'200s, std::nullopt, 24, true, true, 8},
      {-3'600s, std::nullopt, 24, false, false, 0},
      {-86'400s, std::nullopt, 24, false, false, 0},
      // Ahead by more than a period: written by a clock that was wrong, and counted absent.
      {-86'401s, std::nullopt, 24, true, true, 7},
      {-kYear, std::nullopt, 24, true, true, 7},
      {std::nullopt, -3'600s, 24, false, true, 7},
      {std::nullopt, -7'200s, 24, false, true, 7},
      {std::nullopt, -7'201s, 24, true, true, 7},
      // A period that cannot be counted in seconds is never reached.
      {kYear, std::nullopt, std::numeric_limits<std::uint64_t>::max(), false, true, 365},
  };
  const auto now = test::backup_test_time();
  for (const Case& c : cases) {
    CopyState state;
    // Subtracting a negative age puts the stamp ahead of now, as a clock that had been running
    // fast would leave it.
    if (c.last_ok) state.last_ok = format_rfc3339_utc(now - *c.last_ok);
    if (c.last_attempt) state.last_attempt = format_rfc3339_utc(now - *c.last_attempt);
    const CopyOptions options{c.every_hours, 90, {}};
    const std::string label = (c.last_ok ? std::to_string(c.last_ok->count()) : "-") + "/" +
                              (c.last_attempt ? std::to_string(c.last_attempt->count()) : "-");
    EXPECT_EQ(disk_backup::is_copy_due(state, options, now), c.due) << label;
    EXPECT_EQ(disk_backup::is_copy_overdue(state, options, now), c.overdue) << label;
    EXPECT_EQ(disk_backup::days_without_copy(state, options, now), c.days) << label;
  }
  EXPECT_TRUE(disk_backup::is_copy_due(std::nullopt, {}, now));
  EXPECT_TRUE(disk_backup::is_copy_overdue(std::nullopt, {}, now));
  // A date that can't be parsed counts as no date, so the copy is due instead of being put off for
  // good.
  CopyState unreadable;
  unreadable.last_ok = "ayer";
  EXPECT_TRUE(disk_backup::is_copy_due(unreadable, {}, now));
  EXPECT_TRUE(disk_backup::is_copy_overdue(unreadable, {}, now));
  EXPECT_EQ(disk_backup::overdue_notice_texts(DiskRecord{"E5E5E5E5", "Copias", 64, {}, {}}, 8),
            (disk_backup::NoticeTexts{"Hace 8 días que no hay copia",
                                      "Conecta tu disco «Copias» y Quib la hará sola."}));
  EXPECT_EQ(disk_backup::overdue_notice_texts(DiskRecord{}, 7).body,
            "Conecta tu disco y Quib la hará sola.");
}

TEST_F(BackupRecordsTest, TheConnectedDisksCallForACopyOrAnOffer) {
  using disk_backup::CopyDue;
  using disk_backup::DiskCheck;
  using disk_backup::NewDisks;
  using disk_backup::NothingToDo;
  const auto now = test::backup_test_time();
  // The drives are listed again on each call, so a change made with edit_drive shows in the next
  // check.
  auto check = [&] { return disk_backup::check_backup_disks(db_, core::all_drives(), test::kLibrary, now); };
  const core::DriveInfo e = drive('E');
  EXPECT_EQ(check(), DiskCheck(NewDisks{{e}}));

  set("copia_pospuestos", R"(["E5E5E5E5","0F0F0F0F"])");
  EXPECT_EQ(check(), DiskCheck(NothingToDo{}));
  // The check also prunes the postponed list: 0F0F0F0F isn't connected, so its serial is dropped.
  EXPECT_EQ(setting("copia_pospuestos"), R"(["E5E5E5E5"])");
  // Unplugging the disk ends its postponement: the serial leaves the list, and the same disk is
  // offered again once it is back.
  edit_drive('E', [](auto& d) { d.present = false; });
  EXPECT_EQ(check(), DiskCheck(NothingToDo{}));
  EXPECT_EQ(setting("copia_pospuestos"), "[]");
  edit_drive('E', [](auto& d) { d.present = true; });
  EXPECT_EQ(check(), DiskCheck(NewDisks{{e}}));

  ASSERT_TRUE(disk_backup::reject_backup_disk(db_, "E5E5E5E5"));
  // Declining the same disk twice must leave its serial in the list once.
  ASSERT_TRUE(disk_backup::reject_backup_disk(db_, "E5E5E5E5"));
  EXPECT_EQ(disk_backup::load_backup_disk(db_).rejected, std::vector<std::string>{"E5E5E5E5"});
  EXPECT_EQ(check(), DiskCheck(NothingToDo{}));

  set("disco_copia", R"({"serial":null,"label":"","sizeGb":0,"rejected":["0A0A0A0A","E5E5E5E5","0B0B0B0B"]})");
  core::DriveInfo big = e;
  // The size is stored in whole GiB: 1,000,204,886,016 / 1,073,741,824 is about 931.5, kept as
  // 931.
  big.total_bytes = 1'000'204'886'016;
  // Registering a declined disk takes its serial off the declined list and keeps the others in
  // their order.
  ASSERT_TRUE(disk_backup::use_backup_disk(db_, big, now));
  EXPECT_EQ(disk_backup::load_backup_disk(db_),
            (DiskRecord{"E5E5E5E5", "Copias", 931, "2026-03-07T03:15:00Z", {"0A0A0A0A", "0B0B0B0B"}}));
  EXPECT_EQ(check(), DiskCheck(CopyDue{e}));
  set("copia_estado", R"({"lastOk":")" + stamp(-3600s) + R"(","ok":true,"errors":0,"copiedFiles":0,"copiedBytes":0,"movedToDeleted":0,"bytesInCopy":0,"durationSecs":0})");
  EXPECT_EQ(check(), DiskCheck(NothingToDo{}));
  // With the recent copy forgotten, a copy is due again, so the last result can come only from
  // where the data root is.
  clear("copia_estado");
  // The registered disk now holds the data root: it is no candidate and not found.
  EXPECT_EQ(disk_backup::check_backup_disks(db_, core::all_drives(), "E:\\Datos", now),
            DiskCheck(NothingToDo{}));
}

// A disk that Windows reports failing, or without room for the copy's estimate, is not offered.
TEST_F(BackupRecordsTest, AFailingOrSmallDiskIsNotOffered) {
  using disk_backup::DiskCheck;
  using disk_backup::NewDisks;
  using disk_backup::NothingToDo;
  const auto now = test::backup_test_time();
  // 2 GiB of the library to copy.
  index_library_file(2 * test::kBackupGiB);
  struct Case {
    std::uint64_t free_gib;
    const char* health;
    bool offered;
  };
  // With 2 GiB to copy, exactly 2 GiB free is enough and 1 GiB is not. Plenty of room doesn't make
  // up for an unhealthy disk.
  for (const Case& c : {Case{30, "Healthy", true}, Case{1, "Healthy", false},
                        Case{30, "Unhealthy", false}, Case{2, "Healthy", true}}) {
    edit_drive('E', [&](auto& d) { d.free_bytes = c.free_gib * test::kBackupGiB; });
    set_copy_disk_health(c.health);
    const DiskCheck check = disk_backup::check_backup_disks(db_, core::all_drives(), test::kLibrary, now);
    // The expected drive is read after the edit because its free space is part of the comparison.
    EXPECT_EQ(check, c.offered ? DiskCheck(NewDisks{{drive('E')}}) : DiskCheck(NothingToDo{}))
        << c.free_gib << " GiB, " << c.health;
  }
}

// A failing read is no missing record: whatever would be written back from a fallback would
// lose the registered disk, the declined ones or the last good copy's date.
TEST_F(BackupRecordsTest, ADatabaseReadErrorWritesNothing) {
  using disk_backup::DiskCheck;
  using disk_backup::NothingToDo;
  set("disco_copia", kRegistered);
  const auto now = test::backup_test_time();
  {
    // Each call gets its own block and its own failing connection, since the armed fault is used
    // up by one read.
    auto other = failing_reader();
    EXPECT_FALSE(disk_backup::reject_backup_disk(other, "0C0C0C0C"));
  }
  {
    auto other = failing_reader();
    EXPECT_FALSE(disk_backup::use_backup_disk(other, drive('E'), now));
  }
  EXPECT_EQ(setting("disco_copia"), kRegistered);

  set("disco_copia", R"({"serial":null,"label":"","sizeGb":0,"rejected":[]})");
  set("copia_pospuestos", R"(["0F0F0F0F"])");
  {
    auto other = failing_reader();
    // This check has no error to return, so a failed read must end as NothingToDo. A good read
    // would have dropped the unconnected 0F0F0F0F from the postponed list, which is why that row
    // is compared next.
    EXPECT_EQ(disk_backup::check_backup_disks(other, core::all_drives(), test::kLibrary, now),
              DiskCheck(NothingToDo{}));
  }
  EXPECT_EQ(setting("copia_pospuestos"), R"(["0F0F0F0F"])");

  const std::string folder = std::string(test::kLibrary) + "\\Sistema gestión almacenamiento";
  pc_.write(folder + "\\disco_copia.json", R"({"Serie":"0A0B0C0D"})");
  {
    auto other = failing_reader();
    // False here means an error, not "nothing to import": the file is valid and the stored record
    // empty, so a working read would have imported it. With copia_importada still unset, a later
    // pass can try again.
    EXPECT_FALSE(disk_backup::import_backup_disk_reference(other, folder));
  }
  EXPECT_EQ(setting("disco_copia"), R"({"serial":null,"label":"","sizeGb":0,"rejected":[]})");
  EXPECT_EQ(setting("copia_importada"), std::nullopt);
}

TEST_F(BackupRecordsTest, TheEstimateCountsIndexedFilesOfTheCopiedFolders) {
  // The sizes used below are different powers of ten, so each digit of the total tells whether one
  // file was counted.
  auto index = [&](const std::string& path, std::int64_t bytes) {
    test::exec(db_, "INSERT INTO archivos (ruta, tamano, visto_en) VALUES ('" + path + "', " +
                        std::to_string(bytes) + ", '2026-01-01T00:00:00Z')");
  };
  EXPECT_EQ(disk_backup::estimate_backup_bytes(db_, "C:\\Mi_carpeta", {}), 0u);
  index("C:\\Mi_carpeta\\a.jpg", 1);
  // An unescaped "_" in a LIKE pattern matches any character and would let this folder in.
  index("C:\\MiXcarpeta\\b.jpg", 10);
  index("C:\\mi_carpeta\\Fotos\\c.jpg", 100);
  index("C:\\Mi_carpeta\\Aplicaciones\\d.exe", 1'000);
  index("C:\\Mi_carpeta\\álbumes\\e.lnk", 10'000);
  // Left out although the caller doesn't exclude it, as is $RECYCLE.BIN: the estimate has
  // exclusions of its own.
  index("C:\\Mi_carpeta\\Álbumes\\f.lnk", 100'000);
  index("C:\\Mi_carpeta\\$RECYCLE.BIN\\g", 1'000'000);
  // Excluding a folder must not take a file whose name merely begins the same way.
  index("C:\\Mi_carpeta\\Aplicaciones.txt", 10'000'000);
  // The total is 1 + 100 + 10,000 + 10,000,000: a.jpg, c.jpg, e.lnk and Aplicaciones.txt. An
  // excluded name that matches nothing changes nothing, and neither do the extra backslashes after
  // the root.
  const std::vector<std::string> excluded{"Aplicaciones", "NoExiste"};
  // LIKE folds ASCII letters only: "álbumes" is not "Álbumes".
  EXPECT_EQ(disk_backup::estimate_backup_bytes(db_, "C:\\Mi_carpeta\\\\", excluded), 10'010'101u);
}

}  // namespace
}  // namespace quib
