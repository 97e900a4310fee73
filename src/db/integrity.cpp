// The integrity check at start-up and daily, and the repair that sets a damaged file aside.
#include "db/integrity.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "base/time_text.h"
#include "db/backup.h"
#include "db/local_time.h"
#include "db/settings_table.h"
#include "platform/platform.h"

namespace quib::db {
namespace {

constexpr std::string_view kSetAsideTemplate =
    "la base de datos está dañada y no se pudo apartar: {}";
constexpr std::chrono::seconds kCheckInterval{86'400};
constexpr std::string_view kCompanionSuffixes[] = {"-wal", "-shm"};

bool file_exists(std::string_view path) {
  return static_cast<bool>(os().files().stat(path, platform::Follow::Links));
}

DbError set_aside_error(const OsError& error) {
  return DbError(sqlite_error(kSqliteCantOpen, fmt::format(kSetAsideTemplate, error.text())));
}

constexpr std::string_view kCheckedKey = "bd_comprobada";
constexpr std::string_view kRebuiltKey = "bd_rehecha";

// ajustes bd_comprobada, or nothing when it is missing or cannot be read as text.
std::optional<std::string> read_checked_stamp(Database& db) {
  auto value = read_setting_value(db, kCheckedKey);
  if (!value) return std::nullopt;
  return *std::move(value);
}

// Sets the damaged file and its companions aside, creates a fresh file and restores it.
DbResult<CheckedDatabase> repair(std::string_view path) {
  auto& fs = os().files();
  std::string copy = damaged_copy_path(path, local_now());
  if (auto moved = fs.replace(path, copy); !moved) return fail(set_aside_error(moved.error()));
  // The companions carry the database file's own name (quib.db-wal for quib.db).
  for (std::string_view suffix : kCompanionSuffixes) {
    std::string companion = std::string(path) + std::string(suffix);
    if (!file_exists(companion)) continue;
    if (auto moved = fs.replace(companion, copy + std::string(suffix)); !moved) {
      return fail(set_aside_error(moved.error()));
    }
  }
  prune_other_damaged_copies(path, copy);
  Database db = TRY(open_database(path));
  auto date = restore_from_self_backup(db, path);
  // After the restore, which replaces every ajustes row; a failure only loses the record.
  (void)write_setting_value(db, kRebuiltKey, copy);
  return CheckedDatabase{std::move(db), DatabaseRepair{std::move(copy), std::move(date)}};
}

// The SQLite result code in a finding such as "Page 44: unable to get the page. error code=266",
// if the answer holds one.
std::optional<int> reported_error_code(std::string_view answer) {
  constexpr std::string_view kMarker = "error code";
  auto at = answer.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = answer.substr(at + kMarker.size());
  while (!rest.empty() && (rest.front() == '=' || rest.front() == ' ')) rest.remove_prefix(1);
  int code = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
  if (ec != std::errc() || end == rest.data()) return std::nullopt;
  return code;
}

constexpr std::string_view kPageNotRead = "failed to get page";

// The verdict of PRAGMA quick_check(1) on the connection.
bool check_verdict(Database& db) {
  auto is_damage = [](const SqliteError& error) {
    return error.primary == kSqliteCorrupt || error.primary == kSqliteNotADb;
  };
  auto stmt = db.prepare("PRAGMA quick_check(1)");
  if (!stmt) return is_damage(stmt.error());
  auto row = stmt->step();
  if (!row) return is_damage(row.error());
  if (!*row) return false;
  auto answer = stmt->column_text(0);
  if (!answer) return is_damage(answer.error());
  if (*answer == "ok") return false;
  // A page the check could not read is reported as a finding that carries the SQLite error it
  // met; only corruption in that error is damage, a failed read is a failed check.
  if (auto code = reported_error_code(*answer)) return is_damage(sqlite_error(*code));
  // A freelist or overflow page the pager could not read is reported without its code ("failed
  // to get page 36"; a page number out of range would be "invalid page number"): a failed read.
  if (answer->find(kPageNotRead) != std::string::npos) return false;
  return true;
}

}  // namespace

bool quick_check(std::string_view path) {
  auto db = open_bare_connection(path);
  if (!db) return false;
  bool damaged = check_verdict(*db);
  // Closing the last connection would checkpoint the log into the damaged file and delete its
  // -wal and -shm; without that checkpoint the file and its companions stay as they were found,
  // to be set aside together.
  if (damaged) db->keep_log_on_close();
  return damaged;
}

void checkpoint_wal(Database& db) {
  auto stmt = db.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (stmt) (void)stmt->step();
}

DbResult<CheckedDatabase> check_database_daily(std::string_view path) {
  // A missing file has nothing to check: the open creates it.
  if (file_exists(path) && quick_check(path)) return repair(path);
  Database db = TRY(open_database(path));
  (void)write_setting_value(db, kCheckedKey, format_rfc3339_offset_fraction(os().clock().now()));
  return CheckedDatabase{std::move(db), std::nullopt};
}

DbResult<CheckedDatabase> check_database_at_startup(std::string_view path) {
  if (!file_exists(path)) return check_database_daily(path);
  {
    auto db = open_database(path);
    if (db) {
      auto stamp = read_checked_stamp(*db);
      auto checked_at = stamp ? parse_rfc3339(*stamp) : std::nullopt;
      if (checked_at) {
        auto elapsed =
            std::chrono::duration_cast<std::chrono::seconds>(os().clock().now() - *checked_at);
        if (elapsed < kCheckInterval) {
          return CheckedDatabase{*std::move(db), std::nullopt};
        }
      }
      // The file may be damaged: closed here for the check, it and its companions stay as they
      // are, for the repair to set aside together.
      db->keep_log_on_close();
    }
    // The connection closes here, before the check: a repair must be able to move the file.
  }
  return check_database_daily(path);
}

}  // namespace quib::db
