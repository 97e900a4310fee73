// Folder-name templates: validation, rendering, recognition and templates from words; the
// Sorting and templates stored in the settings.
#include "core/organizer/folder_templates.h"

#include <gtest/gtest.h>

#include "core/organizer_test_support.h"

namespace quib::test {
namespace {

using namespace std::chrono;
using organizer::LocalDate;

// The chrono constructors are explicit, hence this shorthand. They do not check ranges, so callers
// must pass a real date.
LocalDate ymd(int y, unsigned m, unsigned d) { return LocalDate{year(y), month(m), day(d)}; }

TEST(OrganizerTemplates, Validation) {
  struct Case {
    const char* text;
    std::optional<std::string> normalised;
  };
  // An empty optional stands for a refused template.
  const std::optional<std::string> refused;
  // "{mes}" is 5 characters, and 55 more make 60.
  const std::string sixty_ones = "{mes}" + std::string(55, 'n');
  std::string sixty_eñes = "{mes}";
  // Appended in a loop because "ñ" is two bytes in UTF-8 and does not fit the single char that
  // std::string(55, c) takes. The result is 60 characters but 5 + 110 = 115 bytes, so accepting it
  // shows that length is counted in characters.
  for (int i = 0; i < 55; ++i) sixty_eñes += "ñ";
  // Accepted text comes back normalised: outer spaces and those inside the braces go, and
  // placeholder names turn lower case, Ñ included. "Fotos" is refused for having no placeholder,
  // and "{día}" because the accepted name has no accent.
  const Case cases[] = {
      {" { MES } - {Mes_Nombre} ", "{mes} - {mes_nombre}"},
      {"{AÑO}", "{año}"},
      {"{mes}/{dia}", refused},
      {"{mes}.", refused},
      {"Fotos", refused},
      {"{día}", refused},
      {"{mes and mes}", refused},
      {"{mes", refused},
      {"mes}", refused},
      {"", refused},
      {"{mes}\x7f", refused},
      {"{mes}\xc2\x85x", refused},
      {"{mes}\xc2\x85", "{mes}"},  // U+0085 is white space, trimmed
      {sixty_ones.c_str(), sixty_ones},
      {(sixty_ones + "n").c_str(), refused},
      {sixty_eñes.c_str(), sixty_eñes},
      {(sixty_eñes + "ñ").c_str(), refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(organizer::validate_folder_template(c.text), c.normalised) << c.text;
  }
}

TEST(OrganizerTemplates, Rendering) {
  struct Case {
    const char* text;
    LocalDate date;
    const char* file;
    const char* name;
  };
  // A Tuesday in the first quarter, hence "Martes" and "T1" below.
  const LocalDate tuesday = ymd(2024, 3, 5);
  // Weeks count from 1 January, not by ISO rules, which put 31 December 2024 in week 1 of 2025.
  // That date is day 366; 52 weeks cover 364 days, so it falls in week 53. Device names are judged
  // on the whole rendered name: "COM" plus "1" would spell COM1, and AUX.AUX is still the device
  // AUX, so OTRO replaces the type, while "AUX y AUX" is harmless. A template that does not
  // validate falls back to "{mes} {mes_nombre}".
  const Case cases[] = {
      {"{año}-{mes}-{dia} {dia_semana}", tuesday, "IMG_1.heic", "2024-03-05 Martes"},
      {"{trimestre} {mes_corto}", tuesday, "IMG_1.heic", "T1 Mar"},
      {"Semana {semana}", ymd(2024, 12, 31), "a.jpg", "Semana 53"},
      {"Semana {semana}", ymd(2024, 1, 7), "a.jpg", "Semana 01"},
      {"Semana {semana}", ymd(2024, 1, 8), "a.jpg", "Semana 02"},
      {"{tipo}", tuesday, "foto.jpeg", "JPEG"},
      {"{tipo}", tuesday, "foto.tar.gz", "GZ"},
      {"{tipo}", tuesday, ".nomedia", "OTRO"},
      {"{tipo}", tuesday, "foto.tiff2x", "OTRO"},
      {"{tipo}", tuesday, "foto", "OTRO"},
      // An extension that spells a device never names a folder.
      {"{tipo}", tuesday, "x.con", "OTRO"},
      {"COM{tipo}", tuesday, "x.1", "COMOTRO"},
      {"{tipo}.{tipo}", tuesday, "x.aux", "OTRO.OTRO"},
      {"{tipo} y {tipo}", tuesday, "x.aux", "AUX y AUX"},
      {"{xyz}", tuesday, "a.jpg", "03 Marzo"},
      {"...", tuesday, "a.jpg", "03 Marzo"},
      {"{mes} {mes_nombre}", ymd(2024, 12, 1), "a.jpg", "12 Diciembre"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(organizer::render_folder_name(c.text, c.date, c.file), c.name)
        << c.text << " " << c.file;
  }
}

TEST(OrganizerTemplates, Recognition) {
  struct Case {
    const char* text;
    const char* folder;
    bool matches;
  };
  // Matching ignores case and outer spaces but wants two digits ("3 Marzo" fails) and values in
  // range: no month 13, week 54 or quarter 5. In "JPEG03" the type has to leave the last two
  // digits for the month. An invalid template matches nothing, not even "03 Marzo", the very name
  // that rendering it would give.
  const Case cases[] = {
      {"{mes} {mes_nombre}", "03 marzo", true},
      {"{mes} {mes_nombre}", " 03 MARZO ", true},
      {"{mes} {mes_nombre}", "3 Marzo", false},
      {"{mes} {mes_nombre}", "13 Marzo", false},
      {"Semana {semana}", "Semana 05", true},
      {"Semana {semana}", "Semana 54", false},
      {"{año}-{mes}", "2024-03", true},
      {"{trimestre}", "T5", false},
      {"{trimestre}", "t4", true},
      {"{tipo}{mes}", "JPEG03", true},
      {"{dia_semana}", "miércoles", true},
      {"{xyz}", "03 Marzo", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(organizer::folder_name_matches_template(c.text, c.folder), c.matches)
        << c.text << " / " << c.folder;
  }
}

TEST(OrganizerTemplates, FromWords) {
  struct Case {
    const char* words;
    std::optional<std::string> template_text;
  };
  // Where words compete, the week wins: "por el día de la semana" has both día and semana. A text
  // that is already a template is returned as such, and one with no known word gives nothing.
  const Case cases[] = {
      {"quiero carpetas por semana", "Semana {semana}"},
      {"por el día de la semana", "Semana {semana}"},
      {"ponlas por extensión", "{tipo}"},
      {"solo el número", "{mes}"},
      {"Como antes", "{mes} {mes_nombre}"},
      {"por día", "{dia} {mes_nombre}"},
      {"azul", std::nullopt},
      {"{mes_corto} {año}", "{mes_corto} {año}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(organizer::folder_template_from_words(c.words), c.template_text) << c.words;
  }
}

class OrganizerStoredFormatsTest : public OrganizerFixture {};

TEST_F(OrganizerStoredFormatsTest, SortingAndTemplatesReadBackOrFallBack) {
  using organizer::Sorting;
  // Sortings are stored as JSON strings. The bare yearMonth is not valid JSON and so falls back to
  // year, while the quoted one is read.
  exec(db_, "INSERT INTO ajustes VALUES ('orden_fotos', 'yearMonth'), "
            "('orden_videos', '\"yearMonth\"')");
  EXPECT_EQ(organizer::load_sorting(db_, "orden_fotos"), Sorting::year);
  EXPECT_EQ(organizer::load_sorting(db_, "orden_videos"), Sorting::yearMonth);
  // The false selects photos, as the check on orden_fotos below shows.
  ASSERT_TRUE(organizer::save_sorting(db_, false, Sorting::none));
  EXPECT_EQ(scalar(db_, "SELECT valor FROM ajustes WHERE clave = 'orden_fotos'"), "\"none\"");

  // "Fotos" has no placeholder, so the default is read in its place. The number 3 spoils the
  // entire list: the valid "Semana {semana}" beside it is dropped too, and only the default
  // remains.
  exec(db_, "INSERT INTO ajustes VALUES ('carpetas_fotos', 'Fotos'), "
            "('carpetas_usadas', '[\"Semana {semana}\", 3]')");
  auto formats = organizer::load_folder_formats(db_);
  EXPECT_EQ(formats.photo_template, "{mes} {mes_nombre}");
  EXPECT_EQ(formats.used_templates, std::vector<std::string>{"{mes} {mes_nombre}"});

  // A refused template is reported as a value of false, not as an error, and the stored text stays
  // as it was.
  EXPECT_EQ(organizer::save_folder_format(db_, "{mes}/{dia}").value(), false);
  EXPECT_EQ(scalar(db_, "SELECT valor FROM ajustes WHERE clave = 'carpetas_fotos'"), "Fotos");
  // Both calls normalise to "Semana {semana}", so the used list gains one entry and not two. That
  // list starts from the default that replaced the unreadable one.
  EXPECT_EQ(organizer::save_folder_format(db_, " Semana {SEMANA}").value(), true);
  EXPECT_EQ(organizer::save_folder_format(db_, "Semana {semana}").value(), true);
  EXPECT_EQ(scalar(db_, "SELECT valor FROM ajustes WHERE clave = 'carpetas_usadas'"),
            "[\"{mes} {mes_nombre}\",\"Semana {semana}\"]");
  formats = organizer::load_folder_formats(db_);
  // save_folder_format takes no choice of photo or video, and the video template follows the saved
  // one.
  EXPECT_EQ(formats.video_template, "Semana {semana}");
}

TEST_F(OrganizerStoredFormatsTest, InputFoldersAndTheDefaultBridge) {
  // Made before the load, which finds no input folder registered and takes this one.
  pc_.mkdirs("C:\\Users\\usuario\\iCloudDrive\\Puente iPhone");
  auto config = organizer::load_organizer_config(db_, organizer::Target::real);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->input_folders,
            std::vector<std::string>{"C:\\Users\\usuario\\iCloudDrive\\Puente iPhone"});
  // A row of another tipo becomes the input folder and keeps its id.
  exec(db_, "INSERT INTO carpetas (id, ruta, tipo) VALUES (9, 'd:\\fotos', 'imagenes')");
  // Paths are matched without regard to case, so no second row appears. The stored spelling
  // d:\fotos stays; tipo becomes entrada and vigilada 1.
  ASSERT_TRUE(organizer::add_input_folder_row(db_, "D:\\FOTOS"));
  EXPECT_EQ(query_rows(db_, "SELECT id, ruta, tipo, vigilada FROM carpetas WHERE id = 9"),
            (Rows{{"9", "d:\\fotos", "entrada", "1"}}));
  // Removal ignores case as well, and it deletes the row instead of clearing vigilada: the bridge
  // and row 9 both go, which leaves a count of 0.
  ASSERT_TRUE(organizer::remove_input_folder_row(db_, "D:\\fotos"));
  ASSERT_TRUE(organizer::remove_input_folder_row(db_, "C:\\Users\\usuario\\iCloudDrive\\Puente iPhone"));
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM carpetas"), "0");
  // With no input folder left, the next load registers the bridge again.
  config = organizer::load_organizer_config(db_, organizer::Target::real);
  EXPECT_EQ(config->input_folders.size(), 1u);
  // The test Target never reads carpetas.
  auto test = organizer::load_organizer_config(db_, organizer::Target::test);
  EXPECT_EQ(test->root, organizer::test_copy_library_dir());
  EXPECT_EQ(test->input_folders, std::vector<std::string>{organizer::test_copy_bridge_dir()});
}

}  // namespace
}  // namespace quib::test
