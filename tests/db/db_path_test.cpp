// The database path of the command-line modes.
#include "db/db_path.h"

#include <gtest/gtest.h>

#include "support/test_pc.h"

namespace quib::test {
namespace {

// Without an absolute APPDATA there is no database: a mode never opens or creates one in the
// folder it was started in (the working folder, or System32 for a task).
TEST(DbPathTest, DefaultPathFollowsAppData) {
  TestPc pc;
  struct Case {
    std::optional<std::string> appdata;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"C:\\Users\\ana\\AppData\\Roaming",
       "C:\\Users\\ana\\AppData\\Roaming\\app.quib.desktop\\quib.db"},
      {"D:\\Perfil\\", "D:\\Perfil\\app.quib.desktop\\quib.db"},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"AppData\\Roaming", std::nullopt},
      {"C:AppData", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.appdata.value_or("<unset>"));
    if (c.appdata) {
      os().env().set_variable("APPDATA", *c.appdata);
    } else {
      os().env().set_variable("APPDATA", std::nullopt);
    }
    EXPECT_EQ(db::default_db_path(), c.expected);
  }
}

TEST(DbPathTest, OnlyTheFirstDbOptionWithAValueCounts) {
  TestPc pc;
  os().env().set_variable("APPDATA", "C:\\R");
  const std::string fallback = "C:\\R\\app.quib.desktop\\quib.db";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{"quib.exe"}, fallback},
      {{"quib.exe", "--mantenimiento", "--db", "D:\\x\\quib.db"}, "D:\\x\\quib.db"},
      {{"quib.exe", "--db", "D:\\uno.db", "--db", "D:\\dos.db"}, "D:\\uno.db"},
      {{"quib.exe", "--limpieza-sistema", "--db"}, fallback},
      {{"quib.exe", "--DB", "D:\\x.db"}, fallback},
      {{"quib.exe", "--db=D:\\x.db"}, fallback},
      {{"quib.exe", "--db", "--copia"}, "--copia"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db::db_path_from_args(c.args), c.expected) << c.args.size();
  }
  os().env().set_variable("APPDATA", std::nullopt);
  EXPECT_EQ(db::db_path_from_args({"quib.exe", "--mantenimiento"}), std::nullopt);
  EXPECT_EQ(db::db_path_from_args({"quib.exe", "--db", "D:\\x\\quib.db"}), "D:\\x\\quib.db");
}

}  // namespace
}  // namespace quib::test
