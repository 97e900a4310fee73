// The junction put in a moved folder's place: made beside the old path and renamed onto it,
// leaving no temporary folder whatever fails.
#include "core/programs/junction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_pc.h"

namespace quib {
namespace {

// The names in the folder, as listed.
std::vector<std::string> names_in(std::string_view folder) {
  // A folder that cannot be listed fails the test but still returns an empty list. The order is
  // the listing's own, which does not matter while the tests expect one name at most.
  std::vector<std::string> names;
  auto entries = os().files().list(folder);
  EXPECT_TRUE(entries) << folder;
  if (entries) {
    for (const auto& entry : *entries) names.push_back(entry.name);
  }
  return names;
}

TEST(CreateJunctionInPlace, TheOldPathLeadsToTheTarget) {
  test::TestPc pc;
  pc.write("C:\\Datos\\Nuevo\\a.txt", "dato");
  pc.mkdirs("C:\\Programa");
  ASSERT_TRUE(programs::create_junction_in_place("C:\\Programa\\Viejo", "C:\\Datos\\Nuevo"));
  // Looks at the junction itself. Following it would describe the target folder, and the check for
  // a link would say nothing.
  auto own = os().files().stat("C:\\Programa\\Viejo", platform::Follow::NoLinks);
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->is_name_surrogate());
  EXPECT_EQ(os().files().link_target("C:\\Programa\\Viejo"), "C:\\Datos\\Nuevo");
  EXPECT_EQ(pc.read("C:\\Programa\\Viejo\\a.txt"), "dato");
  // A temporary junction left beside the old path would show up here as a second name.
  EXPECT_EQ(names_in("C:\\Programa"), std::vector<std::string>{"Viejo"});
}

TEST(CreateJunctionInPlace, FailuresLeaveNothingBehind) {
  struct Case {
    const char* what;
    const char* fault;  // operation failed once, or nullptr
    bool old_path_taken;
  };
  // The first two cases fail one system call each, before and during the rename. The third needs
  // no fault, as a folder with a file already holds the old path.
  const Case cases[] = {
      {"the junction cannot be made", "DeviceIoControl", false},
      {"the rename onto the old path fails", "MoveFileEx", false},
      {"something is at the old path", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own machine, so neither files nor a pending fault pass to the next. The
    // fault is set after the files are written, so that preparing them cannot use it up.
    test::TestPc pc;
    pc.write("C:\\Datos\\Nuevo\\a.txt", "dato");
    pc.mkdirs("C:\\Programa");
    if (c.old_path_taken) pc.write("C:\\Programa\\Viejo\\b.txt", "otro");
    if (c.fault) pc.pc().faults().fail_next(c.fault, 1, win::kAccessDenied);
    auto made = programs::create_junction_in_place("C:\\Programa\\Viejo", "C:\\Datos\\Nuevo");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), CoreError::Kind::Io);
    std::vector<std::string> expected;
    // What stood at the old path must stay, with its content.
    if (c.old_path_taken) expected.push_back("Viejo");
    EXPECT_EQ(names_in("C:\\Programa"), expected);
    if (c.old_path_taken) {
      EXPECT_EQ(pc.read("C:\\Programa\\Viejo\\b.txt"), "otro");
    }
    EXPECT_EQ(pc.read("C:\\Datos\\Nuevo\\a.txt"), "dato");
  }
  test::TestPc pc;
  // A bare name has no parent folder in which the temporary junction could be made, so it is
  // refused with a text of its own.
  auto no_parent = programs::create_junction_in_place("Viejo", "C:\\Datos");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().text(), "falta la carpeta del enlace");
}

}  // namespace
}  // namespace quib
