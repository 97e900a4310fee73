// The table of cache and temporary folders below a drive root, shared by the path guard (which
// lets them be deleted at once), the file walk and the cleanup rules (which use the day counts).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quib::paths {

struct CacheFolderPattern {
  std::string_view pattern;  // lower-case components relative to the drive root, "\"-separated
  int days = 0;              // age in days that the walk and the cleanup rules use
};

// The 44 patterns, in table order.
std::span<const CacheFolderPattern> cache_folder_patterns();

// A pattern's components ("users\*\appdata" → {"users", "*", "appdata"}).
std::vector<std::string> pattern_components(std::string_view pattern);

// Whether `path` lies strictly inside a folder that matches a pattern: some leading part of the
// rest below a base, at least one component and shorter than the whole rest, matches. The
// patterns of one user ("users\*\…") are matched only below `profile_components`, the current
// user's own profile folder, with what follows "users\*"; the others below `base_components`.
// An empty profile admits no user pattern, so no other user's folders are ever reached.
bool is_inside_cache_folder(std::span<const std::string> base_components,
                            std::span<const std::string> profile_components,
                            std::string_view path);

}  // namespace quib::paths
