// The disk backup in the background: "--copia" and "--disco-conectado" as the command line runs
// them with Windows notices, the disk task started by a disk's arrival, and the backup check of
// the maintenance pass (the runs it starts and the overdue notice).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "base/time_text.h"
#include "core/backup_test_support.h"
#include "core/maintenance/backup_step.h"
#include "core/maintenance/tasks.h"
#include "core/named_locks.h"
#include "core/settings/backup_records.h"
#include "lib/cli_mode.h"
#include "platform/emulated/pc_seed.h"
#include "support/helper_process.h"
#include "support/pc_log.h"

namespace quib {
namespace {

using namespace std::chrono;

constexpr const char* kClockVar = "QUIB_TEST_CLOCK";
constexpr const char* kFifoVar = "QUIB_TEST_FIFO";
constexpr const char* kPartitionChannel = "Microsoft-Windows-Partition/Diagnostic";

// The program's own executable as a scheduled task starts it: its PC, its clock fixed at the
// time the test gives, its mode run; the exit code goes to the test's pipe.
QUIB_TEST_HELPER(backup_background_quib) {
  const char* dir = std::getenv(platform::emulated::kPcEnvVar);
  if (dir == nullptr) return 1;
  auto pc = platform::emulated::EmulatedPlatform::open(dir);
  if (!pc) return 1;
  if (const char* clock = std::getenv(kClockVar)) {
    if (auto at = parse_rfc3339(clock)) (*pc)->set_fixed_clock(*at);
  }
  install_platform(std::move(*pc));
  const int code = app::run_cli_mode(args).code;
  if (const char* fifo = std::getenv(kFifoVar)) std::ofstream(fifo) << code << "\n";
  return code;
}

// Waits, at most `limit`, for the process to end (it is no child of ours: a detached start's
// middle process has ended); true once it has, or when it was gone already.
bool process_ends_within(std::uint32_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return errno == ESRCH;
  pollfd ended{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&ended, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  ::close(fd);
  return ready > 0;
}

class BackupBackgroundTest : public test::BackupFixture {
 protected:
  // The toasts shown, as "title|body".
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const auto& line : test::log_lines(pc_, "notifications.jsonl")) {
      const std::string xml = line["xml"];
      std::vector<std::string> texts;
      for (std::size_t at = xml.find("<text>"); at != std::string::npos;
           at = xml.find("<text>", at + 1)) {
        texts.push_back(xml.substr(at + 6, xml.find("</text>", at) - at - 6));
      }
      out.push_back(texts.at(0) + "|" + texts.at(1));
    }
    return out;
  }
  int cli(std::vector<std::string> args) {
    args.insert(args.begin(), "quib.exe");
    return app::run_cli_mode(args).code;
  }
  // A second removable disk F: beside E:.
  void add_disk_f() {
    pc_.edit([](platform::emulated::PcConfig& config) {
      platform::emulated::DriveConfig extra = *config.drive('E');
      extra.letter = 'F';
      extra.serial = 0xF0F0F0F0;
      config.drives.push_back(extra);
    });
    std::filesystem::create_directories(platform::emulated::drive_host_root(pc_.dir(), 'F'));
  }
  std::vector<std::string> detached_args() {
    std::vector<std::string> out;
    for (const auto& line : test::log_lines(pc_, "detached.jsonl")) {
      out.push_back(line["args"].dump());
    }
    return out;
  }
};

TEST_F(BackupBackgroundTest, TheCopyModeWithoutADiskTouchesNothing) {
  EXPECT_EQ(cli({"--copia"}), 0);
  // With the pass's flag too, the copy's mode comes first.
  EXPECT_EQ(cli({"--mantenimiento", "--copia"}), 0);
  EXPECT_EQ(setting("copia_estado"), std::nullopt);
  EXPECT_EQ(setting("ultima_pasada"), std::nullopt);
  EXPECT_EQ(shown(), std::vector<std::string>{});
}

TEST_F(BackupBackgroundTest, TheCopyModeStoresAndToastsItsOutcome) {
  register_disk();
  sized(std::string(test::kLibrary) + "\\Video\\grande.mkv", 40 * test::kBackupGiB);
  EXPECT_EQ(cli({"--copia"}), 2);
  auto state = disk_backup::load_copy_state(db_);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->ok);
  EXPECT_EQ(state->errors, 1u);
  EXPECT_TRUE(state->first_error.value_or("").starts_with("No cabe: ")) << *state->first_error;
  EXPECT_EQ(shown(), (std::vector<std::string>{
                         "Copia de seguridad en marcha|No desconectes E: hasta que termine.",
                         "La copia de seguridad no ha terminado|Vuelve a conectar E: y Quib lo "
                         "intentará de nuevo."}));

