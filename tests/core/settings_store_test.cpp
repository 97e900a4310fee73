// The settings store: values read back exactly, upserts, errors for values that are not text,
// and the library root of the profile row.
#include "core/settings/settings_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "db/db_test_support.h"
#include "db/open.h"
#include "platform/emulated/emulated_platform.h"
#include "support/helper_process.h"
#include "support/test_pc.h"

namespace quib::test {
namespace {

using namespace std::chrono_literals;
using settings::library_root;
using settings::read_setting;

class SettingsStoreTest : public DbFixture {
 protected:
};

TEST_F(SettingsStoreTest, ValuesAreReadBackExactlyAndReplaced) {
  EXPECT_EQ(*read_setting(db_, "falta"), std::nullopt);
  EXPECT_FALSE(*settings::has_setting(db_, "falta"));

  const char* values[] = {"", "  con espacios  ", "Mayúsculas ÁRBOL", "{\"a\":[1,2]}"};
  for (const char* value : values) {
    EXPECT_EQ(*settings::set_setting(db_, "clave", value), 1);
    EXPECT_EQ(*read_setting(db_, "clave"), std::optional<std::string>(value));
    EXPECT_TRUE(*settings::has_setting(db_, "clave"));
  }
  EXPECT_EQ(scalar(db_, "SELECT count(*) FROM ajustes WHERE clave = 'clave'"), "1");
  // The module entries are the same operation.
  EXPECT_EQ(*settings::read_setting_in_sorting(db_, "clave"), read_setting(db_, "clave").value());
}

TEST_F(SettingsStoreTest, ValuesThatAreNotTextAreErrors) {
  exec(db_, "CREATE TABLE dummy (x); DROP TABLE dummy;");  // a writable connection
  exec(db_, "INSERT INTO ajustes VALUES ('blob', x'00ff'), ('malo', CAST(x'c328' AS TEXT))");
  auto blob = read_setting(db_, "blob");
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error().text(), "Invalid column type Blob at index: 0, name: valor");
  EXPECT_FALSE(read_setting(db_, "malo"));  // not UTF-8
  // has_setting does not read the value.
  EXPECT_TRUE(*settings::has_setting(db_, "blob"));
}

TEST_F(SettingsStoreTest, FailedWriteGivesSqlitesMessage) {
  auto reader = db::open_database(kDbPath);
  ASSERT_TRUE(reader);
  exec(*reader, "BEGIN IMMEDIATE");
  exec(db_, "PRAGMA busy_timeout = 0");
  auto written = settings::set_setting_or_message(db_, "movil", "iphone");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "database is locked");
  exec(*reader, "ROLLBACK");
  EXPECT_TRUE(settings::set_setting_or_message(db_, "movil", "iphone"));
  EXPECT_EQ(*read_setting(db_, "movil"), "iphone");
}

core::DriveInfo drive(const char* letter, core::DriveKind kind, std::uint64_t free) {
  core::DriveInfo info;
  info.letter = letter;
  info.root = std::string(letter) + "\\";
  info.kind = kind;
  info.free_bytes = free;
  info.total_bytes = free * 2;
  return info;
}

TEST_F(SettingsStoreTest, LibraryRootDefaultsToTheFixedDriveWithMostFreeSpace) {
  using core::DriveKind;
  struct Case {
    const char* what;
    std::vector<core::DriveInfo> drives;
    const char* root;
  };
  const Case cases[] = {
      {"most free",
       {drive("C:", DriveKind::Fixed, 50), drive("D:", DriveKind::Fixed, 80),
        drive("E:", DriveKind::Fixed, 60)},
       "D:\\"},
      {"a tie goes to the later letter",
       {drive("C:", DriveKind::Fixed, 70), drive("D:", DriveKind::Fixed, 70)},
       "D:\\"},
      {"only fixed drives count",
       {drive("C:", DriveKind::Fixed, 10), drive("E:", DriveKind::Removable, 900),
        drive("Z:", DriveKind::Network, 900)},
       "C:\\"},
      {"no fixed drive: the system drive",
       {drive("E:", DriveKind::Removable, 900), drive("Z:", DriveKind::Network, 900)},
       "C:\\"},
      {"no drive at all", {}, "C:\\"},
  };
  pc_.pc().set_fixed_clock(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 9h + 30min +
                           500ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec(db_, "DELETE FROM perfil");
    auto root = library_root(db_, c.drives);
    ASSERT_TRUE(root) << root.error().text();
    EXPECT_EQ(*root, c.root);
    EXPECT_EQ(query_rows(db_, "SELECT * FROM perfil"),
              (Rows{{"1", c.root, "04:00", "es", "2026-03-01T09:30:00Z"}}));
  }
}

TEST_F(SettingsStoreTest, StoredLibraryRootIsReturnedAsItIs) {
  exec(db_, "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, 'X:\\No existe', 't')");
  auto root = library_root(db_, {drive("D:", core::DriveKind::Fixed, 80)});
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, "X:\\No existe");
}

// An empty root names no folder: it reads as none, and the default takes its place in the row
// (the row keeps its other columns).
TEST_F(SettingsStoreTest, AnEmptyStoredLibraryRootReadsAsNone) {
  exec(db_, "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, '', 't')");
  auto root = library_root(db_, {drive("D:", core::DriveKind::Fixed, 80)});
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_EQ(*root, "D:\\");
  EXPECT_EQ(query_rows(db_, "SELECT carpeta_raiz, creado_en FROM perfil"), (Rows{{"D:\\", "t"}}));
}

// Resolves the library root of the database named by the first argument on the PC of QUIB_PC,
// with the single fixed drive named by the second, once the PC's file "C:\go" exists; prints the
// root or "error <text>".
QUIB_TEST_HELPER(settings_library_root) {
  if (args.size() < 2) return 2;
  if (!test::install_pc_from_environment()) return 3;
  auto db = db::open_database(args[0]);
  if (!db) return 4;
  std::cout << "ready" << std::endl;
  // Both helpers start their first use together: each waits for the other's "ready" through
  // the test, which then creates the file.
  while (!os().files().stat("C:\\go", platform::Follow::Links)) {
    os().clock().sleep(std::chrono::milliseconds(1));
  }
  core::DriveInfo fixed;
  fixed.letter = args[1].substr(0, 2);
  fixed.root = args[1];
  fixed.kind = core::DriveKind::Fixed;
  auto root = settings::library_root(*db, {fixed});
  if (!root) {
    std::cout << "error " << root.error().text() << std::endl;
    return 1;
  }
  std::cout << *root << std::endl;
  return 0;
}

TEST_F(SettingsStoreTest, TwoFirstUsesAtOnceAgree) {
  std::map<std::string, std::string> env = pc_.helper_env();
  HelperProcess first("settings_library_root", {kDbPath, "D:\\"}, env);
  HelperProcess second("settings_library_root", {kDbPath, "E:\\"}, env);
  ASSERT_EQ(first.read_line(), "ready");
  ASSERT_EQ(second.read_line(), "ready");
  pc_.write("C:\\go");
  auto a = first.read_line();
  auto b = second.read_line();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_TRUE(*a == "D:\\" || *a == "E:\\") << *a;
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(scalar(db_, "SELECT carpeta_raiz FROM perfil"), *a);
}

}  // namespace
}  // namespace quib::test
