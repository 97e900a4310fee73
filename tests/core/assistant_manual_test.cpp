// The manual the assistant carries, the sections chosen for a question, and the settings lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/assistant/manual.h"
#include "core/assistant/settings_facts.h"
#include "core/organizer/organizer_settings.h"
#include "core/rules/rules.h"
#include "core/settings/settings_store.h"
#include "db/db_test_support.h"

namespace quib::assistant {
namespace {

// The order is that of the manual, and the positions matter: the tests below name a section by its
// index here, so a section added in the middle moves all the later ones.
const char* const kTitles[] = {
    "Qué es Quib",
    "Dónde están tus archivos",
    "Seguridad y recuperar lo borrado",
    "Registro de Quib",
    "Fotos y vídeos",
    "Documentos sueltos",
    "Fotos del móvil",
    "Álbumes",
    "Descargas, capturas y Papelera de reciclaje",
    "Lo que Quib limpia solo",
    "Espacio",
    "Liberar espacio en el disco de Windows (C:)",
    "Copia de seguridad",
    "Programas",
    "Mover programas a otro disco",
    "Ajustes",
    "La IA de Quib",
    "Primer arranque y Revisar tu PC",
};

// Returns a copy, so the text does not depend on the list of sections, which is gone when the
// function returns. The index is not checked and must be below the number of sections.
std::string section(std::size_t index) {
  return std::string(split_manual_sections(assistant_manual_text())[index]);
}

TEST(AssistantManual, HasTheEighteenSectionsWithTheirSentences) {
  const auto sections = split_manual_sections(assistant_manual_text());
  // Has to stop the test when it fails, because the loop uses the same index for both lists.
  ASSERT_EQ(sections.size(), std::size(kTitles));
  for (std::size_t i = 0; i < sections.size(); ++i) {
    SCOPED_TRACE(kTitles[i]);
    // The title is the whole first line of its section, without the "## " that is put before it
    // when a section is quoted to the model.
    EXPECT_EQ(sections[i].substr(0, sections[i].find('\n')), kTitles[i]);
    // Asks for more than 40 bytes beyond the title, so that a section with a heading and no real
    // text is noticed.
    EXPECT_GT(sections[i].size(), std::string_view(kTitles[i]).size() + 40);
  }
  // Pairs a section index with words that must stay in it. Index 9 is "Lo que Quib limpia solo",
  // for example, so the sentence has to be in that section and not just somewhere in the manual.
  const std::pair<std::size_t, const char*> sentences[] = {
      {1, "Los DATOS de este PC dicen en qué disco están."},
      {2, "Quib nunca hace perder un archivo. Todo lo que quita va a la Papelera de Quib durante "
          "30 días."},
      {2, "Estas normas no se pueden desactivar."},
      {9, "Lo que Quib no sabe con seguridad de quién es, no lo toca."},
      {10, "Sigue hasta dejar 5 GB de margen."},
      {16, "«olvida lo que sabes de mí»"},
  };
  for (const auto& [index, sentence] : sentences) {
    EXPECT_NE(sections[index].find(sentence), std::string_view::npos) << sentence;
  }
}

TEST(AssistantManual, ChoosesTheSectionsThatFitTheQuestion) {
  // The first section opens every choice checked here. A question that matches nothing, or an
  // empty one, gets it alone.
  const std::string summary = "## " + section(0) + "\n";
  EXPECT_EQ(assistant_manual("hola"), summary);
  EXPECT_EQ(assistant_manual(""), summary);

  // Every keyword of the question is in the title of "Dónde están tus archivos" (9 points).
  const std::string where = assistant_manual("¿Dónde están mis archivos?");
  // The best match has to come directly after the summary, so this checks the ranking and not only
  // that the section is present.
  ASSERT_TRUE(where.starts_with(summary + "\n## " + section(1) + "\n"));
  std::size_t extra = 0;
  // The summary starts the text without a line break before its "## ", so it is not counted; only
  // the added sections are, and there may be three at most.
  for (std::size_t at = where.find("\n## "); at != std::string::npos;
       at = where.find("\n## ", at + 1)) {
    ++extra;
  }
  EXPECT_LE(extra, 3u);
  EXPECT_GE(extra, 1u);

  // A keyword of nothing but "s" is empty, which every section holds: the first three win.
  EXPECT_EQ(assistant_manual("ssss"), summary + "\n## " + section(1) + "\n" + "\n## " +
                                          section(2) + "\n" + "\n## " + section(3) + "\n");
}

class AssistantSettingsFacts : public test::DbFixture {
 protected:
  // Writes the single profile row, inserting it the first time and changing only the root
  // afterwards, so a test can call this repeatedly. The root goes into the SQL as it is, so it
  // must not hold a single quote; backslashes have no special meaning there.
  void set_root(const std::string& root) {
    test::exec(db_, "INSERT INTO perfil (id, carpeta_raiz, creado_en) VALUES (1, '" + root +
                        "', '2026-01-01T00:00:00Z') ON CONFLICT (id) DO UPDATE SET carpeta_raiz = "
                        "excluded.carpeta_raiz");
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    const std::string text = describe_user_settings(db_);
    // The loop below only collects lines that end in a line break, so without this check an
    // unfinished last line would be lost unnoticed.
    EXPECT_TRUE(text.empty() || text.ends_with('\n'));
    std::size_t begin = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         begin = end + 1, end = text.find('\n', begin)) {
      out.push_back(text.substr(begin, end - begin));
    }
    return out;
  }
};

TEST_F(AssistantSettingsFacts, FilesOnAnotherDriveSayWhatFreesTheSystemDrive) {
  // The {} marks where the offer to move programs goes. The rest of the sentence must be the same
  // whether the offer is made or not.
  const std::string freeing =
      "Para liberar espacio en C:: borrar Descargas, fotos o documentos NO sirve, porque están en "
      "D:. Lo que libera C: es {}desinstalar los programas que no se usan, quitar los archivos "
      "del sistema que sobran y los restos de programas, y limpiar ahora lo que sobra (cambio "
      "«limpiar_ahora»: temporales y Papelera de reciclaje; no hay forma de vaciar solo la "
      "Papelera).";
  // Works on a copy, so the pattern keeps its {} for the next call.
  auto with_offer = [&](const std::string& offer) {
    std::string line = freeing;
    line.replace(line.find("{}"), 2, offer);
    return line;
  };
  set_root("D:\\Biblioteca");
  auto text = lines();
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text[0],
            "Archivos del usuario: todos están en el disco D: (Documentos, Imágenes, Vídeos, "
            "Música y Descargas). En C: solo están Windows y los programas.");
  // No stored list of movable programs: the offer stays.
  EXPECT_EQ(text[1], with_offer("mover los programas grandes a D: (cambio «mover_programas»), "));