  ASSERT_TRUE(os().files().delete_file(std::string(test::kLibrary) + "\\Video\\grande.mkv"));
  file(std::string(test::kLibrary) + "\\Fotos\\a.jpg", "a", test::backup_test_time() - hours{1});
  pc_.pc().set_fixed_clock(test::backup_test_time() + 3h);
  EXPECT_EQ(cli({"--copia", "--db", "C:\\Otra\\quib.db"}), 0);
  state = disk_backup::load_copy_state(db_);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->ok);
  EXPECT_EQ(state->last_ok, "2026-03-07T06:15:00Z");
  const std::vector<std::string> toasts = shown();
  ASSERT_EQ(toasts.size(), 4u);
  EXPECT_EQ(toasts[3], "Copia de seguridad hecha|Ya puedes desconectar E:.");
  // Only the default database is used.
  EXPECT_FALSE(pc_.exists("C:\\Otra"));
}

// A disk's arrival starts the task "Quib - Disco conectado", whose run offers each new disk
// once in 168 hours.
TEST_F(BackupBackgroundTest, AnAttachedDiskStartsTheDiskTask) {
  ASSERT_TRUE(platform::emulated::install_program_executable(pc_.dir(), pc_.pc().config()));
  auto executable = os().processes().own_executable();
  ASSERT_TRUE(executable);
  // Taking over the tasks, as the elevated copy of the program does.
  pc_.pc().set_elevated(true);
  auto registered = maintenance::apply_tasks_for_user(*executable, test::kBackupDbPath, 4, 0);
  ASSERT_TRUE(registered) << registered.error();
  pc_.pc().set_elevated(false);
  add_disk_f();
  test::ChildHelperScope child("backup_background_quib");
  const std::filesystem::path fifo = pc_.dir() / "disco.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::setenv(kFifoVar, fifo.c_str(), 1);
  struct Restore {
    ~Restore() {
      ::unsetenv(kFifoVar);
      ::unsetenv(kClockVar);
    }
  } restore;
  const std::vector<std::string> offers = {
      "Disco E: conectado|Abre Quib si quieres usarlo para tus copias de seguridad.",
      "Disco F: conectado|Abre Quib si quieres usarlo para tus copias de seguridad."};

  const struct {
    system_clock::time_point at;
    std::vector<std::string> shown;
  } attaches[] = {{test::backup_test_time(), offers},
                  {test::backup_test_time() + 167h, offers}};
  for (const auto& attach : attaches) {
    ::setenv(kClockVar, format_rfc3339_utc(attach.at).c_str(), 1);
    EXPECT_EQ(pc_.pc().log_event(kPartitionChannel, 1006, "E:"),
              std::vector<std::string>{"Quib - Disco conectado"});
    EXPECT_EQ(test::read_fifo_line(fifo), "0");
    EXPECT_EQ(shown(), attach.shown);
    // The run told its code just before it ends; while it still runs, the scheduler ignores the
    // next start of its task, as Windows does.
    const auto starts = test::log_lines(pc_, "tasks.jsonl");
    ASSERT_FALSE(starts.empty());
    ASSERT_TRUE(starts.back().contains("pid"));
    ASSERT_TRUE(process_ends_within(starts.back()["pid"].get<std::uint32_t>(), 20s));
  }
  EXPECT_EQ(setting("aviso_disco_nuevo:E5E5E5E5"), "2026-03-07T03:15:05Z");
  EXPECT_EQ(setting("aviso_disco_nuevo:F0F0F0F0"), "2026-03-07T03:15:05Z");
}

