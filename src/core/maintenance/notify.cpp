// Notices through the platform's toasts. The throttle's time is stored before the toast is tried,
// so that a toast Windows refuses still uses up its tag's window and a failing toast platform is
// not asked again on every pass.
#include "core/maintenance/notify.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "core/drives.h"
#include "core/maintenance/system_disk_usage.h"
#include "core/maintenance/tasks.h"
#include "core/programs/program_entries.h"
#include "core/settings/settings_store.h"
#include "core/settings/typed_settings.h"
#include "platform/platform.h"

namespace quib::maintenance {
namespace {

constexpr std::string_view kNoticesOff = "0";

struct WatchdogRow {
  std::string_view title;
  std::string_view body;
};
constexpr WatchdogRow kCannotWorkAlone = {"Quib no puede trabajar solo",
                                          "Abre Quib y pulsa «Reparar»."};
constexpr std::string_view kDiskLabelPrefix = "Disco ";
constexpr WatchdogRow kDiskMayFail = {"El disco {} puede fallar",
                                      "Haz una copia de tus archivos cuanto antes."};
constexpr WatchdogRow kICloudClosed = {"iCloud está cerrado",
                                       "Ábrelo para que lleguen las fotos del iPhone."};
constexpr WatchdogRow kPhotosNotArriving = {"Fotos del iPhone que no llegan",
                                            "Abre iCloud para que terminen de bajar."};
constexpr std::string_view kOtherTitle = "Quib: {}";

// Whether Quib's Start menu shortcut exists below the folder that the variable names.
bool shortcut_below(std::string_view variable) {
  auto folder = os().env().variable(variable);
  if (!folder || folder->empty()) return false;
  return os().files().stat(winpath::join(*folder, kStartMenuShortcut), platform::Follow::Links)
      .has_value();
}

// The fixed drive other than `drive` with the most free bytes, the later letter on a tie.
std::optional<core::DriveInfo> spread_drive(const std::vector<core::DriveInfo>& drives,
                                            std::string_view drive) {
  std::optional<core::DriveInfo> best;
  for (const core::DriveInfo& d : drives) {
    if (d.kind != core::DriveKind::Fixed || d.letter == drive) continue;
    if (!best || d.free_bytes >= best->free_bytes) best = d;
  }
  return best;
}

// The "Mueve …" sentence, when the movable big programs fit more than twice on the target.
std::optional<std::string> move_programs_text(db::Database& db, std::string_view drive,
                                              const std::string& free_text) {
  const std::vector<core::DriveInfo> drives = core::all_drives();
  auto target = spread_drive(drives, drive);
  if (!target) return std::nullopt;
  auto root = settings::library_root(db, drives);
  if (!root) return std::nullopt;
  programs::ProgramRowContext context;
  context.library_root = *root;
  context.system_drive = std::string(drive);
  auto entries = programs::load_programs(db, std::move(context));
  if (!entries) return std::nullopt;
  const std::vector<std::string> movable = settings::movable_programs(db).value_or(std::vector<std::string>{});
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  for (const programs::ProgramEntry& entry : *entries) {
    if (entry.advice != programs::LocationAdvice::MoveToApplications) continue;
    if (std::find(movable.begin(), movable.end(), entry.key) == movable.end()) continue;
    ++count;
    bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(entry.bytes, 0));
  }
  if (count == 0 || target->free_bytes / 2 < bytes ||
      (target->free_bytes / 2 == bytes && target->free_bytes % 2 == 0)) {
    return std::nullopt;
  }
  return fmt::format(fmt::runtime(kMoveProgramsText), count,
                     count == 1 ? kOneBigProgram : kBigPrograms, target->letter,
                     format_size(bytes), free_text);
}

}  // namespace

bool notices_enabled(db::Database& db) {
  auto stored = settings::read_setting_in_notice_switch(db, kNoticesKey);
  return !(stored && *stored && **stored == kNoticesOff);
}

db::SqlResult<void> set_notices_enabled(db::Database& db, bool on) {
  TRY(settings::set_setting(db, kNoticesKey, on ? "1" : "0"));
  return {};
}

