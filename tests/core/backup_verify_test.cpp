// The copy verification on the small backup PC: a good mirror, a disk never copied to, one byte
// changed behind the copy's back, an unreadable data file, what is never compared, and the
// folders that cannot be listed, which are told instead of passing for empty.
#include "core/disk_backup/backup_verify.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/backup_test_support.h"
#include "platform/platform.h"

namespace quib {
namespace {

using namespace std::chrono;
using disk_backup::UserFoldersOnly;
using disk_backup::VerifyResult;

const local_seconds kStart = local_days{2026y / March / 7} + 4h + 15min;
const auto kWhen = test::backup_test_time() - hours{24};

// Both helpers pass the same library, an empty third argument and UserFoldersOnly::No, so a
// difference that verify() reports comes from the files and faults a test sets up, not from
// differing options.
class BackupVerifyTest : public test::BackupFixture {
 protected:
  VerifyResult verify() {
    return disk_backup::verify_backup(test::kLibrary, "E:\\", {}, UserFoldersOnly::No);
  }
  // ASSERT_TRUE leaves only this helper when it fails; the calling test is marked failed but goes
  // on to its next line.
  void copy() {
    auto outcome = disk_backup::run_backup_snapshot(test::kLibrary, drive('E'), {}, kStart,
                                                    UserFoldersOnly::No);
    ASSERT_TRUE(outcome) << outcome.error();
  }
};

TEST_F(BackupVerifyTest, AMatchingMirrorHasNoProblemsAndAFreshDiskMissesEverything) {
  // With no file made yet, the result equals a default VerifyResult: count 0 and both lists empty.
  EXPECT_EQ(verify(), VerifyResult{});
  file("D:\\Biblioteca\\Fotos\\a.jpg", "a", kWhen);
  file("D:\\Biblioteca\\Fotos\\2024\\b.jpg", "b", kWhen);
  file("D:\\Biblioteca\\Docs\\c.txt", "c", kWhen);
  file("D:\\Biblioteca\\Aplicaciones\\p.exe", "p", kWhen);
  file("D:\\Biblioteca\\Álbumes\\x.lnk", "x", kWhen);
  file("D:\\Biblioteca\\Fotos\\nube.jpg", "n", kWhen);
  // Of the six files made, three are expected in the count: the ones under Aplicaciones and
  // Álbumes and this offline one are neither counted nor reported as missing.
  ASSERT_TRUE(os().files().set_attributes("D:\\Biblioteca\\Fotos\\nube.jpg", platform::attr::kOffline));
  VerifyResult fresh = verify();
  // The lists are compared element by element, so sorting keeps the test independent of the order
  // in which folders are walked.
  std::sort(fresh.problems.begin(), fresh.problems.end());
  std::sort(fresh.bad_files.begin(), fresh.bad_files.end());
  EXPECT_EQ(fresh, (VerifyResult{3,
                                 {"Falta en la copia: D:\\Biblioteca\\Docs\\c.txt",
                                  "Falta en la copia: D:\\Biblioteca\\Fotos\\2024\\b.jpg",
                                  "Falta en la copia: D:\\Biblioteca\\Fotos\\a.jpg"},
                                 {"D:\\Biblioteca\\Docs\\c.txt", "D:\\Biblioteca\\Fotos\\2024\\b.jpg",
                                  "D:\\Biblioteca\\Fotos\\a.jpg"}}));
  copy();
  // The comparison starts from the library: a file found only in the copy is no problem, and the
  // old a.jpg under _Eliminados is not held against the current one.
  file("E:\\Copia de seguridad\\Fotos\\solo-en-copia.jpg", "s", kWhen);
  file("E:\\Copia de seguridad\\_Eliminados\\2020-01-01 0000\\Fotos\\a.jpg", "viejo", kWhen);
  EXPECT_EQ(verify(), (VerifyResult{3, {}, {}}));
}

TEST_F(BackupVerifyTest, OneByteChangedAtEqualSizeAndTimeDoesNotMatch) {
  file("D:\\Biblioteca\\Docs\\c.txt", "abc", kWhen);
  copy();
  // Still three bytes and still kWhen, so only reading the contents can tell "abd" from "abc".
  file("E:\\Copia de seguridad\\Docs\\c.txt", "abd", kWhen);
  EXPECT_EQ(verify(), (VerifyResult{1, {"No coincide: D:\\Biblioteca\\Docs\\c.txt"}, {"D:\\Biblioteca\\Docs\\c.txt"}}));
  // A data file that cannot be read does not match either, and still counts.
  file("E:\\Copia de seguridad\\Docs\\c.txt", "abc", kWhen);
  // Armed after the contents are equal again, so the mismatch below can only come from the refused
  // open.
  pc_.pc().faults().fail_next("CreateFile", 1, win::kSharingViolation);
  EXPECT_EQ(verify(), (VerifyResult{1, {"No coincide: D:\\Biblioteca\\Docs\\c.txt"}, {"D:\\Biblioteca\\Docs\\c.txt"}}));
}

TEST_F(BackupVerifyTest, FoldersThatCannotBeListedAreProblemsOfTheirOwn) {
  file("D:\\Biblioteca\\Fotos\\2024\\b.jpg", "b", kWhen);
  file("D:\\Biblioteca\\Docs\\c.txt", "c", kWhen);
  copy();
  // The fault is tied to this one folder, so Docs is still walked and c.txt gives the count of 1.
  // The unlisted b.jpg is neither counted nor named as a bad file.
  pc_.pc().faults().fail_next_at("FindFirstFile", "D:\\Biblioteca\\Fotos\\2024", 1,
                                 win::kAccessDenied);
  EXPECT_EQ(verify(),
            (VerifyResult{1,
                          {"No se pudo leer D:\\Biblioteca\\Fotos\\2024: Acceso denegado. (os error 5)"},
                          {}}));
  // When the library root itself cannot be listed nothing is compared: count 0, with one problem
  // that sets it apart from an empty library.
  pc_.pc().faults().fail_next_at("FindFirstFile", test::kLibrary, 1, win::kAccessDenied);
  EXPECT_EQ(verify(),
            (VerifyResult{0, {"No se pudo leer D:\\Biblioteca: Acceso denegado. (os error 5)"}, {}}));
}

}  // namespace
}  // namespace quib
