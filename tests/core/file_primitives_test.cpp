// The file primitives on a small PC with two data drives: free names, verified copies across
// drives, moves that never replace, tree removal with a file held by another process, sizes.
#include "core/trash/file_primitives.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "core/hash/blake3_hash.h"
#include "core/trash_test_support.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "support/helper_process.h"
#include "support/test_pc.h"

namespace quib {
namespace {

class FilePrimitivesTest : public ::testing::Test {
 protected:
  test::TestPc pc_{[](auto& config) { test::add_data_drives(config); }};
  platform::FileSystem& fs() { return os().files(); }
};

TEST_F(FilePrimitivesTest, UniqueTargetPathCountsFromTwo) {
  pc_.write("D:\\F\\foto.jpg");
  pc_.write("D:\\F\\foto (2).jpg");
  pc_.mkdirs("D:\\F\\Carpeta");
  pc_.write("D:\\F\\a.tar.gz");
  pc_.write("D:\\F\\.config");
  EXPECT_EQ(trash::unique_target_path("D:\\F", "foto.jpg"), "D:\\F\\foto (3).jpg");
  EXPECT_EQ(trash::unique_target_path("D:\\F", "otra.jpg"), "D:\\F\\otra.jpg");
  EXPECT_EQ(trash::unique_target_path("D:\\F", "Carpeta"), "D:\\F\\Carpeta (2)");
  EXPECT_EQ(trash::unique_target_path("D:\\F", "A.TAR.GZ"), "D:\\F\\A.TAR (2).GZ");
  EXPECT_EQ(trash::unique_target_path("D:\\F", ".config"), "D:\\F\\.config (2)");
  EXPECT_EQ(trash::unique_target_path("D:\\F\\foto.jpg"), "D:\\F\\foto (3).jpg");
  // A broken link counts as taken.
  ASSERT_TRUE(
      fs().create_symbolic_link("D:\\F\\roto", "D:\\F\\no existe", platform::LinkKind::File));
  EXPECT_EQ(trash::unique_target_path("D:\\F", "roto"), "D:\\F\\roto (2)");
}

TEST_F(FilePrimitivesTest, MoveOnOneDriveRenamesAcrossDrivesCopiesAndVerifies) {
  pc_.write("D:\\A\\foto.jpg", "imagen");
  auto before = fs().information("D:\\A\\foto.jpg");
  ASSERT_TRUE(before);
  pc_.mkdirs("D:\\B");
  auto same = trash::move_path("D:\\A\\foto.jpg", "D:\\B\\foto.jpg");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  EXPECT_EQ(fs().information("D:\\B\\foto.jpg")->file_index, before->file_index);

  // Across drives: a stale temporary copy is overwritten, then renamed into place.
  pc_.write("E:\\C\\.foto.jpg.quib-tmp", "viejo y distinto");
  auto other = trash::move_path("D:\\B\\foto.jpg", "E:\\C\\foto.jpg");
  ASSERT_TRUE(other) << other.error().error.text();
  EXPECT_TRUE(*other);
  EXPECT_EQ(pc_.read("E:\\C\\foto.jpg"), "imagen");
  EXPECT_FALSE(pc_.exists("E:\\C\\.foto.jpg.quib-tmp"));
  EXPECT_FALSE(pc_.exists("D:\\B\\foto.jpg"));
}

// A move across drives sets its source aside whole, by one rename, once the copy is verified, and
// removes it from there: its name holds all of it or nothing. Read-only files and folders lose
// the attribute and go; a held file refuses the setting aside and a first removal that fails
// finds it still whole, and then the copy goes again; a removal that fails half way leaves the
// copy as the item, and what stayed aside goes too.
TEST_F(FilePrimitivesTest, ACrossDriveMoveIsWholeAtOnePlace) {
  struct Case {
    const char* name;
    bool read_only;    // 1.jpg and Sub are read-only
    bool hold;         // Sub\2.jpg is held open
    int delete_fails;  // the nth DeleteFile fails, or 0
    bool moved;
  };
  const Case cases[] = {
      {"Protegido", true, false, 0, true},
      {"Tenido", false, true, 0, false},
      {"Primero", false, false, 1, false},
      {"Mitad", false, false, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = std::string("D:\\A\\") + c.name;
    const std::string destination = std::string("E:\\B\\") + c.name;
    pc_.write(source + "\\1.jpg", "uno");
    pc_.write(source + "\\Sub\\2.jpg", "dos");
    pc_.mkdirs("E:\\B");
    if (c.read_only) {
      ASSERT_TRUE(fs().set_attributes(source + "\\1.jpg", platform::attr::kReadOnly));
      ASSERT_TRUE(fs().set_attributes(source + "\\Sub", platform::attr::kReadOnly));
    }
    std::unique_ptr<test::HelperProcess> holder;
    if (c.hold) holder = test::hold_open(pc_, source + "\\Sub\\2.jpg");
    if (c.delete_fails > 0) pc_.pc().faults().fail_nth("DeleteFile", c.delete_fails, 5);
    auto moved = trash::move_path(source, destination);
    if (c.delete_fails > 0) {
      EXPECT_EQ(pc_.pc().faults().remaining("DeleteFile"), 0);
    }
    pc_.pc().faults().clear();
    holder.reset();
    EXPECT_FALSE(pc_.exists(source + ".quib-moviendo"));
    const std::string& whole = c.moved ? destination : source;
    const std::string& empty = c.moved ? source : destination;
    EXPECT_EQ(pc_.read(whole + "\\1.jpg"), "uno");
    EXPECT_EQ(pc_.read(whole + "\\Sub\\2.jpg"), "dos");
    EXPECT_FALSE(pc_.exists(empty));
    EXPECT_FALSE(pc_.exists("E:\\B\\." + std::string(c.name) + ".quib-tmp"));
    if (c.moved) {
      ASSERT_TRUE(moved) << moved.error().error.text();
      EXPECT_TRUE(*moved);
    } else {
      ASSERT_FALSE(moved);
      EXPECT_FALSE(moved.error().source_left_after_copy);
      EXPECT_EQ(moved.error().error.code, c.hold ? win::kSharingViolation : win::kAccessDenied);
    }
  }
}

// The staged form waits for the caller's step with the source set aside whole: taken back, the
// source has its name again and the copy is gone; finished, the source is gone.
TEST_F(FilePrimitivesTest, AStagedMoveWaitsAsideForTheCallersStep) {
  pc_.write("D:\\A\\Prog\\app.exe", "MZ");
  pc_.mkdirs("E:\\B");
  auto staged = trash::stage_move("D:\\A\\Prog", "E:\\B\\Prog");
  ASSERT_TRUE(staged) << staged.error().error.text();
  ASSERT_TRUE(staged->copied());
  EXPECT_EQ(*staged->aside, "D:\\A\\Prog.quib-moviendo");
  EXPECT_FALSE(pc_.exists("D:\\A\\Prog"));
  EXPECT_EQ(pc_.read("D:\\A\\Prog.quib-moviendo\\app.exe"), "MZ");
  EXPECT_EQ(pc_.read("E:\\B\\Prog\\app.exe"), "MZ");
  ASSERT_TRUE(trash::undo_move(*staged));
  EXPECT_EQ(pc_.read("D:\\A\\Prog\\app.exe"), "MZ");
  EXPECT_FALSE(pc_.exists("D:\\A\\Prog.quib-moviendo"));
  EXPECT_FALSE(pc_.exists("E:\\B\\Prog"));

  staged = trash::stage_move("D:\\A\\Prog", "E:\\B\\Prog");
  ASSERT_TRUE(staged) << staged.error().error.text();
  ASSERT_TRUE(trash::finish_move(*staged));
  EXPECT_FALSE(pc_.exists("D:\\A\\Prog"));
  EXPECT_FALSE(pc_.exists("D:\\A\\Prog.quib-moviendo"));
  EXPECT_EQ(pc_.read("E:\\B\\Prog\\app.exe"), "MZ");
}

// What dates a photo travels with it: a copy carries its property-store dates, and a move across
// drives keeps the creation times of its files and folders too; a plain copy is a new file.
TEST_F(FilePrimitivesTest, DatesFollowCopiesAndMovesAcrossDrives) {
  using platform::FileTime;
  const FileTime created{platform::FileDuration{16'800'000'000'000'000}};  // 2023
  const platform::WindowsTicks taken = 133'200'000'000'000'000;            // 2023
  pc_.write("D:\\Fotos\\Viaje\\a.jpg", "foto");
  ASSERT_TRUE(fs().set_times("D:\\Fotos\\Viaje\\a.jpg", created, std::nullopt, std::nullopt));
  ASSERT_TRUE(fs().set_times("D:\\Fotos\\Viaje", created, std::nullopt, std::nullopt));
  ASSERT_TRUE(os().shell().set_media_date("D:\\Fotos\\Viaje\\a.jpg",
                                          platform::MediaDateKey::DateTaken, taken));
  pc_.mkdirs("E:\\Copia");
  pc_.mkdirs("E:\\Movida");

  ASSERT_TRUE(trash::copy_tree_verified("D:\\Fotos\\Viaje", "E:\\Copia\\Viaje"));
  EXPECT_EQ(os().shell().media_dates("E:\\Copia\\Viaje\\a.jpg")->date_taken, taken);
  EXPECT_NE(fs().stat("E:\\Copia\\Viaje\\a.jpg", platform::Follow::NoLinks)->created, created);

  auto moved = trash::move_path("D:\\Fotos\\Viaje", "E:\\Movida\\Viaje");
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ(os().shell().media_dates("E:\\Movida\\Viaje\\a.jpg")->date_taken, taken);
  EXPECT_EQ(fs().stat("E:\\Movida\\Viaje\\a.jpg", platform::Follow::NoLinks)->created, created);
  EXPECT_EQ(fs().stat("E:\\Movida\\Viaje", platform::Follow::NoLinks)->created, created);
}

TEST_F(FilePrimitivesTest, CrossDriveCopyIsHashedBeforeItIsPutInPlace) {
  pc_.write("D:\\A\\foto.jpg", "imagen");
  pc_.mkdirs("E:\\C");
  // The copy is written, then reading it back for its hash fails: nothing reaches the final
  // name and the temporary copy is gone.
  pc_.pc().faults().fail_next("ReadFile", 1, win::kLockViolation);
  auto moved = trash::move_path("D:\\A\\foto.jpg", "E:\\C\\foto.jpg");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().error.code, win::kLockViolation);
  EXPECT_FALSE(moved.error().source_left_after_copy);
  EXPECT_FALSE(pc_.exists("E:\\C\\foto.jpg"));
  EXPECT_FALSE(pc_.exists("E:\\C\\.foto.jpg.quib-tmp"));
  EXPECT_EQ(pc_.read("D:\\A\\foto.jpg"), "imagen");
  EXPECT_EQ(hash::to_hex(hash::hash_text("")),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(hash::to_hex(*hash::hash_file("D:\\A\\foto.jpg")),
            hash::to_hex(hash::hash_text("imagen")));
}

TEST_F(FilePrimitivesTest, MoveNeverReplaces) {
  pc_.write("D:\\A\\a.jpg", "nuevo");
  pc_.write("D:\\B\\a.jpg", "viejo");
  pc_.mkdirs("E:\\B\\a.jpg");  // a folder in the way, on another drive
  // The source itself, spelt otherwise, exists too: a rename would only respell it.
  for (const char* target : {"D:\\B\\a.jpg", "E:\\B\\a.jpg", "D:\\A\\A.JPG", "d:\\a\\.\\a.jpg. "}) {
    SCOPED_TRACE(target);
    auto moved = trash::move_path("D:\\A\\a.jpg", target);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().error.message, "el destino ya existe");
  }
  EXPECT_EQ(pc_.read("D:\\A\\a.jpg"), "nuevo");
  auto names = fs().list("D:\\A");
  ASSERT_TRUE(names);
  ASSERT_EQ(names->size(), 1u);
  EXPECT_EQ(names->front().name, "a.jpg");
  EXPECT_EQ(pc_.read("D:\\B\\a.jpg"), "viejo");
  EXPECT_TRUE(trash::rename_no_replace("D:\\A\\a.jpg", "D:\\B\\a.jpg").error().code ==
              win::kAlreadyExists);
}

TEST_F(FilePrimitivesTest, FolderLinksAreNeverCopiedSizedOrFollowed) {
  pc_.write("D:\\Grande\\x.bin", std::string(5000, 'x'));
  pc_.write("D:\\Album\\a.jpg", "12345");
  pc_.write("D:\\Album\\Sub\\b.jpg", "123");
  ASSERT_TRUE(fs().create_junction("D:\\Album\\Sub\\Union", "D:\\Grande"));

  EXPECT_EQ(trash::path_size("D:\\Album"),
            8 + fs().stat("D:\\Album\\Sub\\Union", platform::Follow::NoLinks)->size);
  trash::TreeTotals totals;
  trash::measure_tree_limited("D:\\Album", trash::kNoLimit, totals);
  EXPECT_EQ(totals.files, 2u);
  EXPECT_EQ(totals.bytes, 8u);

  auto copied = trash::move_path("D:\\Album", "E:\\Album");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().error.message, "contiene un acceso directo de carpeta (enlace o unión)");
  EXPECT_FALSE(pc_.exists("E:\\Album"));
  // On the same drive the rename is fine.
  EXPECT_TRUE(trash::move_path("D:\\Album", "D:\\Album2"));

  // Removing the tree removes the junction itself, never what it points to.
  EXPECT_TRUE(trash::remove_path("D:\\Album2"));
  EXPECT_FALSE(pc_.exists("D:\\Album2"));
  EXPECT_EQ(pc_.read("D:\\Grande\\x.bin").size(), 5000u);
}

TEST_F(FilePrimitivesTest, RemoveTreeBestEffortKeepsWhatIsHeld) {
  pc_.write("D:\\Tmp\\uno.txt");
  pc_.write("D:\\Tmp\\Sub\\dos.txt");
  pc_.write("D:\\Tmp\\Sub\\tenido.txt", "abierto");
  pc_.write("D:\\Tmp\\Vacia\\tres.txt");
  test::HelperProcess holder("hold_file", {pc_.host("D:\\Tmp\\Sub\\tenido.txt").string()});
  ASSERT_EQ(holder.read_line().value_or("(nothing)"), "holding");

  EXPECT_EQ(trash::remove_tree_best_effort("D:\\Tmp"), 1u);
  EXPECT_TRUE(pc_.exists("D:\\Tmp\\Sub\\tenido.txt"));
  EXPECT_FALSE(pc_.exists("D:\\Tmp\\uno.txt"));
  EXPECT_FALSE(pc_.exists("D:\\Tmp\\Sub\\dos.txt"));
  EXPECT_FALSE(pc_.exists("D:\\Tmp\\Vacia"));
  holder.kill();
  holder.wait();
  EXPECT_EQ(trash::remove_tree_best_effort("D:\\Tmp"), 0u);
  EXPECT_FALSE(pc_.exists("D:\\Tmp"));
}

// Given a link as the tree itself, removal and measuring act on the link alone: before, both
// listed what it led to, and the removal emptied the junction's target.
TEST_F(FilePrimitivesTest, ALinkGivenAsTheTreeIsTheLinkOnly) {
  pc_.write("D:\\Guardar\\importante.txt", "no tocar");
  pc_.write("D:\\Guardar\\Sub\\otro.txt", "tampoco");
  pc_.mkdirs("D:\\Tmp");
  ASSERT_TRUE(fs().create_junction("D:\\Tmp\\Union", "D:\\Guardar"));
  ASSERT_TRUE(
      fs().create_symbolic_link("D:\\Tmp\\Carpeta", "D:\\Guardar", platform::LinkKind::Directory));
  for (const char* link : {"D:\\Tmp\\Union", "D:\\Tmp\\Carpeta"}) {
    SCOPED_TRACE(link);
    trash::TreeTotals totals;
    trash::measure_tree_limited(link, trash::kNoLimit, totals);
    EXPECT_EQ(totals.files, 0u);
    EXPECT_EQ(totals.bytes, 0u);
    EXPECT_EQ(trash::remove_tree_best_effort(link), 0u);
    EXPECT_FALSE(fs().stat(link, platform::Follow::NoLinks));
  }
  EXPECT_EQ(pc_.read("D:\\Guardar\\importante.txt"), "no tocar");
  EXPECT_EQ(pc_.read("D:\\Guardar\\Sub\\otro.txt"), "tampoco");
}

TEST_F(FilePrimitivesTest, MeasureTreeLimitedStopsAfterTheLimit) {
  for (int i = 0; i < 1000; ++i) pc_.write("D:\\Mil\\f" + std::to_string(i) + ".txt", "ab");
  trash::TreeTotals totals;
  trash::measure_tree_limited("D:\\Mil", 10, totals);
  EXPECT_EQ(totals.files, 11u);
  EXPECT_EQ(totals.bytes, 22u);
}

TEST_F(FilePrimitivesTest, CopyCoversComparesFilesAndBytes) {
  using trash::Coverage;
  pc_.write("D:\\Orig\\a.txt", "aaaa");
  pc_.write("D:\\Orig\\Sub\\b.txt", "bb");
  ASSERT_TRUE(trash::copy_tree_verified("D:\\Orig", "E:\\Copia"));
  EXPECT_EQ(trash::copy_covers("E:\\Copia", "D:\\Orig"), Coverage::Covers);
  ASSERT_TRUE(fs().delete_file("E:\\Copia\\Sub\\b.txt"));
  EXPECT_EQ(trash::copy_covers("E:\\Copia", "D:\\Orig"), Coverage::DoesNotCover);
  EXPECT_EQ(trash::copy_covers("E:\\Nada", "E:\\Tampoco"), Coverage::Covers);
  EXPECT_EQ(trash::copy_covers("E:\\Nada", "D:\\Orig"), Coverage::DoesNotCover);
  EXPECT_EQ(trash::copy_covers("D:\\Orig\\a.txt", "E:\\Copia\\a.txt"), Coverage::Covers);
  EXPECT_EQ(trash::copy_covers("D:\\Orig\\Sub", "D:\\Orig"), Coverage::DoesNotCover);
}

// A place that cannot be read whole is never counted as empty or as complete: every failed
// listing or attribute read of either tree answers CannotTell, whichever call it hits.
TEST_F(FilePrimitivesTest, CopyCoversCannotTellWhenAPlaceCannotBeRead) {
  using trash::Coverage;
  pc_.write("D:\\Orig\\a.txt", "aaaa");
  pc_.write("D:\\Orig\\Sub\\b.txt", "bb");
  pc_.write("E:\\Copia\\a.txt", "aaaa");
  pc_.write("E:\\Copia\\Sub\\b.txt", "bb");
  for (const char* operation : {"FindFirstFile", "GetFileAttributesEx"}) {
    int cut = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << operation << " #" << n);
      pc_.pc().faults().fail_nth(operation, n, win::kAccessDenied);
      Coverage answer = trash::copy_covers("E:\\Copia", "D:\\Orig");
      bool fired = pc_.pc().faults().remaining(operation) == 0;
      pc_.pc().faults().clear();
      if (!fired) {
        EXPECT_EQ(answer, Coverage::Covers);
        break;
      }
      ++cut;
      EXPECT_EQ(answer, Coverage::CannotTell);
    }
    // Both trees, each a folder with a subfolder: two attribute reads and four listings.
    EXPECT_EQ(cut, std::string_view(operation) == "FindFirstFile" ? 4 : 2) << operation;
  }
}

// A folder copy is built under ".{name}.quib-tmp" and renamed into place once every file in it
// was verified: cut off at any file, with its clean-up failing too (as a crash would leave it),
// nothing partial stands under the real name; a stale temporary folder is replaced.
TEST_F(FilePrimitivesTest, FolderCopyCutOffNeverStandsUnderItsName) {
  pc_.write("D:\\Viaje\\1.jpg", "uno");
  pc_.write("D:\\Viaje\\Sub\\2.jpg", "dos");
  pc_.write("D:\\Viaje\\Sub\\3.jpg", "tres");
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(testing::Message() << "CopyFile #" << n);
    (void)trash::remove_path("E:\\.Viaje.quib-tmp");  // what the cut before left
    pc_.pc().faults().fail_nth("CopyFile", n, win::kDiskFull);
    pc_.pc().faults().fail_next("DeleteFile", 100, win::kAccessDenied);
    pc_.pc().faults().fail_next("RemoveDirectory", 100, win::kAccessDenied);
    auto copied = trash::copy_tree_verified("D:\\Viaje", "E:\\Viaje");
    EXPECT_EQ(pc_.pc().faults().remaining("CopyFile"), 0);
    pc_.pc().faults().clear();
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().code, win::kDiskFull);
    EXPECT_FALSE(pc_.exists("E:\\Viaje"));
    EXPECT_TRUE(pc_.exists("E:\\.Viaje.quib-tmp"));
  }
  ASSERT_TRUE(trash::copy_tree_verified("D:\\Viaje", "E:\\Viaje"));
  EXPECT_EQ(pc_.read("E:\\Viaje\\1.jpg"), "uno");
  EXPECT_EQ(pc_.read("E:\\Viaje\\Sub\\2.jpg"), "dos");
  EXPECT_EQ(pc_.read("E:\\Viaje\\Sub\\3.jpg"), "tres");
  EXPECT_FALSE(pc_.exists("E:\\.Viaje.quib-tmp"));
  trash::TreeTotals totals;
  trash::measure_tree_limited("E:\\Viaje", trash::kNoLimit, totals);
  EXPECT_EQ(totals.files, 3u);
  // An existing destination is refused before anything is copied.
  auto again = trash::copy_tree_verified("D:\\Viaje", "E:\\Viaje");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "el destino ya existe");
  EXPECT_FALSE(pc_.exists("E:\\.Viaje.quib-tmp"));
}

