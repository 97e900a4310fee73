// The copy run and the disk-connected run on the small backup PC: not run without a disk, no
// database without APPDATA, the stored state and the toasts of a copy that does not fit and of
// a good one, the two files beside the mirror, and the disk-connected run's offers and copy.
#include "core/disk_backup/backup_runs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/backup_test_support.h"
#include "core/maintenance/status_overview.h"
#include "core/named_locks.h"
#include "core/settings/backup_records.h"
#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/pc_log.h"

namespace quib {
namespace {

using namespace std::chrono;
using disk_backup::CopyState;

constexpr const char* kStamp = R"({"lastOk":"2026-02-01T10:00:00Z","lastAttempt":"2026-02-01T09:59:00Z","ok":true,"errors":0,"firstError":null,"disk":"E:","copiedFiles":9,"copiedBytes":9,"movedToDeleted":9,"bytesInCopy":9,"durationSecs":9})";

// What the runs told the user.
struct Told {
  std::vector<std::string> toasts;   // "title|body"
  std::vector<std::string> notices;  // "tag|hours|title|body"
  disk_backup::RunNotices hooks() {
    return {[this](std::string_view title, std::string_view body) {
              toasts.push_back(std::string(title) + "|" + std::string(body));
            },
            [this](db::Database&, std::string_view tag, std::uint32_t hours,
                   std::string_view title, std::string_view body) {
              notices.push_back(std::string(tag) + "|" + std::to_string(hours) + "|" +
                                std::string(title) + "|" + std::string(body));
            }};
  }
};

class BackupRunsTest : public test::BackupFixture {
 protected:
  Told told_;
};

TEST_F(BackupRunsTest, WithoutADiskOrWithoutAppDataNothingRuns) {
  EXPECT_EQ(disk_backup::copy_mode(told_.hooks()), 0);
  register_disk();
  edit_drive('E', [](auto& d) { d.present = false; });
  EXPECT_EQ(disk_backup::copy_mode(told_.hooks()), 0);
  EXPECT_EQ(setting("copia_estado"), std::nullopt);

  edit_drive('E', [](auto& d) { d.present = true; });
  os().env().set_variable("APPDATA", std::nullopt);
  EXPECT_EQ(disk_backup::background_run_db_path(), std::nullopt);
  EXPECT_EQ(disk_backup::copy_mode(told_.hooks()), 1);
  EXPECT_EQ(disk_backup::disk_connected_mode(told_.hooks()), 1);
  // Not even the disk-connected run's wait began.
  EXPECT_EQ(os().clock().now(), test::backup_test_time());
  EXPECT_EQ(setting("copia_estado"), std::nullopt);
  EXPECT_FALSE(pc_.exists("E:\\Copia de seguridad"));
  EXPECT_EQ(told_.toasts, std::vector<std::string>{});
  // Another copy holding the lock: not run either.
  os().env().set_variable("APPDATA", "C:\\Users\\usuario\\AppData\\Roaming");
  auto held = core::try_lock_named_mutex(core::kBackupMutex);
  ASSERT_TRUE(held);
  EXPECT_EQ(disk_backup::run_backup_mode(test::kBackupDbPath, told_.hooks()),
            disk_backup::CopyRunOutcome(disk_backup::CopyNotRun{}));
  EXPECT_EQ(setting("copia_estado"), std::nullopt);
}

TEST_F(BackupRunsTest, ACopyThatDoesNotFitStoresItsFailureAndKeepsTheLastGoodCopy) {
  register_disk();
  set("copia_estado", kStamp);
  sized(std::string(test::kLibrary) + "\\Video\\grande.mkv", 40 * test::kBackupGiB);
  EXPECT_EQ(disk_backup::copy_mode(told_.hooks()), 2);
  const std::string no_room =
      "No cabe: hacen falta unos 42.9 GB y el disco tiene 32.2 GB libres. Libera espacio en el "
      "disco de copia o usa uno más grande.";
  EXPECT_EQ(setting("copia_estado"),
            R"({"lastOk":"2026-02-01T10:00:00Z","lastAttempt":"2026-03-07T03:15:00Z","ok":false,"errors":1,"firstError":")" +
                no_room +
                R"(","disk":"E:","copiedFiles":0,"copiedBytes":0,"movedToDeleted":0,"bytesInCopy":0,"durationSecs":0,"dataSerial":null,"heldBack":0})");
  EXPECT_EQ(told_.toasts,
            (std::vector<std::string>{
                "Copia de seguridad en marcha|No desconectes E: hasta que termine.",
                "La copia de seguridad no ha terminado|Vuelve a conectar E: y Quib lo intentará de "
                "nuevo."}));
  EXPECT_FALSE(pc_.exists("E:\\Copia de seguridad\\ULTIMA COPIA.txt"));
}

