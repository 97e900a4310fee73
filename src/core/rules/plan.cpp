// Rule planning. The walks are iterative (an explicit stack), so a deep tree costs memory on
// the heap and never the stack; links are never followed, so no walk can loop.
#include "core/rules/plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "core/rules/learned.h"
#include "platform/platform.h"

namespace quib::rules {
namespace {

using std::chrono::system_clock;

// Extensions in these lists are lower case and without the dot, the form matches_rule_kinds
// compares against; an entry written any other way would never match.
constexpr std::array<std::string_view, 27> kPhotos = {
    "jpg",  "jpeg",  "jpe",  "jfif", "png",  "gif",  "bmp", "tif", "tiff",
    "heic", "heics", "heif", "avif", "apng", "webp", "jxl", "dng", "raw",
    "cr2",  "cr3",   "nef",  "arw",  "orf",  "rw2",  "raf", "pef", "srw"};
constexpr std::array<std::string_view, 17> kVideos = {"mp4",  "m4v", "mov",  "qt",   "avi", "mkv",
                                                      "wmv",  "mpg", "mpeg", "m2ts", "mts", "webm",
                                                      "hevc", "3gp", "3g2",  "ogv",  "flv"};
constexpr std::array<std::string_view, 11> kDocuments = {
    "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "txt", "rtf", "csv"};
constexpr std::array<std::string_view, 7> kArchives = {"zip", "rar", "7z", "tar",
                                                       "gz",  "bz2", "xz"};
constexpr std::array<std::string_view, 8> kInstallers = {"exe",        "msi",        "msix", "appx",
                                                         "msixbundle", "appxbundle", "iso",  "dmg"};

std::span<const std::string_view> extensions_of(FileKind kind) {
  switch (kind) {
    case FileKind::photos:
      return kPhotos;
    case FileKind::videos:
      return kVideos;
    case FileKind::documents:
      return kDocuments;
    case FileKind::archives:
      return kArchives;
    case FileKind::installers:
      return kInstallers;
  }
  // Reached only by a value outside the enumerators; the empty list then matches no file.
  return {};
}

// desktop.ini, compared without case for the letters A to Z only.
bool is_desktop_ini(std::string_view name) {
  return text::equal_ignoring_ascii_case(name, "desktop.ini");
}

// The cast changes only the tick length, not the epoch: time_point_cast compiles only when both
// times belong to the same clock.
system_clock::time_point to_time(platform::FileTime time) {
  return std::chrono::time_point_cast<system_clock::duration>(time);
}

// The candidate's age with its first sighting: the stored time when it reads, else now,
// recorded. Failing queries give no sighting.
std::optional<system_clock::time_point> first_sighting(db::Database& db, std::int64_t rule_id,
                                                       const std::string& path,
                                                       system_clock::time_point now) {
  // The lambda gives TRY a function of its own to return from, so a database error ends up in
  // `found` instead of leaving first_sighting.
  auto found = [&]() -> db::SqlResult<std::optional<std::string>> {
    auto stmt = TRY(db.prepare("SELECT visto_en FROM vistos WHERE regla_id = ?1 AND ruta = ?2"));
    TRY(stmt.bind(1, rule_id));
    TRY(stmt.bind(2, path));
    if (!TRY(stmt.step())) return std::optional<std::string>{};
    return stmt.column_optional_text(0);
  }();
  if (!found) return std::nullopt;
  // A stored time that is null or does not parse falls through to the insert and is recorded again
  // as now, so that entry starts its count afresh.
  if (*found) {
    if (auto stored = parse_rfc3339(**found)) return stored;
  }
  auto inserted = [&]() -> db::SqlResult<void> {
    auto stmt = TRY(
        db.prepare("INSERT OR REPLACE INTO vistos (regla_id, ruta, visto_en) VALUES (?1, ?2, ?3)"));
    TRY(stmt.bind(1, rule_id));
    TRY(stmt.bind(2, path));
    TRY(stmt.bind(3, format_rfc3339_utc(now)));
    return stmt.run();
  }();
  if (!inserted) return std::nullopt;
  return now;
}

// Forgets the sightings of entries below `folder` that this walk did not meet. A stored path
// is below the folder only when the folder's text is followed by a backslash in it, so that the
// walk of …\Descargas leaves the sightings of …\Descargas viejas alone.
void forget_vanished(db::Database& db, std::int64_t rule_id, std::string_view folder,
                     const std::unordered_set<std::string>& seen) {
  // The prefix and the paths are lowered alike, because `seen` holds lowered paths. A drive root
  // such as "D:\" already ends in a backslash and must not get a second one, or nothing would
  // start with it.
  std::string prefix = text::to_lower(folder);
  if (!prefix.ends_with('\\')) prefix += '\\';
  // The paths are all read before the first delete, so the table is not changed while this query
  // is still stepping through it.
  auto stored = [&]() -> db::SqlResult<std::vector<std::string>> {
    auto stmt = TRY(db.prepare("SELECT ruta FROM vistos WHERE regla_id = ?1"));
    TRY(stmt.bind(1, rule_id));
    std::vector<std::string> out;
    while (TRY(stmt.step())) out.push_back(TRY(stmt.column_text(0)));
    return out;
  }();
  if (!stored) return;
  for (const std::string& path : *stored) {
    const std::string lowered = text::to_lower(path);
    if (!lowered.starts_with(prefix) || seen.contains(lowered)) continue;
    forget_first_sighting(db, rule_id, path);
  }
}

// Selects by age alone, counted from the deletion and not from the file's own times; the rule's
// kinds and minimum size play no part.
void plan_recycle_bin(const RuleFolderContext& context, double min_age,
                      system_clock::time_point now, WalkBudget& budget,
                      std::vector<CleanupItem>& out) {
  if (!context.user_sid) return;
  for (const RecycleBinEntry& entry :
       list_recycle_bin(context.fixed_drive_roots, *context.user_sid)) {
    if (!budget.take()) return;
    // Without a deletion time the age is 0, so any positive minimum keeps the entry out of the
    // plan.
    const double age = entry.deleted_at ? age_in_days(now, *entry.deleted_at) : 0;
    if (age < min_age) continue;
    // Measured only after the age test, so that recent entries do not use up the budget with the
    // contents of their folders.
    const SizeAndTime measured = item_size_and_time(entry.data_path, budget);
    if (!measured.complete) return;
    if (measured.holds_placeholder) continue;  // deleting it would free nothing on the disk
    // `path` is the data file inside the bin, the one to delete; `original` is where the user had
    // it, for the reason text; `info_path` is the companion that goes after it.
    CleanupItem item;
    item.path = entry.data_path;
    item.original = entry.original_path;
    item.info_path = entry.info_path;
    item.bytes = measured.bytes;
    item.age_days = age;
    item.is_dir = is_real_directory(entry.data_path);
    out.push_back(std::move(item));
  }
}

// Treats each direct entry of the folder as one item, a subfolder being taken or left whole. Items
// found before the budget runs out stay in the plan.
void plan_top_level(db::Database& db, const CleanupRule& rule, const std::string& folder,
                    double min_age, system_clock::time_point now, WalkBudget& budget,
                    std::vector<CleanupItem>& out) {
  auto listing = os().files().list(folder);
  if (!listing) return;
  std::unordered_set<std::string> seen;
  for (const platform::DirEntry& entry : *listing) {
    if (!budget.take()) break;
    if (is_desktop_ini(entry.name) || entry.stat.is_name_surrogate()) continue;
    // Made valid UTF-8 once, here, so that the item, its row in vistos and the later delete of
    // that row all use the same text.
    const std::string path = text::replace_invalid_utf8(winpath::join(folder, entry.name));
    const bool is_dir = is_real_directory(path);
    // A folder has no kind, so it is a candidate only for a rule without kinds. With kinds
    // {installers}, "setup.exe" goes on and a folder "setup" is skipped.
    if (is_dir ? !rule.filter.kinds.empty() : !matches_rule_kinds(path, rule.filter.kinds)) {
      continue;
    }
    const SizeAndTime measured = item_size_and_time(path, budget);
    // A folder not measured whole may hold something newer than what was seen: not a candidate.
    if (!measured.complete) break;
    // A cloud placeholder, or a folder holding one, is never moved: that could delete it from the
    // cloud, and frees nothing.
    if (measured.holds_placeholder) continue;
    // No time could be read: age 0, which counts as new.
    double age = measured.modified ? age_in_days(now, *measured.modified) : 0;
    if (rule.filter.first_seen) {
      // Noted before the age test on purpose: an entry still too young must count as seen, or
      // forget_vanished would delete its sighting and its count would start again at each plan.
      seen.insert(text::to_lower(path));
      if (auto sighted = first_sighting(db, rule.id, path, now)) {
        // The smaller age wins. A file last modified 400 days ago but first seen 3 days ago counts
        // as 3 days old, so a 30-day rule leaves it for now. At its very first sighting the age is
        // 0.
        age = std::min(age, age_in_days(now, *sighted));
      }
    }
    if (age < min_age || measured.bytes < rule.filter.min_bytes) continue;
    out.push_back(CleanupItem{path, {}, {}, measured.bytes, age, is_dir});
  }
  // Entries not looked at were not seen because the walk stopped: their sightings stay.
  if (rule.filter.first_seen && !budget.spent) forget_vanished(db, rule.id, folder, seen);
}

// Takes single files at any depth and never a folder. If the budget runs out, the files collected
// until then are still examined.
void plan_below(const CleanupRule& rule, const std::string& folder, double min_age,
                system_clock::time_point now, WalkBudget& budget, std::vector<CleanupItem>& out) {
  for (const std::string& path : collect_rule_files(folder, budget)) {
    if (!matches_rule_kinds(path, rule.filter.kinds)) continue;
    // Asked again for size and time at the moment of planning; a file that has vanished since the
    // walk is skipped.
    auto stat = os().files().stat(path, platform::Follow::Links);
    if (!stat) continue;
    const double age = age_in_days(now, to_time(stat->modified));
    if (age < min_age || stat->size < rule.filter.min_bytes) continue;
    out.push_back(CleanupItem{path, {}, {}, stat->size, age, false});
  }
}

}  // namespace

// Two looks are needed: the followed one says whether a directory is reached, the unfollowed one
// whether the entry is itself a link to another place, such as a junction or a symbolic link.
// Reparse points that are not links still pass. If only the second look fails, the entry counts as
// a real directory.
bool is_real_directory(std::string_view path) {
  auto followed = os().files().stat(path, platform::Follow::Links);
  if (!followed || !followed->is_directory()) return false;
  auto own = os().files().stat(path, platform::Follow::NoLinks);
  return !(own && own->is_name_surrogate());
}

// Used for entries that vanished and for items a run has just removed. A failed delete is ignored,
// since it must not turn a finished removal into an error.
void forget_first_sighting(db::Database& db, std::int64_t rule_id, std::string_view path) {
  auto removed = [&]() -> db::SqlResult<void> {
    auto stmt = TRY(db.prepare("DELETE FROM vistos WHERE regla_id = ?1 AND ruta = ?2"));
    TRY(stmt.bind(1, rule_id));
    // The same replacement plan_top_level made before storing; a raw path with invalid bytes would
    // not match its row.
    TRY(stmt.bind(2, text::replace_invalid_utf8(path)));
    return stmt.run();
  }();
  (void)removed;
}

std::string missing_folder_text(std::string_view folder) {
  return fmt::format("No existe la carpeta {}.", folder);
}

// Works in whole seconds and gives fractions of a day: 36 hours are 129,600 seconds, so 1.5. A
// time in the future, from a wrong clock or a copied file, gives 0 instead of a negative age.
double age_in_days(system_clock::time_point now, system_clock::time_point earlier) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - earlier).count();
  return seconds <= 0 ? 0.0 : static_cast<double>(seconds) / 86'400.0;
}

