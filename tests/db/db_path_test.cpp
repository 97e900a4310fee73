// The database path of the command-line modes.
#include "db/db_path.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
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

// An elevated run refuses a database whose file or any companion (-wal, -shm, -journal) is a
// folder, a symbolic link or a junction, each judged as the entry itself; plain companions, or
// none, pass, and so does a file not made yet. A junction on the way refuses the path too.
TEST(DbPathTest, AFileOrCompanionThatIsAFolderOrALinkRefusesThePath) {
  TestPc pc;
  pc.pc().set_elevated(true);
  pc.write("C:\\Otro\\destino.db", "x");
  pc.mkdirs("C:\\Otro\\Carpeta");
  int number = 0;
  // A fresh folder's database path, with the file itself unless the case puts something else
  // at its name.
  auto fresh = [&](bool with_file = true) {
    const std::string folder = "C:\\Datos" + std::to_string(++number);
    pc.mkdirs(folder);
    if (with_file) pc.write(folder + "\\quib.db", "datos");
    return folder + "\\quib.db";
  };
  EXPECT_TRUE(db::is_trusted_db_file(fresh()));
  EXPECT_TRUE(db::is_trusted_db_file(fresh(false)));
  for (std::string suffix : {"", "-wal", "-shm", "-journal"}) {
    SCOPED_TRACE(suffix);
    const bool with_file = !suffix.empty();
    if (with_file) {
      const std::string plain = fresh();
      pc.write(plain + suffix, "compañero");
      EXPECT_TRUE(db::is_trusted_db_file(plain));
    }
    const std::string folder = fresh(with_file);
    pc.mkdirs(folder + suffix);
    EXPECT_FALSE(db::is_trusted_db_file(folder));
    const std::string file_link = fresh(with_file);
    ASSERT_TRUE(os().files().create_symbolic_link(file_link + suffix, "C:\\Otro\\destino.db",
                                                  platform::LinkKind::File));
    EXPECT_FALSE(db::is_trusted_db_file(file_link));
    const std::string junction = fresh(with_file);
    ASSERT_TRUE(os().files().create_junction(junction + suffix, "C:\\Otro\\Carpeta"));
    EXPECT_FALSE(db::is_trusted_db_file(junction));
  }
  ASSERT_TRUE(os().files().create_junction("C:\\Enlazada", "C:\\Datos1"));
  EXPECT_FALSE(db::is_trusted_db_file("C:\\Enlazada\\quib.db"));
}

}  // namespace
}  // namespace quib::test
