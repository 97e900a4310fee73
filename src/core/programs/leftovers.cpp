// Leftover rows are read as stored; only needs_admin is computed, from the folder's parent.
#include "core/programs/leftovers.h"

#include <algorithm>

#include "base/text.h"
#include "base/win_path.h"

namespace quib::programs {

namespace {

std::string_view without_trailing_backslashes(std::string_view path) {
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return path;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) {
  const std::string left = text::replace_invalid_utf8(without_trailing_backslashes(a));
  const std::string right = text::replace_invalid_utf8(without_trailing_backslashes(b));
  return text::equal_ignoring_ascii_case(left, right);
}

db::SqlResult<std::vector<Leftover>> list_leftovers(db::Database& db,
                                                    std::span<const std::string> machine_roots) {
  auto stmt =
      TRY(db.prepare("SELECT ruta, tamano, seguro, programa, aprobado, error FROM restos\n"
                     "         WHERE accion_id IS NULL ORDER BY seguro DESC, tamano DESC"));
  std::vector<Leftover> out;
  while (TRY(stmt.step())) {
    Leftover row;
    row.path = TRY(stmt.column_text(0));
    row.bytes = TRY(stmt.column_int64(1));
    row.safe = TRY(stmt.column_int64(2)) != 0;
    row.program = TRY(stmt.column_optional_text(3));
    row.approved = TRY(stmt.column_int64(4)) != 0;
    row.error = TRY(stmt.column_optional_text(5));
    if (auto parent = winpath::parent(row.path)) {
      row.needs_admin =
          std::any_of(machine_roots.begin(), machine_roots.end(),
                      [&](const std::string& root) { return same_path(*parent, root); });
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace quib::programs