// A run refused before the mirror is touched (a data root that is no folder of a drive, a copy
// root that is not Quib's) says that it stopped and why, in its toast and in the status item,
// never that it failed or should be tried again.
TEST_F(BackupRunsTest, ARefusedCopyTellsThatItStoppedAndWhy) {
  struct Case {
    const char* name;
    const char* marker;  // "own" for a copy root with its marker; nothing: one Quib did not make
    const char* reason;
    const char* root = test::kLibrary;
  };
  const Case cases[] = {
      {"a device path as data root", "own",
       "la carpeta de datos \\\\.\\E:\\ no es una carpeta de una unidad de este PC.",
       "\\\\.\\E:\\"},
      {"foreign copy root", nullptr,
       "en E:\\ ya hay una carpeta «Copia de seguridad» que no hizo Quib. Cámbiale el nombre o "
       "muévela y Quib hará su copia en ese disco."},
  };
  register_disk();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    told_ = {};
    std::filesystem::remove_all(pc_.host(test::kCopyRoot));
    if (c.marker) own_copy_root();
    test::exec(db_, std::string("UPDATE perfil SET carpeta_raiz = '") + c.root + "'");
    file(std::string(test::kCopyRoot) + "\\Fotos\\a.jpg", "a", test::backup_test_time());
    const std::string refusal = std::string("La copia se ha detenido sin tocar nada: ") + c.reason;
    EXPECT_EQ(disk_backup::copy_mode(told_.hooks()), 2);
    EXPECT_EQ(told_.toasts,
              (std::vector<std::string>{
                  "Copia de seguridad en marcha|No desconectes E: hasta que termine.",
                  "La copia de seguridad se ha detenido|" + refusal}));
    EXPECT_EQ(pc_.read(std::string(test::kCopyRoot) + "\\Fotos\\a.jpg"), "a");
    bool listed = false;
    for (const status::StatusItem& item : status::base_status_items(db_, test::kBackupDbPath)) {
      if (item.label != status::kBackupLabel) continue;
      listed = true;
      EXPECT_EQ(item.level, status::StatusLevel::Error);
      EXPECT_EQ(item.detail, refusal);
    }
    EXPECT_TRUE(listed);
  }
}

// The data drive is replaced and the user restores from the mirror by hand, folder by folder:
// while the data drive is not the one of the last copy in line, copies take what is new and move
// nothing of the mirror aside, whatever share of it is back; once all is back the new drive is
// the one, and a deletion goes aside again as ever.
TEST_F(BackupRunsTest, AHalfDoneRestoreMovesNothingOfTheMirrorAside) {
  register_disk();
  const std::string lib = test::kLibrary;
  const std::string copy = test::kCopyRoot;
  const auto at = test::backup_test_time() - hours{24};
  for (const char* name : {"Fotos\\a.jpg", "Docs\\b.txt", "Música\\c.mp3"}) file(lib + "\\" + name, name, at);
  auto first = disk_backup::run_backup_mode(test::kBackupDbPath, told_.hooks());
  EXPECT_EQ(std::get<CopyState>(first).data_serial, "1B2C3D4E");
  const auto mirrored = tree(copy);

  // A new drive: another serial, an empty library. Then two of the three folders restored.
  edit_drive('D', [](auto& d) { d.serial = 0x2B2B2B2B; });
  std::filesystem::remove_all(pc_.host(lib));
  pc_.mkdirs(lib);
  const struct {
    std::vector<const char*> restored;
    std::uint64_t held;
  } steps[] = {{{}, 3}, {{"Fotos\\a.jpg", "Docs\\b.txt"}, 1}};
  for (const auto& step : steps) {
    for (const char* name : step.restored) file(lib + "\\" + name, name, at);
    auto run = disk_backup::run_backup_mode(test::kBackupDbPath, told_.hooks());
    const auto& state = std::get<CopyState>(run);
    EXPECT_TRUE(state.ok) << state.first_error.value_or("");
    EXPECT_EQ(state.held_back, step.held);
    EXPECT_EQ(state.moved_to_deleted, 0u);
    EXPECT_EQ(state.data_serial, "1B2C3D4E");
    EXPECT_EQ(tree(copy), mirrored);
  }

  file(lib + "\\Música\\c.mp3", "Música\\c.mp3", at);
  auto whole = disk_backup::run_backup_mode(test::kBackupDbPath, told_.hooks());
  EXPECT_EQ(std::get<CopyState>(whole).held_back, 0u);
  EXPECT_EQ(std::get<CopyState>(whole).data_serial, "2B2B2B2B");
  ASSERT_TRUE(os().files().delete_file(lib + "\\Docs\\b.txt"));
  auto deleted = disk_backup::run_backup_mode(test::kBackupDbPath, told_.hooks());
  EXPECT_EQ(std::get<CopyState>(deleted).moved_to_deleted, 1u);
  EXPECT_FALSE(pc_.exists(copy + "\\Docs\\b.txt"));
}

