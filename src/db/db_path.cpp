// The database path rule of the command-line modes, and the checks of a path that an elevated
// run is given.
#include "db/db_path.h"

#include <algorithm>
#include <array>

#include "base/cli_args.h"
#include "base/win_path.h"
#include <sqlite3.h>

#include "platform/platform.h"

namespace quib::db {
namespace {

constexpr const char* kDataFolderAndFile = "app.quib.desktop\\quib.db";
constexpr const char* kDbOption = "--db";
// The files SQLite keeps beside a database while it works on it.
constexpr std::array<std::string_view, 3> kCompanionSuffixes = {"-wal", "-shm", "-journal"};

// What a walk that follows no link answers for a link on the way (ERROR_CANT_ACCESS_FILE).
constexpr std::uint32_t kLinkOnTheWay = 1920;

// Whether the file `name` of the held folder and its companions, where they exist, are neither
// folders nor reparse points, each read as the entry itself.
bool plain_entries(platform::FolderHandle& folder, std::string_view name) {
  for (std::string_view suffix : {std::string_view(), kCompanionSuffixes[0], kCompanionSuffixes[1],
                                  kCompanionSuffixes[2]}) {
    auto entry = folder.stat(std::string(name) + std::string(suffix));
    if (entry && (entry->is_directory() || entry->is_reparse_point())) return false;
  }
  return true;
}

// The file's folder held for the open, or why not: a link on the way refuses the path (empty
// error); any other failure (a missing folder) leads to no file.
Result<std::unique_ptr<platform::HeldDatabaseFolder>, TrustedOpenError> hold_checked_folder(
    std::string_view path) {
  auto folder = winpath::parent(path);
  auto name = winpath::file_name(path);
  if (!is_db_path_arg(path) || !folder || !name) return fail(TrustedOpenError());
  auto held = os().database_files().hold_folder(*folder);
  if (!held) {
    if (held.error().code == kLinkOnTheWay) return fail(TrustedOpenError());
    return fail(TrustedOpenError(DbError(sqlite_error(SQLITE_CANTOPEN))));
  }
  if (!plain_entries((*held)->folder(), *name)) return fail(TrustedOpenError());
  return std::move(*held);
}

}  // namespace

std::optional<std::string> default_db_path() {
  std::string appdata = os().env().variable("APPDATA").value_or("");
  if (appdata.empty() || !winpath::is_absolute(appdata)) return std::nullopt;
  if (appdata.back() != '\\' && appdata.back() != '/') appdata += '\\';
  return appdata + kDataFolderAndFile;
}

std::optional<std::string> db_path_from_args(const std::vector<std::string>& args) {
  auto it = std::find(args.begin(), args.end(), kDbOption);
  if (it != args.end() && std::next(it) != args.end()) return *std::next(it);
  return default_db_path();
}

bool is_trusted_db_file(std::string_view path) {
  auto held = hold_checked_folder(path);
  return held || held.error().has_value();
}

Result<Database, TrustedOpenError> open_trusted_database(std::string_view path, OpenMode mode) {
  auto held = TRY(hold_checked_folder(path));
  auto db = open_database(path, mode);
  if (!db) return fail(TrustedOpenError(std::move(db).error()));
  db->keep_folder_held(std::move(held));
  return std::move(*db);
}

}  // namespace quib::db
