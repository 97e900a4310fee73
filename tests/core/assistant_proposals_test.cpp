// Change proposals: the prompt and schema the AI gets, the AI's Request, and the proposal built
// from it against the catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/assistant/proposals.h"
#include "core/json/json_out.h"

namespace quib::assistant {
namespace {

// One name contains the other, and the longer comes first on purpose for the cases below: "editor"
// fits both but must give k2, the exact name, while "fotos" fits only k1.
const std::vector<ProgramCandidate> kCandidates = {{"k1", "Editor de fotos Pro"},
                                                   {"k2", "Editor"}};

// The three fields are not read with the same tolerance. "cambio" must match a catalogue key
// exactly, so " descargas" and "Descargas" give nothing, while " Dos Días " as "valor" is accepted
// despite its blanks and capitals.
TEST(AssistantProposals, BuildsTheProposalOrNone) {
  struct Case {
    const char* cambio;
    const char* valor;
    const char* programa;
    // Empty when no proposal may be built, which covers an unknown change, an unusable value and a
    // program that cannot be settled on.
    std::optional<Proposal> expected;
  };
  // For days, a "no" outweighs a number ("no, mejor 7 días" is "nunca"), the first amount counts
  // ("2 o 3 días" is 2; "3 semanas y 2 días" is 3 × 7 = 21), and the range is 1 to 365, so 0 and
  // 366 fail. Hours are refused, not rounded. For photos, months and years together give
  // "yearMonth". A program name of just "e", found in both candidates, gives nothing.
  // "limpiar_ahora" takes neither value nor program, so "7" and "x" are dropped from its proposal.
  const Case cases[] = {
      {"descargas", "7", "", Proposal{"descargas", "7", "Descargas", "1 semana"}},
      {"descargas", "a la semana", "", Proposal{"descargas", "7", "Descargas", "1 semana"}},
      {"descargas", "no, mejor 7 días", "", Proposal{"descargas", "nunca", "Descargas", "Nunca"}},
      {"descargas", "cada 2 semanas", "", Proposal{"descargas", "14", "Descargas", "2 semanas"}},
      {"descargas", "3 semanas y 2 días", "", Proposal{"descargas", "21", "Descargas", "3 semanas"}},
      {"descargas", "2 o 3 días", "", Proposal{"descargas", "2", "Descargas", "2 días"}},
      {"descargas", "quince días", "", Proposal{"descargas", "15", "Descargas", "15 días"}},
      {"descargas", "un mes", "", Proposal{"descargas", "30", "Descargas", "1 mes"}},
      {"descargas", "365", "", Proposal{"descargas", "365", "Descargas", "1 año"}},
      {"capturas", " Dos Días ", "", Proposal{"capturas", "2", "Capturas de pantalla", "2 días"}},
      {"descargas", "366", "", std::nullopt},
      {"descargas", "0", "", std::nullopt},
      {"descargas", "una hora", "", std::nullopt},
      {"descargas", "cada año", "", std::nullopt},
      {"descargas", "12 horas", "", std::nullopt},
      {"descargas", "pronto", "", std::nullopt},
      {"descargas", "", "", std::nullopt},
      {"fotos", "por meses o años", "", Proposal{"fotos", "yearMonth", "Fotos", "por año y mes"}},
      {"fotos", "YEARMONTH", "", Proposal{"fotos", "yearMonth", "Fotos", "por año y mes"}},
      {"fotos", "por año y mes", "", Proposal{"fotos", "yearMonth", "Fotos", "por año y mes"}},
      {"videos", "sin ordenar", "", Proposal{"videos", "none", "Vídeos", "sin ordenar"}},
      {"avisos", "no activar", "", Proposal{"avisos", "no", "Avisos de Windows", "No"}},
      {"avisos", "Sí", "", Proposal{"avisos", "si", "Avisos de Windows", "Sí"}},
      {"avisos", "quizá", "", std::nullopt},
      {"movil", "samsung", "", Proposal{"movil", "android", "Fotos del móvil", "Android u otro"}},
      {"movil", "no tengo", "", Proposal{"movil", "ninguno", "Fotos del móvil", "No uso el móvil"}},
      {"carpetas", "por semanas", "",
       Proposal{"carpetas", "Semana {semana}", "Carpetas de fotos y vídeos", "Semana 49"}},
      {"carpetas", "lo que sea", "", std::nullopt},
      {"desinstalar_programa", "", "editor",
       Proposal{"desinstalar_programa", "k2", "Desinstalar un programa", "Editor"}},
      {"mover_programa", "", "fotos",
       Proposal{"mover_programa", "k1", "Mover un programa a otro disco", "Editor de fotos Pro"}},
      {"desinstalar_programa", "", "e", std::nullopt},
      {"desinstalar_programa", "", "WinRAR", std::nullopt},
      {"limpiar_ahora", "7", "x", Proposal{"limpiar_ahora", "", "Limpiar y ordenar ahora", ""}},
      {" descargas", "7", "", std::nullopt},
      {"Descargas", "7", "", std::nullopt},
      {"ninguno", "7", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The three inputs together name the case, since most of them share their "cambio" with
    // others.
    SCOPED_TRACE(std::string(c.cambio) + " / " + c.valor + " / " + c.programa);
    EXPECT_EQ(build_proposal(Request{c.cambio, c.valor, c.programa}, kCandidates), c.expected);
  }
}

// An exact number of years, months or weeks is written in that unit: 365 is a year, 60 is 2 × 30,
// 21 is 3 × 7. 366 is a multiple of none of these and stays in days. Zero takes the plural.
TEST(AssistantProposals, DaysInWords) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {1, "1 día"},    {2, "2 días"},    {7, "1 semana"},  {14, "2 semanas"}, {21, "3 semanas"},
      {30, "1 mes"},   {60, "2 meses"},  {90, "3 meses"},  {180, "6 meses"},  {365, "1 año"},
      {366, "366 días"}, {0, "0 días"},
  };
  for (const auto& [days, text] : cases) EXPECT_EQ(format_days(days), text) << days;
}

TEST(AssistantProposals, PromptListsTheCatalogueAndTheExamples) {
  const std::string prompt = change_request_prompt();
  const std::string head = "Cambios posibles:\n";
  const auto list_begin = prompt.find(head);
  const auto list_end = prompt.find("Ejemplos: ");
  // Both marks must be found before the text between them is cut out; with npos the arithmetic
  // below would give a meaningless range.
  ASSERT_NE(list_begin, std::string::npos);
  ASSERT_NE(list_end, std::string::npos);
  const std::string list =
      prompt.substr(list_begin + head.size(), list_end - list_begin - head.size());
  // One line for each change, 21 in total. The schema's list has 22 because it adds "ninguno",
  // which the prompt explains in the sentence before this list.
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 21);
  EXPECT_TRUE(prompt.starts_with("Convierte la petición del usuario en un cambio de Quib."));
  // Ties the rule for "ninguno" to the start of the list, with nothing in between.
  EXPECT_NE(prompt.find("usa \"cambio\": \"ninguno\".\nCambios posibles:\n"), std::string::npos);
  // The full shape of an entry: key, what it means, then sample values with their label in
  // brackets. The samples are not the limit here, since the text itself allows any number from 1
  // to 365.
  EXPECT_NE(list.find("- \"descargas\": cuántos días se guarda lo de Descargas antes de eliminarlo "
                      "(cualquier número de 1 a 365, o nunca). Valores: \"1\" (1 día), \"2\" (2 "
                      "días), \"7\" (1 semana), \"30\" (1 mes), \"nunca\" (Nunca).\n"),
            std::string::npos);
  EXPECT_NE(list.find("(JPG). Sin barras ni : * ? \" < > |. Usa este cambio"), std::string::npos);
  EXPECT_NE(list.find(". Valores: \"iphone\" (iPhone), \"android\" (Android u otro), \"ninguno\" "
                      "(No uso el móvil).\n"),
            std::string::npos);
  // Two neighbouring entries in one string, so their order is checked along with the two other
  // endings: a change that needs a program name and one that takes no value.
  EXPECT_NE(list.find("- \"mover_programa\": Mover un programa a otro disco. Pon su nombre en "
                      "\"programa\".\n- \"limpiar_ahora\": Limpiar y ordenar ahora. Sin valor.\n"),
            std::string::npos);
  EXPECT_TRUE(list.ends_with("que se puedan (para liberar espacio del disco de Windows ya). Sin "
                             "valor.\n"));
  // The examples show all three keys, with empty strings for those not used, which matches the
  // schema's "required" list.
  EXPECT_NE(prompt.find("Ejemplos: «borra las descargas a la semana» → "
                        "{\"cambio\":\"descargas\",\"valor\":\"7\",\"programa\":\"\"}; "),
            std::string::npos);
  EXPECT_NE(prompt.find("se llamen solo Enero, Febrero\u2026» → "
                        "{\"cambio\":\"carpetas\",\"valor\":\"{mes_nombre}\",\"programa\":\"\"}; "),
            std::string::npos);
  // The last example closes with a full stop where the others have "; ".
  EXPECT_TRUE(prompt.ends_with(
      "«desinstala WinRAR» → {\"cambio\":\"desinstalar_programa\",\"valor\":\"\",\"programa\":"
      "\"WinRAR\"}."));
}

