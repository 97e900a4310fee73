// The leftover scan over one small PC and one installed set written out in full: which first-level
// folders of the roots are leftovers, who left them, their sizes and order.
#include "core/programs/leftover_scan.h"

#include <gtest/gtest.h>

#include "core/programs/installed_set.h"
#include "core/programs/leftovers.h"
#include "db/db_test_support.h"
#include "platform/platform.h"
#include "support/test_pc.h"

namespace quib {
namespace {

using programs::InstalledSet;
using programs::LeftoverCandidate;
using programs::UninstalledProgram;

constexpr const char* kPf = "C:\\Program Files";
constexpr const char* kRoaming = "C:\\Users\\usuario\\AppData\\Roaming";

InstalledSet installed_set() {
  InstalledSet set;
  set.words = {"bar", "megastudio", "food"};
  set.compact_names = {"acmeeditor", "abc"};
  set.program_folders = {"c:\\program files\\vendor\\app"};
  set.running_paths = {"c:\\program files\\runner\\run.exe", "c:\\program files\\unknown"};
  set.uninstalled_programs = {
      {"Acme Photo Studio", std::nullopt, std::nullopt, "2025-01-01T00:00:00Z"},
      {"Corel", std::nullopt, std::nullopt, "2025-01-01T00:00:00Z"},
      {"Zip", std::nullopt, std::nullopt, "2025-01-01T00:00:00Z"},
      {"Footy Old", std::nullopt, std::nullopt, "2025-01-01T00:00:00Z"},
      {"Gamma One", std::nullopt, std::nullopt, "2025-01-01T00:00:00Z"},
      {"Gamma Two", std::nullopt, std::nullopt, "2025-01-01T00:00:00Z"},
      {"Otro", std::nullopt, "C:\\Program Files\\Sitio\\", "2025-01-01T00:00:00Z"},
  };
  set.uninstalled_footprints = {{"c:\\program files\\footy", "Footy Pro"},
                                {"c:\\program files\\common files\\footy", "Deep Pro"}};
  set.program_roots = {kPf, "C:\\Program Files (x86)", "C:\\ProgramData"};
  set.search_roots = {kPf, "C:\\Program Files (x86)", "C:\\ProgramData", kRoaming};
  return set;
}

TEST(LeftoverScan, FindsFirstLevelFoldersNothingOwnsAndNamesWhoLeftThem) {
  test::TestPc pc;
  auto folder = [&](const std::string& name, std::size_t bytes) {
    const std::string path = std::string(kPf) + "\\" + name;
    pc.mkdirs(path);
    if (bytes > 0) pc.write(path + "\\datos.bin", std::string(bytes, 'x'));
  };
  // Leftovers, each of its own size.
  folder("Footy", 300);
  folder("Holder", 250);
  folder("AcmePhotoStudio", 200);
  folder("CorelDRAW Graphics", 150);
  folder("Zip", 40);
  folder("Gamma", 30);
  folder("Foo", 20);  // its short word is no installed word, though "food" is
  folder("A.B.C", 10);  // a 3-character compact name is never looked up
  folder("Sitio", 5);
  folder("Unknown", 1);  // an in-use path equal to the folder is not inside it
  pc.mkdirs(std::string(kRoaming) + "\\Quimera");
  // A junction inside a leftover is not counted.
  pc.write("C:\\Datos\\Grande\\g.bin", std::string(1000, 'g'));
  ASSERT_TRUE(os().files().create_junction(std::string(kPf) + "\\Holder\\enlace", "C:\\Datos\\Grande"));
  // Never leftovers.
  for (const char* name : {"Microsoft Visual Studio", "WindowsPowerShell", "Common Files\\Footy",
                           "{7D21F1B0-ABCD}", "Bar Studio", "Solo Studio", "Vendor\\app",
                           "AcmeEditor", "Runner", "Quib"}) {
    folder(name, 1);
  }
  {
    test::SetupRights setup(pc.pc());
    ASSERT_TRUE(os().files().create_junction(std::string(kPf) + "\\Zipper", "C:\\Datos\\Grande"));
  }
  pc.write(std::string(kPf) + "\\readme.txt", "r");

  const InstalledSet set = installed_set();
  auto candidate = [](std::string path, std::uint64_t bytes, std::optional<std::string> program,
                      bool needs_admin = true) {
    LeftoverCandidate c;
    c.path = std::move(path);
    c.bytes = bytes;
    c.safe = program.has_value();
    c.program = std::move(program);
    c.needs_admin = needs_admin;
    return c;
  };
  const std::vector<LeftoverCandidate> expected = {
      candidate("C:\\Program Files\\Footy", 300, "Footy Pro"),  // the footprint before the name
      candidate("C:\\Program Files\\Holder", 250, std::nullopt),
      candidate("C:\\Program Files\\AcmePhotoStudio", 200, "Acme Photo Studio"),
      candidate("C:\\Program Files\\CorelDRAW Graphics", 150, "Corel"),
      candidate("C:\\Program Files\\Zip", 40, "Zip"),
      candidate("C:\\Program Files\\Gamma", 30, "Gamma One"),  // the first of two
      candidate("C:\\Program Files\\Foo", 20, std::nullopt),
      candidate("C:\\Program Files\\A.B.C", 10, std::nullopt),
      candidate("C:\\Program Files\\Sitio", 5, "Otro"),  // its own folder
      candidate("C:\\Program Files\\Unknown", 1, std::nullopt),
      candidate(std::string(kRoaming) + "\\Quimera", 0, std::nullopt, false),
  };
  const auto found = programs::scan_leftovers(set);
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(found[i].path, expected[i].path) << i;
    EXPECT_EQ(found[i].bytes, expected[i].bytes) << found[i].path;
    EXPECT_EQ(found[i].program, expected[i].program) << found[i].path;
    EXPECT_EQ(found[i].safe, expected[i].safe) << found[i].path;
    EXPECT_EQ(found[i].needs_admin, expected[i].needs_admin) << found[i].path;
  }
  // Deeper folders are never candidates, even with a footprint.
  EXPECT_FALSE(programs::is_leftover_candidate(set, "C:\\Program Files\\Common Files\\Footy"));
}

TEST(LeftoverScan, EqualSizesKeepTheOrderOfTheRoots) {
  test::TestPc pc;
  pc.mkdirs(std::string(kRoaming) + "\\Primero");
  pc.mkdirs("C:\\ProgramData\\Segundo");
  InstalledSet set;
  set.program_roots = {"C:\\ProgramData"};
  set.search_roots = {kRoaming, "C:\\ProgramData"};
  const auto found = programs::scan_leftovers(set);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, std::string(kRoaming) + "\\Primero");
  EXPECT_FALSE(found[0].needs_admin);
  EXPECT_EQ(found[1].path, "C:\\ProgramData\\Segundo");
  EXPECT_TRUE(found[1].needs_admin);
}

