// The read and the upsert of one ajustes row.
#include "db/settings_table.h"

namespace quib::db {

SqlResult<std::optional<std::string>> read_setting_value(Database& db, std::string_view key) {
  auto stmt = TRY(db.prepare("SELECT valor FROM ajustes WHERE clave = ?1"));
  TRY(stmt.bind(1, key));
  // A missing key is a success with an empty optional, which a caller can tell apart from a stored
  // empty text.
  if (!TRY(stmt.step())) return std::optional<std::string>{};
  return std::optional<std::string>(TRY(stmt.column_text(0)));
}

SqlResult<void> write_setting_value(Database& db, std::string_view key, std::string_view value) {
  // ON CONFLICT needs a primary key or unique index on clave, or SQLite refuses to prepare this;
  // excluded.valor is the value bound to ?2.
  auto stmt =
      TRY(db.prepare("INSERT INTO ajustes (clave, valor) VALUES (?1, ?2) "
                     "ON CONFLICT (clave) DO UPDATE SET valor = excluded.valor"));
  TRY(stmt.bind(1, key));
  TRY(stmt.bind(2, value));
  return stmt.run();
}

}  // namespace quib::db
