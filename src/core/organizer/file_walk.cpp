// The organizer's folder walk.
#include "core/organizer/file_walk.h"

#include <algorithm>

#include "base/text.h"
#include "base/win_path.h"
#include "platform/platform.h"

namespace quib::organizer {

void walk_files(std::string_view folder, EntryOrder order,
                const std::function<bool(const std::string&)>& enter,
                const std::function<void(const std::string&, const platform::DirEntry&)>& visit) {
  auto entries = os().files().list(folder);
  if (!entries) return;
  if (order == EntryOrder::ByName) {
    std::sort(entries->begin(), entries->end(),
              [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
  }
  for (const platform::DirEntry& entry : *entries) {
    if (entry.stat.is_name_surrogate()) continue;
    // A name that is not UTF-8 cannot be spelled in a Windows path: a replaced spelling would
    // name another file, or none, and no reply could carry it, so the walk leaves it out.
    if (!text::valid_utf8(entry.name)) continue;
    const std::string path = winpath::join(folder, entry.name);
    if (entry.stat.is_directory()) {
      if (!enter || enter(path)) walk_files(path, order, enter, visit);
    } else {
      visit(path, entry);
    }
  }
}

}  // namespace quib::organizer
