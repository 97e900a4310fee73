// The self-backup, the table copy, and the removal and pruning of database files.
#include "db/backup.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <vector>

#include "base/text.h"
#include "base/win_path.h"
#include "db/integrity.h"
#include "db/local_time.h"
#include "platform/platform.h"

namespace quib::db {
namespace {

constexpr std::string_view kSchemaMismatchTemplate =
    "las dos bases de datos tienen versiones de esquema distintas ({} y {})";
constexpr std::chrono::seconds kDamagedCopyLifetime{2'592'000};  // 30 days
constexpr std::size_t kStampLength = 15;                         // "%Y%m%d-%H%M%S"

// The two copy batches. The user tables are deleted in reverse order and filled in order:
// perfil, carpetas, ajustes, reglas, vistos, ejecuciones, acciones, papelera, albumes_enlaces,
// programas, analisis, restos, programas_eventos. INSERT … SELECT * pairs columns by position,
// which the schema keeps in one order for every file at one version.
constexpr char kCopyToOther[] = R"sql(
BEGIN IMMEDIATE;
DELETE FROM otra.programas_eventos;
DELETE FROM otra.restos;
DELETE FROM otra.analisis;
DELETE FROM otra.programas;
DELETE FROM otra.albumes_enlaces;
DELETE FROM otra.papelera;
DELETE FROM otra.acciones;
DELETE FROM otra.ejecuciones;
DELETE FROM otra.vistos;
DELETE FROM otra.reglas;
DELETE FROM otra.ajustes;
DELETE FROM otra.carpetas;
DELETE FROM otra.perfil;
INSERT INTO otra.perfil SELECT * FROM main.perfil;
INSERT INTO otra.carpetas SELECT * FROM main.carpetas;
INSERT INTO otra.ajustes SELECT * FROM main.ajustes;
INSERT INTO otra.reglas SELECT * FROM main.reglas;
INSERT INTO otra.vistos SELECT * FROM main.vistos;
INSERT INTO otra.ejecuciones SELECT * FROM main.ejecuciones;
INSERT INTO otra.acciones SELECT * FROM main.acciones;
INSERT INTO otra.papelera SELECT * FROM main.papelera;
INSERT INTO otra.albumes_enlaces SELECT * FROM main.albumes_enlaces;
INSERT INTO otra.programas SELECT * FROM main.programas;
INSERT INTO otra.analisis SELECT * FROM main.analisis;
INSERT INTO otra.restos SELECT * FROM main.restos;
INSERT INTO otra.programas_eventos SELECT * FROM main.programas_eventos;
COMMIT;
)sql";

constexpr char kCopyFromOther[] = R"sql(
BEGIN IMMEDIATE;
DELETE FROM main.programas_eventos;
DELETE FROM main.restos;
DELETE FROM main.analisis;
DELETE FROM main.programas;
DELETE FROM main.albumes_enlaces;
DELETE FROM main.papelera;
DELETE FROM main.acciones;
DELETE FROM main.ejecuciones;
DELETE FROM main.vistos;
DELETE FROM main.reglas;
DELETE FROM main.ajustes;
DELETE FROM main.carpetas;
DELETE FROM main.perfil;
INSERT INTO main.perfil SELECT * FROM otra.perfil;
INSERT INTO main.carpetas SELECT * FROM otra.carpetas;
INSERT INTO main.ajustes SELECT * FROM otra.ajustes;
INSERT INTO main.reglas SELECT * FROM otra.reglas;
INSERT INTO main.vistos SELECT * FROM otra.vistos;
INSERT INTO main.ejecuciones SELECT * FROM otra.ejecuciones;
INSERT INTO main.acciones SELECT * FROM otra.acciones;
INSERT INTO main.papelera SELECT * FROM otra.papelera;
INSERT INTO main.albumes_enlaces SELECT * FROM otra.albumes_enlaces;
INSERT INTO main.programas SELECT * FROM otra.programas;
INSERT INTO main.analisis SELECT * FROM otra.analisis;
INSERT INTO main.restos SELECT * FROM otra.restos;
INSERT INTO main.programas_eventos SELECT * FROM otra.programas_eventos;
COMMIT;
)sql";