// A word that names no program ("de") is no reason to keep a folder: after "Visor de Fotos
// Clásico" went, its folder is found although "Editor de Vídeo Libre" is installed.
class LeftoverScanInventory : public test::DbFixture {};

TEST_F(LeftoverScanInventory, AStopWordSharedWithAnInstalledNameHidesNoLeftover) {
  const std::string uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Editor";
  ASSERT_TRUE(os().registry().set_value(platform::Hive::LocalMachine, uninstall, "DisplayName",
                                        platform::RegValue::sz("Editor de Vídeo Libre")));
  test::exec(db_, "INSERT INTO programas (clave, nombre, desinstalado_en) "
                  "VALUES ('Visor', 'Visor de Fotos Clásico', '2026-02-01T00:00:00Z')");
  const std::string folder = std::string(kRoaming) + "\\Visor de Fotos Clásico";
  pc_.write(folder + "\\ajustes.ini", "x");
  pc_.write(std::string(kRoaming) + "\\Editor Libre\\ajustes.ini", "x");  // still installed

  auto set = programs::build_installed_set(
      db_, programs::scan_uninstall_registry(programs::CurrentUserKey::Included), "D:\\",
      programs::UserDataRoots::Included);
  ASSERT_TRUE(set) << set.error().text();
  const auto found = programs::scan_leftovers(*set);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, folder);
  EXPECT_EQ(found[0].program, "Visor de Fotos Clásico");
}

TEST(LeftoverScan, SamePath) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"C:\\Program Files\\", "c:\\program files", true},
      {"C:\\Program Files\\App", "C:\\Program Files", false},
      {"C:\\Año", "C:\\AÑO", false},  // only A-Z fold
      {"C:\\x\\\\", "C:\\X", true},
  };
  for (const auto& [a, b, same] : cases) EXPECT_EQ(programs::same_path(a, b), same) << a;
}

}  // namespace
}  // namespace quib