  ASSERT_TRUE(settings::set_setting(db_, "programas_movibles", "[\"k1\"]"));
  EXPECT_EQ(lines()[1], with_offer("mover los programas grandes a D: (cambio «mover_programas»), "));
  // A list that cannot be read counts as unknown, like one that was never stored, and the offer
  // stays. Only a readable, empty list shows that nothing can be moved.
  ASSERT_TRUE(settings::set_setting(db_, "programas_movibles", "no es json"));
  EXPECT_EQ(lines()[1], with_offer("mover los programas grandes a D: (cambio «mover_programas»), "));
  // An empty list: nothing can be moved, so nothing is offered.
  ASSERT_TRUE(settings::set_setting(db_, "programas_movibles", "[]"));
  EXPECT_EQ(lines()[1], with_offer(""));
}

TEST_F(AssistantSettingsFacts, FilesOnTheSystemDriveAreOneLine) {
  // A lower-case drive letter, a network path without a letter, and a lone letter without a colon
  // all get the text for C:. The sentence about freeing space is left out, so the line on photos
  // follows directly.
  for (const char* root : {"c:\\Users\\Usuario", "\\\\nas\\fotos", "C"}) {
    SCOPED_TRACE(root);
    set_root(root);
    auto text = lines();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text[0],
              "Archivos del usuario: en el disco C:, en sus carpetas Documentos, Imágenes, Vídeos, "
              "Música y Descargas.");
    EXPECT_TRUE(text[1].starts_with("Ajuste actual: fotos ")) << text[1];
  }
}

TEST_F(AssistantSettingsFacts, SortingAndCleaningPeriods) {
  set_root("C:\\Users\\usuario");
  // The flag selects the kind of file: false for photos and true for videos, as the two halves of
  // the line expected below show.
  ASSERT_TRUE(organizer::save_sorting(db_, false, organizer::Sorting::yearMonth));
  ASSERT_TRUE(organizer::save_sorting(db_, true, organizer::Sorting::year));
  ASSERT_TRUE(organizer::save_folder_format(db_, "{mes} {mes_nombre}"));
  auto rules = rules::list_rules(db_);
  ASSERT_TRUE(rules);
  // Looks the rules up by key, because their ids are given by the database.
  for (const auto& rule : *rules) {
    if (rule.key == "descargas") {
      // Less than a day is still told as one: 0.4 gives "1 día", in the singular and not as 0,
      // while 400 gives the plural.
      ASSERT_TRUE(rules::set_rule_days(db_, rule.id, 0.4));
    } else if (rule.key == "capturas") {
      ASSERT_TRUE(rules::set_rule_days(db_, rule.id, 400));
    } else if (rule.key == "papelera_reciclaje") {
      // A rule that is switched off keeps its line, which then says that nothing is deleted.
      // Leaving it out would tell the model nothing about that place.
      ASSERT_TRUE(rules::set_rule_active(db_, rule.id, false));
    }
  }
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "Archivos del usuario: en el disco C:, en sus carpetas Documentos, "
                         "Imágenes, Vídeos, Música y Descargas.",
                         "Ajuste actual: fotos por año y, dentro de cada año, en carpetas como "
                         "«12 Diciembre»; vídeos en una carpeta por año.",
                         "Ajuste actual: Descargas: se borra lo que tiene más de 1 día.",
                         "Ajuste actual: Capturas de pantalla: se borra lo que tiene más de 400 "
                         "días.",
                         "Ajuste actual: Papelera de reciclaje: Quib no borra nada.",
                     }));

  ASSERT_TRUE(organizer::save_sorting(db_, true, organizer::Sorting::none));
  // The format is shown through a sample date in December: {mes} {mes_nombre} gave "12 Diciembre"
  // above, and {semana} gives 49 here.
  ASSERT_TRUE(organizer::save_folder_format(db_, "Semana {semana}"));
  EXPECT_EQ(lines()[1],
            "Ajuste actual: fotos por año y, dentro de cada año, en carpetas como «Semana 49»; "
            "vídeos sin ordenar.");
}

}  // namespace
}  // namespace quib::assistant
