// Parameter texts built for Windows programs split back into the same arguments.
#include "base/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quib {
namespace {

// Checks both directions of Windows command lines: ParameterBuilder joins arguments into one text,
// and split_command_line cuts a text back into arguments. The builder is tested against exact
// texts first, then through the splitter, so that a quoting mistake shows up as a changed
// argument. The splitter also has its own table, with texts that the builder would not write.
// Characters that the builder refuses surface as an error from build().
TEST(CommandLineBuild, ElevatedModeParametersAreExact) {
  auto text = ParameterBuilder()
                  .bare("--eliminar-papelera")
                  .bare("3,12")
                  .bare("--db")
                  .quoted("C:\\Users\\Ana\\AppData\\Roaming\\app.quib.desktop\\quib.db")
                  .build();
  ASSERT_TRUE(text) << text.error().debug();
  EXPECT_EQ(*text,
            "--eliminar-papelera 3,12 --db "
            "\"C:\\Users\\Ana\\AppData\\Roaming\\app.quib.desktop\\quib.db\"");
}

TEST(CommandLineBuild, QuotingTable) {
  struct Case {
    const char* text;
    bool quoted;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\Mi carpeta\\", true, "\"C:\\Mi carpeta\\\\\""},
      {"C:\\Mi carpeta", true, "\"C:\\Mi carpeta\""},
      {"a\"b", true, "\"a\\\"b\""},
      {"a\\\"b", true, "\"a\\\\\\\"b\""},
      {"a\\\\b", true, "\"a\\\\b\""},
      {"", true, "\"\""},
      {"", false, "\"\""},
      {"/c", false, "/c"},
      {"C:\\sin\\espacios\\", false, "C:\\sin\\espacios\\"},
      {"dos palabras", false, "\"dos palabras\""},
      {"tab\there", false, "\"tab\there\""},
      {"di\"jo", false, "\"di\\\"jo\""},
  };
  for (const Case& c : cases) {
    ParameterBuilder builder;
    if (c.quoted) {
      builder.quoted(c.text);
    } else {
      builder.bare(c.text);
    }
    auto text = builder.build();
    ASSERT_TRUE(text) << c.text;
    EXPECT_EQ(*text, c.expected) << c.text;
  }
}

TEST(CommandLineBuild, RoundTripsThroughTheSplitter) {
  const std::vector<std::vector<std::string>> tables = {
      {"--db", "C:\\Program Files\\Quib\\quib.db"},
      {"C:\\Mi carpeta\\", "C:\\otra\\"},
      {"C:\\dos\\\\", "\\\\servidor\\recurso\\"},
      {"dijo \"hola\"", "\"", "\"\"", "a\\\"b", "a\\\\\"b"},
      {"\\\\\\\"", "fin\\\\\\"},
      {"", "entre", "", ""},
      {"tab\tdentro", "  espacios  "},
      {"ñandú", "C:\\Imágenes\\año 2023"},
  };
  for (const auto& arguments : tables) {
    // Both ways must give the same arguments back, since bare() falls back to quoting when the
    // text needs it.
    for (bool use_bare : {false, true}) {
      ParameterBuilder builder;
      for (const std::string& argument : arguments) {
        if (use_bare) {
          builder.bare(argument);
        } else {
          builder.quoted(argument);
        }
      }
      auto text = builder.build();
      ASSERT_TRUE(text);
      EXPECT_EQ(split_command_line(*text), arguments) << *text;
    }
  }
}

TEST(CommandLineBuild, RefusesControlCharactersThatNoCommandLineCarries) {
  // The explicit length of 3 keeps the NUL inside the string; built from the literal alone, it
  // would stop at "a".
  for (std::string bad : {std::string("a\0b", 3), std::string("a\rb"), std::string("a\nb")}) {
    for (bool use_bare : {false, true}) {
      ParameterBuilder builder;
      builder.bare("--modo");
      if (use_bare) {
        builder.bare(bad);
      } else {
        builder.quoted(bad);
      }
      // The calls that add arguments report nothing themselves, so a caller must check the result
      // of build().
      auto text = builder.build();
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error(), CoreError::invalid(std::string(kAdminPermissionRefused)));
    }
  }
}

TEST(CommandLineSplit, RuntimeRulesTable) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  // Before a quote, each pair of backslashes gives one, and an odd one left over makes the quote
  // literal: a\\"b c" gives a\b c, and a\\\"b gives a\"b. Inside quotes, "" is a literal quote and
  // the quoted part goes on. Spaces and tabs separate arguments, but a newline does not, and an
  // unclosed quote runs to the end.
  const Case cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  a   b  ", {"a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"C:\\dir\\file", {"C:\\dir\\file"}},
      {"a\\\\b", {"a\\\\b"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"\"C:\\Mi carpeta\\\\\"", {"C:\\Mi carpeta\\"}},
      {"\"abc\" d", {"abc", "d"}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"\"a\"\"b c\"", {"a\"b c"}},
      {"\"sin cerrar", {"sin cerrar"}},
      {"fin\\", {"fin\\"}},
      {"x\ny", {"x\ny"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_command_line(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace quib
