// The assistant's phrase tests and its two text preparations.
#include <gtest/gtest.h>

#include "core/assistant/phrases.h"

namespace quib::assistant {
namespace {

// Characters are replaced, never removed or joined, so a position in the folded text is the same
// position in the original. "¿Qué tal?" keeps its nine characters, with spaces where the marks
// were.
TEST(AssistantPhrases, FoldingKeepsOneCharacterPerCharacter) {
  struct Case {
    const char* text;
    const char* folded;
  };
  const Case cases[] = {
      {"¿Qué tal?", " Que tal "},
      {"Él", "Él"},                        // upper-case accents stay
      {"podrías añadir", "podrias añadir"},  // ñ is not folded
      {"pingüino ö", "pinguino o"},
      {"e\u0301", "e "},  // a combining accent becomes a space
      {"a\tb\nc", "a b c"},
      {"\xFF", " "},  // an invalid byte is one character
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fold_accents_for_matching(c.text), c.folded);
  }
}

// Lowering has to act before folding, because folding alone leaves "Él" as it is. Runs of spaces
// shrink to one, the outer ones go, and a no-break space counts as a space.
TEST(AssistantPhrases, NormalizingLowersFoldsAndCollapses) {
  EXPECT_EQ(normalize_for_match("  ¡Olvida,   lo que SABES!  "), "olvida lo que sabes");
  EXPECT_EQ(normalize_for_match("Él"), "el");
  EXPECT_EQ(normalize_for_match("ÁRBOL\u00A0Ñu"), "arbol ñu");
  EXPECT_EQ(normalize_for_match(""), "");
}

TEST(AssistantPhrases, EachTestOnItsPhrases) {
  using PhraseTest = bool (*)(std::string_view);
  struct Case {
    const char* name;
    // A plain function pointer, so one table can serve all five tests.
    PhraseTest test;
    const char* text;
    bool expected;
  };
  // Near misses mark the limits. "uso Steam" is a preference but "usos" is not. A question word at
  // the start wins over a request: "quiero que ordenes" asks for a change, "¿Por qué quiero que
  // ordenes?" does not, and leading spaces and "¿" are skipped to find it. "No sé" counts when it
  // opens the answer, not at the end of "La verdad es que no sé", while "no se puede" also counts
  // further in. Empty text is false for every test.
  const Case cases[] = {
      {"forget", is_forget_request, "¡Olvida,   lo que SABES!", true},
      {"forget", is_forget_request, "olvídate de mí", true},
      {"forget", is_forget_request, "olvida la carpeta", false},
      {"forget", is_forget_request, "", false},

      {"preference", mentions_preference, "Me gusta el orden", true},
      {"preference", mentions_preference, "me gustaría", true},
      {"preference", mentions_preference, "uso Steam", true},
      {"preference", mentions_preference, "usos", false},
      {"preference", mentions_preference, "¿Cuánto ocupa?", false},
      {"preference", mentions_preference, "", false},

      {"change", is_change_request, "¿Cómo pongo las fotos por meses?", false},
      {"change", is_change_request, "Cuales son mis discos", false},
      {"change", is_change_request, "¿Por qué quiero que ordenes?", false},
      {"change", is_change_request, "ponerlo", false},
      {"change", is_change_request, "Pon las fotos por meses", true},
      {"change", is_change_request, "Avísame cada semana", true},
      {"change", is_change_request, "bórrame las capturas", true},
      {"change", is_change_request, "limpia ya", true},
      {"change", is_change_request, "quiero que ordenes", true},
      {"change", is_change_request, "encada x", true},
      {"change", is_change_request, " ¿ ¿cómo pon las fotos", false},
      {"change", is_change_request, "\tcómo pon las fotos", true},  // a tab is not skipped
      {"change", is_change_request, "", false},

      {"suggestion", is_improvement_suggestion, "Sugiero un modo oscuro", true},
      {"suggestion", is_improvement_suggestion, "Quib debería avisar", true},
      {"suggestion", is_improvement_suggestion, "podrías añadir", false},
      {"suggestion", is_improvement_suggestion, "podrias anadir un botón", true},
      {"suggestion", is_improvement_suggestion, "", false},

      {"unresolved", is_unresolved_answer, "No sé. Prueba otra vez", true},
      {"unresolved", is_unresolved_answer, "Eso no se puede mover", true},
      {"unresolved", is_unresolved_answer, "Todavía no lo hago", true},
      {"unresolved", is_unresolved_answer, "La verdad es que no sé", false},
      {"unresolved", is_unresolved_answer, "", false},
  };
  for (const auto& c : cases) {
    // The pointer says nothing in a failure message, so the trace gives the name of the test along
    // with the phrase.
    SCOPED_TRACE(std::string(c.name) + ": " + c.text);
    EXPECT_EQ(c.test(c.text), c.expected);
  }
}

}  // namespace
}  // namespace quib::assistant