// A state that an earlier version stored, without the data drive's serial, holds nothing back:
// the first copy records the drive.
TEST_F(BackupRunsTest, AStateWithoutTheDataDriveTakesTheDriveOfItsNextCopy) {
  register_disk();
  set("copia_estado", kStamp);
  own_copy_root();
  file(std::string(test::kCopyRoot) + "\\Docs\\viejo.txt", "v", test::backup_test_time());
  file(std::string(test::kLibrary) + "\\Docs\\nuevo.txt", "n", test::backup_test_time());
  auto run = disk_backup::run_backup_mode(test::kBackupDbPath, told_.hooks());
  const auto& state = std::get<CopyState>(run);
  EXPECT_EQ(state.moved_to_deleted, 1u);
  EXPECT_EQ(state.held_back, 0u);
  EXPECT_EQ(state.data_serial, "1B2C3D4E");
}

TEST_F(BackupRunsTest, AGoodCopyStampsItsEndAndLeavesBothFilesBesideTheMirror) {
  register_disk();
  file(std::string(test::kLibrary) + "\\Fotos\\a.jpg", "a", test::backup_test_time() - hours{1});
  // The copy takes 90 seconds on the PC's clock.
  pc_.pc().faults().run_before_next("CopyFile", [&] {
    pc_.pc().set_fixed_clock(test::backup_test_time() + 90s);
  });
  EXPECT_EQ(disk_backup::copy_mode(told_.hooks()), 0);
  auto state = disk_backup::load_copy_state(db_);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->last_attempt, "2026-03-07T03:15:00Z");
  EXPECT_EQ(state->last_ok, "2026-03-07T03:16:30Z");
  EXPECT_TRUE(state->ok);
  EXPECT_EQ(state->errors, 0u);
  EXPECT_EQ(state->copied_files, 1u);
  EXPECT_EQ(state->bytes_in_copy, 1u);
  EXPECT_EQ(told_.toasts.back(), "Copia de seguridad hecha|Ya puedes desconectar E:.");
  EXPECT_EQ(pc_.read("E:\\Copia de seguridad\\ULTIMA COPIA.txt"),
            disk_backup::last_copy_text(test::kLibrary, local_days{2026y / March / 7} + 4h + 16min));
  const std::string config = pc_.read("E:\\Copia de seguridad\\Configuración de Quib.quib.json");
  EXPECT_TRUE(config.starts_with("{\n  \"format\": \"quib-configuracion\",\n  \"version\": 1,"))
      << config;
  EXPECT_NE(config.find("\"serial\": \"E5E5E5E5\""), std::string::npos) << config;
}

// Every read of the database file fails in turn: the run then fails, or copies; the date of
// the last good copy is never lost to a read that failed.
TEST_F(BackupRunsTest, AFailingReadNeverLosesTheLastGoodCopy) {
  register_disk();
  file(std::string(test::kLibrary) + "\\Fotos\\a.jpg", "a", test::backup_test_time() - hours{1});
  int failed = 0;
  for (int n = 1;; ++n) {
    set("copia_estado", kStamp);
    pc_.pc().faults().fail_nth("ReadFile", n, win::kAccessDenied);
    const int code = disk_backup::copy_mode(told_.hooks());
    const bool passed_every_read = pc_.pc().faults().pending("ReadFile");
    pc_.pc().faults().clear();
    auto state = disk_backup::load_copy_state(db_);
    ASSERT_TRUE(state) << "read " << n;
    if (passed_every_read) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(state->last_ok, "2026-03-07T03:15:00Z");
      break;
    }
    if (code == 1) ++failed;
    EXPECT_EQ(state->last_ok, "2026-02-01T10:00:00Z") << "read " << n << " code " << code;
    ASSERT_LT(n, 500);
  }
  EXPECT_GT(failed, 0);
}

