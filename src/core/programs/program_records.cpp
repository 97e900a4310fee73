// The program event history and the shared reads of programas.
#include "core/programs/program_records.h"

#include <algorithm>

#include "base/text.h"
#include "base/time_text.h"
#include "core/settings/settings_store.h"

namespace quib::programs {
namespace {

// SQLite's "no more rows" code, for a lookup of one row that finds none.
constexpr int kSqliteDone = 101;

// A lookup that finds no row ends like any other failed read, so its caller has one error path.
// Code 101 is SQLite's normal end of rows, which tells this case from a real database failure.
SqliteError no_row_error() { return db::sqlite_error(kSqliteDone, "Query returned no rows"); }

// Columns are read by position: each SELECT whose rows come here must list fecha, tipo, nombre,
// detalle in that order, and the statement must stand on a row.
db::SqlResult<ProgramEvent> read_event(const db::Statement& stmt) {
  ProgramEvent event;
  event.at = TRY(stmt.column_text(0));
  event.kind = TRY(stmt.column_text(1));
  event.name = TRY(stmt.column_text(2));
  event.detail = TRY(stmt.column_optional_text(3));
  return event;
}

bool same_time(std::string_view a, std::string_view b) {
  auto ta = parse_rfc3339(a);
  auto tb = parse_rfc3339(b);
  // When either text does not parse there is no distance to measure, so only identical texts count
  // as the same time.
  if (!ta || !tb) return a == b;
  // Whole seconds counted toward zero: 599.9 s apart is still 599 s.
  auto apart = std::chrono::duration_cast<std::chrono::seconds>(*ta - *tb);
  // Both ends are exclusive: 599 s apart is the same event, 600 s apart is not, whichever of the
  // two came first.
  return apart < kSameEventWindow && apart > -kSameEventWindow;
}

}  // namespace

std::string event_name_key(std::string_view name) {
  std::string lower = text::to_lower(name);
  // The blank before the bracket is part of the match: "Foo (x64)" becomes "foo", while "Foo(x64)"
  // is kept whole. A name that begins with " (" is cut to nothing and ends with the empty key.
  if (auto cut = lower.find(" ("); cut != std::string::npos) lower.resize(cut);
  std::string key;
  for (const auto& piece : text::split_unicode_whitespace(lower)) {
    if (!key.empty()) key += ' ';
    key += piece;
  }
  return key;
}

bool same_program_event(const ProgramEvent& a, const ProgramEvent& b) {
  if (!same_time(a.at, b.at) || a.kind != b.kind) return false;
  const std::string key = event_name_key(a.name);
  // Testing one key for emptiness is enough, since the other must equal it. Without the test, two
  // nameless events would count as repeats of each other.
  return !key.empty() && key == event_name_key(b.name);
}

db::SqlResult<void> add_program_event(db::Database& db, std::chrono::system_clock::time_point at,
                                      std::string_view kind, std::string_view name,
                                      std::optional<std::string_view> detail) {
  // The detail stays empty in this copy because it serves only the comparison; the insert below
  // binds the argument itself.
  ProgramEvent event{format_rfc3339_utc(at), std::string(kind), std::string(name), {}};
  // Filtering by kind keeps events of other kinds from using up the 50 places. With "Foo (x64)"
  // stored as 'instalado' at 10:00, "foo" of that kind at 10:05 has the same key and lies 300 s
  // away, so nothing is inserted and the call still succeeds.
  for (const auto& recent : TRY(list_program_events(db, kRepeatLookback, kind))) {
    if (same_program_event(recent, event)) return {};
  }
  auto stmt = TRY(db.prepare(
      "INSERT INTO programas_eventos (fecha, tipo, nombre, detalle) VALUES (?1, ?2, ?3, ?4)"));
  TRY(stmt.bind(1, event.at));
  TRY(stmt.bind(2, kind));
  TRY(stmt.bind(3, name));
  if (detail) {
    TRY(stmt.bind(4, *detail));
  } else {
    TRY(stmt.bind_null(4));
  }
  return stmt.run();
}

db::SqlResult<std::vector<ProgramEvent>> list_program_events(db::Database& db,
                                                             std::int64_t limit,
                                                             std::optional<std::string_view> kind) {
  // A NULL ?2 switches the kind filter off, so one statement serves both uses. Newest means the
  // highest id, the order of insertion, not the latest fecha.
  auto stmt = TRY(db.prepare(
      "SELECT fecha, tipo, nombre, detalle FROM programas_eventos "
      "WHERE ?2 IS NULL OR tipo = ?2 ORDER BY id DESC LIMIT ?1"));
  TRY(stmt.bind(1, limit));
  if (kind) {
    TRY(stmt.bind(2, *kind));
  } else {
    TRY(stmt.bind_null(2));
  }
  std::vector<ProgramEvent> events;
  while (TRY(stmt.step())) events.push_back(TRY(read_event(stmt)));
  return events;
}

db::SqlResult<std::vector<ProgramEvent>> list_installations(db::Database& db) {
  // The limit counts rows before repeats are folded, so the merged list can be shorter than 200.
  auto stmt = TRY(db.prepare(
      "SELECT fecha, tipo, nombre, detalle FROM programas_eventos "
      "WHERE tipo IN ('instalado', 'desinstalado') ORDER BY id DESC LIMIT 200"));
  std::vector<ProgramEvent> merged;
  while (TRY(stmt.step())) {
    ProgramEvent row = TRY(read_event(stmt));
    // Each row is compared with the kept elements, whose time is that of their newest event, so
    // folding does not chain. With equal names and kinds at minutes 16, 8 and 0, minute 8 folds
    // into 16 (480 s), but minute 0 is 960 s from it and stays an element of its own.
    auto same = std::find_if(merged.begin(), merged.end(),
                             [&](const ProgramEvent& kept) { return same_program_event(kept, row); });
    if (same == merged.end()) {
      merged.push_back(std::move(row));
    } else if (row.name.size() > same->name.size()) {
      // The longer name usually carries the edition ("Foo (x64)"), so the log shows that one.
      same->name = std::move(row.name);
    }
  }
  return merged;
}

std::optional<std::string> read_setting_value(db::Database& db, std::string_view key) {
  auto value = settings::read_setting_in_programs(db, key);
  if (!value) return std::nullopt;
  return *value;
}

db::SqlResult<void> write_setting_value(db::Database& db, std::string_view key,
                                        std::string_view value) {
  TRY(settings::set_setting(db, key, value));
  return {};
}

db::SqlResult<ProgramVisibility> program_visibility(db::Database& db, std::string_view key) {
  auto stmt = TRY(db.prepare("SELECT nombre, visible FROM programas WHERE clave = ?1"));
  TRY(stmt.bind(1, key));
  if (!TRY(stmt.step())) return tl::make_unexpected(no_row_error());
  return ProgramVisibility{TRY(stmt.column_text(0)), TRY(stmt.column_int64(1)) != 0};
}

db::SqlResult<ProgramSummaryRow> query_program_summary_row(db::Database& db,
                                                           std::string_view key) {
  // A size of 0 can mean an empty folder or a NULL tamano; the row does not tell them apart.
  auto stmt = TRY(db.prepare(
      "SELECT nombre, COALESCE(tamano, 0), ruta, unidad, origen FROM programas WHERE clave = ?1"));
  TRY(stmt.bind(1, key));
  if (!TRY(stmt.step())) return tl::make_unexpected(no_row_error());
  ProgramSummaryRow row;
  row.name = TRY(stmt.column_text(0));
  row.size = TRY(stmt.column_int64(1));
  row.path = TRY(stmt.column_optional_text(2));
  row.drive = TRY(stmt.column_optional_text(3));
  row.origin = TRY(stmt.column_text(4));
  return row;
}

db::SqlResult<void> clear_folder_inventory(db::Database& db) {
  return db.execute("DELETE FROM inventario_carpetas");
}

}  // namespace quib::programs
