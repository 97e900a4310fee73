// Driver package copies and superseded program versions. The driver scan gives up at the first
// sign that a folder is something else than a driver copy; the version finder never guesses.
#include "core/maintenance/more_space.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/text.h"
#include "base/win_path.h"
#include "core/trash/allow_lists.h"
#include "core/trash/file_primitives.h"
#include "core/trash/journal.h"
#include "core/trash/send_to_trash.h"
#include "platform/platform.h"

namespace quib::maintenance {
namespace {

// A tree of exactly 50,000 files is still accepted; one more ends the scan.
constexpr std::uint64_t kMaxScannedFiles = 50'000;
constexpr std::uint64_t kSmallMediaMax = 5 * 1024 * 1024;
constexpr std::uint64_t kMinCopyBytes = 50 * 1024 * 1024;
// 259,200 s is three days, measured from the newest write found inside the folder.
constexpr platform::FileDuration kQuietTime = std::chrono::seconds{259'200};

// These are compared with the whole lowercased folder name, unlike kKeywords, which may stand
// anywhere in it. New entries must be lowercase.
constexpr std::array<std::string_view, 26> kNeverDriverCopies = {
    "windows",     "users",         "recovery",     "programdata",
    "program files", "program files (x86)", "archivos de programa", "documents and settings",
    "system volume information", "$recycle.bin", "$windows.~bt", "$windows.~ws",
    "$sysreset",   "$winreagent",   "windows.old",  "config.msi",
    "efi",         "boot",          "perflogs",     "swsetup",
    "system.sav",  "drivers",       "inetpub",      "msocache",
    "onedrivetemp", ".quib"};
constexpr std::array<std::string_view, 5> kKeywords = {"backup", "copia", "respaldo", "bak",
                                                       "export"};
constexpr std::array<std::string_view, 3> kDriverExtensions = {"inf", "sys", "cat"};
// One file of these kinds, whatever its size, rules out the whole folder.
constexpr std::array<std::string_view, 18> kUserExtensions = {
    "db",  "sqlite", "mov", "mp4", "mkv",  "raw", "doc",  "xls",  "ppt",
    "odt", "ods",    "psd", "pst", "heic", "docx", "xlsx", "pptx", "kdbx"};
// Above 5 MiB such a file counts as user content. Up to that size its bytes go into a total that
// accepted() limits to a twentieth of the folder.
constexpr std::array<std::string_view, 14> kSizeDependentExtensions = {
    "7z", "jpg", "jpeg", "png", "gif", "bmp", "avi", "mp3", "wav", "txt", "rtf", "pdf", "zip", "rar"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

platform::FileSystem& fs() { return os().files(); }

// A file without an extension, or with an unlisted one, changes nothing here; the caller has
// already added it to the file and byte totals.
void classify_file(std::string_view name, std::uint64_t size, DriverFolderStats& stats) {
  auto extension = winpath::extension(name);
  if (!extension) return;
  std::string lower = text::to_lower(*extension);
  if (contains(kDriverExtensions, lower)) {
    ++stats.driver_files;
  } else if (contains(kUserExtensions, lower)) {
    stats.user_content = true;
  } else if (contains(kSizeDependentExtensions, lower)) {
    if (size > kSmallMediaMax) {
      stats.user_content = true;
    } else {
      stats.small_media_bytes += size;
    }
  }
}

bool gave_up(const DriverFolderStats& stats) {
  return stats.files > kMaxScannedFiles || stats.user_content || stats.link_met;
}

// The giving-up signs are tested again because a stopped scan leaves partial totals, and because
// the scan loop doesn't check them after the tree's last entry. A 200 MiB folder may hold up to 10
// MiB of small media. An empty folder has no newest write and is refused, as is one with a write
// time in the future.
bool accepted(const DriverFolderStats& stats, platform::FileTime now) {
  return stats.driver_files > 0 && !stats.user_content && stats.newest_write &&
         *stats.newest_write <= now && now - *stats.newest_write >= kQuietTime &&
         stats.bytes >= kMinCopyBytes && stats.small_media_bytes <= stats.bytes / 20 &&
         !stats.link_met && stats.files <= kMaxScannedFiles;
}

}  // namespace

// Depth first through an explicit stack of open listings, a subfolder's entries met where the
// subfolder stands in its parent's listing, so that a tree of any depth costs heap, never stack.
void scan_driver_folder(std::string_view folder, DriverFolderStats& stats) {
  struct Open {
    std::string folder;
    std::vector<platform::DirEntry> entries;
    std::size_t next = 0;
  };
  std::vector<Open> stack;
  auto entries = fs().list(folder);
  if (!entries) return;
  stack.push_back({std::string(folder), std::move(*entries)});
  while (!stack.empty()) {
    // Pushing a subfolder may relocate the stack and leave this reference dangling, so nothing
    // after the push may use `top`.
    Open& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    // A sign that this is no driver copy ends the whole scan, at every level.
    if (gave_up(stats)) return;
    // The index advances before a subfolder is opened, so the parent resumes at the following
    // entry once the subfolder is popped.
    const platform::DirEntry& entry = top.entries[top.next++];
    std::string path = winpath::join(top.folder, entry.name);
    // Links are never followed, which keeps the totals to what lies in this tree; meeting one ends
    // the scan and makes accepted() refuse the folder.
    if (trash::is_own_reparse_point(path) || entry.stat.is_reparse_point()) {
      stats.link_met = true;
      return;
    }
    // Subfolders count as well as files, so a recently changed subfolder also restarts the three
    // days. The scanned folder's own time is not looked at.
    if (!stats.newest_write || entry.stat.modified > *stats.newest_write) {
      stats.newest_write = entry.stat.modified;
    }
    if (trash::is_real_folder(entry.stat)) {
      if (auto inner = fs().list(path)) stack.push_back({std::move(path), std::move(*inner)});
      continue;
    }
    ++stats.files;
    stats.bytes += entry.stat.size;
    classify_file(entry.name, entry.stat.size, stats);
  }
}

std::vector<std::pair<std::string, std::uint64_t>> find_driver_store_copies(
    std::string_view drive_root, platform::FileTime now) {
  std::vector<std::pair<std::string, std::uint64_t>> found;
  auto entries = fs().list(drive_root);
  if (!entries) return found;
  for (const auto& entry : *entries) {
    std::string path = winpath::join(drive_root, entry.name);
    // Only real folders directly under the drive root are candidates; copies deeper down are not
    // searched for.
    if (!trash::is_real_folder(entry.stat) || trash::is_own_reparse_point(path)) continue;
    std::string lower = text::to_lower(entry.name);
    if (contains(kNeverDriverCopies, lower)) continue;
    // A match anywhere in the name is enough, so "drivers_bak" qualifies. The name only selects
    // what to scan; the contents decide.
    bool keyword = std::any_of(kKeywords.begin(), kKeywords.end(), [&](std::string_view word) {
      return lower.find(word) != std::string::npos;
    });
    if (!keyword) continue;
    // Fresh totals for each folder are essential, as the scan adds to whatever it is given.
    DriverFolderStats stats;
    scan_driver_folder(path, stats);
    if (accepted(stats, now)) found.emplace_back(std::move(path), stats.bytes);
  }
  // Largest first; folders of equal size keep their listing order.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return found;
}

void remove_driver_store_copies(trash::TrashContext& context, std::string_view drive_root,
                                PassReport& report) {
  auto now = std::chrono::time_point_cast<platform::FileDuration>(os().clock().now());
  auto copies = find_driver_store_copies(drive_root, now);
  // Returning here avoids opening a run with nothing in it.
  if (copies.empty()) return;
  auto run = trash::start_run(context, trash::RunOrigin::Mantenimiento, std::nullopt,
                              kDriverCopiesRun);
  if (!run) return;
  for (const auto& [folder, bytes] : copies) {
    // Here a true result lets the folder go on and an error refuses it. The check must precede the
    // send; a refusal is reported and the remaining folders still get their turn.
    if (auto admitted = trash::is_system_folder(context, folder, drive_root); !admitted) {
      report.failures.push_back(format_core_error(admitted.error()));
      continue;
    }
    if (auto sent = trash::send_to_trash(context, *run, folder, kDriverCopyReason); !sent) {
      report.failures.push_back(format_core_error(sent.error()));
      continue;
    }
    ++report.cleaned;
    // These are the bytes counted by the scan; they are not measured again after the send.
    report.freed_bytes += bytes;
  }
  (void)trash::finish_run(context, *run);
}

// The text is split at the dots and each piece read as a number: "1.10.2" gives {1, 10, 2}. One
// bad piece voids the whole version, so "1..2" and "1.0-beta" give nothing.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
  std::vector<std::uint64_t> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string_view piece =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // from_chars takes no plus sign, so one is removed first: "+5" reads as 5, while "+" and "++5"
    // are refused.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // The end test catches trailing characters such as the "b" of "3b"; ec also covers numbers too
    // large for 64 bits.
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) {
      return std::nullopt;
    }
    pieces.push_back(value);
    if (dot == std::string_view::npos) return pieces;
    // After a final dot the start equals the text's length, which substr allows; the empty piece
    // is then refused, so "1.2." is no version.
    start = dot + 1;
  }
}

