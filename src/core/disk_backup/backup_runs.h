// The runs of the disk backup outside the window: the copy run ("--copia"), which finds the
// registered disk, stamps the attempt, runs the mirror engine, leaves "ULTIMA COPIA.txt" and the
// configuration file beside the mirror and stores the outcome; the disk-connected run
// ("--disco-conectado"), which starts a copy when one is due or offers new disks; and starting the
// program's own executable for them in the background. What the user is told goes through
// RunNotices, which the caller fills with the Windows notifications.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "core/drives.h"
#include "core/settings/backup_records.h"
#include "db/database.h"

namespace quib::disk_backup {

inline constexpr std::string_view kCopyFlag = "--copia";
inline constexpr std::string_view kDiskConnectedFlag = "--disco-conectado";

inline constexpr std::string_view kCannotWriteLastCopy = "No se pudo escribir ULTIMA COPIA.txt: {}";
// The lines of "ULTIMA COPIA.txt".
inline constexpr std::string_view kLastCopyHeading = "Copia de seguridad de {} ({}) hecha por Quib";
inline constexpr std::string_view kLastCopyWhen = "Última copia: {}";
inline constexpr std::string_view kLastCopyRestore = "Para restaurar:";
inline constexpr std::string_view kLastCopyStep1 = "1. Copia estas carpetas a {}.";
inline constexpr std::string_view kLastCopyStep2 =
    "2. Instala Quib y, en el asistente, elige «Vengo de otro PC» con «Configuración de "
    "Quib.quib.json».";
inline constexpr std::string_view kLastCopyStep3 =
    "3. En Álbumes, pulsa «Rehacer álbumes» (se rehacen con enlaces, sin ocupar espacio).";
inline constexpr std::string_view kLastCopyDeleted =
    "Lo que borraste o cambiaste en los últimos días está en {}\\<fecha>.";

// Toasts of the copy run ({} the disk's letter, "E:"), shown every time.
inline constexpr std::string_view kCopyStartedTitle = "Copia de seguridad en marcha";
inline constexpr std::string_view kCopyStartedBody = "No desconectes {} hasta que termine.";
inline constexpr std::string_view kCopyDoneTitle = "Copia de seguridad hecha";
inline constexpr std::string_view kCopyDoneBody = "Ya puedes desconectar {}.";
inline constexpr std::string_view kCopyUnfinishedTitle = "La copia de seguridad no ha terminado";
inline constexpr std::string_view kCopyUnfinishedBody =
    "Vuelve a conectar {} y Quib lo intentará de nuevo.";
// A run that stopped before touching the mirror: the refusal itself is the body, since trying
// again would only stop the same way.
inline constexpr std::string_view kCopyStoppedTitle = "La copia de seguridad se ha detenido";
// A good copy that left in the mirror files gone from the data ({} the letter, then the count).
inline constexpr std::string_view kCopyDoneHeldBackBody =
    "Ya puedes desconectar {}. La copia guarda {} archivos que ya no están en tus datos: abre "
    "Quib si los has borrado tú.";
inline constexpr std::string_view kCopyDoneHeldBackOneBody =
    "Ya puedes desconectar {}. La copia guarda 1 archivo que ya no está en tus datos: abre Quib "
    "si lo has borrado tú.";
// What the status overview says of the files a copy held back ({} the count); the user's
// confirmation lets the next copy move them.
inline constexpr std::string_view kHeldBackText =
    "La copia guarda {} archivos que ya no están en tus datos. Si los has borrado tú, confírmalo "
    "y la próxima copia los pasará a «_Eliminados».";
// Once the user confirmed them.
inline constexpr std::string_view kHeldBackConfirmedText =
    "La próxima copia pasará a «_Eliminados» los {} archivos que borraste.";
inline constexpr std::string_view kHeldBackConfirmedOneText =
    "La próxima copia pasará a «_Eliminados» el archivo que borraste.";
inline constexpr std::string_view kHeldBackOneText =
    "La copia guarda 1 archivo que ya no está en tus datos. Si lo has borrado tú, confírmalo y la "
    "próxima copia lo pasará a «_Eliminados».";

// Notices, each spaced by its tag.
inline constexpr std::string_view kNewDiskTagFormat = "disco_nuevo:{}";
inline constexpr std::uint32_t kNewDiskNoticeHours = 168;
inline constexpr std::string_view kNewDiskTitle = "Disco {} conectado";
inline constexpr std::string_view kNewDiskBody =
    "Abre Quib si quieres usarlo para tus copias de seguridad.";
inline constexpr std::string_view kOverdueTag = "copia_antigua";
inline constexpr std::uint32_t kOverdueNoticeHours = 72;
inline constexpr std::string_view kOverdueTitle = "Hace {} días que no hay copia";
inline constexpr std::string_view kOverdueBody = "Conecta tu disco{} y Quib la hará sola.";

// The disk-connected run waits this long for Windows to finish mounting the disk.
inline constexpr std::chrono::milliseconds kDiskConnectedWait{5'000};

// How the runs tell the user. A toast is shown at once; a notice goes through its tag's spacing
// (tag, minimum hours between two of that tag, title, body). Either may be left empty: nothing
// is shown then. What showing answers is never looked at.
struct RunNotices {
  std::function<void(std::string_view title, std::string_view body)> show_toast;
  std::function<void(db::Database& db, std::string_view tag, std::uint32_t hours,
                     std::string_view title, std::string_view body)>
      send_notice;
};

// The copy run's outcome: not run (another copy holds the lock, no disk is registered, or it is
// not connected), failed with a text, or the stored state.
struct CopyNotRun {
  bool operator==(const CopyNotRun&) const = default;
};
struct CopyRunFailed {
  std::string text;
  bool operator==(const CopyRunFailed&) const = default;
};
using CopyRunOutcome = std::variant<CopyNotRun, CopyRunFailed, CopyState>;

// The exit code of "--copia": 0 not run or a state with ok, 2 a state without, 1 failed.
int copy_run_exit_code(const CopyRunOutcome& outcome);

// The database the background runs use: the default path (%APPDATA%\app.quib.desktop\quib.db);
// nothing when APPDATA is not set, since a relative path would create a database wherever the
// process happens to stand.
std::optional<std::string> background_run_db_path();

// The copy run over the database at `db_path`, holding "Local\QuibCopia" for its whole length.
CopyRunOutcome run_backup_mode(std::string_view db_path, const RunNotices& notices);
// "--copia" whole: background_run_db_path (none: 1) and run_backup_mode's exit code.
int copy_mode(const RunNotices& notices);

// The disk-connected run, holding "Local\QuibDiscoConectado" from before its wait to its end
// (held elsewhere: success at once). CopyDue starts "--copia"; NewDisks sends one notice per
// offered disk. The database's, the data root's or the start's failure text.
Result<void, std::string> run_disk_connected_mode(std::string_view db_path,
                                                  const RunNotices& notices);
// "--disco-conectado" whole: 0 success, 1 failure (also without a database path).
int disk_connected_mode(const RunNotices& notices);

// Starts the program's own executable with exactly this one argument, detached and without a
// window, and does not wait; the system error's text when it cannot be started.
Result<void, std::string> spawn_self_detached(std::string_view argument);

// Writes "ULTIMA COPIA.txt" (last_copy_text at the local time now) and then the configuration
// file into the copy root, each checked first to lie inside the mirror with no link on its way.
// "No se pudo escribir ULTIMA COPIA.txt: {}" (the configuration file is then not written), the
// database error's text, or "No se pudo guardar {}: {}.".
Result<void, std::string> write_last_copy_files(db::Database& db, std::string_view data_root,
                                                std::string_view copy_root);

// The nine lines of "ULTIMA COPIA.txt", each ended by CR LF, with the computer name from
// COMPUTERNAME (empty when unset).
std::string last_copy_text(std::string_view data_root, std::chrono::local_seconds at);

// The local time now on the platform's clock and time zone.
std::chrono::local_seconds local_time_now();

// The volume serial of the drive that holds the data root ("1B2C3D4E"), as the drive list gives
// it; kUnreadableSerial when that drive is not listed; none for a root on no drive letter (a
// network share), which no serial tells apart.
std::optional<std::string> data_drive_serial(std::span<const core::DriveInfo> drives,
                                             std::string_view data_root);

// kHeldBackText for `files` (the one-file form for 1).
std::string held_back_text(std::uint64_t files);
// kHeldBackConfirmedText for `files` (the one-file form for 1).
std::string held_back_confirmed_text(std::uint64_t files);

// The overdue notice's title and body for the registered disk: the whole days since the last
// good copy (days_without_copy) and the disk's label, « » around it, when it has one.
struct NoticeTexts {
  std::string title;
  std::string body;
  bool operator==(const NoticeTexts&) const = default;
};
NoticeTexts overdue_notice_texts(const DiskRecord& record, std::int64_t days);

}  // namespace quib::disk_backup
