// The database files through SQLite's own Windows VFS in its long-path form ("win32-longpath"),
// which takes UTF-8 names and reaches them as "\\?\" paths, so that a database below a long
// folder opens as any other file does.
#include <sqlite3.h>

#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

class WindowsDatabaseFiles final : public DatabaseFiles {
 public:
  sqlite3_vfs* vfs() override {
    if (sqlite3_initialize() != SQLITE_OK) return nullptr;
    sqlite3_vfs* found = sqlite3_vfs_find("win32-longpath");
    return found != nullptr ? found : sqlite3_vfs_find(nullptr);
  }
};

}  // namespace

std::unique_ptr<DatabaseFiles> make_database_files() {
  return std::make_unique<WindowsDatabaseFiles>();
}

}  // namespace quib::platform::windows
