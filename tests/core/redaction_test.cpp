// The privacy filter of texts that leave the PC.
#include <gtest/gtest.h>

#include <string>

#include "core/account/redaction.h"

namespace quib::account {
namespace {

TEST(Redaction, QuotedNamesAndPathLikeWords) {
  struct Case {
    std::string text;
    std::string redacted;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", "   "},
      {"a  b ", "a  b "},
      {"Copiado «C:\\Users\\Ana\\a.jpg» a D:\\Fotos hoy", "Copiado [archivo] a [ruta] hoy"},
      {"«C:\\x» ya no existe.", "[archivo] ya no existe."},
      {"ver \\\\nas\\fotos y d: y https://x.y/z", "ver [ruta] y d: y https://x.y/z"},
      {"d:/copias", "[ruta]"},
      {"(C:\\Users\\x) y ruta=D:\\datos", "[ruta] y [ruta]"},
      {"abc\nC:\\x fin", "[ruta] fin"},
      {"antes «sin cierre", "antes "},
      {"«a» y «b»", "[archivo] y [archivo]"},
      {"«a «b» c»", "[archivo] c»"},
      {"solo » suelto", "solo » suelto"},
      // Any word with a backslash names folders.
      {"carpeta\\archivo", "[ruta]"},
      {"«C:\\a.jpg» x\\y", "[archivo] [ruta]"},
      // Names of one to four words: the path runs to the last word with a backslash.
      {"mi carpeta C:\\Users\\Juan\\Docs ya", "mi carpeta [ruta] ya"},
      {"mi carpeta C:\\Users\\Juan Carlos\\Docs ya", "mi carpeta [ruta] [ruta] ya"},
      {"mi carpeta C:\\Users\\Juan Carlos Pérez\\Docs ya", "mi carpeta [ruta] [ruta] [ruta] ya"},
      {"mi carpeta C:\\Users\\Juan Carlos Pérez López\\Docs ya",
       "mi carpeta [ruta] [ruta] [ruta] [ruta] ya"},
      {"C:\\Users\\Ana\\Mis fotos\\x.jpg", "[ruta] [ruta]"},
      {"C:\\A b\\c d\\e.jpg", "[ruta] [ruta] [ruta]"},
      {"C:\\a  b\\c", "[ruta]  [ruta]"},  // a name with two blanks; the spacing stays
      {"\\\\nas\\Fotos de Juan Carlos\\2024 y más", "[ruta] [ruta] [ruta] [ruta] y más"},
      {"Está en C:\\Users\\Juan Carlos\\Docs. Luego nada.", "Está en [ruta] [ruta] Luego nada."},
      {"abre \"C:\\Users\\Juan Carlos Pérez\" ya", "abre [ruta] [ruta] [ruta] ya"},
      {"abre \u201CC:\\Mis cosas\u201D ya", "abre [ruta] [ruta] ya"},
      // Where the words between cannot be one name, or a new path begins, the first one ends.
      {"C:\\a\\b.jpg a D:\\Fotos hoy", "[ruta] a [ruta] hoy"},
      {"C:\\a\\b ¿es <x> y\\z?", "[ruta] ¿es <x> [ruta]"},
      {"C:\\a\\b y \\\\nas\\c", "[ruta] y [ruta]"},
      {"C:\\a " + std::string(260, 'n') + " b\\c", "[ruta] " + std::string(260, 'n') + " [ruta]"},
      // After the last backslash nothing says where the name ends.
      {"C:\\Users\\Ana\\Mis fotos", "[ruta] fotos"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redact_personal_text(c.text), c.redacted);
  }
}

}  // namespace
}  // namespace quib::account