// No kinds means no restriction, so even a name without an extension matches; with kinds, such a
// name never does. "Foto.JPG" is compared as "jpg", and one matching kind is enough.
bool matches_rule_kinds(std::string_view path, const std::vector<FileKind>& kinds) {
  if (kinds.empty()) return true;
  auto name = winpath::file_name(path);
  if (!name) return false;
  auto extension = winpath::extension(*name);
  if (!extension) return false;
  const std::string lowered = text::to_lower(text::replace_invalid_utf8(*extension));
  return std::any_of(kinds.begin(), kinds.end(), [&](FileKind kind) {
    auto list = extensions_of(kind);
    return std::find(list.begin(), list.end(), lowered) != list.end();
  });
}

std::vector<std::string> collect_rule_files(std::string_view folder, WalkBudget& budget) {
  std::vector<std::string> out;
  // The folders being walked, each with its listing and the next entry to look at: depth first,
  // a subfolder's files coming where the subfolder stands in its parent's listing.
  struct Open {
    std::string folder;
    std::vector<platform::DirEntry> entries;
    std::size_t next = 0;
  };
  std::vector<Open> stack;
  // A folder that cannot be listed gives no files, here and for subfolders below; the walk goes on
  // with the rest.
  if (auto listing = os().files().list(folder))
    stack.push_back({std::string(folder), std::move(*listing)});
  while (!stack.empty()) {
    Open& top = stack.back();
    // Tested before the budget is asked, so leaving a finished folder costs nothing.
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    if (!budget.take()) break;
    const platform::DirEntry& entry = top.entries[top.next++];
    // A linked or cloud-only folder is skipped with everything below it, and a cloud-only file is
    // never offered.
    if (entry.stat.is_name_surrogate() || entry.stat.is_cloud_placeholder()) continue;
    // Built before the push below, which may reallocate the stack and leave `top` dangling;
    // neither `top` nor `entry` is read after it.
    std::string path = winpath::join(top.folder, entry.name);
    if (entry.stat.is_directory()) {
      if (auto listing = os().files().list(path))
        stack.push_back({std::move(path), std::move(*listing)});
    } else if (!is_desktop_ini(entry.name)) {
      out.push_back(std::move(path));
    }
  }
  return out;
}

