// The footprint review: the first review only learns, a new folder goes to the one program it
// names (by its creation time 'deteccion' or 'posterior') or to the one program installed since
// the last review, and links never enter the snapshot.
#include "core/programs/footprints.h"

#include <gtest/gtest.h>

#include "base/time_text.h"
#include "db/db_test_support.h"
#include "platform/platform.h"

namespace quib::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// kNow is exactly one day after kSeen, 2026-03-02T10:00:00Z. The first test spells that time out
// as text, so moving either constant breaks its expected rows.
const auto kSeen = *parse_rfc3339("2026-03-01T10:00:00Z");
const auto kNow = kSeen + 86'400s;

// A test lays out folders on the test machine through pc_, adds programs straight to programas,
// runs the scan on db_ and reads back what it wrote to huellas.
class FootprintsTest : public DbFixture {
 protected:
  // A failed assertion here returns from this helper alone, so the test body carries on with the
  // failure recorded. The cast must keep fractions of a second: the 7,200.5 s case below would
  // otherwise become 7,200 s and change its origin.
  void set_created(const std::string& folder, system_clock::time_point at) {
    ASSERT_TRUE(os().files().set_times(
        folder, std::chrono::time_point_cast<platform::FileDuration>(at), std::nullopt, std::nullopt));
  }
  // The texts are pasted into the SQL literal as they are, so key and name must hold no single
  // quote. The time is what the scan later compares with folder creation times and with the last
  // review.
  void program(const std::string& key, const std::string& name, system_clock::time_point seen) {
    exec(db_, "INSERT INTO programas (clave, nombre, visto_en) VALUES ('" + key + "', '" + name +
                  "', '" + format_rfc3339_utc(seen) + "')");
  }
  Rows footprints() { return query_rows(db_, "SELECT programa, ruta, origen FROM huellas ORDER BY id"); }
};

// C:\Raiz holds a folder, a file and a junction, and just the folder reaches the inventory.
// C:\Falta does not exist, yet the scan still succeeds.
TEST_F(FootprintsTest, FirstReviewLearnsTheSnapshotWithoutLinks) {
  pc_.mkdirs("C:\\Raiz\\Uno");
  pc_.mkdirs("C:\\Otra\\Destino");
  pc_.write("C:\\Raiz\\archivo.txt");
  ASSERT_TRUE(os().files().create_junction("C:\\Raiz\\Enlace", "C:\\Otra\\Destino"));
  program("p", "Uno", kNow);
  EXPECT_EQ(*programs::scan_program_footprints(db_, {"C:\\Raiz", "C:\\Falta"}, kNow), 0);
  EXPECT_TRUE(footprints().empty());
  EXPECT_EQ(query_rows(db_, "SELECT ruta, visto_en FROM inventario_carpetas"),
            (Rows{{"C:\\Raiz\\Uno", "2026-03-02T10:00:00Z"}}));
  EXPECT_EQ(scalar(db_, "SELECT valor FROM ajustes WHERE clave = 'huellas_revisadas'"),
            "2026-03-02T10:00:00Z");
  // Nothing changed: nothing added, the inventory rewritten with the new time.
  EXPECT_EQ(*programs::scan_program_footprints(db_, {"C:\\Raiz"}, kNow + 60s), 0);
  EXPECT_EQ(scalar(db_, "SELECT visto_en FROM inventario_carpetas"), "2026-03-02T10:01:00Z");
}

