// The caches, the old program versions and the two Windows cleaners. Deleting goes entry by entry
// through the journal, so each item the user loses is in the history.
#include "core/maintenance/space_cleaners.h"

#include <fmt/format.h>

#include <array>
#include <cstddef>

#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "core/maintenance/low_space.h"
#include "core/maintenance/more_space.h"
#include "core/tool_runners.h"
#include "core/trash/file_ops.h"
#include "core/trash/file_primitives.h"
#include "core/trash/journal.h"
#include "platform/platform.h"

namespace quib::maintenance {
namespace {

using std::string_view;
using Clock = std::chrono::system_clock;
using Pattern = std::vector<string_view>;

constexpr std::chrono::seconds kToolInterval{604'800};
constexpr std::size_t kMaxInstallInfoBytes = 64 * 1024;
constexpr string_view kInUseKey = "LatestDSInstallRoot";
constexpr string_view kVolumeCaches =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VolumeCaches\\";
constexpr string_view kStateFlags = "StateFlags6371";
constexpr string_view kSageRun = "/sagerun:6371";

// The cache folders below the profile, in this order; "*" stands for every subfolder.
const std::vector<Pattern>& cache_patterns() {
  static const std::vector<Pattern> patterns = {
      {"AppData", "Local", "npm-cache", "_cacache"},
      {"AppData", "Local", "pip", "cache"},
      {"AppData", "Local", "NVIDIA", "DXCache"},
      {"AppData", "Local", "NVIDIA", "GLCache"},
      {"AppData", "Local", "Google", "Chrome", "User Data", "*", "Cache"},
      {"AppData", "Local", "Google", "Chrome", "User Data", "*", "Code Cache"},
      {"AppData", "Local", "Google", "Chrome", "User Data", "*", "GPUCache"},
      {"AppData", "Local", "Microsoft", "Edge", "User Data", "*", "Cache"},
      {"AppData", "Local", "Microsoft", "Edge", "User Data", "*", "Code Cache"},
      {"AppData", "Local", "Microsoft", "Edge", "User Data", "*", "GPUCache"},
      {"AppData", "Local", "BraveSoftware", "Brave-Browser", "User Data", "*", "Cache"},
      {"AppData", "Local", "BraveSoftware", "Brave-Browser", "User Data", "*", "Code Cache"},
      {"AppData", "Roaming", "discord", "Cache"},
      {"AppData", "Roaming", "discord", "Code Cache"},
      {"AppData", "Roaming", "Code", "Cache"},
      {"AppData", "Roaming", "Code", "CachedData"},
      {"AppData", "Roaming", "Slack", "Cache"},
      {".cargo", "registry", "cache"},
      {"AppData", "Local", "Microsoft", "Windows", "INetCache"},
      {"AppData", "Local", "Microsoft", "Windows", "WER", "ReportArchive"},
      {"AppData", "Local", "Microsoft", "Windows", "WER", "ReportQueue"},
      {"AppData", "Local", "Spotify", "Data"},
      {"AppData", "Roaming", "*", "Cache", "Cache_Data"},
      {"AppData", "Roaming", "*", "Code Cache"},
      {"AppData", "Roaming", "*", "GPUCache"},
      {"AppData", "Local", "Mozilla", "Firefox", "Profiles", "*", "cache2"},
      {"AppData", "Local", "Yarn", "Cache"},
      {"AppData", "Local", "NuGet", "v3-cache"},
      {".gradle", "caches"},
      {"AppData", "Local", "Steam", "htmlcache"},
  };
  return patterns;
}

// The Disk Cleanup handlers that Quib turns on for its run, in this order.
constexpr std::array<string_view, 24> kDiskCleanupHandlers = {
    "Previous Installations",
    "Temporary Setup Files",
    "Windows Upgrade Log Files",
    "Setup Log Files",
    "Update Cleanup",
    "Delivery Optimization Files",
    "Device Driver Packages",
    "System error memory dump files",
    "System error minidump files",
    "Windows Error Reporting Files",
    "Temporary Files",
    "Old ChkDsk Files",
    "D3D Shader Cache",
    "Downloaded Program Files",
    "Internet Cache Files",
    "Active Setup Temp Folders",
    "RetailDemo Offline Content",
    "BranchCache",
    "Windows Defender",
    "Diagnostic Data Viewer database files",
    "Feedback Hub Archive log files",
    "Upgrade Discarded Files",
    "Windows Reset Log Files",
    "Temporary Sync Files",
};

platform::FileSystem& fs() { return os().files(); }

std::vector<std::string> find_cache_folders(std::string_view profile) {
  std::vector<std::string> folders;
  for (const auto& pattern : cache_patterns()) {
    for (auto& path : expand_path_pattern(profile, pattern)) {
      // The final folder may itself be a link to a folder: it counts.
      auto stat = fs().stat(path, platform::Follow::Links);
      if (stat && stat->is_directory()) folders.push_back(std::move(path));
    }
  }
  return folders;
}

// Empties each folder entry by entry with delete_temporary_files, leaving reparse points alone,
// and reports into `report`; a failure leaves the rest of that folder for another day.
void empty_folders(trash::TrashContext& context, std::int64_t run_id,
                   const std::vector<std::string>& folders, std::string_view reason,
                   PassReport& report) {
  for (const auto& folder : folders) {
    auto entries = fs().list(folder);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      std::string path = winpath::join(folder, entry.name);
      if (trash::is_own_reparse_point(path)) continue;
      auto freed = trash::delete_temporary_files(context, run_id, path, reason);
      if (!freed) {
        report.failures.push_back(format_core_error(freed.error()));
        break;
      }
      if (*freed) {
        ++report.cleaned;
        report.freed_bytes += (*freed)->bytes;
      }
    }
  }
}

// One run of `description` around empty_folders; nothing without folders or a run.
void clean_in_run(trash::TrashContext& context, const std::vector<std::string>& folders,
                  std::string_view description, std::string_view reason, PassReport& report) {
  if (folders.empty()) return;
  auto run = trash::start_run(context, trash::RunOrigin::Mantenimiento, std::nullopt, description);
  if (!run) return;
  empty_folders(context, *run, folders, reason, report);
  (void)trash::finish_run(context, *run);
}

// At most kMaxInstallInfoBytes of the file; nothing when it cannot be read.
std::optional<std::string> read_small_file(std::string_view path) {
  auto file = fs().open(path, platform::OpenOptions{});
  if (!file) return std::nullopt;
  std::string text;
  std::array<std::byte, 4096> buffer{};
  while (text.size() < kMaxInstallInfoBytes) {
    auto n = (*file)->read(buffer);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    text.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
  return text.substr(0, std::min(text.size(), kMaxInstallInfoBytes));
}

// The lower-cased folder name of the version in use, from the first line of LatestInstall.info
// whose key is LatestDSInstallRoot and whose path has a last name.
std::optional<std::string> version_in_use(std::string_view info) {
  std::size_t start = 0;
  while (start < info.size()) {
    std::size_t end = info.find('\n', start);
    std::string_view line =
        info.substr(start, end == string_view::npos ? string_view::npos : end - start);
    start = end == string_view::npos ? info.size() : end + 1;
    std::string trimmed = text::trim_unicode_whitespace(line);
    if (!std::string_view(trimmed).starts_with(kInUseKey)) continue;
    std::string_view rest = std::string_view(trimmed).substr(kInUseKey.size());
    std::string value = text::trim_unicode_whitespace(rest);
    // The key ends at the first white space: "LatestDSInstallRootX" is another key.
    if (value.size() == rest.size()) continue;
    std::string single;
    for (std::size_t i = 0; i < value.size(); ++i) {
      single += value[i];
      if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
    }
    if (auto name = winpath::file_name(single)) return text::to_lower(*name);
  }
  return std::nullopt;
}

// The number of a ServiceHost version folder ("v2024.1.0" → 2024.1.0).
std::optional<std::vector<std::uint64_t>> service_host_version(std::string_view lower_name) {
  if (lower_name.size() < 2 || lower_name[0] != 'v') return std::nullopt;
  return parse_version(lower_name.substr(1));
}

// ServiceHost's version folders older than the one in use. Only a lower number goes: a folder
// whose name does not read, or a newer one (LatestInstall.info may be stale), stays, and nothing
// goes when the version in use does not read.
std::vector<std::string> old_service_host_versions(std::string_view profile) {
  std::vector<std::string> old;
  std::string host = winpath::join(profile, "AppData\\Local\\MathWorks\\ServiceHost");
  auto info = read_small_file(winpath::join(host, "LatestInstall.info"));
  if (!info) return old;
  auto in_use = version_in_use(*info);
  if (!in_use) return old;
  auto in_use_folder = fs().stat(winpath::join(host, *in_use), platform::Follow::Links);
  if (!in_use_folder || !in_use_folder->is_directory()) return old;
  auto in_use_number = service_host_version(*in_use);
  if (!in_use_number) return old;
  auto entries = fs().list(host);
  if (!entries) return old;
  for (const auto& entry : *entries) {
    if (!trash::is_real_folder(entry.stat)) continue;
    std::string lower = text::to_lower(entry.name);
    if (lower.size() < 2 || lower[0] != 'v' || lower[1] < '0' || lower[1] > '9') continue;
    if (lower == *in_use) continue;
    auto number = service_host_version(lower);
    if (!number || !(*number < *in_use_number)) continue;
    std::string path = winpath::join(host, entry.name);
    if (trash::path_size(path) > 0) old.push_back(std::move(path));
  }
  return old;
}

platform::RunOptions within(std::chrono::minutes limit) {
  platform::RunOptions options;
  options.time_limit = limit;
  return options;
}

bool timed_out(const OsError& error) { return error.code == platform::kToolTimedOut; }

// The free bytes the system drive gained since `before`; never negative.
std::uint64_t gain_since(std::uint64_t before) {
  std::uint64_t after = find_system_drive_info();
  return after > before ? after - before : 0;
}

// Whether the tool of `key` ran less than a week ago; otherwise `now` is stored, before the tool
// starts, so a failing tool is not retried for a week.
bool ran_this_week(db::Database& db, std::string_view key, Clock::time_point now) {
  auto last = read_space_time(db, key);
  if (last && now - *last <= kToolInterval) return true;
  upsert_space_setting(db, key, format_rfc3339_utc(now));
  return false;
}

}  // namespace

std::vector<std::string> expand_path_pattern(std::string_view base,
                                             std::span<const std::string_view> names) {
  std::vector<std::string> paths{std::string(base)};
  for (std::string_view name : names) {
    std::vector<std::string> next;
    for (const auto& path : paths) {
      if (name != "*") {
        next.push_back(winpath::join(path, name));
        continue;
      }
      auto entries = fs().list(path);
      if (!entries) continue;
      for (const auto& entry : *entries) {
        if (trash::is_real_folder(entry.stat)) {
          next.push_back(winpath::join(path, entry.name));
        }
      }
    }
    paths = std::move(next);
  }
  return paths;
}

void clean_recreating_caches(trash::TrashContext& context, std::string_view profile,
                             PassReport& report) {
  clean_in_run(context, find_cache_folders(profile), kCachesRun, kCacheReason, report);
}

std::vector<std::string> find_old_program_versions(std::string_view profile) {
  std::vector<std::string> old = old_service_host_versions(profile);
  for (auto& path : find_superseded_app_versions(winpath::join(profile, "AppData\\Local"))) {
    old.push_back(std::move(path));
  }
  return old;
}

void clean_old_program_versions(trash::TrashContext& context, std::string_view profile,
                                PassReport& report) {
  auto folders = find_old_program_versions(profile);
  // Old versions lie in program folders the guard keeps; each is admitted for deleting at once.
  for (const auto& folder : folders) context.guard.delete_now_roots.push_back(folder);
  clean_in_run(context, folders, kOldVersionsRun, kOldVersionReason, report);
}

void run_component_cleanup(db::Database& db, Clock::time_point now, PassReport& report) {
  if (ran_this_week(db, kComponentCleanupAtKey, now)) return;
  std::uint64_t before = find_system_drive_info();
  auto run = os().processes().run(core::system32_path("dism.exe"),
                                  {"/Online", "/Cleanup-Image", "/StartComponentCleanup", "/Quiet"},
                                  within(kComponentCleanupLimit));
  if (!run) {
    report.failures.push_back(
        timed_out(run.error())
            ? fmt::format(kComponentCleanupTimedOut, kComponentCleanupLimit.count())
            : fmt::format(kComponentCleanupNotStarted, run.error().text()));
    return;
  }
  if (run->exit_code != 0) {
    report.failures.push_back(
        fmt::format(kComponentCleanupExitCode, static_cast<std::int32_t>(run->exit_code)));
    return;
  }
  report.freed_bytes += gain_since(before);
}

void run_windows_disk_cleanup(db::Database& db, Clock::time_point now, PassReport& report) {
  if (ran_this_week(db, kDiskCleanupAtKey, now)) return;
  std::size_t prepared = 0;
  for (string_view handler : kDiskCleanupHandlers) {
    std::string key = std::string(kVolumeCaches) + std::string(handler);
    if (os().registry().set_value_in_existing_key(platform::Hive::LocalMachine, key, kStateFlags,
                                                  platform::RegValue::dword(2))) {
      ++prepared;
    }
  }
  if (prepared == 0) {
    report.failures.push_back(std::string(kDiskCleanupNotPrepared));
    return;
  }
  std::uint64_t before = find_system_drive_info();
  auto run = os().processes().run(core::system32_path("cleanmgr.exe"), {std::string(kSageRun)},
                                  within(kDiskCleanupLimit));
  if (!run) {
    report.failures.push_back(timed_out(run.error())
                                  ? fmt::format(kDiskCleanupTimedOut, kDiskCleanupLimit.count())
                                  : fmt::format(kDiskCleanupNotStarted, run.error().text()));
    return;
  }
  report.freed_bytes += gain_since(before);
}

}  // namespace quib::maintenance
