// The backup commands on the small backup PC (library D:\Biblioteca, removable E:): the
// overview before and after registering a disk, starting a copy, choosing, forgetting and
// checking the copy, and an overview that meets a failing read.
#include "commands/backup_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/backup_test_support.h"
#include "core/disk_backup/backup_engine.h"
#include "core/disk_backup/backup_runs.h"
#include "core/disk_backup/backup_schedule.h"
#include "core/maintenance/status_overview.h"
#include "core/named_locks.h"
#include "core/settings/backup_records.h"
#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/pc_log.h"

namespace quib::commands {
namespace {

using namespace std::chrono;
using Json = nlohmann::ordered_json;

// One day before the fixture's clock, so the files predate every copy made in these tests.
const auto kWhen = test::backup_test_time() - hours{24};

class BackupCommandsTest : public test::BackupFixture {
 protected:
  // The commands open this database themselves, while the tests look at the same settings through
  // db_ and setting().
  AppPaths paths{test::kBackupDbPath};

  // Json is the ordered variant here, so dump() keeps the key order of the answer and can be
  // compared as text.
  Json overview() {
    auto answer = backup_overview(paths);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? Json::parse(*answer) : Json();
  }
  Json verify() {
    auto answer = backup_verify(paths);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? Json::parse(*answer) : Json();
  }
  void unplug() {
    edit_drive('E', [](auto& d) { d.present = false; });
  }
};

TEST_F(BackupCommandsTest, TheOverviewFollowsTheDiskFromOfferToRegistered) {
  unplug();
  // With nothing registered the disk record is still complete, with a null serial, and the options
  // show their defaults: 24 hours and 90 days.
  EXPECT_EQ(overview().dump(),
            R"({"disk":{"serial":null,"label":"","sizeGb":0,"registeredAt":null,"rejected":[]},)"
            R"("connected":null,"candidates":[],)"
            R"("options":{"everyHours":24,"keepDays":90,"excluded":["Aplicaciones"]},)"
            R"("state":null,"running":false,"estimate":0,"confirmed":null})");
  edit_drive('E', [](auto& d) { d.present = true; });
  Json offered = overview();
  ASSERT_EQ(offered["candidates"].size(), 1u);
  EXPECT_EQ(offered["candidates"][0]["serial"], "E5E5E5E5");
  EXPECT_EQ(offered["candidates"][0]["kind"], "removable");

  EXPECT_EQ(backup_use_disk(paths, "5A3C1F20"), Answer(tl::unexpect, "Ese disco ya no está conectado."));
  // Serials are compared exactly: the same letters in lower case do not match the connected disk.
  EXPECT_EQ(backup_use_disk(paths, "e5e5e5e5"), Answer(tl::unexpect, "Ese disco ya no está conectado."));
  EXPECT_EQ(backup_use_disk(paths, "E5E5E5E5"), Answer("null"));
  Json registered = overview();
  EXPECT_EQ(registered["disk"]["serial"], "E5E5E5E5");
  EXPECT_EQ(registered["disk"]["registeredAt"], "2026-03-07T03:15:00Z");
  EXPECT_EQ(registered["connected"]["letter"], "E:");
  EXPECT_EQ(registered["candidates"], Json::array());

  {
    // "running" follows the named mutex and not a stored flag, so it returns to false as soon as
    // the holder lets go.
    auto held = core::try_lock_named_mutex(core::kBackupMutex);
    ASSERT_TRUE(held);
    EXPECT_EQ(overview()["running"], true);
  }
  EXPECT_EQ(overview()["running"], false);
}

// One rule for every place that proposes a disk: a disk that Windows reports failing, or without
// room for the copy's estimate, is neither offered by the notices nor listed by the section, and
// registering it is refused with nothing written; a healthy one with room is all three.
TEST_F(BackupCommandsTest, AFailingOrSmallDiskIsNeitherProposedNorRegistered) {
  // 2 GiB of the library to copy.
  index_library_file(2 * test::kBackupGiB);
  struct Case {
    std::uint64_t free_gib;
    const char* health;
    // The expected answer of backup_use_disk. Whether it holds a value also says if the disk must
    // be offered and listed.
    Answer use;
  };
  // Each refused case fails for one reason only: 1 GiB free is less than the 2 GiB needed on a
  // healthy disk, and the failing disk has 30 GiB free.
  const Case cases[] = {
      {1, "Healthy",
       Answer(tl::unexpect,
              "En este disco no cabe la copia: necesita 2,0 GB y le quedan 1,0 GB libres. Conecta "
              "uno más grande o libera sitio en él.")},
      {30, "Unhealthy",
       Answer(tl::unexpect,
              "Windows avisa de que este disco puede fallar: no lo uso para tus copias, se "
              "perderían con él. Conecta otro disco.")},
      {30, "Healthy", Answer("null")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.free_gib) + " GiB, " + c.health);
    set("disco_copia",
        R"({"serial":null,"label":"","sizeGb":0,"registeredAt":null,"rejected":[]})");
    edit_drive('E', [&](auto& d) { d.free_bytes = c.free_gib * test::kBackupGiB; });
    set_copy_disk_health(c.health);

    const bool fit = c.use.has_value();
    // The check behind the notices, run before the section's list and the registration so that the
    // three can be compared on the same disk.
    const auto check = disk_backup::check_backup_disks(db_, core::all_drives(), test::kLibrary,
                                                       test::backup_test_time());
    EXPECT_EQ(std::holds_alternative<disk_backup::NewDisks>(check), fit);
    Json shown = overview();
    EXPECT_EQ(shown["candidates"].size(), fit ? 1u : 0u);
    EXPECT_EQ(shown["estimate"], 2 * test::kBackupGiB);
    // Comes after the overview, because a successful registration would take the disk off the
    // candidates. The record is reset at the start of each pass for the same reason.
    EXPECT_EQ(backup_use_disk(paths, "E5E5E5E5"), c.use);
    // A refusal must leave the serial empty, not merely return an error.
    EXPECT_EQ(disk_backup::load_backup_disk(db_).serial,
              fit ? std::optional<std::string>("E5E5E5E5") : std::nullopt);
  }
}

TEST_F(BackupCommandsTest, CopyNowNeedsTheDiskAndNoOtherCopy) {
  register_disk();
  {
    auto held = core::try_lock_named_mutex(core::kBackupMutex);
    ASSERT_TRUE(held);
    EXPECT_EQ(backup_now(paths), Answer(tl::unexpect, "Ya hay una copia en marcha."));
    // The mutex is still held, yet the answer now asks for the disk: its absence is reported
    // before a running copy.
    unplug();
    EXPECT_EQ(backup_now(paths),
              Answer(tl::unexpect, "Conecta tu disco de copia para copiar ahora."));
  }
  // Neither refusal may have launched a process.
  EXPECT_EQ(test::log_lines(pc_, "detached.jsonl").size(), 0u);
  edit_drive('E', [](auto& d) { d.present = true; });
  test::ChildHelperScope child("core_exit_with");
  EXPECT_EQ(backup_now(paths), Answer("null"));
  auto started = test::log_lines(pc_, "detached.jsonl");
  ASSERT_EQ(started.size(), 1u);
  // The copy runs in a detached process of its own; the command returns once that has started,
  // without waiting for the copy's result.
  EXPECT_EQ(started[0]["args"], nlohmann::json({"--copia"}));
  // The failure is spent on the next CreateProcess, and its system text must reach the user inside
  // the command's own sentence.
  pc_.pc().faults().fail_next("CreateProcess", 1, win::kAccessDenied);
  EXPECT_EQ(backup_now(paths),
            Answer(tl::unexpect, "No se pudo empezar la copia: Acceso denegado. (os error 5)."));
}

TEST_F(BackupCommandsTest, ForgettingKeepsThePreviousSystemsDiskFromComingBack) {
  const std::string folder = std::string(test::kLibrary) + "\\Sistema gestión almacenamiento";
  // A reference left by the previous system, with a serial unlike the registered disk's, so that
  // an unwanted import would show.
  pc_.write(folder + "\\disco_copia.json", R"({"Serie":"0A0B0C0D","Etiqueta":"Vieja","TamGB":64})");
  register_disk();
  set("copia_pospuestos", R"(["E5E5E5E5"])");
  EXPECT_EQ(backup_reject(paths, "0A0A0A0A"), Answer("null"));
  EXPECT_EQ(backup_forget(paths), Answer("null"));
  // Forgetting stores an empty record instead of removing the setting, and it also clears the
  // rejected serial added just above.
  EXPECT_EQ(setting("disco_copia"),
            R"({"serial":null,"label":"","sizeGb":0,"registeredAt":null,"rejected":[]})");
  EXPECT_EQ(setting("copia_pospuestos"), "[]");
  // The next pass finds the old file still there and leaves it alone.
  EXPECT_EQ(disk_backup::import_backup_disk_reference(db_, folder).value_or(true), false);
  EXPECT_EQ(disk_backup::load_backup_disk(db_), disk_backup::DiskRecord{});
  // The forgotten disk is neither registered nor rejected now, so it is offered again.
  EXPECT_EQ(overview()["candidates"].size(), 1u);
}

TEST_F(BackupCommandsTest, VerifyTellsWhatIsMissingOrDiffers) {
  register_disk();
  unplug();
  EXPECT_EQ(backup_verify(paths),
            Answer(tl::unexpect, "Conecta tu disco de copia para comprobarla."));
  edit_drive('E', [](auto& d) { d.present = true; });
  file(std::string(test::kLibrary) + "\\Docs\\c.txt", "abc", kWhen);
  EXPECT_EQ(verify().dump(),
            R"({"checked":1,"problems":["Falta en la copia: D:\\Biblioteca\\Docs\\c.txt"],"totalProblems":1})");
  // Fills the mirror directly through the snapshot function, so the next verification has a copy
  // to compare.
  auto copied = disk_backup::run_backup_snapshot(test::kLibrary, drive('E'), {},
                                                 local_days{2026y / March / 7} + 4h,
                                                 disk_backup::UserFoldersOnly::No);
  ASSERT_TRUE(copied);
  // Same length and same time as the original, "abd" against "abc", so only comparing the content
  // can reveal the difference.
  file("E:\\Copia de seguridad\\Docs\\c.txt", "abd", kWhen);
  EXPECT_EQ(verify().dump(),
            R"({"checked":1,"problems":["No coincide: D:\\Biblioteca\\Docs\\c.txt"],"totalProblems":1})");
  // The next copy mends what the verification found, though sizes and times agree.
  EXPECT_EQ(setting("copia_reparar"), R"(["D:\\Biblioteca\\Docs\\c.txt"])");
  const auto mended = disk_backup::run_backup_mode(test::kBackupDbPath, {});
  ASSERT_TRUE(std::holds_alternative<disk_backup::CopyState>(mended));
  EXPECT_TRUE(std::get<disk_backup::CopyState>(mended).ok);
  EXPECT_EQ(pc_.read("E:\\Copia de seguridad\\Docs\\c.txt"), "abc");
  EXPECT_EQ(setting("copia_reparar"), "[]");
  EXPECT_EQ(verify()["totalProblems"], 0);

  for (int i = 0; i < 120; ++i) {
    file(std::string(test::kLibrary) + "\\Muchos\\f" + std::to_string(i) + ".txt", "x", kWhen);
  }
  Json many = verify();
  // The 120 new files plus c.txt make 121 checked. The list of problems stops at 50, while
  // totalProblems still counts all 120.
  EXPECT_EQ(many["checked"], 121);
  EXPECT_EQ(many["problems"].size(), 50u);
  EXPECT_EQ(many["totalProblems"], 120);
}

TEST_F(BackupCommandsTest, SavedOptionsMustNotHoldAZero) {
  EXPECT_EQ(backup_save_options(paths, {0, 90, {}}),
            Answer(tl::unexpect,
                   "Las horas entre copias y los días que se guarda lo eliminado tienen que ser "
                   "mayores que 0."));
  // The refusal comes before any write, so no options are stored at all.
  EXPECT_EQ(setting("copia_ajustes"), std::nullopt);
  EXPECT_EQ(backup_save_options(paths, {12, 30, {"Juegos"}}), Answer("null"));
  EXPECT_EQ(setting("copia_ajustes"), R"({"everyHours":12,"keepDays":30,"excluded":["Juegos"]})");
}

TEST_F(BackupCommandsTest, ArgumentsAreDecodedStrictly) {
  States states;
  states.manage(std::make_shared<AppPaths>(paths));
  // Goes through the command bodies instead of the plain functions, so the decoding of the
  // arguments is tested as well. No event is expected, hence the empty callback.
  auto body = [&](Body run, std::string_view command, std::string_view args) {
    auto payload = Payload::parse(args);
    EXPECT_TRUE(payload) << args;
    return run(Call(command, *payload, states, {}));
  };
  const std::pair<Body, std::string> serial_bodies[] = {{body_backup_reject, "backup_reject"},
                                                       {body_backup_use_disk, "backup_use_disk"}};
  for (const auto& [run, command] : serial_bodies) {
    // A serial made only of digits still has to arrive as a string; a number is not converted.
    auto answer = body(run, command, R"({"serial":12345678})");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), std::string("invalid args `serial` for command `") + command +
                                  "`: invalid type: integer `12345678`, expected a string");
  }
  // The options may also come as an array, taken in field order: 6 hours, 7 days, then the
  // excluded folders.
  EXPECT_EQ(body(body_backup_save_options, "backup_save_options",
                 R"({"options":[6,7,["Juegos"]]})"),
            Answer("null"));
  EXPECT_EQ(setting("copia_ajustes"), R"({"everyHours":6,"keepDays":7,"excluded":["Juegos"]})");
  // 24.0 is a whole number, but its floating point form is enough to refuse it.
  auto fraction = body(body_backup_save_options, "backup_save_options",
                       R"({"options":{"everyHours":24.0,"keepDays":7,"excluded":[]}})");
  ASSERT_FALSE(fraction);
  EXPECT_TRUE(fraction.error().starts_with(
      "invalid args `options` for command `backup_save_options`: invalid type: floating point"))
      << fraction.error();
}