TEST_F(FootprintsTest, NewFoldersGoToTheProgramTheyName) {
  struct Case {
    const char* folder;
    // Offset from the program's visto_en, negative when the folder is older than the program.
    // Nanoseconds let both whole seconds and the 7,200.5 s case convert without loss.
    std::optional<std::chrono::nanoseconds> created_after_seen;  // none: unreadable
    std::chrono::seconds seen_before_now;
    const char* origin;  // nullptr: no footprint
  };
  // A program seen at 10:00:00 takes a folder created at 12:00:00 as 'deteccion', while half a
  // second more makes it 'posterior': the two-hour limit is inclusive. With the program seen eight
  // days before the review, even a matching name leaves no footprint.
  const Case cases[] = {
      {"Foo Games", 7'200s, 86'400s, "deteccion"},
      {"FooGamesLauncher", -3'600s, 86'400s, "deteccion"},
      {"Foo Games", 7'200'500ms, 86'400s, "posterior"},
      {"Foo Games", std::nullopt, 86'400s, "posterior"},
      {"Foo Games", 0s, 8 * 86'400s, nullptr},
      // No name match: the one program since the last review, never as 'posterior'.
      {"App", 0s, 86'400s, "deteccion"},
      {"App", 7'201s, 86'400s, nullptr},
  };
  int i = 0;
  for (const Case& c : cases) {
    // The database lives through the whole loop. Without the huellas_revisadas key the next scan
    // counts as a first review again, and a fresh root per case keeps folders of earlier cases,
    // such as the repeated "Foo Games", out of the new snapshot.
    exec(db_, "DELETE FROM programas; DELETE FROM huellas; DELETE FROM inventario_carpetas; "
              "DELETE FROM ajustes WHERE clave = 'huellas_revisadas'");
    const std::string root = "C:\\Raiz" + std::to_string(i++);
    pc_.mkdirs(root + "\\Base");
    // This learning review must run before the program and its folder exist, or the folder would
    // be learned instead of reported as new. Thirty days back also puts it before the earliest
    // program time, eight days back.
    ASSERT_TRUE(programs::scan_program_footprints(db_, {root}, kNow - 30 * 86'400s));
    const auto seen = kNow - c.seen_before_now;
    program("foo", "Foo Games Launcher", seen);
    const std::string folder = root + "\\" + c.folder;
    pc_.mkdirs(folder);
    if (c.created_after_seen) {
      set_created(folder, seen + std::chrono::duration_cast<system_clock::duration>(*c.created_after_seen));
    } else {
      // Armed after the folder is made and right before the scan, so that the scan's own read of
      // the creation time meets the failure. The folder is then still matched by name, but as
      // 'posterior'.
      pc_.pc().faults().fail_next("GetFileInformationByHandle", 1, 5);
    }
    auto added = programs::scan_program_footprints(db_, {root}, kNow);
    ASSERT_TRUE(added) << added.error().text();
    if (c.origin) {
      EXPECT_EQ(footprints(), (Rows{{"foo", folder, c.origin}})) << c.folder;
    } else {
      EXPECT_TRUE(footprints().empty()) << c.folder;
    }
  }
}

// Xyz shares no name with Alfa, so it depends on Alfa being the single program seen after the
// review at kSeen - 60s, and on its creation time falling exactly on the two-hour limit.
TEST_F(FootprintsTest, WithoutANameMatchOnlyTheOneProgramSinceTheLastReview) {
  pc_.mkdirs("C:\\Raiz\\Base");
  ASSERT_TRUE(programs::scan_program_footprints(db_, {"C:\\Raiz"}, kSeen - 60s));
  program("a", "Alfa", kSeen);
  pc_.mkdirs("C:\\Raiz\\Xyz");
  set_created("C:\\Raiz\\Xyz", kSeen + 7'200s);
  EXPECT_EQ(*programs::scan_program_footprints(db_, {"C:\\Raiz"}, kNow), 1);
  EXPECT_EQ(footprints(), (Rows{{"a", "C:\\Raiz\\Xyz", "deteccion"}}));

  // The scan above moved the last review to kNow, so Alfa no longer counts. Qwe is made 20 s after
  // Beta and 10 s after Gamma; with two candidates the scan picks neither, not even the nearer
  // one.
  program("b", "Beta", kNow + 10s);
  program("c", "Gamma", kNow + 20s);
  pc_.mkdirs("C:\\Raiz\\Qwe");
  set_created("C:\\Raiz\\Qwe", kNow + 30s);
  EXPECT_EQ(*programs::scan_program_footprints(db_, {"C:\\Raiz"}, kNow + 60s), 0);
}

TEST(FootprintNames, MatchesAndKeys) {
  // Spaces do not count, and the folder may carry just the start of the program's name.
  EXPECT_TRUE(programs::folder_matches_program("Foo Games", "Foo Games Launcher", std::nullopt));
  EXPECT_TRUE(programs::folder_matches_program("FooGamesLauncher", "Foo Games Launcher", std::nullopt));
  // The name "Editor" does not match here; the third text does.
  EXPECT_TRUE(programs::folder_matches_program("Acmesoft", "Editor", "Acmesoft Ltd"));
  // Equality alone is not enough: "App" is refused even against itself, so such a folder has to go
  // by the single recent program.
  EXPECT_FALSE(programs::folder_matches_program("App", "App", std::nullopt));
  EXPECT_FALSE(programs::folder_matches_program("Common Files", "Common Tools", std::nullopt));
  EXPECT_EQ(programs::path_key_text("C:\\Program Files\\Foo\\"), programs::path_key_text("c:\\program files\\foo"));
  // Folders are compared by key, so case and a closing separator do not make Uno new. The result
  // keeps the spelling of the second list.
  EXPECT_EQ(programs::new_snapshot_folders({"c:\\raiz\\uno\\"}, {"C:\\Raiz\\Uno", "C:\\Raiz\\Dos"}),
            std::vector<std::string>{"C:\\Raiz\\Dos"});
}

}  // namespace
}  // namespace quib::test
