// The no-follow facilities: the link-refusing rename and tree removal act like their plain forms,
// and a junction standing anywhere above either path makes them fail and touch nothing; folders
// opened without following links keep acting on themselves whatever their paths come to name.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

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
// of its tree, as the plain forms do. ("hold_file" is the helper of support/hold_helper.cpp.)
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

std::unique_ptr<platform::FolderHandle> open_folder(
    std::string_view path, platform::MissingFolders missing = platform::MissingFolders::Fail) {
  auto opened = os().files().open_folder_no_follow(path, missing);
  EXPECT_TRUE(opened) << path << ": " << opened.error().text();
  return opened ? std::move(*opened) : nullptr;
}

TEST_F(NoFollowTest, AHeldFolderActsOnItselfAfterItsPathChanged) {
  pc_.write("D:\\Papelera\\7\\foto.jpg", "la comprobada");
  pc_.mkdirs("D:\\Fotos");
  auto folder = open_folder("d:\\papelera\\7");
  auto fotos = open_folder("D:\\Fotos");
  ASSERT_TRUE(folder && fotos);
  // Another folder is put in its place, with a file of the same name.
  ASSERT_TRUE(files().rename("D:\\Papelera\\7", "D:\\Papelera\\Apartada"));
  pc_.write("D:\\Papelera\\7\\foto.jpg", "la puesta");
  EXPECT_EQ(folder->stat("FOTO.JPG")->size, 13u);
  ASSERT_TRUE(folder->rename("foto.jpg", *fotos, "foto.jpg"));
  EXPECT_EQ(pc_.read("D:\\Fotos\\foto.jpg"), "la comprobada");
  EXPECT_EQ(pc_.read("D:\\Papelera\\7\\foto.jpg"), "la puesta");

  // Across drives a rename refuses with 17 and the copy goes through the handles.
  auto other = open_folder("E:\\Copias", platform::MissingFolders::Create);
  ASSERT_TRUE(other);
  EXPECT_EQ(fotos->rename("foto.jpg", *other, "foto.jpg").error().code, win::kNotSameDevice);
  ASSERT_TRUE(fotos->copy_file("foto.jpg", *other, "foto.jpg"));
  EXPECT_EQ(pc_.read("E:\\Copias\\foto.jpg"), "la comprobada");
  EXPECT_EQ(fotos->copy_file("foto.jpg", *other, "FOTO.jpg").error().code, win::kFileExists);
  EXPECT_EQ(fotos->rename("falta.jpg", *fotos, "x.jpg").error().code, win::kFileNotFound);
  EXPECT_EQ(fotos->rename("foto.jpg", *fotos, "..").error().code, win::kInvalidName);
}

TEST_F(NoFollowTest, HeldFoldersNeverPassThroughALink) {
  pc_.write("D:\\Real\\a.txt", "real");
  pc_.mkdirs("D:\\Fotos");
  pc_.mkdirs("C:\\Windows\\System32");
  ASSERT_TRUE(files().create_junction("D:\\Fotos\\Enlace", "C:\\Windows\\System32"));
  ASSERT_TRUE(files().create_symbolic_link("D:\\Fotos\\a.txt", "D:\\Real\\a.txt",
                                           platform::LinkKind::File));
  for (auto missing : {platform::MissingFolders::Fail, platform::MissingFolders::Create}) {
    auto refused = files().open_folder_no_follow("D:\\Fotos\\Enlace\\Nueva", missing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, 1920u);
  }
  EXPECT_FALSE(pc_.exists("C:\\Windows\\System32\\Nueva"));
  auto fotos = open_folder("D:\\Fotos");
  ASSERT_TRUE(fotos);
  EXPECT_EQ(fotos->open_folder("Enlace").error().code, 1920u);
  EXPECT_EQ(fotos->open_file("a.txt", {}).error().code, 1920u);
  EXPECT_EQ(fotos->copy_file("a.txt", *fotos, "b.txt").error().code, 1920u);
  EXPECT_TRUE(fotos->stat("Enlace")->is_name_surrogate());
  // Removing a link removes the link.
  ASSERT_TRUE(fotos->remove("Enlace"));
  ASSERT_TRUE(fotos->remove("a.txt"));
  EXPECT_EQ(pc_.read("D:\\Real\\a.txt"), "real");
  EXPECT_TRUE(pc_.exists("C:\\Windows\\System32"));
}

