// Open database files of this process, made visible to the OS so that it treats them as Windows
// treats a file that a program holds open: another process cannot move or delete it.
#pragma once

#include <memory>
#include <string_view>

namespace quib::platform {

// Keeps a database file registered as open by this process while it lives.
class DatabaseFileHold {
 public:
  virtual ~DatabaseFileHold() = default;
};

// Registers the host file `host_path` (the name SQLite opened, as FileSystem::host_path gave it)
// as held open until the returned hold is destroyed. Several holds of one file in one process
// share one registration. On Windows the OS does this by itself and the hold is null; null too
// when the file cannot be registered, in which case the connection simply goes on without it.
// The caller destroys the hold only after closing its connection.
std::unique_ptr<DatabaseFileHold> hold_database_file(std::string_view host_path);

}  // namespace quib::platform
