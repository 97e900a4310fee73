// The trash context: the one value that every operation on the user's files takes. It carries
// the journal's database connection, the path guard's lists and the rules that choose an item's
// trash folder, and it reads the live entries of the trash.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/drives.h"
#include "core/paths/guard.h"
#include "db/database.h"

namespace quib::trash {

class ActRecorder;

// A folder with a trash folder of its own (the organizer's test copy).
struct FolderTrash {
  std::string folder;
  std::string trash_folder;
};

// Items whose lower-cased components begin with `prefix` go to `target` instead of their own
// drive's trash (set by redirect_trash).
struct TrashRedirect {
  std::vector<std::string> prefix;
  std::string target;
};

struct TrashContext {
  // %LOCALAPPDATA%\Quib\papelera: stands in for a drive whose own trash cannot be created.
  std::string local_trash;
  paths::GuardData guard;
  std::vector<FolderTrash> folder_trashes;
  std::optional<TrashRedirect> trash_redirect;
  // Borrowed: the context never outlives the connection it was opened over.
  db::Database* connection = nullptr;
  // Set by the elevated command-line runs.
  bool elevated = false;
  // While set (act_records.h), each action written gets its record in the machine folder
  // before its act.
  std::shared_ptr<ActRecorder> act_recorder;
  // The journal's time when set (else the platform clock).
  std::optional<std::chrono::system_clock::time_point> fixed_time;
  // What open_trash read: the drives, the system drive root ("C:\") and the library root.
  std::vector<core::DriveInfo> drives;
  std::string system_root;
  std::string library_root;

  db::Database& db() const { return *connection; }
};

// Builds the context over `connection`: the drives, the library root (chosen and stored when the
// profile row has none), the folders of carpetas and the test copy as managed folders, removed
// leftovers and earlier program data moves as allowed items, earlier driver copies as allowed top
// folders, and the test copy's own trash. Fails only with the library root's and the carpetas
// query's database errors; the allow lists are read best effort.
Result<TrashContext> open_trash(db::Database& connection);

// The context of the elevated trash modes: open_trash with `elevated` on and no allow list read
// from the database. The unelevated user can write every table, so rows of restos and acciones
// must never widen what a run with administrator rights may touch; what it may put back into a
// protected place is admitted by the origin record beside the trash item instead.
Result<TrashContext> open_elevated_trash(db::Database& connection);

// The system account's context: open_elevated_trash with no managed folder read from the
// database either (neither the library root nor the folders of carpetas), since the user's
// rows can name any user's folder. What it settles after an interruption is admitted by the
// act's record instead (act_records.h).
Result<TrashContext> open_system_trash(db::Database& connection);

// One live row of papelera (neither restored nor deleted).
struct TrashEntry {
  std::int64_t id = 0;
  std::int64_t accion_id = 0;
  std::string ruta_original;
  std::string ruta_en_papelera;
  bool es_carpeta = false;
  std::int64_t tamano = 0;
  bool operator==(const TrashEntry&) const = default;
};

// Which live entries to list: a closed set of fixed conditions with bound values.
class TrashQuery {
 public:
  enum class Kind { All, ById, ByAction, DueBy };
  static TrashQuery all() { return TrashQuery(Kind::All, 0, {}); }
  static TrashQuery by_id(std::int64_t id) { return TrashQuery(Kind::ById, id, {}); }
  static TrashQuery by_action(std::int64_t action_id) {
    return TrashQuery(Kind::ByAction, action_id, {});
  }
  // Entries whose borrar_despues_de is at or before `time` (RFC 3339 text).
  static TrashQuery due_by(std::string time) { return TrashQuery(Kind::DueBy, 0, std::move(time)); }
  Kind kind() const { return kind_; }
  std::int64_t number() const { return number_; }
  const std::string& time() const { return time_; }

 private:
  TrashQuery(Kind kind, std::int64_t number, std::string time)
      : kind_(kind), number_(number), time_(std::move(time)) {}
  Kind kind_;
  std::int64_t number_;
  std::string time_;
};

// The live entries that match, in id order. Database errors of the statement or a row are
// returned.
Result<std::vector<TrashEntry>> list_trash_entries(const TrashContext& context,
                                                   const TrashQuery& query = TrashQuery::all());
// The live entry that the action put in the trash, if any.
Result<std::optional<TrashEntry>> find_trash_entry_by_action(const TrashContext& context,
                                                             std::int64_t action_id);

// Reads columns id, accion_id, ruta_original, ruta_en_papelera, es_carpeta, tamano.
db::SqlResult<TrashEntry> map_trash_entry_row(const db::Statement& stmt);
// Steps the statement to its end collecting map_trash_entry_row of each row.
db::SqlResult<std::vector<TrashEntry>> collect_trash_rows(db::Statement& stmt);

// A live entry as the trash list shows it.
struct TrashListEntry {
  std::int64_t id = 0;
  std::int64_t accion_id = 0;
  std::string ruta_original;
  std::int64_t tamano = 0;
  bool es_carpeta = false;
  std::string entrada_en;
  std::string borrar_despues_de;
  bool operator==(const TrashListEntry&) const = default;
};
// Prepares "SELECT id, accion_id, ruta_original, tamano, es_carpeta, entrada_en,
// borrar_despues_de FROM papelera WHERE restaurado_en IS NULL AND eliminado_en IS NULL ORDER BY
// borrar_despues_de, id".
db::SqlResult<db::Statement> prepare_trash_entry_rows(db::Database& db);
// Collects the rows of that statement.
db::SqlResult<std::vector<TrashListEntry>> collect_trash_entry_rows(db::Statement& stmt);

}  // namespace quib::trash
