// The one walk of the organizer's folders: every file below a folder, links neither followed nor
// visited.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace quib::organizer {

enum class EntryOrder { Listing, ByName };

// Calls `visit` with each file's path and listing entry; a subfolder is walked where it stands
// (its files at that point) unless `enter` refuses it. A folder that cannot be listed gives
// nothing; an entry whose name is not UTF-8 (a file or a whole folder) is left out. ByName sorts each folder's entries by the bytes of their names.
void walk_files(std::string_view folder, EntryOrder order,
                const std::function<bool(const std::string&)>& enter,
                const std::function<void(const std::string&, const platform::DirEntry&)>& visit);

}  // namespace quib::organizer