std::vector<std::string> find_superseded_app_versions(std::string_view folder) {
  std::vector<std::string> superseded;
  auto programs = fs().list(folder);
  if (!programs) return superseded;
  for (const auto& program : *programs) {
    if (!trash::is_real_folder(program.stat)) continue;
    std::string program_path = winpath::join(folder, program.name);
    auto updater = fs().stat(winpath::join(program_path, "Update.exe"), platform::Follow::Links);
    // Without an Update.exe file directly inside it, a program folder is left alone even if it
    // holds several app- folders.
    if (!updater || updater->is_directory() || updater->is_name_surrogate()) continue;
    auto entries = fs().list(program_path);
    if (!entries) continue;
    std::vector<std::pair<std::vector<std::uint64_t>, std::string>> versions;
    bool unreadable = false;
    for (const auto& entry : *entries) {
      std::string lower = text::to_lower(entry.name);
      if (!lower.starts_with("app-") || !trash::is_real_folder(entry.stat)) continue;
      auto version = parse_version(std::string_view(lower).substr(4));
      if (!version) {
        // The unreadable folder might be the newest, so the order can't be known and the whole
        // program is skipped.
        unreadable = true;
        break;
      }
      versions.emplace_back(std::move(*version), winpath::join(program_path, entry.name));
    }
    // A single version is the current one, so nothing is superseded. The size test also guarantees
    // that pop_back has an element.
    if (unreadable || versions.size() < 2) continue;
    // Comparison is by number, piece by piece: 1.9.0 sorts before 1.10.0, which text order would
    // reverse. Where one version is the beginning of another, the shorter is lower, so 1.2 comes
    // before 1.2.0. The last is the highest, and dropping it from the list is what keeps it.
    std::sort(versions.begin(), versions.end());
    versions.pop_back();
    for (auto& [version, path] : versions) superseded.push_back(std::move(path));
  }
  return superseded;
}

}  // namespace quib::maintenance
