// The database's files as the emulated PC serves them through the platform's VFS: held while a
// connection has them open, paths the PC cannot resolve, read-only drives, free space and
// injected failures, exactly as for any other file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <iostream>

#include "db/db_test_support.h"
#include "db/open.h"
#include "platform/emulated/emulated_platform.h"
#include "support/helper_process.h"
#include "support/test_pc.h"

namespace quib::test {
namespace {

using platform::emulated::PcConfig;

constexpr const char* kDbPath = "C:\\datos\\quib.db";
constexpr const char* kDbError = "error de la base de datos: ";

// Opens and closes a connection to the database named by the first argument on the PC of
// QUIB_PC, then tries one write without waiting; prints "written" or "busy".
QUIB_TEST_HELPER(db_open_close_write) {
  if (args.empty()) return 2;
  if (!test::install_pc_from_environment()) return 3;
  { (void)db::open_database(args[0]); }
  auto db = db::open_database(args[0]);
  if (!db) return 4;
  if (!db->execute("PRAGMA busy_timeout = 0")) return 5;
  bool written = static_cast<bool>(db->execute("INSERT INTO ajustes VALUES ('otro', 'x')"));
  std::cout << (written ? "written" : "busy") << std::endl;
  return 0;
}

TEST(DatabaseFilesTest, ClosingOneConnectionKeepsTheOthersLocksAndHold) {
  TestPc pc;
  pc.mkdirs("C:\\datos");
  auto first = db::open_database(kDbPath);
  auto second = db::open_database(kDbPath);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(second->execute("BEGIN IMMEDIATE"));
  exec(*second, "INSERT INTO ajustes VALUES ('mio', '1')");
  first->close();

  // The second connection still holds the file and its write lock.
  auto renamed = os().files().rename(kDbPath, "C:\\datos\\otra.db");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().code, win::kSharingViolation);
  HelperProcess writer("db_open_close_write", {kDbPath}, pc.helper_env());
  EXPECT_EQ(writer.read_line(), "busy");
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_TRUE(pc.exists("C:\\datos\\quib.db-wal"));

  ASSERT_TRUE(second->execute("COMMIT"));
  second->close();
  EXPECT_TRUE(os().files().rename(kDbPath, "C:\\datos\\otra.db"));
  auto moved = db::open_database("C:\\datos\\otra.db");
  ASSERT_TRUE(moved);
  EXPECT_EQ(scalar(*moved, "SELECT valor FROM ajustes WHERE clave = 'mio'"), "1");
}

TEST(DatabaseFilesTest, PathsThePcCannotResolveFailWithSqlitesOwnText) {
  TestPc pc;
  const char* const paths[] = {"C:\\no\\existe\\quib.db", "Q:\\quib.db", "quib.db"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    auto db = db::open_database(path);
    ASSERT_FALSE(db);
    ASSERT_NE(db.error().sqlite(), nullptr);
    EXPECT_EQ(db.error().sqlite()->primary, SQLITE_CANTOPEN);
    EXPECT_EQ(db.error().text(), "error de la base de datos: unable to open database file");
  }
}

}  // namespace
}  // namespace quib::test