// Adds up the sizes in the tree and keeps its latest time. A folder dated today that holds one 10
// MB file from 90 days ago gives 10 MB and that older time, so merely touching the folder does not
// make it look new.
SizeAndTime item_size_and_time(std::string_view path, WalkBudget& budget) {
  auto own = os().files().stat(path, platform::Follow::NoLinks);
  // An item that cannot be read gives no bytes and no time, which plan_top_level takes as age 0.
  if (!own) return {};
  SizeAndTime out;
  // Each folder of the tree with its own attributes; a folder with nothing inside gives its own
  // time, everything else the times of what it holds.
  std::vector<std::pair<std::string, platform::FileStat>> pending{{std::string(path), *own}};
  auto later = [&out](system_clock::time_point time) {
    if (!out.modified || time > *out.modified) out.modified = time;
  };
  while (!pending.empty()) {
    // Moved out before the pop, since the pushes below reuse the same vector.
    auto [current, stat] = std::move(pending.back());
    pending.pop_back();
    // The flag is set without ending the walk or looking inside; callers drop the whole item on
    // it.
    if (stat.is_cloud_placeholder()) {
      out.holds_placeholder = true;
      continue;
    }
    // A link counts with its own size and time and is not entered, so what it points to is never
    // measured.
    if (!stat.is_directory() || stat.is_name_surrogate()) {
      out.bytes += stat.size;
      later(to_time(stat.modified));
      continue;
    }
    auto listing = os().files().list(current);
    // An unreadable folder is treated like an empty one: it adds its own time and no bytes.
    if (!listing || listing->empty()) {
      later(to_time(stat.modified));
      continue;
    }
    for (const platform::DirEntry& entry : *listing) {
      // Each entry is paid for when it is queued, so the pending list cannot outgrow the limit.
      // The partial sums are returned with `complete` false and must not be used to judge age.
      if (!budget.take()) {
        out.complete = false;
        return out;
      }
      pending.emplace_back(winpath::join(current, entry.name), entry.stat);
    }
  }
  return out;
}

