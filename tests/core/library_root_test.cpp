// The library root: which roots are refused and with which text, creating the missing structure
// folders, and the profile row, on the organizer's small PC (C:, D:).
#include "core/wizard/library_root.h"

#include <gtest/gtest.h>

#include "core/organizer_test_support.h"
#include "platform/platform.h"

namespace quib::wizard {
namespace {

using test::scalar;

class LibraryRootTest : public test::OrganizerFixture {};

TEST_F(LibraryRootTest, UnsuitableRootsAreRefusedWithTheirText) {
  pc_.mkdirs("C:\\Users\\Usuario\\Fotos");
  pc_.mkdirs("C:\\Windowsfoo");
  pc_.mkdirs("D:\\Windows");
  pc_.mkdirs("D:\\Fotos");
  pc_.write("D:\\archivo.txt");
  const std::string whole(kChooseWholeFolder);
  const std::string system(kSystemOrProgramsFolder);
  struct Case {
    const char* root;
    std::string answer;  // empty: accepted
  };
  const Case cases[] = {
      {"Fotos", whole},
      {"C:Fotos", whole},
      {"\\Fotos", whole},
      {"C:\\Users\\..\\Fotos", whole},
      // Spellings the path guard reads as another place: nothing below them could be touched.
      {"\\\\?\\D:\\Fotos", whole},
      {"\\\\.\\D:\\Fotos", whole},
      {"D:\\Fotos\\CON", whole},
      {"D:\\Fotos.", whole},
      {"D:\\PROGRA~1", whole},
      {"C:\\Windows", system},
      {"c:\\WINDOWS\\Temp\\x", system},
      {"C:/Program Files/Quib", system},
      {"C:\\Program Files (x86)", system},
      {"C:\\ProgramData\\", system},
      {"E:\\Backup\\AppData\\Fotos", system},
      {"E:\\$RECYCLE.BIN", system},
      {"E:\\System Volume Information", system},
      {"D:\\Fotos\\noexiste", "D:\\Fotos\\noexiste no existe."},
      {"D:\\archivo.txt", "D:\\archivo.txt no existe."},
      {"C:/Users/Usuario/Fotos", ""},
      {"C:\\Users\\.\\Usuario\\Fotos", ""},
      {"C:\\", ""},
      {"C:\\Windowsfoo", ""},
      {"D:\\Windows", ""},
      {"D:\\Fotos\\", ""},
  };
  for (const Case& c : cases) {
    auto checked = check_library_root(c.root, "C:");
    if (c.answer.empty()) {
      EXPECT_TRUE(checked) << c.root << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.root;
      EXPECT_EQ(checked.error(), c.answer) << c.root;
    }
  }
  // Only the system drive's own Windows folder is refused.
  EXPECT_TRUE(check_library_root("C:\\Windows\\..", "D:").error() == whole);
  EXPECT_FALSE(check_library_root("D:\\Windows", "D:\\"));
}

TEST_F(LibraryRootTest, RootsThatLeadIntoWindowsOrOntoADriveShareAreRefused) {
  pc_.mkdirs("C:\\Windows\\Web");
  pc_.mkdirs("D:\\Fotos reales");
  ASSERT_TRUE(os().files().create_junction("D:\\Fotos", "C:\\Windows\\Web"));
  ASSERT_TRUE(os().files().create_junction("D:\\Mías", "D:\\Fotos reales"));
  const std::string system(kSystemOrProgramsFolder);
  struct Case {
    const char* root;
    std::string form;   // the answer without the existence test; empty: accepted
    std::string whole;  // check_library_root's
  };
  const Case cases[] = {
      {"D:\\Fotos", system, system},
      // A folder still to be made below the junction would be made inside Windows.
      {"D:\\Fotos\\Nueva\\Otra", system, system},
      {"D:\\Mías", "", ""},
      {"D:\\Mías\\Nueva", "", "D:\\Mías\\Nueva no existe."},
      {"\\\\localhost\\C$\\Fotos", system, system},
      {"\\\\localhost\\d$\\", system, system},
      {"\\\\localhost\\ADMIN$\\x", system, system},
      {"\\\\srv\\IPC$\\x", system, system},
      // The user's own hidden shares are no Windows place.
      {"\\\\nas\\fotos$\\x", "", "\\\\nas\\fotos$\\x no existe."},
      {"\\\\nas\\c$x\\y", "", "\\\\nas\\c$x\\y no existe."},
  };
  for (const Case& c : cases) {
    auto form = check_library_root_form(c.root, "C:");
    EXPECT_EQ(form ? std::string() : form.error(), c.form) << c.root;
    auto whole = check_library_root(c.root, "C:");
    EXPECT_EQ(whole ? std::string() : whole.error(), c.whole) << c.root;
  }
}

TEST_F(LibraryRootTest, TheStructureIsCompletedAndCounted) {
  pc_.mkdirs("D:\\Fotos\\Imágenes");
  auto created = create_library_structure("D:\\Fotos");
  ASSERT_TRUE(created) << created.error().text();
  // Aplicaciones is left to the elevated program move, which makes it admin-only.
  EXPECT_EQ(*created, 9u);
  for (std::string_view relative : library_structure()) {
    EXPECT_EQ(organizer::is_existing_folder("D:\\Fotos\\" + std::string(relative)),
              relative != "Aplicaciones")
        << relative;
  }
  auto again = create_library_structure("D:\\Fotos");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
}

TEST_F(LibraryRootTest, AFileInTheWayStopsTheStructureAfterTheFoldersBeforeIt) {
  pc_.mkdirs("D:\\Fotos");
  pc_.write("D:\\Fotos\\Descargas", "un archivo");
  auto prepared = prepare_library_root(db_, "D:\\Fotos", "C:");
  ASSERT_FALSE(prepared);
  EXPECT_TRUE(prepared.error().starts_with("No se pudo preparar D:\\Fotos: ")) << prepared.error();
  EXPECT_TRUE(prepared.error().ends_with(".")) << prepared.error();
  EXPECT_TRUE(organizer::is_existing_folder("D:\\Fotos\\Álbumes"));
  EXPECT_FALSE(organizer::is_existing_folder("D:\\Fotos\\Aplicaciones"));
  // Nothing reaches the profile before the structure is complete.
  EXPECT_EQ(scalar(db_, "SELECT carpeta_raiz FROM perfil"), test::kOrganizerRoot);
}

TEST_F(LibraryRootTest, SavingTheRootKeepsTheProfilesFirstTime) {
  test::exec(db_, "DELETE FROM perfil");
  ASSERT_TRUE(save_library_root(db_, "D:\\Fotos"));
  EXPECT_EQ(scalar(db_, "SELECT carpeta_raiz || ' ' || creado_en FROM perfil"),
            "D:\\Fotos 2025-03-01T12:00:00Z");
  pc_.pc().set_fixed_clock(*parse_rfc3339("2025-06-01T00:00:00Z"));
  ASSERT_TRUE(save_library_root(db_, "E:\\"));
  EXPECT_EQ(scalar(db_, "SELECT id || ' ' || carpeta_raiz || ' ' || creado_en FROM perfil"),
            "1 E:\\ 2025-03-01T12:00:00Z");
}

}  // namespace
}  // namespace quib::wizard
