/*
 * Moves album rows from a library file's old path to its new one with one UPDATE; a failing
 * database step returns at once.
 */
#include "core/trash/album_link_paths.h"

namespace quib::trash {

db::SqlResult<void> update_album_library_path(db::Database& db, std::string_view old_path,
                                              std::string_view new_path) {
  auto stmt = TRY(db.prepare(
      "UPDATE albumes_enlaces SET ruta_biblioteca = ?1 WHERE ruta_biblioteca = ?2"));
  TRY(stmt.bind(1, new_path));
  TRY(stmt.bind(2, old_path));
  TRY(stmt.run());
  return {};
}

}  // namespace quib::trash