// Object keys come out sorted ("properties", "required", "type"), but arrays keep their own order:
// "required" has "valor" before "programa", and the changes follow the catalogue. The text is
// compared because parsed objects would be equal in any key order.
TEST(AssistantProposals, SchemaIsWrittenWithSortedKeys) {
  EXPECT_EQ(
      json::write_compact(preference_change_schema()),
      "{\"properties\":{\"cambio\":{\"enum\":[\"descargas\",\"capturas\",\"papelera_reciclaje\","
      "\"fotos_y_videos\",\"fotos\",\"videos\",\"carpetas\",\"copias_repetidas\",\"restos\","
      "\"sistema\",\"sin_uso\",\"apartar_capturas\",\"documentos_sueltos\",\"programas_grandes\","
      "\"movil\",\"avisos\",\"desinstalar_programa\",\"mover_programa\",\"limpiar_ahora\","
      "\"copia_ahora\",\"mover_programas\",\"ninguno\"],\"type\":\"string\"},\"programa\":{"
      "\"type\":\"string\"},\"valor\":{\"type\":\"string\"}},\"required\":[\"cambio\",\"valor\","
      "\"programa\"],\"type\":\"object\"}");
}

// The request may be an object or an array. In an object only "cambio" is required and unknown
// keys are ignored; in an array the position decides, with one to three elements read as cambio,
// valor, programa.
TEST(AssistantProposals, ReadsTheRequestInItsTwoShapes) {
  struct Case {
    const char* text;
    std::optional<Request> expected;
    // The exact error text for refused input; left empty, and not looked at, where a request is
    // expected.
    const char* reason;
  };
  // Types are not converted: the number 7 is refused where the text "7" is accepted. An array of
  // four is an error rather than having its last element dropped.
  const Case cases[] = {
      {R"({"cambio":"x"})", Request{"x", "", ""}, ""},
      {R"({"cambio":"fotos","valor":"meses","otro":1})", Request{"fotos", "meses", ""}, ""},
      {R"(["descargas","7"])", Request{"descargas", "7", ""}, ""},
      {R"(["mover_programa","","Steam"])", Request{"mover_programa", "", "Steam"}, ""},
      {R"({"valor":"7"})", std::nullopt, "missing field `cambio`"},
      {R"({"cambio":"descargas","valor":7})", std::nullopt,
       "invalid type: integer `7`, expected a string"},
      {R"(["a","b","c","d"])", std::nullopt,
       "invalid length 4, expected struct Request with 1 to 3 elements"},
      {R"([])", std::nullopt, "invalid length 0, expected struct Request with 1 to 3 elements"},
      {R"("descargas")", std::nullopt,
       "invalid type: string \"descargas\", expected struct Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = json::JsonDoc::parse(c.text);
    // Each text here is valid JSON, so a refusal further down comes from reading the request and
    // not from parsing.
    ASSERT_TRUE(doc) << doc.error();
    auto request = deserialize_request(json::JsonIn(*doc));
    if (c.expected) {
      ASSERT_TRUE(request) << request.error();
      EXPECT_EQ(*request, *c.expected);
    } else {
      // Must stop the case here if a request was read, since there would be no error to compare.
      ASSERT_FALSE(request);
      EXPECT_EQ(request.error(), c.reason);
    }
  }
}

TEST(AssistantProposals, ProposalRoundTripsWithAllFourKeys) {
  const Proposal proposal{"fotos", "yearMonth", "Fotos", "por año y mes"};
  const std::string text = json::write_compact(serialize_proposal(proposal));
  // The keys stay in this order, key, value, title, after, and are not sorted as in the schema.
  EXPECT_EQ(text,
            R"({"key":"fotos","value":"yearMonth","title":"Fotos","after":"por año y mes"})");
  auto doc = json::JsonDoc::parse(text);
  ASSERT_TRUE(doc);
  auto read = deserialize_proposal(json::JsonIn(*doc));
  ASSERT_TRUE(read) << read.error();
  // Reading the text back must give an equal proposal, accents included.
  EXPECT_EQ(*read, proposal);

  // Unlike the AI's request, where missing fields become empty, a proposal without "after" is
  // refused and the field is named.
  auto partial = json::JsonDoc::parse(R"({"key":"fotos","value":"year","title":"Fotos"})");
  ASSERT_TRUE(partial);
  auto refused = deserialize_proposal(json::JsonIn(*partial));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "missing field `after`");
}

}  // namespace
}  // namespace quib::assistant
