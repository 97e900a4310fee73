// The inventory's stored records: the program events (installs, uninstalls, advice, leftovers,
// moves) kept free of repeats, the shared reads of table programas, and the programs code's own
// reader and writer of settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace quib::programs {

// One row of programas_eventos.
struct ProgramEvent {
  std::string at;    // fecha, RFC 3339 UTC text
  std::string kind;  // tipo
  std::string name;  // nombre
  std::optional<std::string> detail;
  bool operator==(const ProgramEvent&) const = default;
};

// Events closer than this in time, of one kind and with one name key, are one event.
inline constexpr std::chrono::seconds kSameEventWindow{600};
// How many of the newest events of a kind a new event is compared with.
inline constexpr std::int64_t kRepeatLookback = 50;
// How many install and uninstall events the installations log reads.
inline constexpr std::int64_t kInstallationsLimit = 200;

// The name as events compare it: lower-cased, cut before the first " (", its white space runs
// made one blank ("Foo  Viewer (x64)" → "foo viewer"). Only blanks give the empty key.
std::string event_name_key(std::string_view name);

// Whether two events are one: fecha within 600 s either way (or byte-equal when either does not
// parse), the same tipo, and the same non-empty name key. The detail is not compared.
bool same_program_event(const ProgramEvent& a, const ProgramEvent& b);

// Inserts one event at `at` unless one of the 50 newest events of the same kind is the same
// event. A kind outside the table's CHECK list fails at the insert with SQLite's constraint
// error and stores nothing; a read error is returned unchanged.
db::SqlResult<void> add_program_event(db::Database& db, std::chrono::system_clock::time_point at,
                                      std::string_view kind, std::string_view name,
                                      std::optional<std::string_view> detail);

// The newest `limit` events, of `kind` only when given, newest first. The first row error is
// returned and no partial list.
db::SqlResult<std::vector<ProgramEvent>> list_program_events(db::Database& db,
                                                             std::int64_t limit,
                                                             std::optional<std::string_view> kind);

// The newest 200 'instalado' and 'desinstalado' events, newest first, each repeat folded into
// the first (newest) element it repeats, which takes the repeat's name when that is longer.
db::SqlResult<std::vector<ProgramEvent>> list_installations(db::Database& db);

// The text stored under `key` in ajustes; none for a missing key and for every read error.
std::optional<std::string> read_setting_value(db::Database& db, std::string_view key);
// Creates or replaces one ajustes key.
db::SqlResult<void> write_setting_value(db::Database& db, std::string_view key,
                                        std::string_view value);

struct ProgramVisibility {
  std::string name;
  bool visible = true;
  bool operator==(const ProgramVisibility&) const = default;
};
// nombre and visible of the row with clave `key`; no row is an error.
db::SqlResult<ProgramVisibility> program_visibility(db::Database& db, std::string_view key);

struct ProgramSummaryRow {
  std::string name;
  std::int64_t size = 0;  // 0 when tamano is NULL
  std::optional<std::string> path;
  std::optional<std::string> drive;
  std::string origin;
  bool operator==(const ProgramSummaryRow&) const = default;
};
// nombre, size, ruta, unidad and origen of the row with clave `key`; no row is an error.
db::SqlResult<ProgramSummaryRow> query_program_summary_row(db::Database& db, std::string_view key);

// Empties inventario_carpetas.
db::SqlResult<void> clear_folder_inventory(db::Database& db);

}  // namespace quib::programs
