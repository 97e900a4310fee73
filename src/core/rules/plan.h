// Planning one cleanup rule at one moment: which items in its folders are candidates now (old
// enough, of its kinds, big enough, not covered by a learned exception). It touches no user
// file; it keeps the first sightings of the table vistos, which a preview records too.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rules/rule_folders.h"
#include "core/rules/rules.h"
#include "db/database.h"

namespace quib::rules {

struct CleanupItem {
  std::string path;
  std::optional<std::string> original;   // a Recycle Bin item's original place
  std::optional<std::string> info_path;  // a Recycle Bin item's "$I" companion
  std::uint64_t bytes = 0;               // a folder: everything below it
  double age_days = 0;
  bool is_dir = false;
  bool operator==(const CleanupItem&) const = default;
};

struct RulePlan {
  std::vector<CleanupItem> items;  // largest first; equal sizes in the order found
  std::vector<std::string> problems;
  std::int64_t rule_id = 0;
  std::uint64_t total_bytes = 0;
};

// The problem of a user's rule whose folder is missing.
std::string missing_folder_text(std::string_view folder);

// How many entries the walks of one plan look at, at most: a folder of millions of files costs a
// bounded time, and what lies beyond the bound waits for a later run.
inline constexpr std::uint64_t kMaxRuleWalkEntries = 150'000;
// The problem of a plan whose walk stopped at the bound, with the folder and the bound.
inline constexpr std::string_view kWalkCutShortText =
    "La carpeta {} tiene más de {} elementos: Quib no ha mirado el resto.";

// The entries a plan's walks may still look at.
struct WalkBudget {
  std::uint64_t left = kMaxRuleWalkEntries;
  bool spent = false;
  // Takes one entry; false, and spent from then on, once none is left.
  bool take() {
    if (left == 0) {
      spent = true;
      return false;
    }
    --left;
    return true;
  }
};

// Plans the rule against `now` (UTC). Never fails: unreadable folders and entries reduce what
// is found, a missing folder of a user's rule adds a problem, failing sighting queries fall
// back to the modification time. With firstSeen and topLevel it records each entry's first
// sighting and forgets those of entries gone from below the folder.
// Every walk of the plan together looks at `entry_limit` entries at most: once they are spent
// the walk stops, what it found so far stays planned (a folder it could not measure whole is left
// out, and no first sighting is forgotten), and the folder where it stopped is named in the
// problems (kWalkCutShortText).
RulePlan plan_rule(db::Database& db, const CleanupRule& rule, const RuleFolderContext& context,
                   std::chrono::system_clock::time_point now,
                   std::uint64_t entry_limit = kMaxRuleWalkEntries);

// Whether the path's lower-cased extension belongs to one of the kinds (every path for none).
bool matches_rule_kinds(std::string_view path, const std::vector<FileKind>& kinds);

// Every file below the folder, to any depth, in listing order; links are neither listed nor
// followed, cloud placeholders neither listed nor entered, desktop.ini is left out, unreadable
// folders add nothing. Each entry looked at takes one of the budget; the walk stops when it is
// spent.
std::vector<std::string> collect_rule_files(std::string_view folder, WalkBudget& budget);

struct SizeAndTime {
  std::uint64_t bytes = 0;
  std::optional<std::chrono::system_clock::time_point> modified;
  // False when the budget ran out inside a folder: its bytes and time are then unknown.
  bool complete = true;
  // The item is, or holds, a cloud placeholder; its bytes leave placeholders out (moving one
  // frees nothing).
  bool holds_placeholder = false;
};

// A file's (or a link's own) size and last-write time; a folder's total below it and the latest
// time found inside it (its own time when nothing inside has one); 0 and none when unreadable.
// Each entry inside a folder takes one of the budget.
SizeAndTime item_size_and_time(std::string_view path, WalkBudget& budget);

// A folder read with links followed that is no junction or symbolic link itself.
bool is_real_directory(std::string_view path);

// Deletes the rule's first sighting of the path; a failure is dropped (a stale sighting only
// makes an item look older than it is, and the next walk of its folder forgets it).
void forget_first_sighting(db::Database& db, std::int64_t rule_id, std::string_view path);

// Days from `earlier` to `now`: whole seconds cut toward zero, negative as 0, over 86,400.
double age_in_days(std::chrono::system_clock::time_point now,
                   std::chrono::system_clock::time_point earlier);

}  // namespace quib::rules