std::string file_name_of(std::string_view path) {
  return winpath::file_name(path).value_or(std::string());
}

std::string folder_of(std::string_view path) {
  return winpath::parent(path).value_or(std::string());
}

// Whether `name` begins with `prefix`, compared without regard to case as Windows names are.
bool starts_with_nocase(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size()) return false;
  return text::to_lower(name.substr(0, prefix.size())) == text::to_lower(prefix);
}

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int digits_value(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// Reads "%Y%m%d-%H%M%S" with every field in range.
std::optional<std::chrono::local_seconds> parse_stamp(std::string_view stamp) {
  if (stamp.size() != kStampLength || stamp[8] != '-') return std::nullopt;
  std::string_view date = stamp.substr(0, 8);
  std::string_view time = stamp.substr(9, 6);
  if (!all_digits(date) || !all_digits(time)) return std::nullopt;
  std::chrono::year_month_day ymd{
      std::chrono::year{digits_value(date.substr(0, 4))},
      std::chrono::month{static_cast<unsigned>(digits_value(date.substr(4, 2)))},
      std::chrono::day{static_cast<unsigned>(digits_value(date.substr(6, 2)))}};
  int hours = digits_value(time.substr(0, 2));
  int minutes = digits_value(time.substr(2, 2));
  int seconds = digits_value(time.substr(4, 2));
  if (!ymd.ok() || hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
  return std::chrono::local_days{ymd} + std::chrono::hours{hours} + std::chrono::minutes{minutes} +
         std::chrono::seconds{seconds};
}

SqlResult<std::string> host_path_of(std::string_view path) {
  auto host = os().files().host_path(path);
  if (!host) return fail(sqlite_error(kSqliteCantOpen, host.error().text()));
  return *std::move(host);
}

}  // namespace

std::string beside(std::string_view path, std::string_view name) {
  return winpath::join(folder_of(path), name);
}

std::string damaged_copy_path(std::string_view db_path, std::chrono::local_seconds at) {
  return beside(db_path, std::string(kDamagedCopyPrefix) + format_local_stamp(at));
}

void remove_database_files(std::string_view path) {
  auto& fs = os().files();
  std::string base(path);
  (void)fs.delete_file(base);
  (void)fs.delete_file(base + "-wal");
  (void)fs.delete_file(base + "-shm");
}

SqlResult<void> copy_user_tables(Database& db, std::string_view other_path,
                                 CopyDirection direction) {
  std::string other_host = TRY(host_path_of(other_path));
  {
    auto attach = TRY(db.prepare("ATTACH DATABASE ?1 AS otra"));
    TRY(attach.bind(1, other_host));
    TRY(attach.run());
  }
  SqlResult<void> result = [&]() -> SqlResult<void> {
    std::int64_t other_version = 0;
    {
      auto stmt = TRY(db.prepare("PRAGMA otra.user_version"));
      if (TRY(stmt.step())) other_version = TRY(stmt.column_int64(0));
    }
    std::int64_t main_version = TRY(read_user_version(db));
    if (other_version != main_version) {
      return fail(sqlite_error(kSqliteError,
                               fmt::format(kSchemaMismatchTemplate, main_version, other_version)));
    }
    TRY(db.execute("PRAGMA foreign_keys = OFF"));
    auto copied =
        direction == CopyDirection::ToOther ? db.execute(kCopyToOther) : db.execute(kCopyFromOther);
    if (!copied) {
      if (db.in_transaction()) (void)db.execute("ROLLBACK");
      return copied;
    }
    return {};
  }();
  (void)db.execute("PRAGMA foreign_keys = ON");
  auto detached = db.execute("DETACH DATABASE otra");
  if (!detached) return detached;
  return result;
}

DbResult<void> write_self_backup(Database& db, std::string_view db_path) {
  std::string backup = beside(db_path, kSelfBackupName);
  std::string temporary = beside(db_path, kSelfBackupTempName);
  remove_database_files(temporary);
  {
    // Creates the file with the full schema; closed again before the copy attaches it.
    Database fresh = TRY(open_database(temporary));
  }
  TRY(copy_user_tables(db, temporary, CopyDirection::ToOther));
  if (auto moved = os().files().replace(temporary, backup); !moved) {
    return fail(DbError(sqlite_error(kSqliteIoErr, moved.error().text())));
  }
  return {};
}

std::optional<std::string> restore_from_self_backup(Database& db, std::string_view db_path) {
  auto& fs = os().files();
  std::string backup = beside(db_path, kSelfBackupName);
  auto stat = fs.stat(backup, platform::Follow::Links);
  if (!stat) return std::nullopt;
  auto modified = std::chrono::time_point_cast<std::chrono::system_clock::duration>(stat->modified);

  std::string work = beside(db_path, kRestoreWorkName);
  remove_database_files(work);
  if (!fs.copy_file(backup, work)) {
    remove_database_files(work);
    return std::nullopt;
  }
  if (quick_check(work)) {
    remove_database_files(work);
    return std::nullopt;
  }
  {
    // Brings an older backup to the current schema; a newer one is refused.
    auto migrated = open_database(work);
    if (!migrated) {
      remove_database_files(work);
      return std::nullopt;
    }
  }
  auto copied = copy_user_tables(db, work, CopyDirection::FromOther);
  remove_database_files(work);
  if (!copied) return std::nullopt;
  return format_local_date_minutes(local_time(modified));
}

void prune_other_damaged_copies(std::string_view db_path, std::string_view copy_path) {
  auto& fs = os().files();
  auto entries = fs.list(folder_of(db_path));
  if (!entries) return;
  std::string own = file_name_of(copy_path);
  for (const auto& entry : *entries) {
    if (!starts_with_nocase(entry.name, kDamagedCopyPrefix)) continue;
    if (starts_with_nocase(entry.name, own)) continue;
    (void)fs.delete_file(beside(db_path, entry.name));
  }
}

std::size_t prune_damaged_copies(std::string_view db_path, std::chrono::local_seconds now) {
  auto& fs = os().files();
  auto entries = fs.list(folder_of(db_path));
  if (!entries) return 0;

  struct Group {
    std::chrono::local_seconds time;
    std::vector<std::string> names;
  };
  // Keyed by prefix plus stamp, so that a copy and its companions form one group.
  std::map<std::string, Group> groups;
  const std::size_t key_length = kDamagedCopyPrefix.size() + kStampLength;
  for (const auto& entry : *entries) {
    if (!starts_with_nocase(entry.name, kDamagedCopyPrefix)) continue;
    if (entry.name.size() < key_length) continue;
    auto time =
        parse_stamp(std::string_view(entry.name).substr(kDamagedCopyPrefix.size(), kStampLength));
    if (!time) continue;
    auto& group = groups[text::to_lower(entry.name.substr(0, key_length))];
    group.time = *time;
    group.names.push_back(entry.name);
  }

  std::vector<const Group*> ordered;
  for (const auto& [key, group] : groups) ordered.push_back(&group);
  std::sort(ordered.begin(), ordered.end(),
            [](const Group* a, const Group* b) { return a->time > b->time; });

  std::size_t deleted = 0;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    bool newest = i == 0;
    if (newest && ordered[i]->time >= now - kDamagedCopyLifetime) continue;
    for (const auto& name : ordered[i]->names) {
      if (fs.delete_file(beside(db_path, name))) ++deleted;
    }
  }
  return deleted;
}

}  // namespace quib::db
