// Directory change notification (ReadDirectoryChangesW over whole trees): a watch calls back once
// for every change it is told of below the folders it watches, subfolders made later included.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/result.h"

namespace quib::platform {

// A live set of watches. Dropping it ends every watch; no callback runs after its destructor
// returns.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
  // Watches the folder and everything below it (links not followed). Fails when the folder cannot
  // be watched (missing, not a folder).
  virtual OsResult<void> add(std::string_view folder) = 0;
};

class FolderChanges {
 public:
  virtual ~FolderChanges() = default;
  // A watch whose `on_change` runs once per change, on a thread of the watch's own.
  virtual OsResult<std::unique_ptr<FolderWatch>> create_watch(std::function<void()> on_change) = 0;
};

}  // namespace quib::platform