// Every read of the database file fails in turn: the overview then answers an error, or tells
// the registered disk; never the empty record standing in for a read that failed.
TEST_F(BackupCommandsTest, AnOverviewThatCannotReadTheDiskRecordAnswersTheError) {
  register_disk();
  set("copia_estado", R"({"lastOk":"2026-03-01T00:00:00Z","ok":true,"errors":0,"copiedFiles":1,"copiedBytes":1,"movedToDeleted":0,"bytesInCopy":1,"durationSecs":1})");
  int failed = 0;
  // Pass n fails the nth read. The loop ends at the first n beyond the number of reads: if an
  // overview made 40, pass 41 would leave its fault unused and finish.
  for (int n = 1;; ++n) {
    pc_.pc().faults().fail_nth("ReadFile", n, win::kAccessDenied);
    auto answer = backup_overview(paths);
    // Must be asked before clear(), which would erase the answer. Clearing then keeps an unused
    // fault from striking in the next pass.
    const bool passed_every_read = pc_.pc().faults().pending("ReadFile");
    pc_.pc().faults().clear();
    if (passed_every_read) {
      ASSERT_TRUE(answer) << answer.error();
      break;
    }
    // An error is an acceptable outcome here; what is checked below is that an answer given
    // despite the failed read shows the stored values.
    if (!answer) {
      ++failed;
      continue;
    }
    Json shown = Json::parse(*answer);
    EXPECT_EQ(shown["disk"]["serial"], "E5E5E5E5") << "read " << n;
    EXPECT_EQ(shown["state"]["lastOk"], "2026-03-01T00:00:00Z") << "read " << n;
    ASSERT_LT(n, 500);
  }
  // At least one failure must have surfaced as an error, otherwise the loop would pass without
  // having tested that path.
  EXPECT_GT(failed, 0);
}

