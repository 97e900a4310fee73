// The database path rule of the command-line modes, and the checks of a path that an elevated
// run is given.
#include "db/db_path.h"

#include <algorithm>
#include <array>

#include "base/cli_args.h"
#include "base/win_path.h"
#include "platform/platform.h"

namespace quib::db {
namespace {

constexpr const char* kDataFolderAndFile = "app.quib.desktop\\quib.db";
constexpr const char* kDbOption = "--db";
// The files SQLite keeps beside a database while it works on it.
constexpr std::array<std::string_view, 3> kCompanionSuffixes = {"-wal", "-shm", "-journal"};

// What a walk that follows no link answers for a link on the way (ERROR_CANT_ACCESS_FILE).
constexpr std::uint32_t kLinkOnTheWay = 1920;

// The item at `path` without following a link: nothing when it is missing; true when it is a
// reparse point of any kind.
std::optional<platform::FileStat> own_stat(std::string_view path) {
  auto st = os().files().stat(path, platform::Follow::NoLinks);
  if (!st) return std::nullopt;
  return *st;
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
  if (!is_db_path_arg(path)) return false;
  // The folders on the way: the folder holding the file is opened from the drive's root one name
  // at a time, refusing every link. A folder that is missing leads to no file: the open fails.
  auto folder = winpath::parent(path);
  if (!folder) return false;
  auto opened = os().files().open_folder_no_follow(*folder, platform::MissingFolders::Fail);
  if (!opened) return opened.error().code != kLinkOnTheWay;
  auto file = own_stat(path);
  if (file && (file->is_directory() || file->is_reparse_point())) return false;
  for (std::string_view suffix : kCompanionSuffixes) {
    auto companion = own_stat(std::string(path) + std::string(suffix));
    if (companion && (companion->is_directory() || companion->is_reparse_point())) return false;
  }
  return true;
}

}  // namespace quib::db
