// The cache folder table and the test of lying inside one of its folders.
#include "core/paths/cache_folders.h"

#include <array>

#include "base/win_path.h"
#include "core/paths/glob.h"

namespace quib::paths {
namespace {

// Matching is byte for byte against lower-cased components, so a row with a capital letter would
// match nothing. The array size has to follow the rows: one row too many does not compile, one too
// few leaves an empty pattern at the end.
constexpr std::array<CacheFolderPattern, 44> kPatterns{{
    {"users\\*\\appdata\\local\\temp", 3},
    {"users\\*\\appdata\\local\\crashdumps", 0},
    {"users\\*\\appdata\\local\\d3dscache", 30},
    {"windows\\temp", 3},
    {"windows\\systemtemp", 3},
    {"programdata\\microsoft\\windows\\wer\\reportarchive", 0},
    {"programdata\\microsoft\\windows\\wer\\reportqueue", 0},
    {"windows\\minidump", 30},
    {"windows\\livekernelreports", 30},
    {"windows\\logs\\cbs", 30},
    {"windows\\softwaredistribution\\download", 10},
    {"windows\\serviceprofiles\\networkservice\\appdata\\local\\microsoft\\windows\\"
     "deliveryoptimization\\cache",
     7},
    {"programdata\\nvidia corporation\\**\\downloader", 7},
    {"users\\*\\appdata\\local\\npm-cache\\_cacache", 0},
    {"users\\*\\appdata\\roaming\\*\\cache\\cache_data", 0},
    {"users\\*\\appdata\\roaming\\*\\code cache", 0},
    {"users\\*\\appdata\\roaming\\*\\gpucache", 0},
    {"users\\*\\appdata\\local\\mozilla\\firefox\\profiles\\*\\cache2", 0},
    {"users\\*\\appdata\\local\\yarn\\cache", 0},
    {"users\\*\\appdata\\local\\nuget\\v3-cache", 0},
    {"users\\*\\.gradle\\caches", 0},
    {"users\\*\\appdata\\local\\steam\\htmlcache", 0},
    {"users\\*\\appdata\\local\\pip\\cache", 0},
    {"users\\*\\appdata\\local\\nvidia\\dxcache", 0},
    {"users\\*\\appdata\\local\\nvidia\\glcache", 0},
    {"users\\*\\appdata\\local\\google\\chrome\\user data\\*\\cache", 0},
    {"users\\*\\appdata\\local\\google\\chrome\\user data\\*\\code cache", 0},
    {"users\\*\\appdata\\local\\google\\chrome\\user data\\*\\gpucache", 0},
    {"users\\*\\appdata\\local\\microsoft\\edge\\user data\\*\\cache", 0},
    {"users\\*\\appdata\\local\\microsoft\\edge\\user data\\*\\code cache", 0},
    {"users\\*\\appdata\\local\\microsoft\\edge\\user data\\*\\gpucache", 0},
    {"users\\*\\appdata\\local\\bravesoftware\\brave-browser\\user data\\*\\cache", 0},
    {"users\\*\\appdata\\local\\bravesoftware\\brave-browser\\user data\\*\\code cache", 0},
    {"users\\*\\appdata\\roaming\\discord\\cache", 0},
    {"users\\*\\appdata\\roaming\\discord\\code cache", 0},
    {"users\\*\\appdata\\roaming\\code\\cache", 0},
    {"users\\*\\appdata\\roaming\\code\\cacheddata", 0},
    {"users\\*\\appdata\\roaming\\slack\\cache", 0},
    {"users\\*\\.cargo\\registry\\cache", 0},
    {"users\\*\\appdata\\local\\microsoft\\windows\\explorer", 0},
    {"users\\*\\appdata\\local\\microsoft\\windows\\inetcache", 0},
    {"users\\*\\appdata\\local\\microsoft\\windows\\wer\\reportarchive", 0},
    {"users\\*\\appdata\\local\\microsoft\\windows\\wer\\reportqueue", 0},
    {"users\\*\\appdata\\local\\spotify\\data", 0},
}};

}  // namespace

std::span<const CacheFolderPattern> cache_folder_patterns() { return kPatterns; }

std::vector<std::string> pattern_components(std::string_view pattern) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // A last component without a separator after it ends at the text's end, and start then moves one
  // past the size, which ends the loop. For "windows\temp" the cuts are 7 and 12, and start goes
  // 0, 8, 13. Empty pieces are skipped.
  while (start <= pattern.size()) {
    auto cut = pattern.find('\\', start);
    if (cut == std::string_view::npos) cut = pattern.size();
    if (cut > start) out.emplace_back(pattern.substr(start, cut - start));
    start = cut + 1;
  }
  return out;
}

// Works on the text alone and reads nothing from the disk, so links on the way are for the caller
// to check. The day counts play no part.
bool is_inside_cache_folder(std::span<const std::string> base_components,
                            std::span<const std::string> profile_components,
                            std::string_view path) {
  // The machine's patterns as they stand, and the user patterns without their "users\*".
  struct Split {
    std::vector<std::vector<std::string>> machine;
    std::vector<std::vector<std::string>> user;
  };
  // Built once, on the first call, and only read afterwards.
  static const Split patterns = [] {
    Split split;
    for (const auto& row : kPatterns) {
      auto components = pattern_components(row.pattern);
      // More than two components are required so that something remains after the cut:
      // "users\*\.gradle\caches" is kept as {".gradle", "caches"}.
      if (components.size() > 2 && components[0] == "users" && components[1] == "*") {
        split.user.emplace_back(components.begin() + 2, components.end());
      } else {
        split.machine.push_back(std::move(components));
      }
    }
    return split;
  }();
  const auto components = winpath::lowercase_components(path);
  auto inside = [&](std::span<const std::string> base,
                    const std::vector<std::vector<std::string>>& list) {
    // This test also ensures that the path has at least as many components as the base, without
    // which the span below would start past the end.
    if (!winpath::components_start_with(components, base)) return false;
    std::span<const std::string> rest(
        components.begin() + static_cast<std::ptrdiff_t>(base.size()), components.end());
    // Stopping short of the full length keeps the cache folder itself out. Below a drive root,
    // "windows\temp\a.log" matches at length 2, while "windows\temp" is tried only at length 1 and
    // fails.
    for (std::size_t length = 1; length < rest.size(); ++length) {
      for (const auto& pattern : list) {
        if (glob_match_components(rest.first(length), pattern)) return true;
      }
    }
    return false;
  };
  if (inside(base_components, patterns.machine)) return true;
  // An empty list is a prefix of every path, so without the first test the user patterns would be
  // tried from the drive on, tied to no profile.
  return !profile_components.empty() && inside(profile_components, patterns.user);
}

}  // namespace quib::paths
