// Putting a junction where a moved folder was, so that programs keep finding it under its old
// path.
#pragma once

#include <string_view>

#include "base/result.h"

namespace quib::programs {

inline constexpr std::string_view kErrorNoLinkFolder = "falta la carpeta del enlace";

// Makes `link` (which must not exist) a junction to the folder `target`: the junction is built
// as "enlace" inside a new temporary folder ".tmp" + 6 random characters beside `link`, then
// renamed onto `link`, so that the old path never holds anything half made. The temporary
// folder is removed on every path. Fails with Invalid kErrorNoLinkFolder when `link` has no
// parent folder, else with the disk error of the step that failed (nothing at `link` then).
// The target is never touched.
Result<void> create_junction_in_place(std::string_view link, std::string_view target);

}  // namespace quib::programs