// The pass's check starts the run the disks call for, never a copy while one runs.
TEST_F(BackupBackgroundTest, TheBackupCheckStartsTheRunTheDisksCallFor) {
  test::ChildHelperScope child("core_exit_with");
  maintenance::backup_maintenance_step(db_);
  EXPECT_EQ(detached_args(), std::vector<std::string>{R"(["--disco-conectado"])"});

  register_disk();
  {
    auto held = core::try_lock_named_mutex(core::kBackupMutex);
    ASSERT_TRUE(held);
    maintenance::backup_maintenance_step(db_);
    EXPECT_EQ(detached_args().size(), 1u);
  }
  maintenance::backup_maintenance_step(db_);
  EXPECT_EQ(detached_args(),
            (std::vector<std::string>{R"(["--disco-conectado"])", R"(["--copia"])"}));
  // The probe left the lock free for the copy.
  EXPECT_FALSE(core::probe_named_mutex(core::kBackupMutex));
}

// The previous system's disk file is taken in by the check while no disk is registered.
TEST_F(BackupBackgroundTest, TheBackupCheckTakesInThePreviousSystemsDisk) {
  edit_drive('E', [](auto& d) { d.present = false; });
  pc_.write(std::string(test::kLibrary) + "\\Sistema gestión almacenamiento\\disco_copia.json",
            R"({"Serie":"E5E5E5E5","Etiqueta":"Copias","TamGB":64,"Registrado":"2025-01-01","Rechazados":[]})");
  maintenance::backup_maintenance_step(db_);
  EXPECT_EQ(disk_backup::load_backup_disk(db_).serial, "E5E5E5E5");
}

// The normal pass with a last good copy 8 days old: the overdue notice, then none for 72 hours.
TEST_F(BackupBackgroundTest, ThePassTellsOfAnOverdueCopyEvery72Hours) {
  set("actuar_en_carpetas_reales", "1");
  register_disk();
  edit_drive('E', [](auto& d) { d.present = false; });
  set("copia_estado", R"({"lastOk":"2026-02-27T03:15:00Z","lastAttempt":"2026-02-27T03:10:00Z","ok":true,"errors":0,"firstError":null,"disk":"E:","copiedFiles":1,"copiedBytes":1,"movedToDeleted":0,"bytesInCopy":1,"durationSecs":1})");
  const std::string overdue =
      "Hace 8 días que no hay copia|Conecta tu disco «Copias» y Quib la hará sola.";
  const struct {
    system_clock::time_point at;
    std::size_t shown;
  } passes[] = {{test::backup_test_time(), 1},
                {test::backup_test_time() + 71h + 59min, 1},
                {test::backup_test_time() + 72h, 2}};
  for (const auto& pass : passes) {
    pc_.pc().set_fixed_clock(pass.at);
    cli({"--mantenimiento"});
    std::vector<std::string> toasts = shown();
    std::erase_if(toasts, [](const std::string& t) { return !t.starts_with("Hace "); });
    ASSERT_EQ(toasts.size(), pass.shown);
    EXPECT_EQ(toasts.front(), overdue);
  }
  ASSERT_FALSE(shown().empty());
  EXPECT_EQ(shown().back(),
            "Hace 11 días que no hay copia|Conecta tu disco «Copias» y Quib la hará sola.");
}

}  // namespace
}  // namespace quib
