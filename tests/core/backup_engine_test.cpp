// The mirror copy engine on the small backup PC (library D:\Biblioteca, removable E:): what is
// copied and what is moved aside by size and time, the names never copied, the user folders of
// a system-drive root, the space and FAT32 limits, a source that grows, pruning by stamp, the
// partial files, links and cloud files; and the guards: unreadable data folders keep their
// mirror, the disk is checked before each stretch of work, no link leads out of the mirror.
#include "core/disk_backup/backup_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "base/win_path.h"
#include "core/backup_test_support.h"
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
  edit_drive('E', [](auto& d) {
    d.file_system = "fat32";
    d.free_bytes = 20 * test::kBackupGiB;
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

TEST_F(BackupEngineTest, TheFilesToCopyMustFitTheFreeSpace) {
  sized(lib("Video\\pelis.bin"), 10'000'000'000);
  file(mirror("Viejo\\v.txt"), "v", kWhen);
  edit_drive('E', [](auto& d) { d.free_bytes = 9'999'999'999; });
  EXPECT_EQ(stopped(run()),
            "No cabe: hacen falta unos 10.0 GB y el disco tiene 10.0 GB libres. Libera espacio en "
            "el disco de copia o usa uno más grande.");
  // What went before the check has been done; nothing was copied.
  EXPECT_EQ(tree(test::kCopyRoot),
            std::vector<std::string>{"_Eliminados\\2026-03-07 0415\\Viejo\\v.txt=v"});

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

TEST_F(BackupEngineTest, PartialFilesOfAnInterruptedRunAreDeletedFirst) {
  file(mirror("Fotos\\2024\\a.jpg.quib-parcial"), "p", kWhen);
  file(mirror("_Eliminados\\x.quib-parcial"), "p", kWhen);
  file(mirror("Fotos\\b.jpg.QUIB-PARCIAL"), "p", kWhen);
  file(lib("Fotos\\b.jpg.QUIB-PARCIAL"), "p", kWhen);
  run_ok();
  EXPECT_EQ(tree(test::kCopyRoot), std::vector<std::string>{"Fotos\\b.jpg.QUIB-PARCIAL=p"});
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

// The disk's serial is read again before the partial-file cleanup, the top-level moves, each
// folder's moves and copies, and the pruning; a failed read or another serial stops the run there.
TEST_F(BackupEngineTest, ADiskGoneOrChangedStopsTheRunAtTheNextCheck) {
  const std::string gone =
      "El disco de copia (E:\\) se ha desconectado o ha cambiado: la copia se ha detenido.";
  auto prepare = [&] {
    std::filesystem::remove_all(pc_.host(test::kCopyRoot));
    file(mirror("A\\x.quib-parcial"), "p", kWhen);
    file(mirror("Viejo\\v.txt"), "v", kWhen);
    file(mirror("_Eliminados\\2020-01-01 0000\\o.txt"), "o", kWhen);
  };
  file(lib("A\\a.txt"), "a", kWhen);
  file(lib("B\\b.txt"), "b", kWhen);
  const std::vector<std::string> start{"A\\x.quib-parcial=p", "Viejo\\v.txt=v",
                                       "_Eliminados\\2020-01-01 0000\\o.txt=o"};
  const std::vector<std::string> cleaned{"Viejo\\v.txt=v", "_Eliminados\\2020-01-01 0000\\o.txt=o"};
  const std::vector<std::string> moved{"_Eliminados\\2020-01-01 0000\\o.txt=o",
                                       "_Eliminados\\2026-03-07 0415\\Viejo\\v.txt=v"};
  const std::vector<std::string> first{"A\\a.txt=a", "_Eliminados\\2020-01-01 0000\\o.txt=o",
                                       "_Eliminados\\2026-03-07 0415\\Viejo\\v.txt=v"};
  const std::vector<std::string> both{"A\\a.txt=a", "B\\b.txt=b",
                                      "_Eliminados\\2020-01-01 0000\\o.txt=o",
                                      "_Eliminados\\2026-03-07 0415\\Viejo\\v.txt=v"};
  const std::vector<std::vector<std::string>> left{start, cleaned, moved, first, both};
  const core::DriveInfo disk = drive('E');
  for (int check = 1; check <= 5; ++check) {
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