TEST_F(BackupRunsTest, TheLastCopyFileHasItsNineLines) {
  pc_.edit([](platform::emulated::PcConfig& config) { config.environment["COMPUTERNAME"] = "SALON"; });
  EXPECT_EQ(disk_backup::last_copy_text("D:\\", local_days{2026y / March / 7} + 4h + 15min),
            "Copia de seguridad de D:\\ (SALON) hecha por Quib\r\n"
            "Última copia: 07/03/2026 04:15\r\n"
            "\r\n"
            "Para restaurar:\r\n"
            "1. Copia estas carpetas a D:\\.\r\n"
            "2. Instala Quib y, en el asistente, elige «Vengo de otro PC» con «Configuración de "
            "Quib.quib.json».\r\n"
            "3. En Álbumes, pulsa «Rehacer álbumes» (se rehacen con enlaces, sin ocupar "
            "espacio).\r\n"
            "\r\n"
            "Lo que borraste o cambiaste en los últimos días está en _Eliminados\\<fecha>.\r\n");
}

// A link put in the place of the last-copy file would carry the write anywhere: it is refused
// and counted as the copy's failure.
TEST_F(BackupRunsTest, ALinkInThePlaceOfTheLastCopyFileIsRefused) {
  register_disk();
  pc_.mkdirs("C:\\Otro");
  own_copy_root();
  ASSERT_TRUE(os().files().create_junction("E:\\Copia de seguridad\\ULTIMA COPIA.txt", "C:\\Otro"));
  EXPECT_EQ(disk_backup::copy_mode(told_.hooks()), 2);
  auto state = disk_backup::load_copy_state(db_);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->errors, 1u);
  EXPECT_EQ(state->first_error,
            "No se pudo escribir ULTIMA COPIA.txt: E:\\Copia de seguridad\\ULTIMA COPIA.txt está "
            "fuera de la copia: no se toca");
  EXPECT_EQ(state->last_ok, std::nullopt);
  EXPECT_EQ(tree("C:\\Otro"), std::vector<std::string>{});
}

TEST_F(BackupRunsTest, AConnectedDiskIsOfferedOrCopiedTo) {
  pc_.edit([](platform::emulated::PcConfig& config) {
    platform::emulated::DriveConfig extra = *config.drive('E');
    extra.letter = 'F';
    extra.serial = 0xF0F0F0F0;
    config.drives.push_back(extra);
  });
  std::filesystem::create_directories(platform::emulated::drive_host_root(pc_.dir(), 'F'));
  ASSERT_TRUE(disk_backup::run_disk_connected_mode(test::kBackupDbPath, told_.hooks()));
  EXPECT_EQ(told_.notices,
            (std::vector<std::string>{
                "disco_nuevo:E5E5E5E5|168|Disco E: conectado|Abre Quib si quieres usarlo para tus "
                "copias de seguridad.",
                "disco_nuevo:F0F0F0F0|168|Disco F: conectado|Abre Quib si quieres usarlo para tus "
                "copias de seguridad."}));
  // The run waited for the disk to settle.
  EXPECT_EQ(os().clock().now(), test::backup_test_time() + 5s);

  told_.notices.clear();
  register_disk();
  test::ChildHelperScope child("core_exit_with");
  EXPECT_EQ(disk_backup::disk_connected_mode(told_.hooks()), 0);
  EXPECT_EQ(told_.notices, std::vector<std::string>{});
  auto started = test::log_lines(pc_, "detached.jsonl");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["args"], nlohmann::json({"--copia"}));

  // Another disk-connected run holds its lock: this one does nothing.
  auto held = core::try_lock_named_mutex(core::kDiskConnectedMutex);
  ASSERT_TRUE(held);
  EXPECT_EQ(disk_backup::disk_connected_mode(told_.hooks()), 0);
  EXPECT_EQ(test::log_lines(pc_, "detached.jsonl").size(), 1u);
}

}  // namespace
}  // namespace quib
