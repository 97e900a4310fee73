// The settings store over the table ajustes, and the library root of perfil.
#include "core/settings/settings_store.h"

#include "base/time_text.h"
#include "db/settings_table.h"
#include "platform/platform.h"

namespace quib::settings {
namespace {

// The stored root; an empty text reads as none, since a root without text would stand for no
// folder at all and the guard must never read it as every folder.
db::SqlResult<std::optional<std::string>> stored_root(db::Database& db) {
  auto stmt = TRY(db.prepare("SELECT carpeta_raiz FROM perfil WHERE id = 1"));
  if (!TRY(stmt.step())) return std::optional<std::string>{};
  std::string root = TRY(stmt.column_text(0));
  if (root.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(root));
}

std::string default_root(const std::vector<core::DriveInfo>& drives) {
  const core::DriveInfo* best = nullptr;
  for (const auto& drive : drives) {
    if (drive.kind != core::DriveKind::Fixed) continue;
    // ">=": on equal free bytes the later drive, the later letter, wins.
    if (best == nullptr || drive.free_bytes >= best->free_bytes) best = &drive;
  }
  if (best != nullptr) return best->root;
  return core::system_drive() + "\\";
}

}  // namespace

db::SqlResult<std::optional<std::string>> read_setting(db::Database& db, std::string_view key) {
  return db::read_setting_value(db, key);
}

db::SqlResult<bool> has_setting(db::Database& db, std::string_view key) {
  auto stmt = TRY(db.prepare("SELECT 1 FROM ajustes WHERE clave = ?1"));
  TRY(stmt.bind(1, key));
  return stmt.step();
}

db::SqlResult<std::int64_t> set_setting(db::Database& db, std::string_view key,
                                        std::string_view value) {
  TRY(db::write_setting_value(db, key, value));
  return db.changes();
}

db::SqlResult<void> delete_setting(db::Database& db, std::string_view key) {
  auto stmt = TRY(db.prepare("DELETE FROM ajustes WHERE clave = ?1"));
  TRY(stmt.bind(1, key));
  return stmt.run();
}

Result<void, std::string> set_setting_or_message(db::Database& db, std::string_view key,
                                                 std::string_view value) {
  auto written = set_setting(db, key, value);
  if (!written) return fail(written.error().text());
  return {};
}

db::SqlResult<std::string> library_root(db::Database& db,
                                        const std::vector<core::DriveInfo>& drives) {
  if (auto root = TRY(stored_root(db))) return *std::move(root);
  std::string root = default_root(drives);
  std::string now = format_rfc3339_utc(os().clock().now());
  {
    // Another process may create the row between the read above and this insert: its root is
    // kept, and read back below, instead of failing on the primary key. A row whose root is empty
    // takes the default.
    auto stmt =
        TRY(db.prepare("INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, ?1, ?2) "
                       "ON CONFLICT (id) DO UPDATE SET carpeta_raiz = excluded.carpeta_raiz "
                       "WHERE perfil.carpeta_raiz = ''"));
    TRY(stmt.bind(1, root));
    TRY(stmt.bind(2, now));
    TRY(stmt.run());
  }
  if (auto stored = TRY(stored_root(db))) return *std::move(stored);
  return root;
}

}  // namespace quib::settings
