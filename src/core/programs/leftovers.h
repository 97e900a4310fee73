// Leftovers of uninstalled programs as the interface lists them: the pending rows of restos,
// each with whether its removal needs administrator rights.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace quib::programs {

struct Leftover {
  std::string path;
  std::int64_t bytes = 0;
  bool safe = false;
  std::optional<std::string> program;
  bool approved = false;
  bool needs_admin = false;  // its parent folder is one of the machine-wide roots
  std::optional<std::string> error;
  bool operator==(const Leftover&) const = default;
};

// Whether two paths are one text once every trailing backslash is dropped, with only A-Z folded
// to a-z (other letters must match exactly). A path inside the other is not the same path.
bool same_path(std::string_view a, std::string_view b);

// The rows that no action has handled yet, safe ones first, then the largest; needs_admin when
// the path's parent is the same path as one of `machine_roots` (Program Files, Program Files
// (x86), ProgramData). The first statement or row error is returned.
db::SqlResult<std::vector<Leftover>> list_leftovers(db::Database& db,
                                                    std::span<const std::string> machine_roots);

}  // namespace quib::programs
