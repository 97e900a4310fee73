// The database's files as the emulated PC serves them through the platform's VFS: held while a
// connection has them open, paths the PC cannot resolve, read-only drives, free space and
// injected failures, exactly as for any other file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <functional>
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

// Tries one write without waiting on a bare connection (no journal mode set, which a rollback
// database's lock would refuse) to the database named by the first argument on the PC of
// QUIB_PC; prints "written" or "busy".
QUIB_TEST_HELPER(db_bare_write) {
  if (args.empty()) return 2;
  if (!test::install_pc_from_environment()) return 3;
  auto db = db::open_bare_connection(args[0]);
  if (!db) return 4;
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

TEST(DatabaseFilesTest, AnOpenConnectionHoldsItsFileAndLogAsWindowsDoes) {
  TestPc pc;
  pc.mkdirs("C:\\datos");
  // A file in rollback mode, between transactions: SQLite itself keeps no lock on it.
  auto rollback = db::open_bare_connection("C:\\datos\\viejo.db");
  ASSERT_TRUE(rollback);
  exec(*rollback, "CREATE TABLE t (a); INSERT INTO t VALUES (1);");
  // A log, which SQLite never locks.
  auto wal = db::open_database(kDbPath);
  ASSERT_TRUE(wal);
  exec(*wal, "INSERT INTO ajustes VALUES ('movil', 'iphone')");
  ASSERT_TRUE(pc.exists("C:\\datos\\quib.db-wal"));

  const std::pair<const char*, const char*> moves[] = {
      {"C:\\datos\\viejo.db", "C:\\datos\\viejo2.db"},
      {"C:\\datos\\quib.db-wal", "C:\\datos\\otro-wal"}};
  for (const auto& [from, to] : moves) {
    auto moved = os().files().rename(from, to);
    ASSERT_FALSE(moved) << from;
    EXPECT_EQ(moved.error().code, win::kSharingViolation) << from;
  }
  rollback->close();
  EXPECT_TRUE(os().files().rename("C:\\datos\\viejo.db", "C:\\datos\\viejo2.db"));
}

// Telling whether a file is held must never open and close a descriptor of a file that SQLite
// locks in this process: closing it would drop SQLite's locks, and another process could then
// write in the middle of a transaction. SQLite opens the shared-memory index of a log itself and
// takes the log's write lock there; the main file's locks are those of
// ClosingOneConnectionKeepsTheOthersLocksAndHold.
TEST(DatabaseFilesTest, AskingWhetherTheLogsIndexIsHeldKeepsThisProcesssWriteLock) {
  TestPc pc;
  pc.mkdirs("C:\\datos");
  auto db = db::open_database(kDbPath);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute("BEGIN IMMEDIATE"));
  exec(*db, "INSERT INTO ajustes VALUES ('mio', '1')");
  const char* index = "C:\\datos\\quib.db-shm";
  ASSERT_TRUE(pc.exists(index));

  EXPECT_EQ(os().files().rename(index, "C:\\datos\\otro").error().code, win::kSharingViolation);
  EXPECT_EQ(os().files().delete_file(index).error().code, win::kSharingViolation);
  HelperProcess writer("db_bare_write", {kDbPath}, pc.helper_env());
  EXPECT_EQ(writer.read_line(), "busy");
  EXPECT_EQ(writer.wait(), 0);
  ASSERT_TRUE(db->execute("COMMIT"));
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

TEST(DatabaseFilesTest, ThePcsRulesReachTheDatabase) {
  using Setup = std::function<void(TestPc&)>;
  auto fail = [](const char* operation, std::uint32_t code) -> Setup {
    return [=](TestPc& pc) { pc.pc().faults().fail_next(operation, 1, code); };
  };
  struct Case {
    const char* what;
    Setup setup;
    std::string answer;  // the write's answer: "written" or the error's text
  };
  const Case cases[] = {
      {"a read-only drive",
       [](TestPc& pc) { pc.edit([](PcConfig& c) { c.drive('C')->read_only = true; }); },
       "error de la base de datos: unable to open database file"},
      {"a refused open", fail("CreateFile", win::kAccessDenied),
       "error de la base de datos: unable to open database file"},
      {"a failing read", fail("ReadFile", win::kAccessDenied),
       "error de la base de datos: disk I/O error"},
      {"a failing write", fail("WriteFile", win::kAccessDenied),
       "error de la base de datos: disk I/O error"},
      {"a write failing as a full disk", fail("WriteFile", win::kDiskFull),
       "error de la base de datos: database or disk is full"},
      {"no free space",
       [](TestPc& pc) { pc.edit([](PcConfig& c) { c.drive('C')->free_bytes = 0; }); },
       "error de la base de datos: database or disk is full"},
      {"a failing flush", fail("FlushFileBuffers", win::kAccessDenied),
       "error de la base de datos: disk I/O error"},
      // Refused like a lock someone holds: the busy timeout waits and takes it again.
      {"a lock refused once", fail("LockFile", win::kLockViolation), "written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestPc pc;
    pc.mkdirs("C:\\datos");
    { ASSERT_TRUE(db::open_database(kDbPath)); }
    c.setup(pc);
    std::string answer = [] {
      auto db = db::open_database(kDbPath);
      if (!db) return db.error().text();
      auto written = db->execute("INSERT INTO ajustes VALUES ('movil', 'iphone')");
      return written ? std::string("written") : std::string(kDbError) + written.error().text();
    }();
    EXPECT_EQ(answer, c.answer);
    EXPECT_FALSE(pc.pc().faults().pending("CreateFile") || pc.pc().faults().pending("ReadFile") ||
                 pc.pc().faults().pending("WriteFile") ||
                 pc.pc().faults().pending("FlushFileBuffers") ||
                 pc.pc().faults().pending("LockFile"));

    pc.edit([](PcConfig& config) {
      config.drive('C')->read_only = false;
      config.drive('C')->free_bytes = 100ull << 30;
    });
    auto db = db::open_database(kDbPath);
    ASSERT_TRUE(db) << db.error().text();
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM ajustes WHERE clave = 'movil'"),
              c.answer == "written" ? "1" : "0");
  }
}

TEST(DatabaseFilesTest, ALogHeldByAnotherProgramStaysWhenTheLastConnectionCloses) {
  TestPc pc;
  pc.mkdirs("C:\\datos");
  const std::string wal = "C:\\datos\\quib.db-wal";
  {
    auto db = db::open_database(kDbPath);
    ASSERT_TRUE(db);
    exec(*db, "INSERT INTO ajustes VALUES ('movil', 'iphone')");
    ASSERT_TRUE(pc.exists(wal));
    HelperProcess holder("hold_file", {pc.host(wal).string()});
    ASSERT_EQ(holder.read_line(), "holding");
    db->close();  // checkpoints, then cannot delete the held log
    EXPECT_TRUE(pc.exists(wal));
  }
  { ASSERT_TRUE(db::open_database(kDbPath)); }
  EXPECT_FALSE(pc.exists(wal));
}

TEST(DatabaseFilesTest, TheReadOnlyConnectionNeverCreatesTheFile) {
  TestPc pc;
  pc.mkdirs("C:\\datos");
  auto db = db::open_read_only_connection(kDbPath);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().text(), "unable to open database file");
  EXPECT_FALSE(pc.exists(kDbPath));
}

}  // namespace
}  // namespace quib::test
