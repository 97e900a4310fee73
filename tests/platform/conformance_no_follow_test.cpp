// The link-refusing rename and tree removal: they act like their plain forms, and a junction
// standing anywhere above either path makes them fail and touch nothing.
#include <gtest/gtest.h>

#include "core/trash_test_support.h"
#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/test_pc.h"

namespace quib {
namespace {

class NoFollowTest : public ::testing::Test {
 protected:
  NoFollowTest() : pc_([](auto& config) { test::add_data_drives(config); }) {}
  platform::FileSystem& files() { return os().files(); }
  test::TestPc pc_;
};

TEST_F(NoFollowTest, RenameMovesWithoutReplacing) {
  pc_.write("D:\\Papelera\\7\\foto.jpg", "uno");
  pc_.mkdirs("D:\\Fotos");
  ASSERT_TRUE(files().rename_no_follow("d:\\PAPELERA\\7\\FOTO.JPG", "D:\\Fotos\\foto.jpg"));
  EXPECT_EQ(pc_.read("D:\\Fotos\\foto.jpg"), "uno");
  EXPECT_FALSE(pc_.exists("D:\\Papelera\\7\\foto.jpg"));

  pc_.write("D:\\Papelera\\8\\foto.jpg", "dos");
  struct Case {
    const char* from;
    const char* to;
    std::uint32_t code;
  };
  const std::vector<Case> cases = {
      {"D:\\Papelera\\8\\foto.jpg", "D:\\fotos\\FOTO.jpg", win::kAlreadyExists},
      {"D:\\Papelera\\8\\foto.jpg", "E:\\foto.jpg", win::kNotSameDevice},
      {"D:\\Papelera\\8\\falta.jpg", "D:\\Fotos\\x.jpg", win::kFileNotFound},
      {"D:\\Papelera\\8\\foto.jpg", "D:\\NoHay\\x.jpg", win::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    auto moved = files().rename_no_follow(c.from, c.to);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code, c.code);
  }
  EXPECT_EQ(pc_.read("D:\\Papelera\\8\\foto.jpg"), "dos");
}

TEST_F(NoFollowTest, AJunctionAboveEitherPathRefusesTheRename) {
  pc_.write("D:\\Real\\7\\foto.jpg", "uno");
  pc_.mkdirs("D:\\Fotos");
  pc_.mkdirs("C:\\Windows\\System32\\Tareas");
  ASSERT_TRUE(files().create_junction("D:\\Papelera", "D:\\Real"));
  ASSERT_TRUE(files().create_junction("D:\\Fotos\\Enlace", "C:\\Windows\\System32"));
  struct Case {
    const char* from;
    const char* to;
  };
  const std::vector<Case> cases = {
      {"D:\\Papelera\\7\\foto.jpg", "D:\\Fotos\\foto.jpg"},
      {"D:\\Real\\7\\foto.jpg", "D:\\Fotos\\Enlace\\foto.jpg"},
      {"D:\\Real\\7\\foto.jpg", "D:\\Fotos\\Enlace\\Tareas\\foto.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    auto moved = files().rename_no_follow(c.from, c.to);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code, 1920u);
  }
  EXPECT_EQ(pc_.read("D:\\Real\\7\\foto.jpg"), "uno");
  EXPECT_FALSE(pc_.exists("D:\\Fotos\\foto.jpg"));
  EXPECT_FALSE(pc_.exists("C:\\Windows\\System32\\foto.jpg"));
  // The plain rename follows the same junction, which is what the no-follow form prevents.
  EXPECT_TRUE(files().rename("D:\\Papelera\\7\\foto.jpg", "D:\\Fotos\\foto.jpg"));
}

TEST_F(NoFollowTest, RemoveTreeLeavesLinkTargetsAndRefusesJunctionsAbove) {
  pc_.write("D:\\Guardar\\importante.txt", "no tocar");
  pc_.write("D:\\Papelera\\9\\Carpeta\\a.txt", "a");
  pc_.write("D:\\Papelera\\9\\Carpeta\\sub\\b.txt", "b");
  ASSERT_TRUE(files().create_junction("D:\\Papelera\\9\\Carpeta\\enlace", "D:\\Guardar"));
  ASSERT_TRUE(files().create_junction("D:\\Atajo", "D:\\Papelera"));

  auto refused = files().remove_tree_no_follow("D:\\Atajo\\9\\Carpeta");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 1920u);
  EXPECT_TRUE(pc_.exists("D:\\Papelera\\9\\Carpeta\\sub\\b.txt"));

  ASSERT_TRUE(files().remove_tree_no_follow("D:\\papelera\\9\\carpeta"));
  EXPECT_FALSE(pc_.exists("D:\\Papelera\\9\\Carpeta"));
  EXPECT_EQ(pc_.read("D:\\Guardar\\importante.txt"), "no tocar");

  pc_.write("D:\\Papelera\\10\\c.txt", "c");
  ASSERT_TRUE(files().remove_tree_no_follow("D:\\Papelera\\10\\c.txt"));
  EXPECT_FALSE(pc_.exists("D:\\Papelera\\10\\c.txt"));
  auto gone = files().remove_tree_no_follow("D:\\Papelera\\10\\c.txt");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, win::kFileNotFound);
}

// A file held open by another program refuses the rename of a folder above it and the removal
// of its tree, as the plain forms do. ("hold_file" is the helper of conformance_files_test.cpp.)
TEST_F(NoFollowTest, HeldFileRefusesRenameAndRemoval) {
  pc_.write("D:\\Papelera\\9\\Viaje\\1.jpg", "uno");
  pc_.write("D:\\Papelera\\9\\Viaje\\2.jpg", "dos");
  test::HelperProcess hold("hold_file", {pc_.host("D:\\Papelera\\9\\Viaje\\2.jpg").string()});
  ASSERT_EQ(hold.read_line().value_or("(nothing)"), "holding");

  auto moved = files().rename_no_follow("D:\\Papelera\\9\\Viaje", "D:\\Viaje");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, win::kSharingViolation);
  auto removed = files().remove_tree_no_follow("D:\\Papelera\\9\\Viaje");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().code, win::kSharingViolation);
  EXPECT_EQ(pc_.read("D:\\Papelera\\9\\Viaje\\1.jpg"), "uno");
  EXPECT_FALSE(pc_.exists("D:\\Viaje"));

  hold.kill();
  hold.wait();
  EXPECT_TRUE(files().remove_tree_no_follow("D:\\Papelera\\9\\Viaje"));
  EXPECT_FALSE(pc_.exists("D:\\Papelera\\9\\Viaje"));
}

}  // namespace
}  // namespace quib