// What a copy run told, as "title|body".
struct Toasts {
  std::vector<std::string> shown;
  // The hook captures this object, so it must outlive the copy run that uses it. The second hook
  // is left empty.
  disk_backup::RunNotices hooks() {
    return {[this](std::string_view title, std::string_view body) {
              shown.push_back(std::string(title) + "|" + std::string(body));
            },
            {}};
  }
};

std::string lib(const std::string& rest) { return std::string(test::kLibrary) + "\\" + rest; }
// The copy of lib(rest) is found at mirror(rest), as both keep the same relative path.
std::string mirror(const std::string& rest) { return std::string(test::kCopyRoot) + "\\" + rest; }

// The user deletes most of a folder and adds a file: the new file is copied and the copy counts
// as good, the copies of the deleted files wait in the mirror, and the section and the notice ask.
// The wait lasts, though fewer files are missing later, until the user confirms what is missing
// then; the next copy moves exactly those aside.
TEST_F(BackupCommandsTest, ALargeDeletionIsCopiedAndWaitsForTheUsersWord) {
  register_disk();
  for (int i = 0; i < 60; ++i) file(lib(fmt::format("Fotos\\f{:02}.jpg", i)), "x", kWhen);
  Toasts toasts;
  ASSERT_TRUE(std::get<disk_backup::CopyState>(disk_backup::run_backup_mode(test::kBackupDbPath, {})).ok);
  // Removes f05 to f59, that is 55 of the 60 files, and keeps f00 to f04.
  for (int i = 5; i < 60; ++i) {
    std::filesystem::remove(pc_.host(lib(fmt::format("Fotos\\f{:02}.jpg", i))));
  }
  file(lib("Docs\\nuevo.txt"), "nuevo", kWhen);
  // Three hours later than the first copy, so last_ok moves from 03:15 to 06:15 and shows that
  // this run counted as good.
  pc_.pc().set_fixed_clock(test::backup_test_time() + 3h);
  auto held = disk_backup::run_backup_mode(test::kBackupDbPath, toasts.hooks());
  ASSERT_TRUE(std::holds_alternative<disk_backup::CopyState>(held));
  const auto& state = std::get<disk_backup::CopyState>(held);
  EXPECT_TRUE(state.ok);
  EXPECT_EQ(state.last_ok, "2026-03-07T06:15:00Z");
  EXPECT_EQ(state.copied_files, 1u);
  EXPECT_EQ(state.moved_to_deleted, 0u);
  EXPECT_EQ(state.held_back, 55u);
  EXPECT_EQ(pc_.read(mirror("Docs\\nuevo.txt")), "nuevo");
  EXPECT_TRUE(pc_.exists(mirror("Fotos\\f59.jpg")));
  EXPECT_EQ(toasts.shown.back(),
            "Copia de seguridad hecha|Ya puedes desconectar E:. La copia guarda 55 archivos que ya "
            "no están en tus datos: abre Quib si los has borrado tú.");
  EXPECT_EQ(overview()["state"]["heldBack"], 55);
  // The loop would pass without checking anything if the backup item were absent, so the flag
  // proves that it was there.
  bool asked = false;
  for (const status::StatusItem& item : status::base_status_items(db_, test::kBackupDbPath)) {
    if (item.label != status::kBackupLabel) continue;
    asked = true;
    EXPECT_EQ(item.level, status::StatusLevel::Warning);
    EXPECT_EQ(item.detail,
              "La copia guarda 55 archivos que ya no están en tus datos. Si los has borrado tú, "
              "confírmalo y la próxima copia los pasará a «_Eliminados».");
    EXPECT_EQ(item.target, "55");
  }
  EXPECT_TRUE(asked);

  // 30 of them restored by hand: 25 missing, fewer than the guard asks about, and still held.
  for (int i = 5; i < 35; ++i) file(lib(fmt::format("Fotos\\f{:02}.jpg", i)), "x", kWhen);
  auto still = disk_backup::run_backup_mode(test::kBackupDbPath, {});
  EXPECT_EQ(std::get<disk_backup::CopyState>(still).held_back, 25u);
  EXPECT_TRUE(pc_.exists(mirror("Fotos\\f59.jpg")));

  // The confirmation must name the count held back now. The user who saw 55 has not approved the
  // present 25, so the old number is refused and nothing is stored.
  EXPECT_EQ(backup_confirm_deletions(paths, 55), Answer(tl::unexpect, std::string(kConfirmationStale)));
  EXPECT_EQ(setting("copia_confirmada"), std::nullopt);
  EXPECT_EQ(backup_confirm_deletions(paths, 25), Answer("null"));
  // The confirmation is kept with the serial of the data's disk as well as the count; the copy
  // state below reports the same serial.
  EXPECT_EQ(setting("copia_confirmada"), R"({"files":25,"dataSerial":"1B2C3D4E"})");
  EXPECT_EQ(overview()["confirmed"], 25);
  // Said once, the notice asks no more.
  for (const status::StatusItem& item : status::base_status_items(db_, test::kBackupDbPath)) {
    if (item.label != status::kBackupLabel) continue;
    EXPECT_EQ(item.level, status::StatusLevel::Ok);
    EXPECT_EQ(item.detail, "La próxima copia pasará a «_Eliminados» los 25 archivos que borraste.");
  }
  auto confirmed = disk_backup::run_backup_mode(test::kBackupDbPath, {});
  const auto& after = std::get<disk_backup::CopyState>(confirmed);
  EXPECT_EQ(after.held_back, 0u);
  EXPECT_EQ(after.moved_to_deleted, 25u);
  EXPECT_EQ(after.data_serial, "1B2C3D4E");
  // The folder is stamped in local time, one hour ahead here: 06:15 UTC becomes 0715.
  EXPECT_EQ(tree("E:\\Copia de seguridad\\_Eliminados\\2026-03-07 0715\\Fotos").size(), 25u);
  // f34 is the last file restored and f35 the first still missing, so this pair checks the exact
  // edge of what was moved.
  EXPECT_TRUE(pc_.exists(mirror("Fotos\\f34.jpg")));
  EXPECT_FALSE(pc_.exists(mirror("Fotos\\f35.jpg")));
  // A confirmation serves one copy and is then removed, so it cannot approve a later deletion.
  EXPECT_EQ(setting("copia_confirmada"), std::nullopt);
  EXPECT_EQ(backup_confirm_deletions(paths, 25), Answer(tl::unexpect, std::string(kNothingToConfirm)));
}

