// The organizer's settings: the test-mode switch and the library root with its input folders.
#include "core/organizer/organizer_settings.h"

#include <gtest/gtest.h>

#include "core/organizer_test_support.h"

namespace quib::test {
namespace {

using organizer::is_acting_on_real;
using organizer::is_acting_on_real_folders;

// GoogleTest builds a new fixture object for each test, with its own pc_ and db_, so a test may
// rename tables or delete rows without undoing it.
class OrganizerSettingsTest : public OrganizerFixture {};

// Anything but the exact text "1" must leave the real folders alone, including "true" and a "1"
// with a space on either side.
TEST_F(OrganizerSettingsTest, OnlyTheExactOneActsOnRealFolders) {
  // The migration seeds test mode.
  EXPECT_EQ(scalar(db_, "SELECT valor FROM ajustes WHERE clave = 'actuar_en_carpetas_reales'"),
            "0");
  struct Case {
    const char* value;
    bool real;
  };
  const Case cases[] = {{"1", true},  {"0", false},  {"true", false},
                        {"1 ", false}, {" 1", false}, {"", false}};
  for (const Case& c : cases) {
    // An UPDATE changes nothing when the row is missing, so this loop depends on the seeded row
    // checked above.
    exec(db_, std::string("UPDATE ajustes SET valor = '") + c.value +
                  "' WHERE clave = 'actuar_en_carpetas_reales'");
    auto real = is_acting_on_real_folders(db_);
    ASSERT_TRUE(real) << c.value;
    EXPECT_EQ(*real, c.real) << '"' << c.value << '"';
    // The plain bool form must agree with the one that can also carry an error.
    EXPECT_EQ(is_acting_on_real(db_), c.real) << c.value;
  }
  // A missing row is a valid "off", not an error: value() would throw or fail on an error.
  exec(db_, "DELETE FROM ajustes WHERE clave = 'actuar_en_carpetas_reales'");
  EXPECT_EQ(is_acting_on_real_folders(db_).value(), false);

  // The row has just been deleted, so this call must create it; the next one overwrites it with
  // "0".
  ASSERT_TRUE(organizer::set_acting_on_real_folders(db_, true));
  EXPECT_EQ(is_acting_on_real_folders(db_).value(), true);
  ASSERT_TRUE(organizer::set_acting_on_real_folders(db_, false));
  EXPECT_EQ(scalar(db_, "SELECT valor FROM ajustes WHERE clave = 'actuar_en_carpetas_reales'"),
            "0");
}

TEST_F(OrganizerSettingsTest, ADatabaseErrorIsReturnedAndReadsAsTestMode) {
  // Switched on first, so that the final false can only come from the failed read and not from the
  // stored value.
  exec(db_, "UPDATE ajustes SET valor = '1' WHERE clave = 'actuar_en_carpetas_reales'");
  exec(db_, "ALTER TABLE ajustes RENAME TO ajustes_viejos");
  auto real = is_acting_on_real_folders(db_);
  ASSERT_FALSE(real);
  EXPECT_EQ(real.error().kind(), CoreError::Kind::Db);
  EXPECT_EQ(real.error().cause(), "no such table: ajustes");
  EXPECT_FALSE(is_acting_on_real(db_));
}

TEST_F(OrganizerSettingsTest, LibraryAndInputFoldersInIdOrder) {
  // The ids are inserted out of order, so A (3) before B (7) shows the sorting. Row 5 is left out
  // because its vigilada is 0, and row 4 because its tipo is not entrada.
  exec(db_,
       "INSERT INTO carpetas (id, ruta, tipo, vigilada) VALUES "
       "(7, 'D:\\Entrada B', 'entrada', 1), (3, 'D:\\Entrada A', 'entrada', 1), "
       "(5, 'D:\\Apagada', 'entrada', 0), (4, 'D:\\Biblioteca\\Imágenes', 'imagenes', 1)");
  auto scope = organizer::library_and_input_folders(db_);
  ASSERT_TRUE(scope) << scope.error();
  EXPECT_EQ(scope->root, "D:\\Biblioteca");
  EXPECT_EQ(scope->inputs, (std::vector<std::string>{"D:\\Entrada A", "D:\\Entrada B"}));
  // The root comes first, then the inputs in the same order.
  EXPECT_EQ(scope->folders,
            (std::vector<std::string>{"D:\\Biblioteca", "D:\\Entrada A", "D:\\Entrada B"}));
}

TEST_F(OrganizerSettingsTest, TheDefaultRootIsChosenAndStored) {
  // Removes the row that SetUp inserted, so that no root is stored.
  exec(db_, "DELETE FROM perfil");
  auto scope = organizer::library_and_input_folders(db_);
  ASSERT_TRUE(scope) << scope.error();
  // D: has the most free bytes of the fixed drives.
  EXPECT_EQ(scope->root, "D:\\");
  EXPECT_EQ(scope->folders, std::vector<std::string>{"D:\\"});
  // Asking for the scope also writes: the chosen root is stored as row 1.
  EXPECT_EQ(scalar(db_, "SELECT carpeta_raiz FROM perfil WHERE id = 1"), "D:\\");
}

// Goes through three states in order: a stored root is kept, a missing row makes the call choose
// and store one, and a missing table makes it fail.
TEST_F(OrganizerSettingsTest, LibraryRootOrDefaultKeepsChoosesOrGivesTheBareMessage) {
  EXPECT_EQ(organizer::library_root_or_default(db_).value(), "D:\\Biblioteca");
  exec(db_, "DELETE FROM perfil");
  EXPECT_EQ(organizer::library_root_or_default(db_).value(), "D:\\");
  EXPECT_EQ(scalar(db_, "SELECT carpeta_raiz FROM perfil WHERE id = 1"), "D:\\");
  exec(db_, "ALTER TABLE perfil RENAME TO perfil_viejo");
  auto root = organizer::library_root_or_default(db_);
  ASSERT_FALSE(root);
  // The error is the message text itself, unlike the CoreError with kind and cause that
  // is_acting_on_real_folders returns.
  EXPECT_EQ(root.error(), "no such table: perfil");
}

TEST_F(OrganizerSettingsTest, AFailureGivesTheDatabaseMessage) {
  // perfil still holds the root, yet the whole call fails instead of returning a root with no
  // inputs.
  exec(db_, "ALTER TABLE carpetas RENAME TO carpetas_viejas");
  auto scope = organizer::library_and_input_folders(db_);
  ASSERT_FALSE(scope);
  EXPECT_EQ(scope.error(), "no such table: carpetas");
}

}  // namespace
}  // namespace quib::test
