// The self-backup, the table copy, and the removal and pruning of database files.
#include "db/backup.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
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

// The user tables, in the order the copy fills them.
constexpr std::array<std::string_view, 14> kUserTables{
    "perfil",   "carpetas",        "ajustes",   "reglas",   "vistos",
    "ejecuciones", "acciones",     "papelera",  "albumes_enlaces", "programas",
    "analisis", "restos",          "programas_eventos",
    // The feedback queue: a message waits here until the store confirmed it.
    "propuestas"};

// Writes the copy batch from schema `from` to schema `to` into `out` (or only counts it when
// `out` is null): the destination's tables emptied in reverse order, then each filled in order
// with INSERT … SELECT *, which pairs columns by position (the schema keeps them in one order for
// every file at one version), all in one IMMEDIATE transaction. Its length without the NUL.
constexpr std::size_t write_copy_batch(std::string_view from, std::string_view to, char* out) {
  std::size_t size = 0;
  auto put = [&](std::string_view text) {
    for (char c : text) {
      if (out != nullptr) out[size] = c;
      ++size;
    }
  };
  put("BEGIN IMMEDIATE;\n");
  for (auto table = kUserTables.rbegin(); table != kUserTables.rend(); ++table) {
    put("DELETE FROM ");
    put(to);
    put(".");
    put(*table);
    put(";\n");
  }
  for (std::string_view table : kUserTables) {
    put("INSERT INTO ");
    put(to);
    put(".");
    put(table);
    put(" SELECT * FROM ");
    put(from);
    put(".");
    put(table);
    put(";\n");
  }
  put("COMMIT;\n");
  return size;
}

template <std::size_t N>
struct CopyBatch {
  char text[N];
};

template <std::size_t N>
consteval CopyBatch<N> copy_batch(std::string_view from, std::string_view to) {
  CopyBatch<N> batch{};
  write_copy_batch(from, to, batch.text);
  batch.text[N - 1] = '\0';
  return batch;
}

// The two directions of the one batch, written at compile time: SQL text still comes only from
// constants of the program.
constexpr auto kCopyToOther =
    copy_batch<write_copy_batch("main", "otra", nullptr) + 1>("main", "otra");
constexpr auto kCopyFromOther =
    copy_batch<write_copy_batch("otra", "main", nullptr) + 1>("otra", "main");

std::string file_name_of(std::string_view path) {
  return winpath::file_name(path).value_or(std::string());
}

std::string folder_of(std::string_view path) {
  return winpath::parent(path).value_or(std::string());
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

// Leaves the database at `path` whole in its one file: its write-ahead log checkpointed into it and
// deleted (journal mode DELETE). Only the file itself is moved over the previous backup, so a log
// left beside it would take part of the new backup's rows with it. A failure to do so is the
// failure of the backup.
SqlResult<void> settle_into_one_file(std::string_view path) {
  Database db = TRY(open_bare_connection(path));
  auto stmt = TRY(db.prepare("PRAGMA journal_mode = DELETE"));
  if (!TRY(stmt.step()) || TRY(stmt.column_text(0)) != "delete") {
    return fail(sqlite_error(kSqliteIoErr));
  }
  return {};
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
  {
    // The other file is named by its Windows path, which the platform's VFS resolves.
    auto attach = TRY(db.prepare("ATTACH DATABASE ?1 AS otra"));
    TRY(attach.bind(1, other_path));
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
    auto copied = direction == CopyDirection::ToOther ? db.execute(kCopyToOther.text)
                                                      : db.execute(kCopyFromOther.text);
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
  TRY(settle_into_one_file(temporary));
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
    if (!text::starts_with_ignoring_case(entry.name, kDamagedCopyPrefix)) continue;
    if (text::starts_with_ignoring_case(entry.name, own)) continue;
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
    if (!text::starts_with_ignoring_case(entry.name, kDamagedCopyPrefix)) continue;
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