RulePlan plan_rule(db::Database& db, const CleanupRule& rule, const RuleFolderContext& context,
                   system_clock::time_point now, std::uint64_t entry_limit) {
  RulePlan plan;
  plan.rule_id = rule.id;
  // One budget for the whole rule, not one per folder: a huge first folder can leave nothing for
  // the next.
  WalkBudget budget{entry_limit};
  for (const RuleFolder& folder : rule.folders) {
    // A folder's own minimum replaces the rule's, even when it is lower: 7 on the folder and 30 on
    // the rule gives 7.
    const double min_age = folder.min_age_days.value_or(rule.filter.min_age_days);
    const bool recycle_bin = folder.path == kRecycleBinPlaceholder;
    const std::string expanded =
        recycle_bin ? std::string(folder.path) : expand_rule_folder(context, folder.path);
    if (recycle_bin) {
      plan_recycle_bin(context, min_age, now, budget, plan.items);
    } else if (!is_real_directory(expanded)) {
      // Only rules without a key report a missing folder; for a rule with one it is passed over
      // quietly.
      if (!rule.key) plan.problems.push_back(missing_folder_text(expanded));
      continue;
    } else if (rule.filter.top_level) {
      plan_top_level(db, rule, expanded, min_age, now, budget, plan.items);
    } else {
      plan_below(rule, expanded, min_age, now, budget, plan.items);
    }
    // What was found so far stays in the plan, the problem tells where the walk stopped, and the
    // remaining folders are not visited.
    if (budget.spent) {
      const std::string where =
          recycle_bin ? rule_folder_label(context, folder.path) : expanded;
      plan.problems.push_back(fmt::format(fmt::runtime(kWalkCutShortText), where, entry_limit));
      break;
    }
  }
  const LearnedExceptions learned = read_learned_exceptions(db);
  // Done before the sum, so total_bytes covers just what is left. Folders are kept even if their
  // name ends like a learned extension, because exceptions are learned from files alone.
  std::erase_if(plan.items, [&](const CleanupItem& item) {
    return !item.is_dir && matches_learned_exception(learned, rule.key, item.path);
  });
  // Largest first; being stable, items of equal size keep the order of the rule's folders and of
  // their listings.
  std::stable_sort(plan.items.begin(), plan.items.end(),
                   [](const CleanupItem& a, const CleanupItem& b) { return a.bytes > b.bytes; });
  for (const CleanupItem& item : plan.items) plan.total_bytes += item.bytes;
  return plan;
}

}  // namespace quib::rules
