// The previous system's config.txt: every setting's conversion, comments, repeated keys, the
// bridge's three states and its variables, and the file's reading (found, missing, not UTF-8,
// too long), on the minimal PC (C:).
#include "core/wizard/previous_system_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "commands/wizard_commands.h"
#include "platform/platform.h"
#include "support/test_pc.h"

namespace quib::wizard {
namespace {

// The record as the wizard's reply writes it.
std::string json_of(std::string_view text) {
  return commands::previous_system_config_json(parse_old_system_config(text)).dump();
}

TEST(PreviousSystemConfig, EachLineIsReadAsThePreviousSystemReadIt) {
  test::TestPc pc;
  os().env().set_variable("RAIZFOTOS", "D:\\Fotos");
  struct Case {
    const char* text;
    const char* json;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "DiasCapturas = 7,5 # x\r\n",
       R"({"screenshotsDays":7.5,"downloadsDays":null,"recycleBinDays":null,"bigProgramGb":null,)"
       R"("bigInstallerMb":null,"lowSpaceGb":null,"copyEveryHours":null,"copyKeepDays":null,)"
       R"("copyExcluded":null})"},
      {"diasdescargas=30 # treinta\ndiaspapelera=inf\n"
       "umbralprogramagrandegb=2,1\numbralinstaladormb=1e3\navisoespaciocgb=0,2\n"
       "copiacadahoras=2.5\ncopiaconservareliminadosdias=1e400\ncopiaexcluir= ; Juegos ;; Vídeos "
       "viejos ;\n",
       R"({"screenshotsDays":null,"downloadsDays":30.0,"recycleBinDays":null,"bigProgramGb":3,)"
       R"("bigInstallerMb":1000,"lowSpaceGb":1,"copyEveryHours":3,)"
       R"("copyKeepDays":18446744073709551615,"copyExcluded":["Juegos","Vídeos viejos"]})"},
      // Not given: negative, not a number, a unit, two points, NaN, zero; comments, lines
      // without "=", keys spelled otherwise.
      {"diascapturas=-1\ndiasdescargas=abc\ndiaspapelera=30 días\numbralinstaladormb=1.2.3\n"
       "avisoespaciocgb=nan\ncopiacadahoras=0\n# diascapturas=5\ndias_capturas=5\n"
       "umbralprogramagrandegb 4\n  = 3\n",
       R"({"screenshotsDays":null,"downloadsDays":null,"recycleBinDays":null,"bigProgramGb":null,)"
       R"("bigInstallerMb":null,"lowSpaceGb":null,"copyEveryHours":null,"copyKeepDays":null,)"
       R"("copyExcluded":null})"},
      // The last line decides, a bad value too; an empty list is a list.
      {"diascapturas=5\ndiascapturas=x\ndiasdescargas=x\ndiasdescargas=+.5\ncopiaexcluir=\n"
       "puenteiphone=\n",
       R"({"screenshotsDays":null,"downloadsDays":0.5,"recycleBinDays":null,"bigProgramGb":null,)"
       R"("bigInstallerMb":null,"lowSpaceGb":null,"bridge":null,"copyEveryHours":null,)"
       R"("copyKeepDays":null,"copyExcluded":[]})"},
      {"PuenteIPhone = %RAIZFOTOS%\\Puente %NOHAY%\\a#b%\n",
       R"({"screenshotsDays":null,"downloadsDays":null,"recycleBinDays":null,"bigProgramGb":null,)"
       R"("bigInstallerMb":null,"lowSpaceGb":null,"bridge":"D:\\Fotos\\Puente %NOHAY%\\a",)"
       R"("copyEveryHours":null,"copyKeepDays":null,"copyExcluded":null})"},
      {"puenteiphone=%USERPROFILE%\\iCloud % suelto\r\ndiascapturas=1=2\n",
       R"({"screenshotsDays":null,"downloadsDays":null,"recycleBinDays":null,"bigProgramGb":null,)"
       R"("bigInstallerMb":null,"lowSpaceGb":null,"bridge":"C:\\Users\\usuario\\iCloud % suelto",)"
       R"("copyEveryHours":null,"copyKeepDays":null,"copyExcluded":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_of(c.text), c.json) << c.text;
  // With or without the marks and "\r\n", the same record.
  EXPECT_EQ(parse_old_system_config("\xEF\xBB\xBF"
                                    "diascapturas=7\r\ncopiaexcluir=a\r\n"),
            parse_old_system_config("diascapturas=7\ncopiaexcluir=a\n"));
  // An infinite day count stays infinite; only the reply writes it as null.
  EXPECT_EQ(parse_old_system_config("diaspapelera=Infinity").recycle_bin_days,
            std::numeric_limits<double>::infinity());
}

TEST(PreviousSystemConfig, TheFileIsReadOnlyWhenItIsSmallUtf8Text) {
  test::TestPc pc;
  const std::string path = "C:\\Datos\\Sistema gestión almacenamiento\\config.txt";
  EXPECT_FALSE(read_old_system_config("C:\\Datos"));
  pc.write(path, "diascapturas=3\n");
  auto read = read_old_system_config("C:\\Datos");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first, path);
  EXPECT_EQ(read->second.screenshots_days, 3.0);
  pc.write(path, "diascapturas=3\npuenteiphone=C:\\C\xE1maras\n");
  EXPECT_FALSE(read_old_system_config("C:\\Datos"));
  std::string big = "diascapturas=3\n";
  big.resize(kMaxOldConfigBytes + 1, '#');
  pc.write(path, big);
  EXPECT_FALSE(read_old_system_config("C:\\Datos"));
  big.resize(kMaxOldConfigBytes);
  pc.write(path, big);
  EXPECT_TRUE(read_old_system_config("C:\\Datos"));
}

}  // namespace
}  // namespace quib::wizard
