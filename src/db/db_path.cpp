// The database path rule of the command-line modes.
#include "db/db_path.h"

#include <algorithm>

#include "platform/platform.h"

namespace quib::db {
namespace {

constexpr const char* kDataFolderAndFile = "app.quib.desktop\\quib.db";
constexpr const char* kDbOption = "--db";

}  // namespace

std::string default_db_path() {
  std::string appdata = os().env().variable("APPDATA").value_or("");
  if (appdata.empty()) return kDataFolderAndFile;
  if (appdata.back() != '\\' && appdata.back() != '/') appdata += '\\';
  return appdata + kDataFolderAndFile;
}

std::string db_path_from_args(const std::vector<std::string>& args) {
  auto it = std::find(args.begin(), args.end(), kDbOption);
  if (it != args.end() && std::next(it) != args.end()) return *std::next(it);
  return default_db_path();
}

}  // namespace quib::db
