// The recognition scan. Every source is read on its own and leaves its part out when it cannot be
// read, so one unreadable probe or folder never costs the whole picture.
#include "core/organizer/locations.h"

#include <array>
#include <map>

#include "base/text.h"
#include "base/win_path.h"
#include "core/drives.h"
#include "core/health/disk_probes.h"
#include "core/organizer/media_kinds.h"
#include "core/organizer/organizer_settings.h"
#include "core/programs/installed_set.h"
#include "core/programs/uninstall_registry.h"
#include "core/settings/backup_records.h"
#include "platform/platform.h"

namespace quib::organizer {
namespace {

// Builds one RecognitionScan from drive probes, registry values, environment variables and folder
// walks. locations_overview runs the steps and stops early only if the library root cannot be
// read. The user folders found by windows_folders are handed to media_folders, which adds the
// library's own two and has count_media_folder walk those that are real folders. The cloud checks
// and the backup record stand on their own. No state is shared beyond the constant tables and the
// scan being filled.
struct UserFolderValue {
  std::string_view value_name;
  std::string_view name;
};
// The first text is the registry value to read, the second the name shown. media_folders compares
// that name exactly with kCountedUserFolders, so a spelling changed here must be changed there
// too. The order is that of the scan's windows_folders.
constexpr std::array<UserFolderValue, 6> kUserFolders = {{
    {"Desktop", "Escritorio"},
    {"Personal", "Documentos"},
    {"{374DE290-123F-4565-9164-39C4925E467B}", "Descargas"},
    {"My Music", "Música"},
    {"My Pictures", "Imágenes"},
    {"My Video", "Vídeos"},
}};
// The user folders whose photos and videos are counted, then the library's own two.
constexpr std::array<std::string_view, 4> kCountedUserFolders = {"Escritorio", "Descargas",
                                                                 "Imágenes", "Vídeos"};
constexpr std::string_view kLibraryPhotos = "Tus fotos";
constexpr std::string_view kLibraryVideos = "Tus vídeos";
constexpr std::array<std::string_view, 3> kOneDriveVariables = {"OneDrive", "OneDriveConsumer",
                                                                "OneDriveCommercial"};
constexpr std::string_view kGoogleDriveProcess = "GoogleDriveFS.exe";

// A folder that is no link (judged without following it).
bool is_real_folder(std::string_view path) {
  // A path that is missing or cannot be examined counts as no real folder, so callers need no
  // separate existence check.
  auto stat = os().files().stat(path, platform::Follow::NoLinks);
  return stat && stat->is_directory() && !stat->is_name_surrogate();
}

// Only a bare year passes: "2019" does, while "2019-05" fails on its length and "1850" on the
// range. Files below such folders then count as events.
bool is_year_name(std::string_view name) {
  if (name.size() != 4) return false;
  int value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1900 && value <= 2100;
}

// Drive letter ("C:") → "SSD" or "HDD", from the partition and physical-disk probes.
std::map<std::string, std::string> disk_media_by_letter() {
  // Keys are upper-case letters, and the lookup in locations_overview raises the letter's case the
  // same way. A drive with no entry here ends up with an empty media text.
  std::map<std::string, std::string> out;
  const std::optional<health::Probe> physical = health::probe_physical_disks();
  for (const health::PartitionModel& partition : health::probe_partitions()) {
    if (!physical) break;
    for (const health::PhysicalDisk& disk : physical->disks) {
      // By number: two disks of one model have the same name.
      if (!health::same_disk(disk.number, disk.name, partition.number, partition.model)) continue;
      const std::string media = text::to_upper(disk.media);
      if (media == "SSD" || media == "HDD") out[text::to_upper(partition.letter)] = media;
      // The first matching disk settles the partition, even when its media is neither SSD nor HDD
      // and nothing is stored.
      break;
    }
  }
  return out;
}

std::vector<WindowsFolder> windows_folders(std::string_view system_drive) {
  std::vector<WindowsFolder> out;
  const std::string drive = text::to_lower(system_drive);
  for (const UserFolderValue& value : kUserFolders) {
    auto path = programs::read_user_shell_folder(value.value_name);
    if (!path) continue;
    const std::string lowered = text::to_lower(*path);
    // Both flags are judged on the lower-cased text alone, without touching the disk. The OneDrive
    // test accepts a longer folder name too, as in "C:\Users\x\OneDrive - Work\Desktop".
    out.push_back({std::string(value.name), *path, lowered.starts_with(drive),
                   lowered.find("\\onedrive") != std::string::npos});
  }
  return out;
}

std::vector<MediaFolder> media_folders(const std::vector<WindowsFolder>& user_folders,
                                       std::string_view root) {
  std::vector<std::pair<std::string, std::string>> candidates;  // name, path
  for (const WindowsFolder& folder : user_folders) {
    for (std::string_view counted : kCountedUserFolders) {
      if (folder.name == counted) candidates.emplace_back(folder.name, folder.path);
    }
  }
  // These names appear only when the library folder is not already listed as a user folder.
  const std::pair<std::string_view, std::string_view> library[] = {{kLibraryPhotos, "Imágenes"},
                                                                   {kLibraryVideos, "Vídeos"}};
  for (const auto& [name, relative] : library) {
    const std::string path = winpath::join(root, relative);
    bool listed = false;
    // Without this check, a library whose picture folder is also the user's would be walked and
    // reported twice. The user folder's entry stays.
    for (const auto& candidate : candidates) listed = listed || winpath::same_path(candidate.second, path);
    if (!listed) candidates.emplace_back(name, path);
  }
  std::vector<MediaFolder> out;
  for (const auto& [name, path] : candidates) {
    // A missing folder or a link is left out of the result altogether, not reported with zero
    // counts.
    if (is_real_folder(path)) out.push_back(count_media_folder(name, path));
  }
  return out;
}

std::optional<std::string> onedrive_folder() {
  // The order is the priority: the first variable that names a real folder wins, and one pointing
  // to a folder since removed is passed over.
  for (std::string_view variable : kOneDriveVariables) {
    auto value = os().env().variable(variable);
    if (value && is_real_folder(*value)) return value;
  }
  return std::nullopt;
}

bool google_drive_present() {
  // A running process is enough by itself; the folder below Program Files is tried only when none
  // is found.
  for (const std::string& path : programs::running_process_paths()) {
    auto name = winpath::file_name(path);
    if (name && text::equal_ignoring_ascii_case(*name, kGoogleDriveProcess)) return true;
  }
  auto program_files = os().env().variable("ProgramFiles");
  if (!program_files) return false;
  return is_real_folder(winpath::join(winpath::join(*program_files, "Google"), "Drive File Stream"));
}

}  // namespace

// The switch has no default, so a compiler can warn when a new layout is not handled. The empty
// layout leaves the switch and shares the final return.
std::string_view folder_layout_name(FolderLayout layout) {
  switch (layout) {
    case FolderLayout::years:
      return "years";
    case FolderLayout::events:
      return "events";
    case FolderLayout::loose:
      return "loose";
    case FolderLayout::empty:
      break;
  }
  return "empty";
}

bool skip_media_walk_entry(std::string_view name) {
  return name.starts_with('.') || name.starts_with('$') ||
         text::equal_ignoring_ascii_case(name, "node_modules");
}

MediaFolder count_media_folder(std::string_view name, std::string_view folder) {
  MediaFolder out;
  out.name = std::string(name);
  out.path = std::string(folder);
  const auto started = os().clock().now();
  std::uint64_t entries = 0;
  std::uint64_t years = 0;
  std::uint64_t events = 0;
  std::uint64_t loose = 0;
  // Each entry is counted before it is handled; the folder itself is the first.
  auto handle_entry = [&]() {
    // The entry that passes the limit sets partial and is not counted as media. The clock is
    // looked at only here, so a long folder listing is noticed at the next entry.
    if (++entries > kMaxMediaWalkEntries || os().clock().now() - started > kMaxMediaWalkTime) {
      out.partial = true;
      return false;
    }
    return true;
  };
  // Folders still to list, each with the first name of its path below `folder` ("" for itself).
  std::vector<std::pair<std::string, std::string>> stack;
  if (handle_entry()) stack.emplace_back(std::string(folder), std::string());
  // Depth-first with an explicit stack, so deep trees do not use up the call stack. Once partial
  // is set, the folders still waiting are dropped.
  while (!stack.empty() && !out.partial) {
    auto [current, top] = std::move(stack.back());
    stack.pop_back();
    auto listed = os().files().list(current);
    // A folder that cannot be listed adds nothing and does not set partial.
    if (!listed) continue;
    for (const platform::DirEntry& entry : *listed) {
      // Tested before handle_entry, so names left out do not use up the entry limit.
      if (skip_media_walk_entry(entry.name)) continue;
      if (!handle_entry()) break;
      const std::string path = winpath::join(current, entry.name);
      if (entry.stat.is_directory()) {
        // The first folder name is passed down unchanged: for "2019\Verano\a.jpg" top stays
        // "2019", and the file counts under years although its own folder is no year.
        if (!entry.stat.is_name_surrogate()) stack.emplace_back(path, top.empty() ? entry.name : top);
        continue;
      }
      if (entry.stat.is_name_surrogate()) continue;
      const MediaKind kind = media_kind_from_extension(entry.name);
      if (kind == MediaKind::other) continue;
      (kind == MediaKind::photo ? out.photos : out.videos) += 1;
      out.bytes += entry.stat.size;
      if (top.empty()) {
        ++loose;
      } else if (is_year_name(top)) {
        ++years;
      } else {
        ++events;
      }
    }
  }
  const std::uint64_t total = years + events + loose;
  // Half of the files is enough, and years are tested before events, so 5 and 5 of 10 give years.
  // With 4 in years, 3 in events and 3 loose, neither reaches half (8 and 6 against 10) and the
  // layout falls to loose.
  if (total == 0) {
    out.layout = FolderLayout::empty;
  } else if (2 * years >= total) {
    out.layout = FolderLayout::years;
  } else if (2 * events >= total) {
    out.layout = FolderLayout::events;
  } else {
    out.layout = FolderLayout::loose;
  }
  return out;
}

Result<RecognitionScan, std::string> locations_overview(db::Database& db) {
  const std::string system_drive = core::system_drive();
  const std::vector<core::DriveInfo> drives = core::all_drives();
  auto root = library_root_or_default(db);
  if (!root) return fail(root.error());
  RecognitionScan scan;
  scan.data_root = *root;
  const std::map<std::string, std::string> media = disk_media_by_letter();
  scan.windows_folders = windows_folders(system_drive);
  // Needs windows_folders filled by the line before, as the paths to count come from there.
  scan.media = media_folders(scan.windows_folders, *root);
  if (auto bridge = icloud_bridge_dir()) {
    auto icloud_drive = winpath::parent(*bridge);
    scan.cloud.icloud = icloud_drive && !icloud_drive->empty() && is_real_folder(*icloud_drive);
  }
  const disk_backup::DiskRecord backup = disk_backup::load_backup_disk(db);
  // A record without a serial is taken as no registered disk, whatever its label says.
  if (backup.serial) scan.backup_disk = backup.label;
  for (const core::DriveInfo& drive : drives) {
    if (drive.kind == core::DriveKind::Fixed) {
      // Drives that are neither fixed nor removable appear in neither list.
      auto found = media.find(text::to_upper(drive.letter));
      scan.disks.push_back({drive.letter, drive.label, drive.is_system,
                            found == media.end() ? std::string() : found->second,
                            drive.total_bytes, drive.free_bytes});
    } else if (drive.kind == core::DriveKind::Removable) {
      scan.external.push_back(drive.letter);
    }
  }
  scan.cloud.onedrive = onedrive_folder();
  scan.cloud.google_drive = google_drive_present();
  return scan;
}

}  // namespace quib::organizer
