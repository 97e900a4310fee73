// The folders a duplicate or big-file search may look into: the library root first, then every
// watched input folder in the order of their carpetas id (the organizer's reading of them).
#pragma once

#include "core/organizer/organizer_settings.h"

namespace quib::duplicates {

using SearchScope = organizer::LibraryAndInputFolders;

}  // namespace quib::duplicates