db::SqlResult<bool> notice_throttle(db::Database& db, std::string_view tag, std::uint64_t hours,
                                    std::chrono::system_clock::time_point now) {
  const std::string key = std::string(kNoticeKeyPrefix) + std::string(tag);
  const std::optional<std::string> stored = TRY(settings::read_setting_in_notices(db, key));
  const auto window = std::chrono::hours(static_cast<std::int64_t>(hours));
  if (stored) {
    if (auto last = parse_rfc3339(*stored)) {
      // A time further ahead than one window is what a clock once set years ahead left: it is no
      // notice, or it would silence the tag for as long.
      const bool far_ahead = *last > now + window;
      if (!far_ahead && now - *last < window) return false;
    }
  }
  TRY(settings::set_setting(db, key, format_rfc3339_utc(now)));
  return true;
}

void send_notice(db::Database& db, std::string_view tag, std::uint64_t hours,
                 std::string_view title, std::string_view body) {
  if (!notices_enabled(db)) return;
  auto due = notice_throttle(db, tag, hours, os().clock().now());
  if (!due || !*due) return;
  (void)show_toast(title, body);
}

std::string toast_xml_escape(std::string_view text) {
  std::string allowed;
  allowed.reserve(text.size());
  for (char32_t c : text::code_points(text)) {
    if (text::is_xml_char(c)) text::append_utf8(allowed, c);
  }
  return xml_escape(allowed);
}

std::string toast_xml(std::string_view title, std::string_view body) {
  return fmt::format(fmt::runtime(kToastTemplate), toast_xml_escape(title), toast_xml_escape(body));
}

std::string toast_app_id() {
  // Windows shows the toasts of an id it knows: one registered under the user's classes (its
  // name "Quib"), or one that a Start menu shortcut carries. A shortcut named Quib.lnk is taken
  // to carry it only when the id cannot be registered.
  if (os().registry().set_value(platform::Hive::CurrentUser, kAppIdKey, "DisplayName",
                                platform::RegValue::sz(std::string(kAppIdDisplayName)))) {
    return std::string(kQuibAppId);
  }
  if (shortcut_below("APPDATA") || shortcut_below("PROGRAMDATA")) return std::string(kQuibAppId);
  return std::string(kPowerShellAppId);
}

OsResult<void> show_toast(std::string_view title, std::string_view body) {
  return os().notifications().show(toast_app_id(), toast_xml(title, body));
}

void notify_database_repaired(const std::optional<std::string>& copy_date) {
  const std::string body =
      copy_date ? fmt::format(fmt::runtime(kRepairedFromCopyBody), *copy_date)
                : std::string(kRepairedWithoutCopyBody);
  (void)show_toast(kRepairedTitle, body);
}

NoticeText watchdog_notice_text(const status::StatusItem& item) {
  const std::string_view label = item.label;
  auto row = [](const WatchdogRow& r) {
    return NoticeText{std::string(r.title), std::string(r.body)};
  };
  if (label == "Última pasada" || label == "Segundo plano") return row(kCannotWorkAlone);
  if (label.starts_with(kDiskLabelPrefix)) {
    std::string_view disk = label;
    while (disk.starts_with(kDiskLabelPrefix)) disk.remove_prefix(kDiskLabelPrefix.size());
    return NoticeText{fmt::format(fmt::runtime(kDiskMayFail.title), disk),
                      std::string(kDiskMayFail.body)};
  }
  if (label == "iCloud Drive" || label == "Fotos del iPhone") return row(kICloudClosed);
  if (label == "Puente del iPhone") return row(kPhotosNotArriving);
  return NoticeText{fmt::format(fmt::runtime(kOtherTitle), label), item.detail};
}

std::string low_space_notice_text(db::Database& db, std::string_view drive,
                                  std::uint64_t free_bytes) {
  const std::string free_text = fmt::format(fmt::runtime(kFreeText), format_size(free_bytes));
  if (auto moving = move_programs_text(db, drive, free_text)) return std::move(*moving);
  std::vector<Occupant> occupants = read_system_disk_occupants(db);
  if (occupants.empty()) return fmt::format(fmt::runtime(kNothingLeftText), free_text);
  // The list joins names; each occupant is named with its size.
  for (Occupant& occupant : occupants) {
    occupant.name = fmt::format("{} ({})", occupant.name, format_size(occupant.bytes));
  }
  return fmt::format(fmt::runtime(kOccupantsText), free_text, join_names_spanish(occupants));
}

}  // namespace quib::maintenance
