// The held-folder steps of a move with administrator rights, each tried with a link put where a
// folder was: the copy refuses a folder that turned into a link after its look, the descriptor
// tree never passes through one and reaches a folder only after all it holds, and the removal of
// the old copy takes nothing behind one put into it.
#include "core/trash/elevated_acts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/trash/file_primitives.h"
#include "core/trash_test_support.h"
#include "platform/platform.h"

namespace quib {
namespace {

constexpr const char* kVictim = "C:\\Windows\\System32\\zzvictim";
constexpr const char* kAdminsOnly = "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr const char* kUsersChange =
    "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;BU)";

class HeldMoveTest : public test::TrashFixture {
 protected:
  HeldMoveTest() {
    pc_.pc().set_elevated(true);
    pc_.write(std::string(kVictim) + "\\importante.dll", "sistema");
    EXPECT_TRUE(os().files().set_security_descriptor_tree(kVictim, kAdminsOnly));
  }
  std::unique_ptr<platform::FolderHandle> hold(const std::string& path) {
    auto held = os().files().open_folder_no_follow(path, platform::MissingFolders::Fail);
    EXPECT_TRUE(held) << path;
    return held ? std::move(*held) : nullptr;
  }
  // As a user, the folder goes aside and a junction to kVictim takes its name.
  void swap_for_junction(const std::string& folder) {
    pc_.pc().set_elevated(false);
    EXPECT_TRUE(os().files().rename(folder, folder + "-apartada"));
    EXPECT_TRUE(os().files().create_junction(folder, kVictim));
    pc_.pc().set_elevated(true);
  }
};

// Between the copy's look at C:\Juego\sub and its opening (its copy's folder just made and
// dated), sub becomes a junction: the copy refuses it as a link and leaves nothing behind.
TEST_F(HeldMoveTest, AFolderTurnedLinkAfterItsLookRefusesTheCopy) {
  pc_.write("C:\\Juego\\a.txt", "a");
  pc_.write("C:\\Juego\\sub\\b.txt", "b");
  pc_.mkdirs("D:\\Aplicaciones");
  // The copy dates the temporary folder, then a.txt, then the folder made for sub.
  pc_.pc().faults().run_before_next("SetFileTime", [this] {
    pc_.pc().faults().run_before_next("SetFileTime", [this] {
      pc_.pc().faults().run_before_next("SetFileTime",
                                        [this] { swap_for_junction("C:\\Juego\\sub"); });
    });
  });
  auto from = hold("C:\\");
  auto to = hold("D:\\Aplicaciones");
  auto staged = trash::stage_move_held(*from, "Juego", *to, "Juego");
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().error.code, trash::kCodeCopyHasLink);
  EXPECT_EQ(CoreError(staged.error().error).text(),
            "Error del disco: contiene un acceso directo de carpeta (enlace o unión).");
  EXPECT_TRUE(pc_.exists("C:\\Juego\\sub-apartada\\b.txt"));
  EXPECT_FALSE(pc_.exists("D:\\Aplicaciones\\Juego"));
  EXPECT_FALSE(pc_.exists("D:\\Aplicaciones\\.Juego.quib-tmp"));
  EXPECT_EQ(pc_.read(std::string(kVictim) + "\\importante.dll"), "sistema");
}

// The descriptor reaches every entry below a folder before the folder itself, never what is
// behind a link in it; a link given as the top is refused. Cut at each of its five changes in
// turn (g.txt, f.txt, b, a and the top, in some order), no folder has the new descriptor while
// something below it still has the old one.
TEST_F(HeldMoveTest, TheDescriptorTreeGoesDeepestFirstAndNeverThroughALink) {
  pc_.write("D:\\Juego\\a\\b\\f.txt", "f");
  pc_.write("D:\\Juego\\g.txt", "g");
  ASSERT_TRUE(os().files().create_junction("D:\\Juego\\enlace", kVictim));
  ASSERT_TRUE(os().files().create_junction("D:\\Enlace", kVictim));
  auto root = hold("D:\\");
  auto changed = [](const std::string& path) {
    return os().files().security_descriptor(path) == kUsersChange;
  };
  const std::vector<std::pair<std::string, std::vector<std::string>>> folders = {
      {"D:\\Juego", {"D:\\Juego\\a", "D:\\Juego\\g.txt"}},
      {"D:\\Juego\\a", {"D:\\Juego\\a\\b"}},
      {"D:\\Juego\\a\\b", {"D:\\Juego\\a\\b\\f.txt"}}};
  for (int cut = 1; cut <= 5; ++cut) {
    SCOPED_TRACE(cut);
    ASSERT_TRUE(os().files().set_security_descriptor_tree("D:\\Juego", kAdminsOnly));
    pc_.pc().faults().fail_nth("SetSecurityInfo", cut, 5);
    auto failed = trash::set_security_descriptor_tree_held(*root, "Juego", kUsersChange);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, 5u);
    EXPECT_FALSE(changed("D:\\Juego"));
    for (const auto& [folder, entries] : folders) {
      if (!changed(folder)) continue;
      for (const std::string& entry : entries) EXPECT_TRUE(changed(entry)) << folder << " " << entry;
    }
  }
  ASSERT_TRUE(trash::set_security_descriptor_tree_held(*root, "Juego", kUsersChange));
  for (const char* path : {"D:\\Juego", "D:\\Juego\\a", "D:\\Juego\\a\\b",
                           "D:\\Juego\\a\\b\\f.txt", "D:\\Juego\\g.txt"}) {
    EXPECT_TRUE(changed(path)) << path;
  }
  EXPECT_EQ(os().files().security_descriptor(kVictim), kAdminsOnly);
  EXPECT_EQ(os().files().security_descriptor(std::string(kVictim) + "\\importante.dll"),
            kAdminsOnly);
  auto refused = trash::set_security_descriptor_tree_held(*root, "Enlace", kUsersChange);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, trash::kCodeCopyHasLink);
  EXPECT_EQ(os().files().security_descriptor(kVictim), kAdminsOnly);
}

// A junction put into the old copy after its listing goes as itself, with what is behind it left
// alone, and the folder put aside for it goes with the rest.
TEST_F(HeldMoveTest, TheRemovalOfTheOldCopyNeverPassesThroughAJunctionPutIntoIt) {
  pc_.write("C:\\Juego\\data\\a.dat", "a");
  pc_.write("C:\\Juego\\data\\zzdir\\c.dat", "c");
  pc_.mkdirs("D:\\Aplicaciones");
  auto from = hold("C:\\");
  auto to = hold("D:\\Aplicaciones");
  auto staged = trash::stage_move_held(*from, "Juego", *to, "Juego");
  ASSERT_TRUE(staged);
  ASSERT_TRUE(staged->copied);
  pc_.pc().faults().run_before_next(
      "DeleteFile", [this] { swap_for_junction("C:\\Juego.quib-moviendo\\data\\zzdir"); });
  const trash::TreeRemoval removed = trash::finish_move_held(*staged);
  EXPECT_EQ(removed.left, 0);
  EXPECT_FALSE(pc_.exists("C:\\Juego.quib-moviendo"));
  EXPECT_EQ(pc_.read(std::string(kVictim) + "\\importante.dll"), "sistema");
  EXPECT_EQ(pc_.read("D:\\Aplicaciones\\Juego\\data\\zzdir\\c.dat"), "c");
}

}  // namespace
}  // namespace quib
