// The one-column path collectors.
#include "db/row_collectors.h"

namespace quib::db {
namespace {

// The statement stays the caller's: it is stepped from where it stands and is not reset here. A
// query without rows gives an empty vector, not an error.
SqlResult<std::vector<std::string>> collect_paths(Statement& stmt) {
  std::vector<std::string> paths;
  while (TRY(stmt.step())) paths.push_back(TRY(stmt.column_text(0)));
  return paths;
}

}  // namespace

SqlResult<std::vector<std::string>> collect_inventory_folder_rows(Statement& stmt) {
  return collect_paths(stmt);
}

SqlResult<std::vector<std::string>> collect_removed_leftover_rows(Statement& stmt) {
  return collect_paths(stmt);
}

SqlResult<std::vector<std::string>> collect_input_folder_rows(Statement& stmt) {
  return collect_paths(stmt);
}

}  // namespace quib::db
