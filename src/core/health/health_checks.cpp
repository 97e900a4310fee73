// The health items: each builder reads only what its item needs and never fails, except the
// library count, whose database error goes to the caller.
#include "core/health/health_checks.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "platform/platform.h"

namespace quib::health {
namespace {

using status::StatusItem;
using status::StatusLevel;

// Both limits are inclusive and compared before the fraction is dropped: 59.9 degrees raises no
// warning, 60 does.
constexpr double kHotDisk = 60;
constexpr double kWornDisk = 90;
constexpr std::uint32_t kDiskErrorsShown = 3;
constexpr std::string_view kICloudDrive = "iclouddrive.exe";
// What the bridge brings from an iPhone, by lower-cased extension.
constexpr std::array<std::string_view, 13> kBridgeMediaExtensions = {
    "jpg", "jpeg", "png", "heic", "heif", "webp", "gif", "dng", "mov", "mp4", "m4v", "3gp", "avi"};

// The text arrives as a parameter, so fmt cannot check it while compiling. A placeholder that does
// not fit its arguments throws at run time, so keep the texts in the header in step with the calls
// here.
template <class... Args>
std::string say(std::string_view text, const Args&... args) {
  return fmt::format(fmt::runtime(text), args...);
}

// A counter as the texts show it: a whole number, the fraction dropped, below 0 shown as 0.
std::uint64_t shown(double value) {
  // Written as a negation so that NaN, which fails every comparison, also gives 0.
  if (!(value > 0)) return 0;
  // The largest 64-bit number rounds up to 2^64 as a double, so >= catches each value whose
  // conversion below would be undefined.
  if (value >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(value);
}

// The pointer leads into the report's own list, so it is valid only while the report lives
// unchanged. The first matching record wins, and null means no report or no match.
const Reliability* record_of(const std::optional<ReliabilityReport>& report,
                             const PhysicalDisk& disk) {
  if (!report) return nullptr;
  for (const Reliability& record : report->disks) {
    if (same_disk(identity_of(record), identity_of(disk))) return &record;
  }
  return nullptr;
}

// The read errors to warn of: the record's count when they first showed or rose less than a
// week before the report. A pass that could not read the counter says nothing of the disk: the
// last count known stands for it, so a warning of that week never turns into "sano".
std::optional<double> recent_read_errors(const Reliability& record, std::string_view report_at) {
  // A count read in this pass wins even when it is 0, and then there is no warning; the last known
  // count steps in only when the reading is absent.
  const std::optional<double> count = record.read_errors ? record.read_errors : record.read_errors_last;
  if (!count || !(*count > 0) || !record.read_errors_rose) return std::nullopt;
  auto rose = parse_rfc3339(*record.read_errors_rose);
  auto at = parse_rfc3339(report_at);
  // The age is measured at the report's time and not at the present, so an old report gives the
  // same answer whenever it is judged. Exactly 604,800 seconds is already too old, and a time that
  // cannot be parsed gives no warning.
  if (!rose || !at || !(*at - *rose < kReadErrorsWarnFor)) return std::nullopt;
  return count;
}

// Collects every problem found, in a fixed order, and joins them into one detail; the healthy
// summary is built only when there are none.
StatusItem judge_disk(const PhysicalDisk& disk, const std::optional<ReliabilityReport>& report) {
  StatusItem item;
  const std::string name = text::trim_unicode_whitespace(disk.name);
  item.label = say(kDiskLabel, name);
  const Reliability* record = record_of(report, disk);
  std::vector<std::string> problems;
  // Takes the higher level, so a later warning, such as a hot disk, cannot lower an error already
  // set.
  auto raise = [&](StatusLevel level) { item.level = std::max(item.level, level); };
  const std::string health = text::trim_unicode_whitespace(disk.health);
  // Unknown health is a warning and does not end the judging: the reliability record can still add
  // problems and raise the level to error.
  if (health.empty() || text::equal_ignoring_ascii_case(health, "unknown")) {
    problems.push_back(say(kUnknownHealthText, name));
    raise(StatusLevel::Warning);
  } else if (!text::equal_ignoring_ascii_case(health, "healthy")) {
    problems.push_back(say(kUnhealthyText, disk.health, disk.operational));
    raise(StatusLevel::Error);
  }
  if (record != nullptr && record->predict_failure) {
    problems.emplace_back(kPredictedFailureText);
    raise(StatusLevel::Error);
  }
  // report is dereferenced only when a record was found, and record_of finds none without a
  // report.
  if (const auto errors = record != nullptr ? recent_read_errors(*record, report->at) : std::nullopt) {
    problems.push_back(say(kReadErrorsText, shown(*errors)));
    raise(StatusLevel::Warning);
  }
  if (record != nullptr && record->wear && *record->wear >= kWornDisk) {
    problems.push_back(say(kWearText, shown(*record->wear)));
    raise(StatusLevel::Warning);
  }
  if (record != nullptr && record->temperature && *record->temperature >= kHotDisk) {
    problems.push_back(say(kTemperatureText, shown(*record->temperature)));
    raise(StatusLevel::Warning);
  }
  if (!problems.empty()) {
    for (const std::string& problem : problems) {
      if (!item.detail.empty()) item.detail += ' ';
      item.detail += problem;
    }
    return item;
  }
  // Temperature and hours join only when known and above 0. With media "SSD", 35.7 degrees and
  // 1200 hours the detail becomes "SSD: sano, 35 °C, 1200 horas encendido."
  item.detail = say(kHealthyText, disk.media.empty() ? kHealthyMediaUnknown : disk.media);
  if (record != nullptr && record->temperature && *record->temperature > 0) {
    item.detail += say(kHealthyTemperature, shown(*record->temperature));
  }
  if (record != nullptr && record->power_on_hours && *record->power_on_hours > 0) {
    item.detail += say(kHealthyHours, shown(*record->power_on_hours));
  }
  item.detail += '.';
  return item;
}

// The file name's extension, lower-cased: the text after its last dot, none when the only dot
// is the first character.
std::optional<std::string> media_extension(std::string_view name) {
  // "IMG_1.HEIC" gives "heic" and ".jpg" gives none. A name ending in a dot gives an empty
  // extension, which matches nothing in the media list.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return text::ascii_lowercase(name.substr(dot + 1));
}

bool is_bridge_media(std::string_view name) {
  auto extension = media_extension(name);
  return extension && std::find(kBridgeMediaExtensions.begin(), kBridgeMediaExtensions.end(),
                                *extension) != kBridgeMediaExtensions.end();
}

// Goes by the creation time, and a file of exactly the given age is not yet older. A creation time
// after now gives a negative age and so false.
bool older_than(const platform::FileStat& stat, TimePoint now, std::chrono::seconds age) {
  return now - std::chrono::time_point_cast<TimePoint::duration>(stat.created) > age;
}

// Walks the bridge depth first (the last folder found is read next), entering folders that are
// no links, and calls `visit` with each other entry's name and attributes until it answers
// false. Folders that cannot be read are skipped.
template <class Visit>
void walk_bridge(std::string_view bridge, Visit&& visit) {
  // The folders still to read wait in this list and not on the call stack, so deep nesting does
  // not use up the stack.
  std::vector<std::string> pending{std::string(bridge)};
  while (!pending.empty()) {
    // The name has to be moved out before pop_back destroys the element that holds it.
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    auto listing = os().files().list_entries(folder);
    if (!listing) continue;
    for (const platform::DirEntry& entry : listing->entries) {
      // Following the parent entry would lead the walk out of the bridge.
      if (entry.name == "..") continue;
      const std::string path = winpath::join(folder, entry.name);
      // Not entering links keeps the walk inside the bridge and free of loops. A link to a folder
      // is handed to visit like a file, so a visitor must not take each entry for a regular file.
      if (entry.stat.is_directory() && !entry.stat.is_name_surrogate()) {
        pending.push_back(path);
        continue;
      }
      // Ends the whole walk and not just this folder; folders still pending are never read.
      if (!visit(entry)) return;
    }
  }
}

// The result is a view into path, so it must not outlive it. Either slash separates, and a path
// with neither is returned whole.
std::string_view image_file_name(std::string_view path) {
  auto slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A root such as "D:\" becomes "D:", so that adding "\Imágenes" yields one backslash and not two.
std::string without_trailing_backslashes(std::string_view path) {
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return std::string(path);
}

// The names as a Spanish list: "A", "A y B", "A, B y C", with "e" before a name that begins with
// the sound of i ("Escritorio e Imágenes").
std::string spanish_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Holds only for the last of several names; a single name gets no separator. "Escritorio",
    // "Música" and "Imágenes" give "Escritorio, Música e Imágenes".
    if (i + 1 == names.size() && i > 0) {
      const std::string lower = text::to_lower(names[i]);
      // "hie" and "hia" are taken out again because they begin with a glide and not a full i, so
      // "y" stays before them, as in "agua y hielo".
      const bool sounds_i = (lower.starts_with("i") || lower.starts_with("í") ||
                             lower.starts_with("hi") || lower.starts_with("hí")) &&
                            !lower.starts_with("hie") && !lower.starts_with("hia");
      out += sounds_i ? " e " : " y ";
    } else if (i > 0) {
      out += ", ";
    }
    out += names[i];
  }
  return out;
}

// `text` made literal for LIKE with ESCAPE '|'.
std::string like_literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The escape character must be escaped as well, or it would swallow the character after it.
    // "D:\50%_a" becomes "D:\50|%|_a", while backslashes stay as they are.
    if (c == '|' || c == '%' || c == '_') out.push_back('|');
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<Probe> current_disk_probe(db::Database& db, ProbeRefresh refresh) {
  std::optional<Probe> stored = read_disk_probe(db);
  // Set to true without a stored probe, which also keeps the block below from dereferencing an
  // empty one.
  bool stale = refresh == ProbeRefresh::Always || !stored;
  if (!stale) {
    auto at = parse_rfc3339(stored->at);
    // The limit is six hours and inclusive: a probe taken at 08:00 is replaced from 14:00 on.
    stale = !at || os().clock().now() - *at >= kProbeMaxAge;
  }
  if (!stale) return stored;
  std::optional<Probe> fresh = probe_physical_disks();
  // Nothing is stored after a failure, so the old time stays and the next call tries to probe
  // again.
  if (!fresh) return stored;
  store_disk_probe(db, *fresh);
  return fresh;
}

std::vector<DiskItem> judge_disks(const Probe& probe, const std::optional<ReliabilityReport>& report) {
  std::vector<DiskItem> out;
  for (const PhysicalDisk& disk : probe.disks) out.push_back({disk, judge_disk(disk, report)});
  return out;
}

std::vector<StatusItem> disk_health_items(const std::optional<Probe>& probe,
                                          const std::optional<ReliabilityReport>& report) {
  std::vector<StatusItem> out;
  if (!probe) return out;
  // The loop keeps the temporary list alive until it ends, so the items can be moved out of it.
  for (DiskItem& judged : judge_disks(*probe, report)) out.push_back(std::move(judged.item));
  // Does not depend on the disks listed: a probe with no disks but 3 disk events still gives this
  // item.
  if (probe->disk_events >= kDiskErrorsShown) {
    out.push_back({std::string(kDiskErrorsLabel), StatusLevel::Warning,
                   say(kDiskErrorsText, probe->disk_events), std::nullopt});
  }
  return out;
}

std::optional<DriveProblem> disk_label(const PartitionModel& partition,
                                       std::span<const DiskItem> disks) {
  // A healthy disk also gives an entry, with its own level and summary; an empty result means only
  // that no disk matched.
  for (const DiskItem& judged : disks) {
    if (same_disk(judged.disk.number, judged.disk.name, partition.number, partition.model)) {
      return DriveProblem{partition.letter, judged.item.level, judged.item.detail};
    }
  }
  return std::nullopt;
}

std::vector<DriveProblem> drives_health(db::Database& db, ProbeRefresh refresh) {
  const std::optional<Probe> probe = current_disk_probe(db, refresh);
  const std::optional<ReliabilityReport> report = read_reliability_report(db);
  std::vector<DriveProblem> out;
  // Returns before probe_partitions runs, as without judged disks no partition could get a
  // verdict.
  if (!probe) return out;
  const std::vector<DiskItem> disks = judge_disks(*probe, report);
  // A partition without a matching disk is left out, so the result can be shorter than the
  // partition list. Several letters on one disk each get the same verdict.
  for (const PartitionModel& partition : probe_partitions()) {
    if (auto entry = disk_label(partition, disks)) out.push_back(std::move(*entry));
  }
  return out;
}

std::vector<StatusItem> iphone_bridge_items(const std::optional<std::string>& bridge,
                                            std::span<const std::string> processes,
                                            TimePoint now) {
  std::vector<StatusItem> out;
  if (!bridge) return out;
  auto stat = os().files().stat(*bridge, platform::Follow::Links);
  if (!stat || !stat->is_directory()) {
    // The missing folder is the only item then: the state of iCloud Drive and the waiting files
    // are not looked at.
    out.push_back({std::string(kBridgeMissingLabel), StatusLevel::Error,
                   say(kBridgeMissingText, *bridge), std::nullopt});
    return out;
  }
  // Compares only the file name, ignoring ASCII case, so the folder the program was started from
  // does not matter.
  const bool icloud = std::any_of(processes.begin(), processes.end(), [](const std::string& path) {
    return text::equal_ignoring_ascii_case(image_file_name(path), kICloudDrive);
  });
  out.push_back({std::string(kICloudLabel), icloud ? StatusLevel::Ok : StatusLevel::Error,
                 std::string(icloud ? kICloudRunningText : kICloudStoppedText), std::nullopt});
  std::size_t stuck = 0;
  std::string first;
  // The visitor always answers true because the text needs the full count.
  walk_bridge(*bridge, [&](const platform::DirEntry& entry) {
    if (is_bridge_media(entry.name) && older_than(entry.stat, now, kBridgeLimit)) {
      // The counter is 0 only for the first match, so `first` keeps the first name the walk meets,
      // which need not be the oldest file.
      if (stuck++ == 0) first = entry.name;
    }
    return true;
  });
  // Waiting files add an item after the iCloud one; with none, no item says so.
  if (stuck > 0) {
    out.push_back({std::string(kBridgeStuckLabel), StatusLevel::Error,
                   say(kBridgeStuckText, stuck, stuck == 1 ? kOneMediaFile : kSeveralMediaFiles,
                          first),
                   std::nullopt});
  }
  return out;
}

bool bridge_has_pending_files(std::string_view bridge, TimePoint now) {
  bool pending = false;
  walk_bridge(bridge, [&](const platform::DirEntry& entry) {
    // Overwritten for each entry, which works only because the walk stops as soon as it turns
    // true; otherwise a later recent file would reset it.
    pending = is_bridge_media(entry.name) && older_than(entry.stat, now, kBridgePendingAge);
    return !pending;
  });
  return pending;
}

db::SqlResult<StatusItem> misplaced_media_item(db::Database& db, std::string_view root) {
  // The slashes go first and the wildcards are escaped next. "D:\Fotos_1\" ends up as
  // "D:\Fotos|_1", where the underscore matches only itself.
  const std::string literal = like_literal(without_trailing_backslashes(root));
  auto query = TRY(db.prepare(
      "SELECT COUNT(*) FROM archivos\n"
      "         WHERE (ruta LIKE ?1 ESCAPE '|' AND categoria = 'videos') OR (ruta LIKE ?2 ESCAPE "
      "'|' AND categoria = 'fotos')"));
  // This % is added after the escaping, so it stays a wildcard and takes in subfolders at any
  // depth. The backslash before it keeps out siblings such as "Imágenes2".
  TRY(query.bind(1, literal + "\\Imágenes\\%"));
  TRY(query.bind(2, literal + "\\Vídeos\\%"));
  // COUNT(*) yields one row even for an empty table, so column 0 can be read after a single step.
  TRY(query.step());
  const std::int64_t count = TRY(query.column_int64(0));
  if (count <= 0) {
    return StatusItem{std::string(kLibraryLabel), StatusLevel::Ok, std::string(kLibraryOkText),
                      std::nullopt};
  }
  return StatusItem{std::string(kLibraryLabel), StatusLevel::Warning,
                    say(kLibraryMisplacedText, count), std::nullopt};
}

StatusItem windows_folders_items(std::string_view root, std::string_view system_drive,
                                 std::span<const UserFolder> folders) {
  // Root, drive and folder paths are all lower-cased before comparing, as Windows paths ignore
  // case; the texts still show them as given.
  const std::string lower_root = text::to_lower(without_trailing_backslashes(root));
  const std::string drive = text::to_lower(system_drive);
  // With the root on the system drive, left_behind stays empty, since a folder on that drive is
  // then no finding.
  const bool root_on_system = lower_root.starts_with(drive);
  std::vector<std::string> misplaced;
  std::vector<std::string> left_behind;
  std::vector<std::string> read;
  std::vector<std::string> unread;
  for (const UserFolder& folder : folders) {
    (folder.path ? read : unread).push_back(folder.name);
    // A folder without a path is neither misplaced nor left behind; it is only named as unread.
    if (!folder.path) continue;
    const std::string path = text::to_lower(*folder.path);
    // The leading backslash ties the match to the start of a folder name, so "\OneDrive - Trabajo"
    // counts but "\MiOneDrive" does not. "temp" must be a whole folder name, in the middle or at
    // the end.
    if (path.find("\\onedrive") != std::string::npos || path.find("\\temp\\") != std::string::npos ||
        path.ends_with("\\temp")) {
      misplaced.push_back(say(kFolderMisplacedText, folder.name, *folder.path));
    } else if (!root_on_system && !path.starts_with(lower_root + "\\")) {
      // The backslash added to the root in the test keeps "d:\quib2\fotos" from passing as below
      // "d:\quib". A folder that is the root itself is not below it and lands here.
      left_behind.push_back(folder.name);
    }
  }
  StatusItem item{std::string(kFoldersLabel), StatusLevel::Ok, {}, std::nullopt};
  // Only the most serious finding is told: misplaced folders hide those left behind, and either
  // one hides the folders that could not be read.
  if (!misplaced.empty()) {
    item.level = StatusLevel::Error;
    item.detail = fmt::format("{}.", fmt::join(misplaced, "; "));
  } else if (!left_behind.empty()) {
    item.level = StatusLevel::Warning;
    item.detail = say(kFoldersLeftBehindText, fmt::join(left_behind, ", "), system_drive);
  } else if (read.empty()) {
    // Also reached when the list of folders is empty, since nothing was read then either.
    item.level = StatusLevel::Warning;
    item.detail = std::string(kFoldersUnreadText);
  } else {
    // Only the folders that were read are known to be below the root.
    item.detail = say(read.size() == 1 ? kFolderOkText : kFoldersOkText, spanish_list(read), root);
    // The good news stays in the detail and the unread names follow it, but the level rises to
    // warning because the whole picture is not known.
    if (!unread.empty()) {
      item.level = StatusLevel::Warning;
      item.detail += ' ';
      item.detail += say(unread.size() == 1 ? kOneFolderUnreadText : kSomeFoldersUnreadText,
                         spanish_list(unread));
    }
  }
  return item;
}

}  // namespace quib::health
