// The privacy filter of texts that leave the PC.
#include <gtest/gtest.h>

#include "core/account/redaction.h"

namespace quib::account {
namespace {

TEST(Redaction, QuotedNamesAndPathLikeWords) {
  struct Case {
    const char* text;
    const char* redacted;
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
      {"carpeta\\archivo", "carpeta\\archivo"},
      // A name with a blank inside a path: the rest of the path is a word with a backslash.
      {"C:\\Users\\Ana\\Mis fotos\\x.jpg", "[ruta] [ruta]"},
      {"C:\\A b\\c d\\e.jpg", "[ruta] [ruta] [ruta]"},
      {"C:\\Users\\Ana\\Mis fotos", "[ruta] fotos"},
      {"C:\\a  b\\c", "[ruta]  b\\c"},  // two spaces: the chain stops
      {"«C:\\a.jpg» x\\y", "[archivo] x\\y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redact_personal_text(c.text), c.redacted);
  }
}

}  // namespace
}  // namespace quib::account
