// Component-wise glob matching for the cache folder table and the path guard.
#include "core/paths/glob.h"

namespace quib::paths {

bool glob_match_components(std::span<const std::string> components,
                           std::span<const std::string> pattern) {
  if (pattern.empty()) return components.empty();
  const std::string& head = pattern.front();
  if (head == "**") {
    // Shortest first: let "**" take 0, 1, 2, … components.
    for (std::size_t taken = 0; taken <= components.size(); ++taken) {
      if (glob_match_components(components.subspan(taken), pattern.subspan(1))) return true;
    }
    return false;
  }
  if (components.empty()) return false;
  if (head != "*" && head != components.front()) return false;
  return glob_match_components(components.subspan(1), pattern.subspan(1));
}

}  // namespace quib::paths
