// Program sizes and last use: which programs are due, which folders are refused, what the walk
// counts, and the rollback of a failing run.
#include "core/programs/program_sizes.h"

#include <gtest/gtest.h>

#include "base/time_text.h"
#include "db/db_test_support.h"
#include "platform/platform.h"

namespace quib::test {
namespace {

using namespace std::chrono_literals;
using programs::ForceMeasure;

// Each test writes files to the emulated PC and rows to programas, runs the measurement at this
// fixed time and reads the rows back. Every helper row starts with a size of 7, which matches no
// folder used here, so a 7 afterwards means the size was left alone. Files and faults have to be
// in place before the run, because the walk reads the disk at that moment.
const auto kNow = *parse_rfc3339("2026-03-01T10:00:00Z");

platform::FileTime file_time(std::string_view text) {
  return std::chrono::time_point_cast<platform::FileDuration>(*parse_rfc3339(text));
}

class ProgramSizesTest : public DbFixture {
 protected:
  // The measured text goes into the SQL as it stands: a date has to bring its own quotes, while
  // the default is the keyword NULL, a program never measured.
  void program(const std::string& key, const std::string& folder, const std::string& measured = "NULL") {
    exec(db_, "INSERT INTO programas (clave, nombre, ruta, tamano, medido_en) VALUES ('" + key +
                  "', '" + key + "', '" + folder + "', 7, " + measured + ")");
  }
  // Sorted by key, so the tests' row indexes follow the alphabet and not the order of insertion.
  Rows rows() { return query_rows(db_, "SELECT clave, tamano, tamano_aprox, ultimo_uso, medido_en FROM programas ORDER BY clave"); }
};

// A measurement 86,399 seconds old is still good and one of 86,401 is due, as is a program never
// measured: two in all. Force adds only "fresh"; the hidden program and the one without a folder
// stay out even then.
TEST_F(ProgramSizesTest, DueOnceADayOrWithForce) {
  pc_.write("C:\\Apps\\A\\a.dll", "1234");
  program("fresh", "C:\\Apps\\A", "'" + format_rfc3339_utc(kNow - 86'399s) + "'");
  program("stale", "C:\\Apps\\A", "'" + format_rfc3339_utc(kNow - 86'401s) + "'");
  program("never", "C:\\Apps\\A");
  exec(db_, "INSERT INTO programas (clave, nombre, ruta, visible) VALUES ('hidden', 'h', 'C:\\Apps\\A', 0)");
  exec(db_, "INSERT INTO programas (clave, nombre) VALUES ('nofolder', 'n')");
  EXPECT_EQ(*programs::measure_program_sizes(db_, kNow, ForceMeasure::No), 2u);
  // The untouched row keeps both its 7 and its old time; "stale" below gets the 4 bytes of a.dll
  // and the time of the run.
  EXPECT_EQ(rows()[0], (std::vector<std::string>{"fresh", "7", "0", "NULL", "2026-02-28T10:00:01Z"}));
  EXPECT_EQ(rows()[4], (std::vector<std::string>{"stale", "4", "0", "NULL", "2026-03-01T10:00:00Z"}));
  EXPECT_EQ(*programs::measure_program_sizes(db_, kNow, ForceMeasure::Yes), 3u);
}

TEST_F(ProgramSizesTest, RefusedFoldersKeepTheirSize) {
  // An InstallLocation spelt with ".." or "." names another folder than its words say: the
  // drive's root here, which is never measured.
  const char* refused[] = {"C:\\", "C:\\Program Files", "C:\\Program Files (x86)\\", "C:\\Users",
                           "C:\\Windows\\SystemApps\\Foo", "C:\\Falta", "C:\\Apps\\file.txt",
                           "C:\\Program Files\\..", "C:\\Apps\\Foo\\..\\..", "C:\\Apps\\.\\Foo",
                           "Apps\\Foo"};
  // These exist so that the folders are refused for their place, kind or spelling and not because
  // nothing is there.
  pc_.write("C:\\Apps\\Foo\\foo.exe");
  pc_.write("C:\\Windows\\SystemApps\\Foo\\x.exe");
  pc_.write("C:\\Apps\\file.txt");
  for (const char* folder : refused) {
    EXPECT_EQ(programs::measure_program_folder(folder), programs::FolderMeasure{}) << folder;
  }
  // Only Program Files itself is refused; a folder below it is measured.
  pc_.write("C:\\Program Files\\Foo\\a.bin", "12");
  EXPECT_EQ(programs::measure_program_folder("C:\\Program Files\\Foo").bytes, 2u);
  program("root", "C:\\Program Files");
  ASSERT_TRUE(programs::measure_program_sizes(db_, kNow, ForceMeasure::No));
  // A refused folder keeps its 7 but still gets the time of the run, so it is not due again until
  // a day has passed.
  EXPECT_EQ(rows()[0], (std::vector<std::string>{"root", "7", "0", "NULL", "2026-03-01T10:00:00Z"}));
}

TEST_F(ProgramSizesTest, TheWalkCountsFilesAndTheLatestExeAccess) {
  pc_.write("C:\\Apps\\T\\tool.EXE", "12345");
  pc_.write("C:\\Apps\\T\\sub\\older.exe", "12");
  // A file named just ".exe" counts towards the size but not as a program that was used: its
  // access on 20 February is the latest, yet the result is tool.EXE's of 1 February.
  pc_.write("C:\\Apps\\T\\.exe", "1");
  pc_.write("C:\\Apps\\T\\lib.dll", "123");
  pc_.write("C:\\Grande\\big.bin", std::string(1000, 'x'));
  ASSERT_TRUE(os().files().set_times("C:\\Apps\\T\\tool.EXE", std::nullopt,
                                     file_time("2026-02-01T08:00:00Z"), std::nullopt));
  ASSERT_TRUE(os().files().set_times("C:\\Apps\\T\\sub\\older.exe", std::nullopt,
                                     file_time("2026-01-01T08:00:00Z"), std::nullopt));
  ASSERT_TRUE(os().files().set_times("C:\\Apps\\T\\.exe", std::nullopt,
                                     file_time("2026-02-20T08:00:00Z"), std::nullopt));
  ASSERT_TRUE(os().files().create_junction("C:\\Apps\\T\\enlace", "C:\\Grande"));
  program("t", "C:\\Apps\\T");
  pc_.write("C:\\Apps\\Cerrada\\a.exe", "1234");
  program("closed", "C:\\Apps\\Cerrada");
  // The folder exists but listing it fails, which gives a size of 0 in place of the old 7 and does
  // not stop the run.
  pc_.pc().faults().fail_next_at("FindFirstFile", "C:\\Apps\\Cerrada", 1, 5);
  ASSERT_TRUE(programs::measure_program_sizes(db_, kNow, ForceMeasure::No));
  // 5 + 2 + 1 + 3 = 11 bytes; the 1000 behind the junction are left out.
  EXPECT_EQ(rows(), (Rows{{"closed", "0", "0", "NULL", "2026-03-01T10:00:00Z"},
                          {"t", "11", "0", "2026-02-01T08:00:00Z", "2026-03-01T10:00:00Z"}}));
}

TEST_F(ProgramSizesTest, AFailingUpdateLeavesEveryProgramAsItWas) {
  pc_.write("C:\\Apps\\A\\a.bin", "1234");
  program("a", "C:\\Apps\\A");
  program("b", "C:\\Apps\\A");
  const Rows before = rows();
  // Only the update of "b" is made to fail. The one of "a" would succeed alone, so finding it
  // unchanged shows that the run is kept or undone as a whole.
  exec(db_, "CREATE TRIGGER no_b BEFORE UPDATE ON programas WHEN old.clave = 'b' "
            "BEGIN SELECT RAISE(ABORT, 'sin medir'); END");
  auto failed = programs::measure_program_sizes(db_, kNow, ForceMeasure::No);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "sin medir");
  EXPECT_EQ(rows(), before);
}

}  // namespace
}  // namespace quib::test