// A verification reads the mirror that a copy writes: the two never run at once, whichever starts
// first, and a verification holds its lock while it reads.
TEST_F(BackupCommandsTest, AVerificationAndACopyNeverRunTogether) {
  register_disk();
  file(lib("Docs\\a.txt"), "a", kWhen);
  ASSERT_TRUE(std::holds_alternative<disk_backup::CopyState>(
      disk_backup::run_backup_mode(test::kBackupDbPath, {})));
  // Kept to show at the end that none of the refused runs rewrote the copy's state.
  const auto before = setting("copia_estado");
  {
    auto copying = core::try_lock_named_mutex(core::kBackupMutex);
    ASSERT_TRUE(copying);
    EXPECT_EQ(backup_verify(paths), Answer(tl::unexpect, std::string(kCopyRunning)));
  }
  {
    // Holding the verification's mutex shuts out a second verification, the command that starts a
    // copy, and the copy run itself, which returns CopyNotRun.
    auto checking = core::try_lock_named_mutex(core::kVerifyMutex);
    ASSERT_TRUE(checking);
    EXPECT_EQ(backup_verify(paths), Answer(tl::unexpect, std::string(kVerifyRunning)));
    EXPECT_EQ(backup_now(paths), Answer(tl::unexpect, std::string(kVerifyingNow)));
    EXPECT_EQ(disk_backup::run_backup_mode(test::kBackupDbPath, {}),
              disk_backup::CopyRunOutcome(disk_backup::CopyNotRun{}));
  }
  std::optional<disk_backup::CopyRunOutcome> meanwhile;
  // Starts a copy from inside the verification, just before its next directory search, when its
  // lock must already be held.
  pc_.pc().faults().run_before_next(
      "FindFirstFile", [&] { meanwhile = disk_backup::run_backup_mode(test::kBackupDbPath, {}); });
  EXPECT_EQ(verify()["totalProblems"], 0);
  // meanwhile begins empty, so equality also proves that the hook ran.
  EXPECT_EQ(meanwhile, disk_backup::CopyRunOutcome(disk_backup::CopyNotRun{}));
  EXPECT_EQ(setting("copia_estado"), before);
}

