// What fills the system disk, on small PCs: the biggest folders and their readable names, the
// one-day caches, and how the used space divides into parts.
#include "core/maintenance/system_disk_usage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/space_test_support.h"
#include "platform/platform.h"

namespace quib {
namespace {

using maintenance::Occupant;
using maintenance::Part;
using std::chrono::hours;
using test::exec;
using test::kProfile;
using test::kTestGiB;

// Builds small emulated disks and checks what the maintenance functions measure, name, store and
// read back. Sizes are exact to the byte, so each expected total shows which folders were counted,
// merged or skipped. The two cached results live as JSON text in settings: the calls that measure
// reuse a stored value until it is a day old, and the read functions only parse it. Those tests
// therefore depend on the fixed clock and on the order in which files, settings and clock change.
constexpr std::uint64_t kMiB = 1'048'576;
const std::string kLocal = std::string(kProfile) + "\\AppData\\Local";
const std::string kRoaming = std::string(kProfile) + "\\AppData\\Roaming";

using SystemDiskTest = test::SpaceFixture;

TEST_F(SystemDiskTest, BigFoldersAddUpByNameAndOnlyTheirNamesCount) {
  // The two spellings of Spotify differ only in case and in their AppData branch, so they merge:
  // 700 + 500 = 1200 MiB, under the spelling with the capital.
  write_sized(kLocal + "\\Spotify\\Data\\a.bin", 700 * kMiB);
  write_sized(kRoaming + "\\spotify\\b.bin", 500 * kMiB);
  write_sized(kLocal + "\\Packages\\Editor.NotasRapidas_k3x9q0w2mz\\c.bin", kTestGiB);
  // One byte short of 1 GiB keeps this folder out, while the package above, at exactly 1 GiB, gets
  // in.
  write_sized(kRoaming + "\\Casi\\d.bin", kTestGiB - 1);
  // This folder and the next three hold 5 GiB each, so any of them counted by mistake would head
  // the list.
  write_sized(kLocal + "\\Microsoft\\e.bin", 5 * kTestGiB);
  write_sized(std::string(kProfile) + "\\.cache\\f.bin", 5 * kTestGiB);
  write_sized("C:\\Program Files\\Common Files\\g.bin", 5 * kTestGiB);
  write_sized("C:\\Grande\\h.bin", 5 * kTestGiB);
  // The link sits where program folders are counted, but its 5 GiB target must not appear as
  // "Enlace".
  ASSERT_TRUE(os().files().create_junction(kLocal + "\\Enlace", "C:\\Grande"));
  EXPECT_EQ(maintenance::measure_big_folders(kProfile, "C:\\", maintenance::kOccupantLimit),
            (std::vector<Occupant>{{"Spotify", 1200 * kMiB}, {"NotasRapidas", kTestGiB}}));

  // Five big folders: the three biggest.
  write_sized("C:\\Program Files\\Juego\\x.bin", 3 * kTestGiB);
  // With Juego and Viejo ahead, the last place goes to Spotify's 1200 MiB; Editor (1 GiB + 5
  // bytes) and NotasRapidas (1 GiB) fall past the limit.
  write_sized("C:\\Program Files (x86)\\Viejo\\x.bin", 2 * kTestGiB);
  write_sized(kLocal + "\\Programs\\Editor\\x.bin", kTestGiB + 5);
  EXPECT_EQ(maintenance::measure_big_folders(kProfile, "C:\\", maintenance::kOccupantLimit),
            (std::vector<Occupant>{{"Juego", 3 * kTestGiB},
                                   {"Viejo", 2 * kTestGiB},
                                   {"Spotify", 1200 * kMiB}}));
}

TEST(OccupantNames, ReadableNamesAndTheirSpanishList) {
  struct Case {
    const char* folder;
    const char* name;
  };
  // The prefix up to the dot goes, unless nothing follows it ("Juego."). A 10-character suffix
  // after the underscore is cut. "Desktop" is removed only with that capital and only if some name
  // remains, and the space before it stays, unlike the one before "Data".
  const Case cases[] = {
      {"Editor.NotasRapidas_k3x9q0w2mz", "NotasRapidas"},
      {"Visor Desktop", "Visor "},
      {"Juego_k3x9q0w2m", "Juego_k3x9q0w2m"},  // a suffix of 9 characters stays
      {"Ed.Notas_abc", "Notas_abc"},
      {"Spotify-Data", "Spotify"},
      {"Steam Data", "Steam"},
      {"Desktop", "Desktop"},
      {"VisorDesktop", "Visor"},
      {"visordesktop", "visordesktop"},
      {"Juego.", "Juego."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(maintenance::occupant_display_name(c.folder), c.name) << c.folder;
  }
  std::vector<Occupant> list;
  EXPECT_EQ(maintenance::join_names_spanish(list), "");
  for (const char* expected : {"a", "a y b", "a, b y c", "a, b, c y d"}) {
    // The letter comes from the size before the push, so the list grows a, b, c, d and each pass
    // checks one more name: commas between names, "y" before the last.
    list.push_back(Occupant{std::string(1, static_cast<char>('a' + list.size())), 1});
    EXPECT_EQ(maintenance::join_names_spanish(list), expected);
  }
}

TEST_F(SystemDiskTest, OccupantsAreMeasuredAgainAfterADay) {
  const std::vector<Occupant> stored = {{"Viejo", 7}};
  set("que_ocupa_sistema", R"(["2025-02-28T05:00:00Z",[{"name":"Viejo","bytes":7}]])");
  // Big enough to be listed, so the stored "Viejo" can only come back if nothing was measured.
  write_sized(kLocal + "\\Nuevo\\x.bin", kTestGiB);
  // 23 hours old: returned as it is.
  EXPECT_EQ(maintenance::system_disk_occupants(db_, kProfile, "C:\\"), stored);
  EXPECT_EQ(maintenance::read_system_disk_occupants(db_), stored);
  // A day old: measured and stored with the time.
  pc_.pc().set_fixed_clock(test::test_time() + hours{1});
  const std::vector<Occupant> fresh = {{"Nuevo", kTestGiB}};
  EXPECT_EQ(maintenance::system_disk_occupants(db_, kProfile, "C:\\"), fresh);
  // The new time is the moved clock's, 05:00Z, exactly 24 hours after the stored one: the limit
  // itself already counts as expired.
  EXPECT_EQ(setting("que_ocupa_sistema"),
            R"(["2025-03-01T05:00:00Z",[{"name":"Nuevo","bytes":1073741824}]])");
  // Stored forms that do not read count as nothing stored.
  for (const char* bad : {R"(["2025-03-01T05:00:00Z",[{"name":"A","bytes":1,"bytes":2}]])",
                          R"(["2025-03-01T05:00:00Z"])", R"([1,[]])", "nada"}) {
    set("que_ocupa_sistema", bad);
    // In order: a repeated key, a missing list, a time that is not text, and text that is not
    // JSON. Each gives an empty list, not an error.
    EXPECT_EQ(maintenance::read_system_disk_occupants(db_), std::vector<Occupant>{}) << bad;
  }
  // Arrays of field values read as records too.
  set("que_ocupa_sistema", R"(["2025-03-01T05:00:00Z",[["A",1]]])");
  EXPECT_EQ(maintenance::read_system_disk_occupants(db_), (std::vector<Occupant>{{"A", 1}}));
}

// The parts of the used space, on a PC without the database on its system drive.
TEST(SystemDiskParts, UsedSpaceByPart) {
  test::TestPc pc;
  // The extra 250 ms must show up in measured_at; the snapshot test, on a whole second, expects no
  // fraction.
  pc.pc().set_fixed_clock(test::test_time() + std::chrono::milliseconds{250});
  auto write = [&](const std::string& path, std::size_t bytes) {
    pc.write(path, std::string(bytes, 'x'));
  };
  write(kLocal + "\\Temp\\t.tmp", 1000);
  write(kLocal + "\\Code\\c.bin", 500);
  write(kRoaming + "\\Code\\c.bin", 2000);
  // A loose file counts in the AppData total but gets no entry of its own: the entries below add
  // up to 3520, the total is 3530.
  write(kLocal + "\\suelto.dat", 10);
  write(std::string(kProfile) + "\\AppData\\LocalLow\\" + std::string(45, 'n') + "\\x", 20);
  write(std::string(kProfile) + "\\Desktop\\nota.txt", 300);
  write("C:\\Users\\Otro\\o.txt", 400);
  write("C:\\Windows\\System32\\k.dll", 5000);
  write("C:\\Program Files\\App\\a.exe", 700);
  write("C:\\Program Files (x86)\\B\\b.exe", 50);
  write("C:\\pagefile.sys", 800);
  write("C:\\hiberfil.sys", 900);
  write("C:\\Suelto\\s.txt", 30);
  // The swap file joins the page file's part: 800 + 5 = 805.
  write("C:\\swapfile.sys", 5);
  // If this link were followed, the files under C:\Users would be counted twice.
  ASSERT_TRUE(os().files().create_junction("C:\\Documents and Settings", "C:\\Users"));

  // Largest first, and a part with nothing in it stays with 0. AppData is 1000 + 500 + 2000 + 10 +
  // 20 = 3530, and all the parts add up to 11,715.
  const std::vector<Part> parts = {
      {"Windows", 5000},
      {"Datos de programas de tu usuario (AppData)", 3530},
      {"Hibernación de Windows (hiberfil.sys)", 900},
      {"Memoria virtual de Windows (pagefile.sys)", 805},
      {"Programas instalados", 750},
      {"Otros usuarios del PC", 400},
      {"Tus archivos en este disco (Escritorio, Documentos…)", 300},
      {"Otras carpetas y archivos", 30},
      {"Datos de programas para todos los usuarios (ProgramData)", 0},
  };
  // The parts cover the used bytes: nothing is left unmeasured.
  auto usage = maintenance::measure_system_disk_parts("C:\\", kProfile, 11'715);
  EXPECT_EQ(usage.drive, "C:");
  EXPECT_EQ(usage.used, 11'715u);
  EXPECT_EQ(usage.measured_at, "2025-03-01T05:00:00.250+01:00");
  EXPECT_EQ(usage.parts, parts);
  // Code joins its Local and Roaming folders (500 + 2000), and the 45-letter folder name is cut to
  // 40.
  EXPECT_EQ(usage.app_data, (std::vector<Part>{{"Code", 2500},
                                               {"Temp (archivos temporales)", 1000},
                                               {std::string(40, 'n'), 20},
                                               {"Microsoft (Windows, Edge, Office, Teams…)", 0}}));
  // Used beyond the measured parts: the rest is what Windows does not let measure.
  auto bigger = maintenance::measure_system_disk_parts("C:\\", kProfile, 20'000);
  std::vector<Part> with_rest = parts;
  // The rest is 8285 bytes, more than Windows' 5000, so it comes first.
  with_rest.insert(with_rest.begin(),
                   Part{"Lo que Windows no deja medir (puntos de restauración, apps de Microsoft "
                        "Store…)",
                        20'000 - 11'715});
  EXPECT_EQ(bigger.parts, with_rest);
  // A profile on another drive: every user folder is another user's.
  auto elsewhere = maintenance::measure_system_disk_parts("C:\\", "D:\\Usuarios\\yo", 0);
  // 400 + 300 + 3530 = 4230: the desktop and AppData move to the other users. The used figure of 0
  // is below what was measured and must not wrap into a huge rest, which would push this part out
  // of second place.
  EXPECT_EQ(elsewhere.parts[1], (Part{"Otros usuarios del PC", 4230}));
}

TEST_F(SystemDiskTest, TheSnapshotIsStoredOnceADay) {
  // Total and free space: the used figure is the difference, 40 GiB.
  set_drive('C', 100 * kTestGiB, 60 * kTestGiB);
  maintenance::measure_system_disk_usage(db_);
  auto usage = maintenance::read_system_disk_usage(db_);
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->drive, "C:");
  EXPECT_EQ(usage->used, 40 * kTestGiB);
  EXPECT_EQ(usage->measured_at, "2025-03-01T05:00:00+01:00");
  // Fresh for a day, whatever the disk does meanwhile.
  set_drive('C', 100 * kTestGiB, 50 * kTestGiB);
  // At 23 hours the stored 40 GiB stands although 50 are now used; at exactly 24 hours it is
  // replaced.
  pc_.pc().set_fixed_clock(test::test_time() + hours{23});
  maintenance::measure_system_disk_usage(db_);
  EXPECT_EQ(maintenance::read_system_disk_usage(db_)->used, 40 * kTestGiB);
  pc_.pc().set_fixed_clock(test::test_time() + hours{24});
  maintenance::measure_system_disk_usage(db_);
  EXPECT_EQ(maintenance::read_system_disk_usage(db_)->used, 50 * kTestGiB);
  // No profile folder, or no system drive: nothing stored.
  exec(db_, "DELETE FROM ajustes");
  os().env().set_variable("USERPROFILE", std::nullopt);
  maintenance::measure_system_disk_usage(db_);
  // The table was emptied first, so a value here could only come from the call just made.
  EXPECT_EQ(setting("uso_disco_sistema"), std::nullopt);
  // A stored snapshot missing a field, or repeating one, reads as none.
  set("uso_disco_sistema",
      R"({"measured_at":"2025-03-01T05:00:00+01:00","drive":"C:","used":1,"parts":[]})");
  // app_data is the missing field; an empty parts list is no obstacle.
  EXPECT_FALSE(maintenance::read_system_disk_usage(db_));
  set("uso_disco_sistema",
      R"({"measured_at":"x","drive":"C:","drive":"D:","used":1,"parts":[],"app_data":[]})");
  // The repeated drive is what fails here: a time of "x" is accepted in the last case below.
  EXPECT_FALSE(maintenance::read_system_disk_usage(db_));
  set("uso_disco_sistema",
      R"(["x","C:",1,[{"label":"Windows","bytes":3}],[],"extra"])");
  // Five positions are expected, so a sixth value rejects the whole snapshot.
  EXPECT_FALSE(maintenance::read_system_disk_usage(db_));
  set("uso_disco_sistema", R"(["x","C:",1,[{"label":"Windows","bytes":3}],[]])");
  // Positions follow the order measured_at, drive, used, parts, app_data.
  auto positional = maintenance::read_system_disk_usage(db_);
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->parts, (std::vector<Part>{{"Windows", 3}}));
}

}  // namespace
}  // namespace quib
