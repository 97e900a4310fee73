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

// Plans the rule against `now` (UTC). Never fails: unreadable folders and entries reduce what
// is found, a missing folder of a user's rule adds a problem, failing sighting queries fall
// back to the modification time. With firstSeen and topLevel it records each entry's first
// sighting and forgets those of entries gone from below the folder.
RulePlan plan_rule(db::Database& db, const CleanupRule& rule, const RuleFolderContext& context,
                   std::chrono::system_clock::time_point now);

// Whether the path's lower-cased extension belongs to one of the kinds (every path for none).
bool matches_rule_kinds(std::string_view path, const std::vector<FileKind>& kinds);

// Every file below the folder, to any depth, in listing order; links are neither listed nor
// followed, desktop.ini is left out, unreadable folders add nothing.
std::vector<std::string> collect_rule_files(std::string_view folder);

struct SizeAndTime {
  std::uint64_t bytes = 0;
  std::optional<std::chrono::system_clock::time_point> modified;
};

// A file's (or a link's own) size and last-write time; a folder's total below it and the latest
// time found inside it (its own time when nothing inside has one); 0 and none when unreadable.
SizeAndTime item_size_and_time(std::string_view path);

// A folder read with links followed that is no junction or symbolic link itself.
bool is_real_directory(std::string_view path);

// Deletes the rule's first sighting of the path; a failure is dropped (a stale sighting only
// makes an item look older than it is, and the next walk of its folder forgets it).
void forget_first_sighting(db::Database& db, std::int64_t rule_id, std::string_view path);

// Days from `earlier` to `now`: whole seconds cut toward zero, negative as 0, over 86,400.
double age_in_days(std::chrono::system_clock::time_point now,
                   std::chrono::system_clock::time_point earlier);

}  // namespace quib::rules
