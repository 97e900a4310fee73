// quib-seed-fixture.exe: the history and trash screens' fixtures on a Windows machine (the Wine
// prefix of the tests), for the browser tests against quib-web.exe. The content is that of the
// Linux tool's kinds of the same names, written by the same code (history_fixture.cpp) over the
// Win32 backend: the files on the machine's own C:, the rows in the default database.
//
//   quib-seed-fixture.exe --replace full|empty
//
// A test-only tool, never shipped: it first removes Quib's data folder (the default database and
// its companions), the system drive's trash folder (C:\.quib) and the folders the fixture
// writes, so that every test starts from the same machine. "--replace" says that this is meant.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/win_path.h"
#include "db/db_path.h"
#include "platform/platform.h"
#include "platform/windows/windows_platform.h"

#include "history_fixture.h"

namespace {

// ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND: there was nothing to remove.
constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kPathNotFound = 3;

// Removes `path` with its whole tree when it exists, and checks that it is gone.
quib::Result<void, std::string> remove_if_present(const std::string& path) {
  auto& files = quib::os().files();
  if (auto removed = files.remove_tree_no_follow(path);
      !removed && removed.error().code != kFileNotFound && removed.error().code != kPathNotFound) {
    return tl::make_unexpected(path + ": " + removed.error().text());
  }
  if (files.stat(path, quib::platform::Follow::NoLinks)) {
    return tl::make_unexpected(path + ": sigue ahí después de borrarlo");
  }
  return {};
}

// What an earlier seeding or test left: the data folder and everything the fixture writes.
quib::Result<void, std::string> remove_earlier_state() {
  const auto db_path = quib::db::default_db_path();
  if (!db_path) return tl::make_unexpected(std::string("el PC no tiene APPDATA"));
  std::vector<std::string> paths = quib::fixture::history_fixture_folders();
  if (auto folder = quib::winpath::parent(*db_path)) paths.push_back(*folder);
  for (const auto& path : paths) TRY(remove_if_present(path));
  return {};
}

}  // namespace

int main() {
  const std::vector<std::string> args = quib::platform::windows::prepare_process();
  quib::install_platform(quib::platform::windows::make_platform());
  if (args.size() != 3 || args[1] != "--replace" || !quib::fixture::is_history_kind(args[2])) {
    std::fprintf(stderr, "usage: quib-seed-fixture.exe --replace full|empty\n");
    return 2;
  }
  if (auto removed = remove_earlier_state(); !removed) {
    return quib::fixture::fail("borrar lo anterior", removed.error());
  }
  auto opened = quib::fixture::open_fixture_database();
  if (!opened) return quib::fixture::fail("abrir la base de datos", opened.error());
  // The tests' Wine prefix runs every process as an elevated administrator already.
  if (auto seeded = quib::fixture::seed_history(opened->db, args[2], [](bool) {}); !seeded) {
    return quib::fixture::fail("sembrar", seeded.error());
  }
  return 0;
}