// A copy that reads back different from its source (a failing disk or cable) is dropped: no
// temporary copy, no destination, the source untouched; for a folder, no partial folder either.
TEST_F(FilePrimitivesTest, ACopyThatDiffersFromItsSourceIsDropped) {
  pc_.write("D:\\A\\foto.jpg", "imagen");
  pc_.write("D:\\Viaje\\1.jpg", "uno");
  pc_.write("D:\\Viaje\\2.jpg", "dos");
  pc_.mkdirs("E:\\C");
  struct Case {
    const char* source;
    const char* destination;
    const char* temporary;
  };
  for (const Case& c : {Case{"D:\\A\\foto.jpg", "E:\\C\\foto.jpg", "E:\\C\\.foto.jpg.quib-tmp"},
                        Case{"D:\\Viaje", "E:\\C\\Viaje", "E:\\C\\.Viaje.quib-tmp"}}) {
    SCOPED_TRACE(c.source);
    pc_.pc().faults().corrupt_next("ReadFile", 1);
    auto moved = trash::move_path(c.source, c.destination);
    EXPECT_EQ(pc_.pc().faults().remaining("ReadFile"), 0);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().error.message, "la copia no es idéntica al original");
    EXPECT_FALSE(moved.error().source_left_after_copy);
    EXPECT_FALSE(pc_.exists(c.destination));
    EXPECT_FALSE(pc_.exists(c.temporary));
  }
  EXPECT_EQ(pc_.read("D:\\A\\foto.jpg"), "imagen");
  EXPECT_EQ(pc_.read("D:\\Viaje\\1.jpg"), "uno");
  EXPECT_EQ(pc_.read("D:\\Viaje\\2.jpg"), "dos");
}

TEST_F(FilePrimitivesTest, ProgramFoldersAndSystemOwners) {
  EXPECT_TRUE(trash::in_program_folders("C:\\Program Files\\App\\a.exe"));
  EXPECT_TRUE(trash::in_program_folders("c:\\programdata\\x"));
  EXPECT_FALSE(trash::in_program_folders("C:\\Program Files"));
  EXPECT_FALSE(trash::in_program_folders("D:\\Program Files\\App"));

  pc_.write("C:\\Program Files\\App\\a.exe");
  // The owners as an installer and the system set them.
  test::SetupRights setup(pc_.pc());
  ASSERT_TRUE(fs().set_owner_sid("C:\\Program Files\\App", "S-1-5-18"));
  ASSERT_TRUE(fs().set_owner_sid("C:\\Program Files\\App\\a.exe", "S-1-5-80-1234"));
  EXPECT_TRUE(trash::owned_by_system_accounts("C:\\Program Files\\App"));
  ASSERT_TRUE(fs().set_owner_sid("C:\\Program Files\\App\\a.exe", "S-1-5-21-1-2-3-1001"));
  EXPECT_FALSE(trash::owned_by_system_accounts("C:\\Program Files\\App"));
}

}  // namespace
}  // namespace quib
