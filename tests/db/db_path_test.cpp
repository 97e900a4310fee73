// The database path of the command-line modes.
#include "db/db_path.h"

#include <gtest/gtest.h>

#include "support/test_pc.h"

namespace quib::test {
namespace {

TEST(DbPathTest, DefaultPathFollowsAppData) {
  TestPc pc;
  struct Case {
    std::optional<std::string> appdata;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\Users\\ana\\AppData\\Roaming",
       "C:\\Users\\ana\\AppData\\Roaming\\app.quib.desktop\\quib.db"},
      {"D:\\Perfil\\", "D:\\Perfil\\app.quib.desktop\\quib.db"},
      {"", "app.quib.desktop\\quib.db"},
      {std::nullopt, "app.quib.desktop\\quib.db"},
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
    std::string expected;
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
}

}  // namespace
}  // namespace quib::test
