// Finishing the wizard on the first-run PC (C:, D:, a USB E:): the choices read from JSON, the
// folders the wizard refuses before anything is made, the structure and the one transaction of
// the choices, and when the background work is set up.
#include "core/wizard/wizard_finish.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/wizard_commands.h"
#include "core/rules/rules.h"
#include "core/wizard/library_root.h"
#include "core/wizard_test_support.h"
#include "support/pc_log.h"

namespace quib::wizard {
namespace {

class WizardFinishTest : public test::WizardFixture {
 protected:
  void SetUp() override {
    profile("D:\\Biblioteca");
    pc_.mkdirs("D:\\Datos");
  }
  Choices choices(const std::string& root = "D:\\Datos") {
    Choices out;
    out.root = root;
    return out;
  }
  std::string error(const Choices& c) {
    auto finished = finish_wizard(db_, c);
    return finished ? std::string("finished") : finished.error();
  }
  std::int64_t rule_id(std::string_view key) {
    EXPECT_TRUE(rules::list_rules(db_));
    return std::stoll(sql("SELECT id FROM reglas WHERE clave = '" + std::string(key) + "'"));
  }
  // Nothing of the choices reached the database.
  void expect_nothing_stored(const char* what) {
    EXPECT_EQ(sql("SELECT carpeta_raiz FROM perfil"), "D:\\Biblioteca") << what;
    EXPECT_EQ(setting("asistente_completado"), std::nullopt) << what;
    EXPECT_EQ(sql("SELECT count(*) FROM carpetas WHERE tipo = 'entrada'"), "0") << what;
  }
};

TEST_F(WizardFinishTest, TheChoicesAreReadAsAnObjectOrAList) {
  struct Case {
    const char* text;
    const char* read;  // the Choices' root, bridge and copy hours, or the reason
  };
  const Case cases[] = {
      {R"({"root":"D:\\Datos","rules":[[1,true,7],{"id":2,"active":false,"days":7.0}],)"
       R"("thresholds":[15,1,200,500],"otra":1})",
       "D:\\Datos - - 2"},
      {R"(["D:\\Datos","D:\\Puente",[],{"lowSpaceGb":1,"bigProgramGb":1,"bigInstallerMb":1,"bigFileMb":1},)"
       R"({"everyHours":6,"keepDays":9,"excluded":[]}])",
       "D:\\Datos D:\\Puente 6 0"},
      {R"({"root":"D:\\Datos","bridge":null,"rules":[],"thresholds":[15,1,200,500],"copy":null})",
       "D:\\Datos - - 0"},
      {R"({"bridge":null,"rules":[],"thresholds":[15,1,200,500]})", "missing field `root`"},
      {R"({"root":"D:\\Datos","rules":[{"id":1.5,"active":true,"days":1}],"thresholds":[15,1,200,500]})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"root":"D:\\Datos","root":"C:\\","rules":[],"thresholds":[15,1,200,500]})",
       "duplicate field `root`"},
      {R"(["D:\\Datos",null,[]])", "invalid length 3, expected struct Choices with 5 elements"},
  };
  for (const Case& c : cases) {
    auto doc = json::JsonDoc::parse(c.text);
    ASSERT_TRUE(doc) << c.text;
    auto read = commands::read_choices(json::JsonIn(*doc));
    std::string got;
    if (read) {
      got = read->root + " " + read->bridge.value_or("-") + " " +
            (read->copy ? std::to_string(read->copy->every_hours) : "-") + " " +
            std::to_string(read->rules.size());
    } else {
      got = read.error();
    }
    EXPECT_EQ(got, c.read) << c.text;
  }
}

TEST_F(WizardFinishTest, AFolderTheLibraryCannotLiveInIsRefusedBeforeAnythingIsMade) {
  pc_.mkdirs("C:\\Windows\\Web");
  ASSERT_TRUE(os().files().create_junction("D:\\Enlace", "C:\\Windows\\Web"));
  pc_.write("D:\\Archivo", "x");
  const std::string system(kSystemOrProgramsFolder);
  struct Case {
    const char* root;
    std::optional<const char*> bridge;
    std::string error;
  };
  const Case cases[] = {
      {"C:\\Windows", std::nullopt, system},
      {"D:\\Enlace", std::nullopt, system},
      {"D:\\No está", std::nullopt, "D:\\No está no existe."},
      {"D:\\Archivo", std::nullopt, "D:\\Archivo no existe."},
      {"D:\\Datos", "C:\\Windows\\Puente", system},
      {"D:\\Datos", "D:\\Enlace\\Puente", system},
      {"D:\\Datos", "Puente", "Elige una carpeta completa."},
      {"D:\\Datos", "D:\\Datos\\Imágenes\\iPhone",
       "D:\\Datos\\Imágenes\\iPhone ya es parte de tu biblioteca: no hace falta añadirla."},
      {"D:\\Datos", "d:\\datos\\álbumes",
       "d:\\datos\\álbumes ya es parte de tu biblioteca: no hace falta añadirla."},
  };
  for (const Case& c : cases) {
    Choices wanted = choices(c.root);
    if (c.bridge) wanted.bridge = *c.bridge;
    EXPECT_EQ(error(wanted), c.error) << c.root << " " << c.bridge.value_or("");
    expect_nothing_stored(c.root);
  }
  EXPECT_FALSE(is_folder("C:\\Windows\\Imágenes"));
  EXPECT_FALSE(is_folder("D:\\Datos\\Imágenes"));
  EXPECT_FALSE(is_folder("C:\\Windows\\Puente"));
  EXPECT_FALSE(is_folder("C:\\Windows\\Web\\Puente"));
}

TEST_F(WizardFinishTest, TheChoicesAreStoredTogetherOrNotAtAll) {
  const std::int64_t downloads = rule_id("descargas");
  const std::int64_t screenshots = rule_id("capturas");
  Choices wanted = choices();
  wanted.bridge = "C:\\Users\\usuario\\iCloudDrive\\Puente iPhone";
  wanted.rules = {{downloads, false, 7}, {screenshots, true, -3}, {999, true, 1}};
  wanted.thresholds = {20, 2, 300, 600};
  wanted.copy = disk_backup::CopyOptions{6, 9, {"Juegos"}};
  auto finished = finish_wizard(db_, wanted);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(*finished, 11u);
  EXPECT_TRUE(is_folder("C:\\Users\\usuario\\iCloudDrive\\Puente iPhone"));
  EXPECT_EQ(sql("SELECT carpeta_raiz FROM perfil"), "D:\\Datos");
  EXPECT_EQ(sql("SELECT ruta FROM carpetas WHERE tipo = 'entrada' AND vigilada = 1"),
            "C:\\Users\\usuario\\iCloudDrive\\Puente iPhone");
  EXPECT_EQ(sql("SELECT clave || ' ' || activa || ' ' || json_extract(filtro, '$.minAgeDays') FROM "
                "reglas WHERE clave IN ('descargas', 'capturas') ORDER BY clave"),
            "capturas 1 0.0\ndescargas 0 7.0");
  EXPECT_EQ(setting("archivo_grande_mb"), "600");
  EXPECT_EQ(setting("copia_ajustes"), R"({"everyHours":6,"keepDays":9,"excluded":["Juegos"]})");
  EXPECT_EQ(setting("asistente_completado"), "2026-03-07T03:15:00Z");

  // Again on the complete root, without bridge or copy: nothing made, the input and the copy
  // options stay.
  Choices again = choices();
  again.thresholds = {15, 1, 200, 500};
  EXPECT_EQ(finish_wizard(db_, again).value_or(99), 0u);
  EXPECT_EQ(sql("SELECT count(*) FROM carpetas WHERE tipo = 'entrada'"), "1");
  EXPECT_EQ(setting("copia_ajustes"), R"({"everyHours":6,"keepDays":9,"excluded":["Juegos"]})");

  // A refusal inside the transaction takes every choice back; the folders stay.
  pc_.mkdirs("D:\\Otra");
  pc_.write("D:\\Otra\\Puente", "un archivo");
  struct Case {
    const char* what;
    std::function<void(Choices&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"threshold", [](Choices& c) { c.thresholds.big_file_mb = 0; },
       "Los umbrales tienen que ser mayores que 0."},
      {"copy", [](Choices& c) { c.copy = disk_backup::CopyOptions{0, 9, {}}; },
       "Las horas entre copias y los días que se guarda lo eliminado tienen que ser mayores que "
       "0."},
      {"bridge", [](Choices& c) { c.bridge = "D:\\Otra\\Puente"; }, "No se pudo crear D:\\Otra\\Puente: "},
  };
  for (const Case& c : cases) {
    Choices other = choices("D:\\Otra");
    other.rules = {{downloads, true, 30}};
    c.change(other);
    const std::string got = error(other);
    EXPECT_TRUE(got.starts_with(c.error)) << c.what << ": " << got;
    EXPECT_EQ(sql("SELECT carpeta_raiz FROM perfil"), "D:\\Datos") << c.what;
    EXPECT_EQ(sql("SELECT activa FROM reglas WHERE clave = 'descargas'"), "0") << c.what;
    EXPECT_EQ(setting("archivo_grande_mb"), "500") << c.what;
    EXPECT_TRUE(is_folder("D:\\Otra\\Documentos")) << c.what;
  }
}

TEST_F(WizardFinishTest, AnEnabledTaskOfThePreviousSystemKeepsTheWorkWithoutTakeOver) {
  task("Almacenamiento - Vigilante", test::kEnabledTask);
  auto finished = wizard_finish(db_, test::kBackupDbPath, choices(), false);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(commands::wizard_finish_json(*finished).dump(),
            R"({"foldersCreated":11,"background":false,"backgroundError":null})");
  EXPECT_TRUE(test::log_lines(pc_, "elevated.jsonl").empty());
  EXPECT_EQ(setting("actuar_en_carpetas_reales"), "0");
  EXPECT_EQ(setting("asistente_completado"), "2026-03-07T03:15:00Z");
  // A root refused ends the command before the tasks are asked.
  auto refused = wizard_finish(db_, test::kBackupDbPath, choices("C:\\Windows"), true);
  EXPECT_EQ(refused ? std::string("finished") : refused.error(), kSystemOrProgramsFolder);
}

}  // namespace
}  // namespace quib::wizard
