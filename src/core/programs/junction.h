// Putting a junction where a moved folder was, so that programs keep finding it under its old
// path. The junction is one of the file primitives (recovery makes it again for a move cut off
// before its junction); the program moves name it here.
#pragma once

#include "core/trash/file_primitives.h"

namespace quib::programs {

using trash::create_junction_in_place;
using trash::kErrorNoLinkFolder;

}  // namespace quib::programs
