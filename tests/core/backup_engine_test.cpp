// The mirror copy engine on the small backup PC (library D:\Biblioteca, removable E:): what is
// copied and what is moved aside by size and time, the names never copied, the user folders of
// a system-drive root, the space and FAT32 limits, a source that grows, pruning by stamp, the
// partial files, links and cloud files; and the guards: unreadable data folders keep their
// mirror, the disk is checked before each stretch of work, no link leads out of the mirror.
#include "core/disk_backup/backup_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <limits>

#include "base/win_path.h"
#include "core/backup_test_support.h"
#include "platform/emulated/meta_store.h"
#include "platform/platform.h"

namespace quib {
namespace {

using namespace std::chrono;
using disk_backup::CopyOptions;
using disk_backup::CopyOutcome;
using disk_backup::UserFoldersOnly;

const local_seconds kStart = local_days{2026y / March / 7} + 4h + 15min;
constexpr const char* kDated = "E:\\Copia de seguridad\\_Eliminados\\2026-03-07 0415";
const auto kWhen = test::backup_test_time() - hours{24 * 30};

class BackupEngineTest : public test::BackupFixture {
 protected:
  BackupEngineTest() { own_copy_root(); }
  Result<CopyOutcome, std::string> run(CopyOptions options = {}, local_seconds start = kStart,
                                       std::string root = test::kLibrary,
                                       UserFoldersOnly only = UserFoldersOnly::No) {
    return disk_backup::run_backup_snapshot(root, drive('E'), options, start, only);
  }
  // The error text of a run that should have stopped; "(went to the end)" when it did not.
  static std::string stopped(const Result<CopyOutcome, std::string>& outcome) {
    return outcome ? std::string("(went to the end)") : outcome.error();
  }
  CopyOutcome run_ok(CopyOptions options = {}, local_seconds start = kStart) {
    auto outcome = run(options, start);
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome ? *outcome : CopyOutcome{};
  }
  std::string lib(const std::string& rest) { return std::string(test::kLibrary) + "\\" + rest; }
  std::string mirror(const std::string& rest) { return std::string(test::kCopyRoot) + "\\" + rest; }
};

TEST_F(BackupEngineTest, SizesAndTimesTellWhatIsCopiedAndTheOldCopyIsMovedAside) {
  struct Case {
    const char* name;
    seconds apart;
    bool same_size;
    bool copied;
  };
  const Case cases[] = {
      {"igual.txt", 0s, true, false},     {"dos.txt", 2s, true, false},
      {"tres.txt", 3s, true, true},       {"hora.txt", 3600s, true, false},
      {"hora-1.txt", 3598s, true, false}, {"hora+2.txt", 3602s, true, false},
      {"hora+3.txt", 3603s, true, true},  {"talla.txt", 0s, false, true},
  };
  for (const Case& c : cases) {
    file(lib(std::string("Fotos\\") + c.name), "nuevo", kWhen);
    file(mirror(std::string("Fotos\\") + c.name), c.same_size ? "viejo" : "viejo!", kWhen + c.apart);
  }
  file(lib("Fotos\\foto.jpg"), "foto", kWhen);
  file(mirror("Fotos\\foto.JPG"), "foto", kWhen);
  file(lib("Fotos\\2024\\nueva.jpg"), "n", kWhen);
  file(mirror("Fotos\\2024\\borrada.jpg"), "b", kWhen);

  const CopyOutcome outcome = run_ok();
  EXPECT_EQ(outcome.errors, std::vector<std::string>{});
  const std::string aside = "_Eliminados\\2026-03-07 0415\\Fotos\\";
  std::vector<std::string> expected{"Fotos\\2024\\nueva.jpg=n", "Fotos\\foto.jpg=foto",
                                    aside + "2024\\borrada.jpg=b", aside + "foto.JPG=foto"};
  std::uint64_t copied = 2;
  std::uint64_t moved = 2;
  for (const Case& c : cases) {
    const std::string old = c.same_size ? "viejo" : "viejo!";
    expected.push_back(std::string("Fotos\\") + c.name + "=" + (c.copied ? "nuevo" : old));
    if (!c.copied) continue;
    expected.push_back(aside + c.name + "=" + old);
    ++copied;
    ++moved;
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree(test::kCopyRoot), expected);
  EXPECT_EQ(outcome.copied_files, copied);
  EXPECT_EQ(outcome.moved_to_deleted, moved);
  EXPECT_EQ(outcome.bytes_in_copy, 5u * std::size(cases) + 4 + 1);
  // The copies carry the data's times, so a second run finds nothing to do.
  const CopyOutcome again = run_ok();
  EXPECT_EQ(again.copied_files, 0u);
  EXPECT_EQ(again.moved_to_deleted, 0u);
}

TEST_F(BackupEngineTest, AFileMovedAsideTwiceInOneMinuteKeepsBothVersions) {
  file(lib("Docs\\a.txt"), "1", kWhen);
  run_ok();
  file(lib("Docs\\a.txt"), "2", kWhen + 2h);
  run_ok();
  file(lib("Docs\\a.txt"), "3", kWhen + 4h);
  run_ok();
  EXPECT_EQ(tree(kDated), (std::vector<std::string>{"Docs\\a (2).txt=2", "Docs\\a.txt=1"}));
  EXPECT_EQ(pc_.read(mirror("Docs\\a.txt")), "3");
}

TEST_F(BackupEngineTest, TopLevelFoldersNeverCopiedStayOutOnBothSides) {
  file(lib("ÁLBUMES\\Viaje\\a.jpg"), "a", kWhen);
  file(lib("Aplicaciones\\p.exe"), "p", kWhen);
  file(lib("Oculta\\o.txt"), "o", kWhen);
  ASSERT_TRUE(os().files().set_attributes(lib("Oculta"), platform::attr::kDirectory |
                                                            platform::attr::kHidden |
                                                            platform::attr::kSystem));
  file(lib("suelto.txt"), "s", kWhen);
  file(lib("Fotos\\f.jpg"), "f", kWhen);
  // A mirror copied back into the data root brings its history along: never taken as data.
  file(lib("_Eliminados\\2026-01-01 0000\\Fotos\\h.jpg"), "h", kWhen);
  file(mirror("Fotos\\f.jpg"), "f", kWhen);
  file(mirror("Álbumes\\viejo.jpg"), "v", kWhen);
  file(mirror("aplicaciones\\q.exe"), "q", kWhen);
  file(mirror("Viejo\\x\\y.txt"), "y", kWhen);
  file(mirror("_ELIMINADOS\\2020-01-01 0000 (2)\\z.txt"), "z", kWhen);
  file(mirror("nota.txt"), "n", kWhen);

  const CopyOutcome outcome = run_ok();
  EXPECT_EQ(tree(test::kCopyRoot),
            (std::vector<std::string>{"Fotos\\f.jpg=f", "_ELIMINADOS\\2020-01-01 0000 (2)\\z.txt=z",
                                      "_ELIMINADOS\\2026-03-07 0415\\Viejo\\x\\y.txt=y",
                                      "aplicaciones\\q.exe=q", "nota.txt=n", "Álbumes\\viejo.jpg=v"}));
  EXPECT_EQ(outcome.moved_to_deleted, 1u);
  EXPECT_EQ(outcome.bytes_in_copy, 1u);
}

TEST_F(BackupEngineTest, ASystemDriveRootCopiesOnlyTheUserFolders) {
  for (const char* folder : {"Música", "VÍDEOS", "documentos", "Programas", "Escritorio"}) {
    file(std::string("C:\\") + folder + "\\a.txt", folder, kWhen);
  }
  EXPECT_EQ(disk_backup::user_folders_only("c:\\\\"), UserFoldersOnly::Yes);
  EXPECT_EQ(disk_backup::user_folders_only("C:\\Datos"), UserFoldersOnly::No);
  auto outcome = run({}, kStart, "C:\\", disk_backup::user_folders_only("C:\\"));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(tree(test::kCopyRoot),
            (std::vector<std::string>{"Escritorio\\a.txt=Escritorio", "Música\\a.txt=Música",
                                      "documentos\\a.txt=documentos"}));
}

TEST_F(BackupEngineTest, AFat32DiskLeavesOutFilesOfFourGigabytesAndTells) {
  // Room for the file that can be copied, not for the one that never is.
  edit_drive('E', [](auto& d) {
    d.file_system = "fat32";
    d.free_bytes = disk_backup::kFat32Limit;
  });
  sized(lib("Video\\grande.mkv"), disk_backup::kFat32Limit);
  sized(lib("Video\\casi.mkv"), disk_backup::kFat32Limit - 1);
  // The one copy the run plans fails at once, which shows it was planned without writing 4 GB.
  pc_.pc().faults().fail_next("CopyFile", 1, win::kDiskFull);
  const CopyOutcome outcome = run_ok();
  EXPECT_EQ(outcome.errors,
            (std::vector<std::string>{
                "El disco de copia es FAT32 y 1 archivo(s) pesan 4 GB o más: no se pueden copiar. "
                "Formatea el disco en NTFS o exFAT.",
                "No se pudo copiar D:\\Biblioteca\\Video\\casi.mkv: No hay espacio suficiente en el "
                "disco. (os error 112)"}));
  EXPECT_EQ(pc_.pc().faults().remaining("CopyFile"), 0);
  EXPECT_EQ(outcome.bytes_in_copy, 2 * disk_backup::kFat32Limit - 1);
}

// The figures of the refusal are written in a unit that shows them apart, and the expired dated
// folders and an interrupted run's temporary files go first, so that a full disk still sheds
// them.
TEST_F(BackupEngineTest, TheFilesToCopyMustFitTheFreeSpace) {
  struct Case {
    std::uint64_t free;
    const char* figures;
  };
  const Case cases[] = {
      {9'999'999'999, "hacen falta unos 10000000000 bytes y el disco tiene 9999999999 bytes libres"},
      {9'960'000'000, "hacen falta unos 10000.0 MB y el disco tiene 9960.0 MB libres"},
      {1'300'000'000, "hacen falta unos 10.0 GB y el disco tiene 1.3 GB libres"},
  };
  sized(lib("Video\\pelis.bin"), 10'000'000'000);
  for (const Case& c : cases) {
    file(mirror("_Eliminados\\2025-01-01 0000\\Video\\v.txt"), "v", kWhen);
    file(mirror("_Eliminados\\2026-03-01 0000\\Video\\w.txt"), "w", kWhen);
    file(mirror("Video\\~00c0ffee-3.quib-parcial"), "p", kWhen);
    edit_drive('E', [&](auto& d) { d.free_bytes = c.free; });
    EXPECT_EQ(stopped(run()), std::string("No cabe: ") + c.figures +
                                  ". Libera espacio en el disco de copia o usa uno más grande.");
    EXPECT_EQ(tree(test::kCopyRoot),
              std::vector<std::string>{"_Eliminados\\2026-03-01 0000\\Video\\w.txt=w"});
  }

  edit_drive('E', [](auto& d) { d.free_bytes = 10'000'000'000; });
  pc_.pc().faults().fail_next("CopyFile", 1, win::kDiskFull);
  const CopyOutcome outcome = run_ok();
  ASSERT_EQ(outcome.errors.size(), 1u);
  EXPECT_TRUE(outcome.errors[0].starts_with("No se pudo copiar D:\\Biblioteca\\Video\\pelis.bin"));
}

TEST_F(BackupEngineTest, AFileThatGrowsWhileCopiedIsNotPutInPlace) {
  file(lib("Docs\\a.txt"), "abc", kWhen);
  pc_.pc().faults().run_before_next("CopyFile", [&] { pc_.write(lib("Docs\\a.txt"), "abcdef"); });
  const CopyOutcome outcome = run_ok();
  EXPECT_EQ(outcome.errors, std::vector<std::string>{
                                "No se pudo copiar D:\\Biblioteca\\Docs\\a.txt: se copiaron 6 de 3 "
                                "bytes"});
  EXPECT_EQ(outcome.copied_files, 0u);
  EXPECT_EQ(tree(test::kCopyRoot), std::vector<std::string>{});
}

// A file written to while it is copied (a mail store, a virtual disk: same size, new bytes) may
// be copied half old, half new: it is not put in place, its old copy stays, and the next run
// copies it. The copy always carries the time the listing read, never a later one.
TEST_F(BackupEngineTest, AFileRewrittenWhileCopiedIsNotKeptAsGood) {
  file(lib("Docs\\correo.pst"), "version-1", kWhen + 2h);
  file(mirror("Docs\\correo.pst"), "version-0", kWhen);
  // Read-only, as is its temporary copy, which must go all the same.
  ASSERT_TRUE(os().files().set_attributes(lib("Docs\\correo.pst"), platform::attr::kReadOnly));
  auto& faults = pc_.pc().faults();
  // Between the copy and its checks, the program that owns the file writes it again.
  faults.run_before_next("GetFileInformationByHandle", [&] {
    ASSERT_TRUE(os().files().set_attributes(lib("Docs\\correo.pst"), 0));
    file(lib("Docs\\correo.pst"), "version-2", kWhen + 3h);
  });
  CopyOutcome outcome = run_ok();
  EXPECT_EQ(outcome.errors, std::vector<std::string>{
                                "No se pudo copiar D:\\Biblioteca\\Docs\\correo.pst: cambió mientras "
                                "se copiaba: se copiará en la próxima copia"});
  EXPECT_EQ(outcome.copied_files, 0u);
  EXPECT_EQ(tree(test::kCopyRoot), std::vector<std::string>{"Docs\\correo.pst=version-0"});
  outcome = run_ok();
  EXPECT_EQ(outcome.copied_files, 1u);
  EXPECT_EQ(tree(test::kCopyRoot),
            (std::vector<std::string>{"Docs\\correo.pst=version-2",
                                      "_Eliminados\\2026-03-07 0415\\Docs\\correo.pst=version-0"}));

  // A time that moves after the listing and is back by the checks: the copy has the listed one.
  file(lib("Docs\\nota.txt"), "nota", kWhen);
  faults.run_before_next("CopyFile", [&] { set_modified(lib("Docs\\nota.txt"), kWhen + 1h); });
  faults.run_before_next("GetFileInformationByHandle",
                         [&] { set_modified(lib("Docs\\nota.txt"), kWhen); });
  outcome = run_ok();
  EXPECT_EQ(outcome.errors, std::vector<std::string>{});
  auto copied = os().files().stat(mirror("Docs\\nota.txt"), platform::Follow::NoLinks);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->modified, time_point_cast<platform::FileDuration>(kWhen));
}

TEST_F(BackupEngineTest, DatedFoldersGoOnceOlderThanKeepDaysToTheMinute) {
  struct Case {
    local_seconds start;
    std::uint64_t keep_days;
    bool pruned;
  };
  const local_seconds april = local_days{2026y / April / 1};
  const Case cases[] = {
      {april, 90, false},
      {april + 1min, 90, true},
      {april + 1min, std::numeric_limits<std::uint64_t>::max(), false},
      // A term below a day (planted: the options' writer refuses it) reads as the default 90.
      {april, 0, false},
  };
  for (const Case& c : cases) {
    file(mirror("_Eliminados\\2026-01-01 0000\\F\\a.txt"), "a", kWhen);
    file(mirror("_Eliminados\\2026-01-01 0000 (2)\\F\\b.txt"), "b", kWhen);
    file(mirror("_Eliminados\\notas\\c.txt"), "c", kWhen);
    CopyOptions options;
    options.keep_days = c.keep_days;
    const CopyOutcome outcome = run_ok(options, c.start);
    EXPECT_EQ(outcome.errors, std::vector<std::string>{});
    EXPECT_EQ(pc_.exists(mirror("_Eliminados\\2026-01-01 0000")), !c.pruned) << c.keep_days;
    EXPECT_TRUE(pc_.exists(mirror("_Eliminados\\2026-01-01 0000 (2)\\F\\b.txt")));
    EXPECT_TRUE(pc_.exists(mirror("_Eliminados\\notas\\c.txt")));
  }
}

// Files are written under short temporary names beside their final ones: what an interrupted
// run left goes first, even from a folder whose moves aside wait for the user, while a user's
// file whose name ends as the temporary ones do, or has their very form, is an ordinary file
// that keeps its history.
TEST_F(BackupEngineTest, TemporaryFilesOfAnInterruptedRunGoAndTheUsersLookalikesStay) {
  file(mirror("Fotos\\~0123abcd-7.quib-parcial"), "p", kWhen);
  file(mirror("Fotos\\2024\\~89abcdef-12.quib-parcial"), "p", kWhen);
  file(lib("Fotos\\b.jpg.quib-parcial"), "nuevo", kWhen + 2h);
  file(mirror("Fotos\\b.jpg.quib-parcial"), "viejo", kWhen);
  file(mirror("Fotos\\2024\\a.jpg.quib-parcial"), "a", kWhen);
  file(lib("Fotos\\2024\\a.jpg.quib-parcial"), "a", kWhen);
  file(lib("Fotos\\~00000000-1.quib-parcial"), "suyo", kWhen);
  file(mirror("Fotos\\~00000000-1.quib-parcial"), "suyo", kWhen);
  // Not of the temporary form: upper-case digits, a letter in the count.
  file(mirror("Fotos\\~0123ABCD-8.quib-parcial"), "x", kWhen);
  file(mirror("Fotos\\~0123abcd-7a.quib-parcial"), "y", kWhen);
  run_ok();
  EXPECT_EQ(tree(test::kCopyRoot),
            (std::vector<std::string>{
                "Fotos\\2024\\a.jpg.quib-parcial=a", "Fotos\\b.jpg.quib-parcial=nuevo",
                "Fotos\\~00000000-1.quib-parcial=suyo",
                "_Eliminados\\2026-03-07 0415\\Fotos\\b.jpg.quib-parcial=viejo",
                "_Eliminados\\2026-03-07 0415\\Fotos\\~0123ABCD-8.quib-parcial=x",
                "_Eliminados\\2026-03-07 0415\\Fotos\\~0123abcd-7a.quib-parcial=y"}));

  // Most of the mirror gone from the data: the moves wait, the leftover goes all the same, and
  // counts as none of the mirror's files.
  for (int i = 0; i < 60; ++i) file(mirror(fmt::format("Viejo\\v{}.txt", i)), "v", kWhen);
  file(lib("Fotos\\n.txt"), "n", kWhen);
  file(mirror("Fotos\\~0123abcd-9.quib-parcial"), "p", kWhen);
  const CopyOutcome held = run_ok();
  EXPECT_EQ(held.held_back, 60u);
  EXPECT_FALSE(pc_.exists(mirror("Fotos\\~0123abcd-9.quib-parcial")));
  EXPECT_TRUE(pc_.exists(mirror("Fotos\\n.txt")));

  // A run cut off between a file's copy and its rename leaves the temporary file the run named,
  // which the next one knows for a leftover.
  file(lib("Docs\\c.txt"), "c", kWhen);
  pc_.pc().faults().fail_next("MoveFileEx", 1, win::kAccessDenied);
  pc_.pc().faults().fail_next("DeleteFile", 1, win::kAccessDenied);
  EXPECT_EQ(run_ok().copied_files, 0u);
  const auto cut = tree(mirror("Docs"));
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_TRUE(cut[0].starts_with("~") && cut[0].ends_with(".quib-parcial=c")) << cut[0];
  EXPECT_EQ(run_ok().copied_files, 1u);
  EXPECT_EQ(tree(mirror("Docs")), std::vector<std::string>{"c.txt=c"});
}

// A name that leaves no room for a suffix within the 255 characters of a name is copied too.
TEST_F(BackupEngineTest, ANameOfTheLongestKindIsCopied) {
  const std::string name = std::string(251, 'n') + ".txt";
  file(lib("Docs\\" + name), "largo", kWhen);
  const CopyOutcome outcome = run_ok();
  EXPECT_EQ(outcome.errors, std::vector<std::string>{});
  EXPECT_EQ(tree(test::kCopyRoot), std::vector<std::string>{"Docs\\" + name + "=largo"});
}

// A name of 255 characters moved aside twice in one minute: the second copy's free name is cut
// to stay within the 255 characters Windows allows a name, extension kept.
TEST_F(BackupEngineTest, ALongNameMovedAsideTwiceKeepsBothVersions) {
  const std::string name = std::string(251, 'n') + ".txt";
  file(lib("Docs\\" + name), "1", kWhen);
  run_ok();
  file(lib("Docs\\" + name), "2", kWhen + 2h);
  run_ok();
  file(lib("Docs\\" + name), "3", kWhen + 4h);
  const CopyOutcome outcome = run_ok();
  EXPECT_EQ(outcome.errors, std::vector<std::string>{});
  EXPECT_EQ(tree(kDated), (std::vector<std::string>{"Docs\\" + std::string(247, 'n') + " (2).txt=2",
                                                    "Docs\\" + name + "=1"}));
  EXPECT_EQ(pc_.read(mirror("Docs\\" + name)), "3");
}

// The copies go through each folder held open once; a data root reached through a junction (a
// library moved to another drive, say), which no held folder passes, is copied by path instead.
TEST_F(BackupEngineTest, ADataRootReachedThroughAJunctionIsCopiedAllTheSame) {
  file("C:\\Movida\\Fotos\\2024\\a.jpg", "a", kWhen);
  file("C:\\Movida\\Fotos\\b.jpg", "b", kWhen);
  file("C:\\Movida\\Fotos\\c.jpg", "c", kWhen);
  ASSERT_TRUE(os().files().create_junction("D:\\Movida", "C:\\Movida"));
  auto outcome = run({}, kStart, "D:\\Movida");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->errors, std::vector<std::string>{});
  EXPECT_EQ(outcome->copied_files, 3u);
  EXPECT_EQ(tree(test::kCopyRoot),
            (std::vector<std::string>{"Fotos\\2024\\a.jpg=a", "Fotos\\b.jpg=b", "Fotos\\c.jpg=c"}));
  auto copied = os().files().stat(mirror("Fotos\\b.jpg"), platform::Follow::NoLinks);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->modified, time_point_cast<platform::FileDuration>(kWhen));
}

TEST_F(BackupEngineTest, LinksAndCloudOnlyFilesAreNeitherFollowedNorCopied) {
  file("C:\\Otro\\fuera.txt", "fuera", kWhen);
  file(lib("Fotos\\nube.jpg"), "nube", kWhen);
  ASSERT_TRUE(os().files().create_junction(lib("Fotos\\enlace"), "C:\\Otro"));
  ASSERT_TRUE(os().files().set_attributes(lib("Fotos\\nube.jpg"), platform::attr::kRecallOnDataAccess));
  file(lib("Fotos\\local.jpg"), "local", kWhen);
  const CopyOutcome outcome = run_ok();
  EXPECT_EQ(tree(test::kCopyRoot), std::vector<std::string>{"Fotos\\local.jpg=local"});
  EXPECT_EQ(outcome.bytes_in_copy, 5u);
}

TEST_F(BackupEngineTest, AMirrorInsideTheDataDriveIsRefused) {
  pc_.mkdirs("D:\\Fotos");
  auto outcome = disk_backup::run_backup_snapshot("D:\\", drive('D'), {}, kStart, UserFoldersOnly::No);
  EXPECT_EQ(stopped(outcome),
            "El disco de copia (D:\\) está dentro de la propia unidad de datos: la copia no serviría "
            "de nada.");
  EXPECT_FALSE(pc_.exists("D:\\Copia de seguridad"));
}

// A data folder that cannot be read, or is read only part-way, may still hold everything its
// mirror holds: the run copies what it listed and moves aside or removes nothing of the rest.
TEST_F(BackupEngineTest, AnUnreadableDataFolderKeepsItsMirror) {
  file(lib("Fotos\\2024\\a.jpg"), "a", kWhen);
  file(lib("Fotos\\2025\\b.jpg"), "b", kWhen);
  file(lib("Docs\\c.txt"), "c", kWhen);
  pc_.mkdirs(lib("Fotos\\2024\\vacía"));
  run_ok();
  // Even a name of the temporary form: the unread folder may hold a file of that name.
  file(mirror("Fotos\\2024\\~0badcafe-1.quib-parcial"), "t", kWhen);
  const auto mirrored = tree(test::kCopyRoot);
  const auto mirrored_folders = folders(test::kCopyRoot);

  pc_.pc().faults().fail_next_at("FindFirstFile", lib("Fotos\\2024"), 1, win::kAccessDenied);
  const CopyOutcome denied = run_ok();
  EXPECT_EQ(denied.errors, std::vector<std::string>{
                               "No se pudo leer D:\\Biblioteca\\Fotos\\2024: Acceso denegado. (os "
                               "error 5)"});
  EXPECT_EQ(tree(test::kCopyRoot), mirrored);
  EXPECT_EQ(folders(test::kCopyRoot), mirrored_folders);

  // Listed up to its first entry: that file is copied anew, the other's copy stays.
  file(lib("Docs\\c.txt"), "c2", kWhen + 1h);
  file(lib("Docs\\d.txt"), "d", kWhen);
  file(mirror("Docs\\e.txt"), "e", kWhen);
  pc_.pc().faults().fail_after_at("FindNextFile", lib("Docs"), 1, win::kAccessDenied);
  const CopyOutcome part = run_ok();
  ASSERT_EQ(part.errors.size(), 1u);
  EXPECT_TRUE(part.errors[0].starts_with("No se pudo leer D:\\Biblioteca\\Docs: ")) << part.errors[0];
  EXPECT_EQ(pc_.read(mirror("Docs\\c.txt")), "c2");
  EXPECT_TRUE(pc_.exists(mirror("Docs\\e.txt")));
  EXPECT_FALSE(pc_.exists(mirror("Docs\\d.txt")));

  // A data root that cannot be listed ends the run before the mirror is touched.
  file(mirror("Fotos\\x.quib-parcial"), "p", kWhen);
  const auto before = tree(test::kCopyRoot);
  pc_.pc().faults().fail_next_at("FindFirstFile", test::kLibrary, 1, win::kAccessDenied);
  EXPECT_EQ(stopped(run()), "No se pudo leer D:\\Biblioteca: Acceso denegado. (os error 5)");
  EXPECT_EQ(tree(test::kCopyRoot), before);
  // Nor may a root read part-way make the folders after the stop look gone.
  pc_.pc().faults().fail_after_at("FindNextFile", test::kLibrary, 1, win::kAccessDenied);
  EXPECT_EQ(stopped(run()), "No se pudo leer D:\\Biblioteca: Acceso denegado. (os error 5)");
  EXPECT_EQ(tree(test::kCopyRoot), before);
}

// The disk's serial is read again before the copy root is made, before the temporary files'
// cleanup, the top-level moves, the pruning and each folder; a failed read or another serial
// stops the run there.
TEST_F(BackupEngineTest, ADiskGoneOrChangedStopsTheRunAtTheNextCheck) {
  const std::string gone =
      "El disco de copia (E:\\) se ha desconectado o ha cambiado: la copia se ha detenido.";
  auto prepare = [&] {
    std::filesystem::remove_all(pc_.host(test::kCopyRoot));
    own_copy_root();
    file(mirror("B\\~0000abcd-1.quib-parcial"), "p", kWhen);
    file(mirror("Viejo\\v.txt"), "v", kWhen);
    file(mirror("B\\b.txt"), "b", kWhen);
    file(mirror("_Eliminados\\2020-01-01 0000\\o.txt"), "o", kWhen);
  };
  file(lib("A\\a.txt"), "a", kWhen);
  file(lib("B\\b.txt"), "b", kWhen);
  file(lib("C\\c.txt"), "c", kWhen);
  const std::vector<std::string> start{"B\\b.txt=b", "B\\~0000abcd-1.quib-parcial=p",
                                       "Viejo\\v.txt=v", "_Eliminados\\2020-01-01 0000\\o.txt=o"};
  const std::vector<std::string> cleaned{"B\\b.txt=b", "Viejo\\v.txt=v",
                                         "_Eliminados\\2020-01-01 0000\\o.txt=o"};
  const std::vector<std::string> moved{"B\\b.txt=b", "_Eliminados\\2020-01-01 0000\\o.txt=o",
                                       "_Eliminados\\2026-03-07 0415\\Viejo\\v.txt=v"};
  const std::vector<std::string> pruned{"B\\b.txt=b", "_Eliminados\\2026-03-07 0415\\Viejo\\v.txt=v"};
  const std::vector<std::string> first{"A\\a.txt=a", "B\\b.txt=b",
                                       "_Eliminados\\2026-03-07 0415\\Viejo\\v.txt=v"};
  const std::vector<std::vector<std::string>> left{start, start, cleaned, moved, pruned, first, first};
  const core::DriveInfo disk = drive('E');
  for (int check = 1; check <= 7; ++check) {
    prepare();
    pc_.pc().faults().fail_nth("GetVolumeInformation", check, win::kNotReady);
    EXPECT_EQ(stopped(disk_backup::run_backup_snapshot(test::kLibrary, disk, {}, kStart,
                                                       UserFoldersOnly::No)),
              gone)
        << check;
    EXPECT_EQ(tree(test::kCopyRoot), left[static_cast<std::size_t>(check - 1)]) << check;
    pc_.pc().faults().clear();
  }
  prepare();
  const core::DriveInfo registered = drive('E');
  edit_drive('E', [](auto& d) { d.serial = 0x12345678; });
  EXPECT_EQ(stopped(disk_backup::run_backup_snapshot(test::kLibrary, registered, {}, kStart,
                                                     UserFoldersOnly::No)),
            gone);
  EXPECT_EQ(tree(test::kCopyRoot), start);
}

// A disk swapped for another of the same letter between two files of one folder: the other
// disk's files are never written over, and the run puts nothing more on it.
TEST_F(BackupEngineTest, ADiskSwappedWithinAFolderReceivesNothingMore) {
  constexpr int kFiles = 40;
  for (int i = 1; i <= kFiles; ++i) file(lib(fmt::format("Fotos\\f{:02}.txt", i)), "dato", kWhen);
  file(lib("Música\\m.txt"), "m", kWhen);
  // As the first file's copy begins the disk is another, which holds files of some of the same
  // names. The other workers wait at their next copy meanwhile.
  auto& faults = pc_.pc().faults();
  faults.run_before_next("CopyFile", [&] {
    faults.pause("CopyFile");
    edit_drive('E', [](auto& d) { d.serial = 0x0712ABCD; });
    for (int i = 1; i <= 4; ++i) pc_.write(mirror(fmt::format("Fotos\\f{:02}.txt", i)), "otro");
    faults.resume("CopyFile");
  });
  EXPECT_EQ(stopped(run()),
            "El disco de copia (E:\\) se ha desconectado o ha cambiado: la copia se ha detenido.");
  const auto left = tree(test::kCopyRoot);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(std::ranges::count(left, fmt::format("Fotos\\f{:02}.txt=otro", i)), 1) << i;
  }
  // Only files whose check came before the swap, one per worker at most, may have been put in
  // place.
  EXPECT_LE(left.size(), 4u + disk_backup::kCopyThreads) << ::testing::PrintToString(left);
  EXPECT_FALSE(pc_.exists(mirror("Música")));
}

TEST_F(BackupEngineTest, NoLinkLeadsAWriteOutOfTheMirror) {
  file(lib("Fotos\\2024\\a.jpg"), "a", kWhen);
  file(lib("Fotos\\b.jpg"), "b", kWhen);
  pc_.mkdirs("C:\\Otro");
  pc_.mkdirs(mirror("Fotos"));
  ASSERT_TRUE(os().files().create_junction(mirror("Fotos\\2024"), "C:\\Otro"));
  const CopyOutcome outcome = run_ok();
  EXPECT_EQ(outcome.errors,
            std::vector<std::string>{
                "No se pudo copiar D:\\Biblioteca\\Fotos\\2024\\a.jpg: E:\\Copia de "
                "seguridad\\Fotos\\2024\\a.jpg está fuera de la copia: no se toca"});
  EXPECT_EQ(tree("C:\\Otro"), std::vector<std::string>{});
  EXPECT_EQ(pc_.read(mirror("Fotos\\b.jpg")), "b");

  // A copy root that is a link ends the run before its first write.
  std::filesystem::remove_all(pc_.host(test::kCopyRoot));
  file("C:\\Otro\\y.quib-parcial", "p", kWhen);
  ASSERT_TRUE(os().files().create_junction(test::kCopyRoot, "C:\\Otro"));
  EXPECT_EQ(stopped(run()), "E:\\Copia de seguridad está fuera de la copia: no se toca");
  EXPECT_EQ(tree("C:\\Otro"), std::vector<std::string>{"y.quib-parcial=p"});
}

// A changed file is written and checked before its old copy moves aside, and the old copy moves
// before the new one takes its name, never over a file: whatever step fails, the mirror keeps a
// version, and a later run copies the file.
TEST_F(BackupEngineTest, AChangedFileNeverLeavesTheMirrorWithoutAVersion) {
  struct Case {
    const char* name;
    std::function<void()> arm;
    const char* error;  // after "No se pudo copiar <data file>: " or "No se pudo apartar <copy>: "
    bool move_aside;    // the error is the move aside's
    const char* left;   // the mirror's file after the run
  };
  const std::string target = mirror("Docs\\correo.pst");
  const Case cases[] = {
      {"held", [this] { pc_.pc().faults().fail_next("CopyFile", 1, win::kSharingViolation); },
       "El proceso no tiene acceso al archivo porque está siendo utilizado por otro proceso. (os "
       "error 32)",
       false, "viejo"},
      {"full", [this] { pc_.pc().faults().fail_next("CopyFile", 1, win::kDiskFull); },
       "No hay espacio suficiente en el disco. (os error 112)", false, "viejo"},
      {"scanner", [this] { pc_.pc().faults().fail_next("MoveFileEx", 1, win::kSharingViolation); },
       "El proceso no tiene acceso al archivo porque está siendo utilizado por otro proceso. (os "
       "error 32)",
       true, "viejo"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(pc_.host(test::kCopyRoot));
    own_copy_root();
    file(lib("Docs\\correo.pst"), "nuevo", kWhen + 2h);
    file(target, "viejo", kWhen);
    c.arm();
    const CopyOutcome outcome = run_ok();
    const std::string where = c.move_aside ? "No se pudo apartar " + target + ": "
                                           : "No se pudo copiar D:\\Biblioteca\\Docs\\correo.pst: ";
    EXPECT_EQ(outcome.errors, std::vector<std::string>{where + c.error}) << c.name;
    EXPECT_EQ(tree(test::kCopyRoot), std::vector<std::string>{"Docs\\correo.pst=" + std::string(c.left)})
        << c.name;
    EXPECT_EQ(outcome.moved_to_deleted, 0u) << c.name;
    pc_.pc().faults().clear();
    run_ok();
    EXPECT_EQ(tree(test::kCopyRoot),
              (std::vector<std::string>{"Docs\\correo.pst=nuevo",
                                        "_Eliminados\\2026-03-07 0415\\Docs\\correo.pst=viejo"}))
        << c.name;
  }

  // A file that appears at a new file's place after the plan is not written over.
  std::filesystem::remove_all(pc_.host(test::kCopyRoot));
  std::filesystem::remove(pc_.host(lib("Docs\\correo.pst")));
  own_copy_root();
  file(lib("Docs\\nuevo.txt"), "dato", kWhen);
  pc_.pc().faults().run_before_next("CopyFile", [&] { pc_.write(mirror("Docs\\nuevo.txt"), "ajeno"); });
  const CopyOutcome outcome = run_ok();
  ASSERT_EQ(outcome.errors.size(), 1u);
  EXPECT_TRUE(outcome.errors[0].starts_with("No se pudo copiar D:\\Biblioteca\\Docs\\nuevo.txt: "))
      << outcome.errors[0];
  EXPECT_EQ(tree(test::kCopyRoot), std::vector<std::string>{"Docs\\nuevo.txt=ajeno"});
}

// A "Copia de seguridad" folder that Quib did not make (the user's own backup by that name) is
// left as it is; an empty one, one with the marker or with the files a copy writes is Quib's.
TEST_F(BackupEngineTest, ACopyRootQuibDidNotMakeIsNeverTouched) {
  struct Case {
    const char* name;
    std::vector<std::string> present;  // files of the copy root before the run ("" for the folder)
    bool own;
  };
  const Case cases[] = {
      {"absent", {}, true},
      {"empty", {""}, true},
      {"marker", {".quib-copia"}, true},
      {"last copy", {"ULTIMA COPIA.txt"}, true},
      {"configuration", {"Configuración de Quib.quib.json"}, true},
      {"the user's", {"Fotos\\viejo.jpg", "notas.txt"}, false},
  };
  file(lib("Fotos\\f.jpg"), "f", kWhen);
  for (const Case& c : cases) {
    std::filesystem::remove_all(pc_.host(test::kCopyRoot));
    for (const std::string& present : c.present) {
      if (present.empty()) {
        pc_.mkdirs(test::kCopyRoot);
      } else {
        file(mirror(present), "u", kWhen);
      }
    }
    const auto before = tree(test::kCopyRoot);
    auto outcome = run();
    if (c.own) {
      EXPECT_TRUE(outcome) << c.name << ": " << stopped(outcome);
      auto marker = os().files().stat(mirror(".quib-copia"), platform::Follow::NoLinks);
      ASSERT_TRUE(marker) << c.name;
      if (c.present.size() < 1 || c.present[0].empty()) {
        EXPECT_EQ(pc_.read(mirror(".quib-copia")), "Quib\r\n") << c.name;
        EXPECT_NE(marker->attributes & platform::attr::kHidden, 0u) << c.name;
      }
      EXPECT_EQ(pc_.read(mirror("Fotos\\f.jpg")), "f") << c.name;
    } else {
      EXPECT_EQ(stopped(outcome),
                "La copia se ha detenido sin tocar nada: en E:\\ ya hay una carpeta «Copia de "
                "seguridad» que no hizo Quib. Cámbiale el nombre o muévela y Quib hará su copia "
                "en ese disco.");
      EXPECT_EQ(tree(test::kCopyRoot), before) << c.name;
      EXPECT_FALSE(pc_.exists(mirror(".quib-copia"))) << c.name;
      EXPECT_EQ(folders(test::kCopyRoot), std::vector<std::string>{"Fotos"}) << c.name;
    }
  }
}

// A data root that would send most of the mirror aside at once (a new empty data drive, another
// drive's folders, a folder deleted by mistake) holds back those moves, and only those: new files
// are still copied. The guard counts files gone against the mirror's, whole top-level folders
// included, and a small mirror does not trip it on ordinary deletions.
TEST_F(BackupEngineTest, ALargeDeletionHoldsBackOnlyTheMovesAside) {
  struct Case {
    const char* name;
    int mirrored;  // files of the mirror's Fotos
    int kept;      // of them, still in the data
    int whole;     // files of a top-level folder Viejo of the mirror, gone from the data
    bool held;
  };
  const Case cases[] = {
      {"two of three", 3, 1, 0, false},
      {"49 of 60", 60, 11, 0, false},
      {"50 of 60", 60, 10, 0, true},
      {"half of 100", 100, 50, 0, false},
      {"51 of 100", 100, 49, 0, true},
      {"a whole folder of 50", 10, 10, 50, true},
      {"everything", 30, 0, 30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(pc_.host(test::kLibrary));
    std::filesystem::remove_all(pc_.host(test::kCopyRoot));
    own_copy_root();
    file(mirror("_Eliminados\\2025-01-01 0000\\Fotos\\caducado.jpg"), "c", kWhen);
    for (int i = 0; i < c.mirrored; ++i) {
      const std::string name = fmt::format("Fotos\\f{:03}.jpg", i);
      file(mirror(name), "x", kWhen);
      if (i < c.kept) file(lib(name), "x", kWhen);
    }
    for (int i = 0; i < c.whole; ++i) file(mirror(fmt::format("Viejo\\v{:03}.txt", i)), "v", kWhen);
    file(lib("Nuevo\\nuevo.txt"), "nuevo", kWhen);
    const std::uint64_t gone = static_cast<std::uint64_t>(c.mirrored - c.kept + c.whole);
    const auto before = tree(test::kCopyRoot);

    const CopyOutcome outcome = run_ok();
    EXPECT_EQ(outcome.errors, std::vector<std::string>{});
    EXPECT_EQ(outcome.copied_files, 1u);
    EXPECT_EQ(pc_.read(mirror("Nuevo\\nuevo.txt")), "nuevo");
    if (c.held) {
      EXPECT_EQ(outcome.held_back, gone);
      EXPECT_EQ(outcome.moved_to_deleted, 0u);
      auto expected = before;
      expected.push_back("Nuevo\\nuevo.txt=nuevo");
      std::sort(expected.begin(), expected.end());
      // Nothing left the mirror, nor its history.
      EXPECT_EQ(tree(test::kCopyRoot), expected);
    } else {
      EXPECT_EQ(outcome.held_back, 0u);
      EXPECT_EQ(outcome.moved_to_deleted, gone - static_cast<std::uint64_t>(c.whole) + (c.whole > 0 ? 1 : 0));
      EXPECT_EQ(tree(kDated).size(), gone);
      EXPECT_FALSE(pc_.exists(mirror("_Eliminados\\2025-01-01 0000")));
    }
  }
}

// The caller's word: moves held back because the data drive changed, or by an earlier run, wait
// whatever their number; the user's confirmation of as many files or more lets them go, and one
// of fewer files does not.
TEST_F(BackupEngineTest, HeldMovesGoOnlyWithTheUsersWordForThatMany) {
  struct Case {
    const char* name;
    disk_backup::MovesAside moves;
    bool moved;
  };
  const Case cases[] = {
      {"free", {false, std::nullopt}, true},
      {"held", {true, std::nullopt}, false},
      {"held, confirmed", {true, 1}, true},
      {"guarded, confirmed", {false, 60}, true},
      {"guarded, confirmed for fewer", {false, 59}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(pc_.host(test::kLibrary));
    std::filesystem::remove_all(pc_.host(test::kCopyRoot));
    own_copy_root();
    file(lib("Docs\\a.txt"), "a", kWhen);
    file(mirror("Docs\\a.txt"), "a", kWhen);
    // One file gone, or, where the guard is meant, all 60 of the mirror's Fotos.
    const bool guarded = std::string_view(c.name).starts_with("guarded");
    if (guarded) {
      for (int i = 0; i < 60; ++i) file(mirror(fmt::format("Fotos\\f{:03}.jpg", i)), "x", kWhen);
    } else {
      file(mirror("Docs\\borrado.txt"), "b", kWhen);
    }
    auto outcome = disk_backup::run_backup_snapshot(test::kLibrary, drive('E'), {}, kStart,
                                                    UserFoldersOnly::No, {}, c.moves);
    ASSERT_TRUE(outcome) << outcome.error();
    const std::uint64_t gone = guarded ? 60 : 1;
    // The one file, or Fotos whole.
    EXPECT_EQ(outcome->moved_to_deleted, c.moved ? 1u : 0u);
    EXPECT_EQ(outcome->held_back, c.moved ? 0u : gone);
    EXPECT_EQ(pc_.exists(mirror(guarded ? "Fotos" : "Docs\\borrado.txt")), !c.moved);
  }
}

// A mirror folder that cannot be read may hold anything: it stays as it is with its reading
// error, nothing is copied into it, and a folder to move aside whole that cannot be read counts
// as wholly gone, which holds back every other move aside of the run.
TEST_F(BackupEngineTest, AMirrorFolderThatCannotBeReadStaysInPlace) {
  file(mirror("Fotos\\a.jpg"), "a", kWhen);
  file(mirror("Fotos\\2024\\b.jpg"), "b", kWhen);
  file(mirror("Docs\\c.txt"), "c", kWhen);
  file(mirror("Música\\2024\\m.mp3"), "m", kWhen);
  file(mirror("Música\\viejo.mp3"), "v", kWhen);
  file(lib("Música\\2024\\m.mp3"), "m2", kWhen + 2h);
  file(lib("Música\\nuevo.mp3"), "n", kWhen);
  const auto before = tree(test::kCopyRoot);
  auto& faults = pc_.pc().faults();
  faults.fail_next_at("FindFirstFile", mirror("Fotos"), 1, win::kAccessDenied);
  faults.fail_next_at("FindFirstFile", mirror("Música\\2024"), 1, win::kAccessDenied);
  const CopyOutcome outcome = run_ok();
  EXPECT_EQ(outcome.errors,
            (std::vector<std::string>{
                "No se pudo leer E:\\Copia de seguridad\\Música\\2024: Acceso denegado. (os error 5)",
                "No se pudo leer E:\\Copia de seguridad\\Fotos: Acceso denegado. (os error 5)"}));
  EXPECT_EQ(outcome.moved_to_deleted, 0u);
  // Docs' one file and Música's viejo.mp3 would go: held back.
  EXPECT_EQ(outcome.held_back, 2u);
  EXPECT_EQ(outcome.copied_files, 1u);
  auto expected = before;
  expected.push_back("Música\\nuevo.mp3=n");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree(test::kCopyRoot), expected);

  // Not even the user's word lets the run past a folder it cannot read; once the other can be
  // read, its changed file is copied, the older version going aside as it always does.
  faults.fail_next_at("FindFirstFile", mirror("Fotos"), 1, win::kAccessDenied);
  auto confirmed = disk_backup::run_backup_snapshot(test::kLibrary, drive('E'), {}, kStart,
                                                    UserFoldersOnly::No, {}, {false, 1000});
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ(confirmed->held_back, 2u);
  EXPECT_EQ(tree(kDated), std::vector<std::string>{"Música\\2024\\m.mp3=m"});
  EXPECT_TRUE(pc_.exists(mirror("Fotos\\a.jpg")));
  EXPECT_TRUE(pc_.exists(mirror("Docs\\c.txt")));
  EXPECT_TRUE(pc_.exists(mirror("Música\\viejo.mp3")));
}

// Folders renamed by case only are the same folders: nothing is copied again, and the mirror
// takes the data's spelling.
TEST_F(BackupEngineTest, AFolderRenamedByCaseOnlyIsRespeltNotCopied) {
  file(lib("Fotos\\Viaje\\Playa\\a.jpg"), "a", kWhen);
  file(lib("Fotos\\b.jpg"), "b", kWhen);
  file(mirror("fotos\\viaje\\playa\\a.jpg"), "a", kWhen);
  file(mirror("fotos\\b.jpg"), "b", kWhen);
  for (int round = 0; round < 2; ++round) {
    const CopyOutcome outcome = run_ok();
    EXPECT_EQ(outcome.copied_files, 0u) << round;
    EXPECT_EQ(outcome.moved_to_deleted, 0u) << round;
    EXPECT_EQ(folders(test::kCopyRoot),
              (std::vector<std::string>{"Fotos", "Fotos\\Viaje", "Fotos\\Viaje\\Playa"}))
        << round;
    EXPECT_EQ(tree(test::kCopyRoot),
              (std::vector<std::string>{"Fotos\\Viaje\\Playa\\a.jpg=a", "Fotos\\b.jpg=b"}));
  }
}

// Read-only copies: copied, replaced and pruned as any other (Windows refuses to delete a
// read-only file, and so does the emulated PC).
TEST_F(BackupEngineTest, ReadOnlyCopiesAreReplacedAndPruned) {
  file(lib("Docs\\ro.txt"), "1", kWhen);
  ASSERT_TRUE(os().files().set_attributes(lib("Docs\\ro.txt"), platform::attr::kReadOnly));
  run_ok();
  file(mirror("_Eliminados\\2025-01-01 0000\\Docs\\viejo.txt"), "v", kWhen);
  ASSERT_TRUE(os().files().set_attributes(mirror("_Eliminados\\2025-01-01 0000\\Docs\\viejo.txt"),
                                          platform::attr::kReadOnly));
  ASSERT_TRUE(os().files().set_attributes(lib("Docs\\ro.txt"), platform::attr::kArchive));
  file(lib("Docs\\ro.txt"), "2", kWhen + 2h);
  ASSERT_TRUE(os().files().set_attributes(lib("Docs\\ro.txt"), platform::attr::kReadOnly));
  const CopyOutcome outcome = run_ok();
  EXPECT_EQ(outcome.errors, std::vector<std::string>{});
  EXPECT_EQ(tree(test::kCopyRoot),
            (std::vector<std::string>{"Docs\\ro.txt=2", "_Eliminados\\2026-03-07 0415\\Docs\\ro.txt=1"}));
}

// A file or folder that became cloud-only is not copied, and its mirror stays as it was. A
// downloaded one keeps its cloud tag without the cloud-only bits and is copied as any other,
// at the top of the data root as below it.
TEST_F(BackupEngineTest, APlaceholderKeepsItsMirrorCopy) {
  file(lib("Fotos\\nube.jpg"), "n", kWhen);
  file(lib("Fotos\\Viaje\\v.jpg"), "v", kWhen);
  file(lib("Nube\\x.txt"), "x", kWhen);
  file(lib("Fotos\\local.jpg"), "l", kWhen);
  run_ok();
  const auto mirrored = tree(test::kCopyRoot);
  ASSERT_EQ(mirrored.size(), 4u);
  ASSERT_TRUE(os().files().set_attributes(lib("Fotos\\nube.jpg"), platform::attr::kRecallOnDataAccess));
  for (const char* folder : {"Fotos\\Viaje", "Nube"}) {
    ASSERT_TRUE(platform::emulated::store_reparse_tag(pc_.host(lib(folder)), platform::reparse::kCloud));
    ASSERT_TRUE(os().files().set_attributes(
        lib(folder), platform::attr::kDirectory | platform::attr::kRecallOnDataAccess));
  }
  CopyOutcome outcome = run_ok();
  EXPECT_EQ(outcome.moved_to_deleted, 0u);
  EXPECT_EQ(outcome.copied_files, 0u);
  EXPECT_EQ(tree(test::kCopyRoot), mirrored);

  // Downloaded again, with a new file in each: walked and copied, nothing moved aside.
  for (const char* folder : {"Fotos\\Viaje", "Nube"}) {
    ASSERT_TRUE(os().files().set_attributes(lib(folder), platform::attr::kDirectory));
    file(lib(std::string(folder) + "\\nuevo.txt"), "nuevo", kWhen);
  }
  outcome = run_ok();
  EXPECT_EQ(outcome.moved_to_deleted, 0u);
  EXPECT_EQ(outcome.copied_files, 2u);
  EXPECT_EQ(tree(test::kCopyRoot),
            (std::vector<std::string>{"Fotos\\Viaje\\nuevo.txt=nuevo", "Fotos\\Viaje\\v.jpg=v",
                                      "Fotos\\local.jpg=l", "Fotos\\nube.jpg=n",
                                      "Nube\\nuevo.txt=nuevo", "Nube\\x.txt=x"}));
}

// A data root written with "\\?\" or ".." is compared with the disk in its plain form; a device
// path, through which Windows would read the backup disk itself as data, is refused untouched.
TEST_F(BackupEngineTest, APlantedDataRootIsReadInItsPlainForm) {
  for (const char* root : {"\\\\?\\E:\\", "E:\\Fotos\\..", "\\\\?\\E:\\Copia de seguridad\\x"}) {
    EXPECT_EQ(stopped(run({}, kStart, root)),
              "El disco de copia (E:\\) está dentro de la propia unidad de datos: la copia no "
              "serviría de nada.")
        << root;
  }
  EXPECT_EQ(disk_backup::normalized_data_root("\\\\?\\d:\\Biblioteca\\.\\x\\.."), "D:\\Biblioteca");
  std::filesystem::remove_all(pc_.host(test::kCopyRoot));
  for (const char* root : {"\\\\.\\E:\\", "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume5\\",
                           "\\\\.\\GLOBALROOT\\Device\\HarddiskVolume5", "Biblioteca"}) {
    EXPECT_EQ(stopped(run({}, kStart, root)),
              std::string("La copia se ha detenido sin tocar nada: la carpeta de datos ") + root +
                  " no es una carpeta de una unidad de este PC.")
        << root;
    EXPECT_FALSE(pc_.exists(test::kCopyRoot)) << root;
  }
}

// Files the verification found bad are copied again though the listings agree, the bad copy
// moved aside.
TEST_F(BackupEngineTest, FilesToCopyAgainAreCopiedThoughUnchanged) {
  file(lib("Docs\\a.txt"), "bueno", kWhen);
  file(lib("Docs\\b.txt"), "b", kWhen);
  run_ok();
  file(mirror("Docs\\a.txt"), "malo!", kWhen);
  const std::vector<std::string> recopy{"d:\\biblioteca\\DOCS\\A.txt"};
  auto outcome = disk_backup::run_backup_snapshot(test::kLibrary, drive('E'), {}, kStart,
                                                  UserFoldersOnly::No, recopy);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->copied_files, 1u);
  EXPECT_EQ(tree(test::kCopyRoot),
            (std::vector<std::string>{"Docs\\a.txt=bueno", "Docs\\b.txt=b",
                                      "_Eliminados\\2026-03-07 0415\\Docs\\a.txt=malo!"}));
}

TEST_F(BackupEngineTest, EnsureInsideCopyRefusesWhatLiesOutside) {
  const auto root = winpath::lowercase_components(test::kCopyRoot);
  pc_.mkdirs(mirror("Fotos"));
  for (const char* inside : {"E:\\Copia de seguridad\\Fotos\\a.jpg", "e:/COPIA DE SEGURIDAD/x"}) {
    EXPECT_TRUE(disk_backup::ensure_inside_copy(root, inside)) << inside;
  }
  for (const char* outside : {"E:\\Copia de seguridad", "E:\\Copia de seguridad\\..\\x",
                              "E:\\Copia\\x", "D:\\Copia de seguridad\\x"}) {
    EXPECT_EQ(disk_backup::ensure_inside_copy(root, outside).error(),
              std::string(outside) + " está fuera de la copia: no se toca");
  }
}

}  // namespace
}  // namespace quib
