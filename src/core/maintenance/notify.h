// Windows notices: toasts shown at once (show_toast), the throttled notices of a tag
// (send_notice) with the notices switch, and the texts of the notices this subsystem raises
// itself (the database repaired, the watchdog, low space on the system drive).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/status/status_item.h"
#include "db/database.h"

namespace quib::maintenance {

// Settings: the notices switch, and the time of the last notice of each tag (the tag appended).
inline constexpr std::string_view kNoticesKey = "avisos";
inline constexpr std::string_view kNoticeKeyPrefix = "aviso_";

// The tags this subsystem raises, with their minimum hours between two notices.
inline constexpr std::string_view kWatchdogTag = "vigilante";
inline constexpr std::uint64_t kWatchdogHours = 12;
inline constexpr std::string_view kLowSpaceTag = "poco_espacio";
inline constexpr std::uint64_t kLowSpaceHours = 24;

// The toast document; title and body escaped with toast_xml_escape.
inline constexpr std::string_view kToastTemplate =
    "<toast><visual><binding template=\"ToastGeneric\"><text>{}</text><text>{}</text></binding>"
    "</visual></toast>";
// The application identities of a toast: Quib's own when its Start menu shortcut exists, else
// Windows PowerShell's, under which Windows shows the toasts of a program without one.
inline constexpr std::string_view kQuibAppId = "app.quib.desktop";
// Where the user's registration of kQuibAppId lives, and the name Windows shows for it.
inline constexpr std::string_view kAppIdKey = "Software\\Classes\\AppUserModelId\\app.quib.desktop";
inline constexpr std::string_view kAppIdDisplayName = "Quib";
inline constexpr std::string_view kPowerShellAppId =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";
inline constexpr std::string_view kStartMenuShortcut =
    "Microsoft\\Windows\\Start Menu\\Programs\\Quib.lnk";

inline constexpr std::string_view kRepairedTitle = "Quib ha reparado su base de datos";
inline constexpr std::string_view kRepairedFromCopyBody =
    "Estaba dañada. Quib ha recuperado tus ajustes, reglas, historial y papelera de la copia del "
    "{}; ningún archivo tuyo se ha tocado. Volverá a analizar tus discos.";
inline constexpr std::string_view kRepairedWithoutCopyBody =
    "Estaba dañada y no había copia de seguridad. La antigua se ha guardado aparte y ningún "
    "archivo tuyo se ha tocado. Quib volverá a analizar tus discos.";

inline constexpr std::string_view kLowSpaceTitle = "Queda poco espacio en {}";
inline constexpr std::string_view kFreeText = "{} libres";
inline constexpr std::string_view kMoveProgramsText = "Mueve {} {} a {} para liberar {} ({}).";
inline constexpr std::string_view kOneBigProgram = "programa grande";
inline constexpr std::string_view kBigPrograms = "programas grandes";
inline constexpr std::string_view kOccupantsText =
    "Quedan {} y ya he liberado lo que podía. Lo que más ocupa: {}.";
inline constexpr std::string_view kNothingLeftText =
    "Quedan {} y ya he liberado lo que podía. Desinstala lo que no uses.";

// Whether notices are on: unless avisos holds exactly "0" (a missing row, any other text and a
// failed read: on).
bool notices_enabled(db::Database& db);
// Stores avisos "1" (on) or "0" (off).
db::SqlResult<void> set_notices_enabled(db::Database& db, bool on);

// Whether a notice of `tag` may be shown at `now`, its time then already stored under
// aviso_{tag} (RFC 3339 UTC, whole seconds, "Z"). No: the stored time is less than `hours` before
// now, or after now by at most `hours` (a clock set back blocks at most one window); a stored
// time further ahead than that, or one that does not read as a time, counts as no notice and is
// overwritten. A failed read (other than a missing row) or write is returned.
db::SqlResult<bool> notice_throttle(db::Database& db, std::string_view tag, std::uint64_t hours,
                                    std::chrono::system_clock::time_point now);

// The throttled notice: nothing when notices are off or the tag's window has not passed;
// otherwise its time is stored and the toast shown. Every failure is swallowed.
void send_notice(db::Database& db, std::string_view tag, std::uint64_t hours,
                 std::string_view title, std::string_view body);

// The toast's escaping, the task definitions' one (xml_escape), after dropping every character
// that XML 1.0 does not allow in a document (controls other than tab, line feed and carriage
// return, U+FFFE, U+FFFF) and replacing invalid bytes by U+FFFD: LoadXml refuses a document
// holding one, and the toast would be lost with its throttle window spent.
std::string toast_xml_escape(std::string_view text);
// The toast document of a title and a body.
std::string toast_xml(std::string_view title, std::string_view body);
// kQuibAppId once it is registered for the user (HKCU\kAppIdKey, DisplayName
// kAppIdDisplayName, written on every call); when the registry refuses, kQuibAppId when
// Quib.lnk (kStartMenuShortcut) exists below %APPDATA% or else below %PROGRAMDATA% (its
// metadata read, links followed); else kPowerShellAppId.
std::string toast_app_id();
// Shows the toast at once, never throttled; the platform's error (with the HRESULT of the failing
// call) when Windows does not take it.
OsResult<void> show_toast(std::string_view title, std::string_view body);

// "Quib ha reparado su base de datos" with the body for a restore from the copy of that date, or
// for a rebuild without one. Always shown (neither throttled nor silenced); an error is dropped.
void notify_database_repaired(const std::optional<std::string>& copy_date);

struct NoticeText {
  std::string title;
  std::string body;
  bool operator==(const NoticeText&) const = default;
};

// The watchdog's notice for one error item of the status overview, by its label.
NoticeText watchdog_notice_text(const status::StatusItem& item);

// The body of the low-space notice of `drive` (the system drive) with `free_bytes` free: moving
// the movable big programs to the fixed drive with the most free bytes when that drive has more
// than twice their size free; else the biggest occupants of the system disk; else advice to
// uninstall. Always gives a text.
std::string low_space_notice_text(db::Database& db, std::string_view drive,
                                  std::uint64_t free_bytes);

}  // namespace quib::maintenance