// A copy takes off the list of files to copy again only those it put in place: one it could not
// copy stays, and so does what a verification stored meanwhile.
TEST_F(BackupCommandsTest, ACopyClearsOnlyTheRepairsItMade) {
  register_disk();
  file(lib("Docs\\a.txt"), "a", kWhen);
  file(lib("Docs\\b.txt"), "b", kWhen);
  ASSERT_TRUE(std::holds_alternative<disk_backup::CopyState>(
      disk_backup::run_backup_mode(test::kBackupDbPath, {})));
  // One letter for another of the same size, with the time unchanged, so an ordinary copy would
  // see nothing to do.
  file(mirror("Docs\\a.txt"), "A", kWhen);
  file(mirror("Docs\\b.txt"), "B", kWhen);
  // This call also stores a.txt and b.txt in the list of files to copy again, which the next copy
  // works from.
  EXPECT_EQ(verify()["totalProblems"], 2);
  const std::string a = lib("Docs\\a.txt");
  const std::string b = lib("Docs\\b.txt");
  const std::string c = lib("Docs\\c.txt");
  auto& faults = pc_.pc().faults();
  // Just before the first file is copied, a second connection saves a longer list, as a
  // verification would. c.txt was not in the list when the copy began, so the copy must not remove
  // it.
  faults.run_before_next("CopyFile", [&] {
    auto other = db::open_database(test::kBackupDbPath);
    ASSERT_TRUE(other);
    ASSERT_TRUE(disk_backup::save_recopy_files(*other, std::vector<std::string>{a, b, c}));
  });
  // Only the first CopyFile fails, so one of the two repairs is made and the other is left
  // pending.
  faults.fail_next("CopyFile", 1, win::kSharingViolation);
  auto outcome = disk_backup::run_backup_mode(test::kBackupDbPath, {});
  const auto& state = std::get<disk_backup::CopyState>(outcome);
  ASSERT_EQ(state.errors, 1u);
  // The test does not assume which file is copied first, and learns from the error which one
  // failed.
  const std::string failed = state.first_error->starts_with("No se pudo copiar " + a) ? a : b;
  // If a.txt failed, the list must be a and c; if b.txt failed, b and c. Emptying the list, or
  // writing back the one read at the start, would lose c.
  EXPECT_EQ(disk_backup::read_recopy_files(db_).value(), (std::vector<std::string>{failed, c}));
}

}  // namespace
}  // namespace quib::commands
