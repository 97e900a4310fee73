// Matching lists of lower-cased path components against component patterns ("*", "**").
#pragma once

#include <span>
#include <string>

namespace quib::paths {

// Whether `components` match `pattern`, both lists of path components: a pattern component "*"
// matches exactly one component, "**" any number of them (zero included, shortest first), any
// other one must be equal byte for byte. Pattern and components must be used up together.
bool glob_match_components(std::span<const std::string> components,
                           std::span<const std::string> pattern);

}  // namespace quib::paths