// What the PC makes for an elevated process belongs to the Administrators group, as Windows
// makes it; through a held folder too.
TEST_F(NoFollowTest, ItemsMadeElevatedBelongToTheAdministrators) {
  pc_.pc().set_elevated(true);
  auto made = open_folder("D:\\Nueva\\Sub", platform::MissingFolders::Create);
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->create_folder("Dentro"));
  ASSERT_TRUE(platform::write_file(files(), "D:\\Nueva\\Sub\\a.txt", "a"));
  pc_.pc().set_elevated(false);
  ASSERT_TRUE(made->create_folder("Del usuario"));
  for (const char* path :
       {"D:\\Nueva", "D:\\Nueva\\Sub", "D:\\Nueva\\Sub\\Dentro", "D:\\Nueva\\Sub\\a.txt"}) {
    EXPECT_EQ(files().owner_sid(path), "S-1-5-32-544") << path;
  }
  EXPECT_EQ(made->entry_owner_sid("Dentro"), "S-1-5-32-544");
  EXPECT_EQ(made->owner_sid(), "S-1-5-32-544");
  EXPECT_EQ(made->entry_owner_sid("Del usuario"), os().processes().current_user_sid());
}

// Every act through a held folder is an operation of the PC's failure injection.
TEST_F(NoFollowTest, FailuresReachEveryHeldFolderAct) {
  pc_.write("D:\\Papelera\\7\\Viaje\\1.jpg", "uno");
  pc_.mkdirs("E:\\Fotos\\Vacia");
  auto folder = open_folder("D:\\Papelera\\7");
  auto target = open_folder("E:\\Fotos");
  ASSERT_TRUE(folder && target);
  using Act = std::function<bool()>;
  struct Case {
    const char* operation;
    Act act;
  };
  const std::vector<Case> cases = {
      {"CreateFile", [&] { return files().open_folder_no_follow("D:\\Papelera", {}).has_value(); }},
      {"CreateFile", [&] { return folder->open_folder("Viaje").has_value(); }},
      {"GetSecurityInfo", [&] { return folder->entry_owner_sid("Viaje").has_value(); }},
      {"FindFirstFile", [&] { return folder->list().has_value(); }},
      {"GetFileAttributesEx", [&] { return folder->stat("Viaje").has_value(); }},
      {"CreateDirectory", [&] { return target->create_folder("Nueva").has_value(); }},
      {"MoveFileEx", [&] { return folder->rename("Viaje", *folder, "Otro").has_value(); }},
      {"RemoveDirectory", [&] { return target->remove("Vacia").has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    pc_.pc().faults().fail_next(c.operation, 1, win::kAccessDenied);
    EXPECT_FALSE(c.act());
    pc_.pc().faults().clear();
  }
  auto viaje = *folder->open_folder("Viaje");
  pc_.pc().faults().fail_next("CopyFile", 1, win::kAccessDenied);
  EXPECT_EQ(viaje->copy_file("1.jpg", *target, "1.jpg").error().code, win::kAccessDenied);
  pc_.pc().faults().fail_next("DeleteFile", 1, win::kAccessDenied);
  EXPECT_EQ(folder->remove("Viaje").error().code, win::kAccessDenied);
  EXPECT_EQ(pc_.read("D:\\Papelera\\7\\Viaje\\1.jpg"), "uno");
  EXPECT_FALSE(pc_.exists("E:\\Fotos\\1.jpg"));
  EXPECT_FALSE(pc_.exists("E:\\Fotos\\Nueva"));
  EXPECT_TRUE(pc_.exists("E:\\Fotos\\Vacia"));
}

}  // namespace
}  // namespace quib
