// Finishing the wizard on the first-run PC (C:, D:, a USB E:): the choices read from JSON, the
// folders the wizard refuses before anything is made, the structure and the one transaction of
// the choices, and when the background work is set up.
#include "core/wizard/wizard_finish.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/wizard_commands.h"
#include "core/rules/rules.h"
#include "core/programs/program_move.h"
#include "core/wizard/library_root.h"
#include "core/wizard/wizard_state.h"
#include "core/wizard_test_support.h"
#include "lib/cli_mode.h"
#include "platform/emulated/pc_seed.h"
#include "support/helper_process.h"
#include "support/pc_log.h"

namespace quib::wizard {
namespace {

// The program's own executable started elevated: it carries out the task order.
QUIB_TEST_HELPER(wizard_elevated_quib) {
  // The exit status is all this process hands back, so a PC that cannot be restored from the
  // environment has to end in 1: the task order then counts as failed instead of running against
  // nothing.
  if (!test::install_pc_from_environment()) return 1;
  return app::run_cli_mode(args).code;
}

// Registered as enabled tasks before a finish that takes over, and looked up by the same names
// afterwards to see that they are still there but switched off.
constexpr std::array<const char*, 5> kOldTasks = {
    "Almacenamiento - Mantenimiento", "Almacenamiento - Vigilante", "Almacenamiento - Limpieza C",
    "Almacenamiento - Copia", "Almacenamiento - Disco conectado"};

// The profile starts on D:\Biblioteca while the choices point at D:\Datos. Because the two differ,
// a root that was stored can be told from one that was left alone.
class WizardFinishTest : public test::WizardFixture {
 protected:
  // Has to carry the name given to QUIB_TEST_HELPER above. It is a member so that it covers the
  // whole test, including elevated starts made deep inside wizard_finish.
  test::ChildHelperScope child_{"wizard_elevated_quib"};
  void SetUp() override {
    profile("D:\\Biblioteca");
    pc_.mkdirs("D:\\Datos");
    // An elevated start of the program runs the task mode, in every test: one that reached it
    // by mistake fails instead of starting the test binary again.
    ASSERT_TRUE(platform::emulated::install_program_executable(pc_.dir(), pc_.pc().config()));
    pc_.pc().set_program_binary(test::self_executable());
  }
  // Only the root is set: no bridge, no rule changes, no copy options, and the thresholds Choices
  // starts with. Tests add just the choice they are about.
  Choices choices(const std::string& root = "D:\\Datos") {
    Choices out;
    out.root = root;
    return out;
  }
  // A success becomes the word "finished", so a case that should have been refused fails its text
  // comparison and prints what happened, with no separate check for it.
  std::string error(const Choices& c) {
    auto finished = finish_wizard(db_, c);
    return finished ? std::string("finished") : finished.error();
  }
  // The rules are listed first, and the id is then looked up by key because ids are the database's
  // own. The key goes into the SQL as it is, so it must not contain a quote; a result that is not
  // a number makes std::stoll throw and the test fail.
  std::int64_t rule_id(std::string_view key) {
    EXPECT_TRUE(rules::list_rules(db_));
    return std::stoll(sql("SELECT id FROM reglas WHERE clave = '" + std::string(key) + "'"));
  }
  // Nothing of the choices reached the database.
  void expect_nothing_stored(const char* what) {
    // Three separate traces: the root in the profile, the completion mark and the input folder a
    // bridge would add. The mark must be absent, not merely false, and the root must still be the
    // one SetUp gave.
    EXPECT_EQ(sql("SELECT carpeta_raiz FROM perfil"), "D:\\Biblioteca") << what;
    EXPECT_EQ(setting("asistente_completado"), std::nullopt) << what;
    EXPECT_EQ(sql("SELECT count(*) FROM carpetas WHERE tipo = 'entrada'"), "0") << what;
  }
};

TEST_F(WizardFinishTest, TheChoicesAreReadAsAnObjectOrAList) {
  struct Case {
    const char* text;
    const char* read;  // the Choices' root, bridge, copy hours and rule days, or the reason
  };
  // The first text mixes both forms of a rule, [1,true,7] and an object with 7.0, and each reads
  // as 7 days; its unknown key "otra" is passed over. The second is a list by position. The third
  // shows that a null bridge or copy equals a missing one. The rest are refusals: no root, a
  // fractional id, a root given twice, and a list that stops after three of five elements.
  const Case cases[] = {
      {R"({"root":"D:\\Datos","rules":[[1,true,7],{"id":2,"active":false,"days":7.0}],)"
       R"("thresholds":[15,1,200,500],"otra":1})",
       "D:\\Datos - - 2 7.000000 7.000000"},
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
      // One line per result: root, bridge, copy hours and number of rules, with "-" for a bridge
      // or copy that was not given. The days follow with the six decimals of std::to_string, so 7
      // and 7.0 both appear as 7.000000.
      got = read->root + " " + read->bridge.value_or("-") + " " +
            (read->copy ? std::to_string(read->copy->every_hours) : "-") + " " +
            std::to_string(read->rules.size());
      for (const RuleChoice& rule : read->rules) got += " " + std::to_string(rule.days);
    } else {
      got = read.error();
    }
    EXPECT_EQ(got, c.read) << c.text;
  }
}

TEST_F(WizardFinishTest, AFolderTheLibraryCannotLiveInIsRefusedBeforeAnythingIsMade) {
  pc_.mkdirs("C:\\Windows\\Web");
  // The spelling is on D: but the folder is inside C:\Windows, so a check that only compared path
  // text would let it through, both as a root and as the parent of a bridge.
  ASSERT_TRUE(os().files().create_junction("D:\\Enlace", "C:\\Windows\\Web"));
  pc_.write("D:\\Archivo", "x");
  pc_.mkdirs("C:\\Users\\Otro\\Pictures");
  // Gives the other user's Pictures folder a second spelling that does not begin with C:\Users,
  // used by the last case below.
  ASSERT_TRUE(os().files().create_junction("C:\\Documents and Settings", "C:\\Users"));
  const std::string system(kSystemOrProgramsFolder);
  struct Case {
    const char* root;
    std::optional<const char*> bridge;
    std::string error;
  };
  // The first four fail on the root; the others keep the acceptable D:\Datos and fail on the
  // bridge. "Part of your library" is judged against the root being chosen, before its folders
  // exist, and without regard to case: d:\datos\álbumes is refused too. For D:\Enlace\Puente the
  // last folder does not exist, so the refusal has to come from where its parent leads.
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
      // A drive that is not there could never hold it: every finish would fail on it.
      {"D:\\Datos", "F:\\Puente iPhone", "F:\\Puente iPhone está en una unidad que no hay en este PC."},
      {"D:\\Datos", "\\\\NAS\\fotos\\iphone",
       "\\\\NAS\\fotos\\iphone está en una unidad que no hay en este PC."},
      // It is watched as an input folder, so it faces the same refusals.
      {"D:\\Datos", "D:\\", "Quib no puede tocar «D:\\»: es la raíz de una unidad."},
      {"D:\\Datos", "C:\\Users\\usuario",
       "Quib no puede tocar «C:\\Users\\usuario»: es tu carpeta de usuario entera."},
      {"D:\\Datos", "C:\\Users\\Otro\\Pictures",
       "Quib no puede tocar «C:\\Users\\Otro\\Pictures»: es de otro usuario de este PC."},
      // Judged where it leads, not by its spelling.
      {"D:\\Datos", "C:\\Documents and Settings\\Otro\\Pictures",
       "Quib no puede tocar «C:\\Documents and Settings\\Otro\\Pictures»: es de otro usuario de "
       "este PC."},
  };
  // Every case runs on the same database and PC, so anything a refused finish left behind would
  // also show in the cases after it.
  for (const Case& c : cases) {
    Choices wanted = choices(c.root);
    if (c.bridge) wanted.bridge = *c.bridge;
    EXPECT_EQ(error(wanted), c.error) << c.root << " " << c.bridge.value_or("");
    expect_nothing_stored(c.root);
  }
  // Folders a late refusal would have left: the structure below each root tried, and the bridge
  // below C:\Windows. The last path is where D:\Enlace\Puente would really have been made, through
  // the junction.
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
  // One rule is switched off at 7 days and one is given a negative age, which is stored as 0. The
  // entry with id 999 does not stop the finish or undo the other two.
  wanted.rules = {{downloads, false, 7}, {screenshots, true, -3}, {999, true, 1}};
  // In order: low space in GB, big program in GB, big installer in MB and big file in MB. The last
  // one, 600, is the value read back from archivo_grande_mb below.
  wanted.thresholds = {20, 2, 300, 600};
  wanted.copy = disk_backup::CopyOptions{6, 9, {"Juegos"}};
  auto finished = finish_wizard(db_, wanted);
  ASSERT_TRUE(finished) << finished.error();
  // Counts the folders of the library's structure. The bridge is not among them: a finish on the
  // same root without a bridge also answers 10.
  EXPECT_EQ(*finished, 10u);
  EXPECT_TRUE(is_folder("C:\\Users\\usuario\\iCloudDrive\\Puente iPhone"));
  EXPECT_EQ(sql("SELECT carpeta_raiz FROM perfil"), "D:\\Datos");
  // The bridge is more than a folder on disk: it is stored as a watched input.
  EXPECT_EQ(sql("SELECT ruta FROM carpetas WHERE tipo = 'entrada' AND vigilada = 1"),
            "C:\\Users\\usuario\\iCloudDrive\\Puente iPhone");
  // Ages are stored as decimals inside the filter's JSON, so 7 comes back as 7.0 and the -3 of
  // capturas as 0.0. Sorting by key fixes the order of the two lines.
  EXPECT_EQ(sql("SELECT clave || ' ' || activa || ' ' || json_extract(filtro, '$.minAgeDays') FROM "
                "reglas WHERE clave IN ('descargas', 'capturas') ORDER BY clave"),
            "capturas 1 0.0\ndescargas 0 7.0");
  EXPECT_EQ(setting("archivo_grande_mb"), "600");
  EXPECT_EQ(setting("copia_ajustes"), R"({"everyHours":6,"keepDays":9,"excluded":["Juegos"]})");
  EXPECT_EQ(setting("asistente_completado"), "2026-03-07T03:15:00Z");

  // Again on the complete root, without bridge or copy: nothing made, the input and the copy
  // options stay.
  Choices again = choices();
  // Also sets the state the refusals below are measured against: archivo_grande_mb goes from 600
  // to 500, so a later 500 means this finish was the last one stored.
  again.thresholds = {15, 1, 200, 500};
  // A failed finish would give 99, which cannot be mistaken for the 0 of a structure that was
  // already complete.
  EXPECT_EQ(finish_wizard(db_, again).value_or(99), 0u);
  EXPECT_EQ(sql("SELECT count(*) FROM carpetas WHERE tipo = 'entrada'"), "1");
  EXPECT_EQ(setting("copia_ajustes"), R"({"everyHours":6,"keepDays":9,"excluded":["Juegos"]})");

  // A refusal inside the transaction takes every choice back; the folders stay.
  pc_.mkdirs("D:\\Otra");
  // A file holds the name the bridge needs, so the folder cannot be made. The path lies below the
  // root, yet it is not refused as part of the library: the finish gets as far as trying to create
  // it.
  pc_.write("D:\\Otra\\Puente", "un archivo");
  struct Case {
    const char* what;
    std::function<void(Choices&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"threshold", [](Choices& c) { c.thresholds.big_file_mb = 0; },
       "Los umbrales tienen que ser mayores que 0."},
      {"copy",
       [](Choices& c) {
         c.copy = disk_backup::CopyOptions{0, 9, {}};
       },
       "Las horas entre copias y los días que se guarda lo eliminado tienen que ser mayores que "
       "0."},
      {"bridge", [](Choices& c) { c.bridge = "D:\\Otra\\Puente"; },
       "No se pudo crear D:\\Otra\\Puente: "},
  };
  // Each case starts from fresh choices that are valid except for the one change, so the refusal
  // can only come from that change.
  for (const Case& c : cases) {
    Choices other = choices("D:\\Otra");
    // The first finish left descargas switched off. Turning it on here gives the rollback
    // something visible to undo: a 0 afterwards means the rule change did not outlive the refusal.
    other.rules = {{downloads, true, 30}};
    c.change(other);
    const std::string got = error(other);
    // Only the start is compared, because the bridge message goes on after its colon with the
    // reason the folder could not be made.
    EXPECT_TRUE(got.starts_with(c.error)) << c.what << ": " << got;
    EXPECT_EQ(sql("SELECT carpeta_raiz FROM perfil"), "D:\\Datos") << c.what;
    EXPECT_EQ(sql("SELECT activa FROM reglas WHERE clave = 'descargas'"), "0") << c.what;
    EXPECT_EQ(setting("archivo_grande_mb"), "500") << c.what;
    // Folders are made outside the transaction and are not removed by its rollback. The three
    // cases share D:\Otra, so the later ones find the structure already there.
    EXPECT_TRUE(is_folder("D:\\Otra\\Documentos")) << c.what;
  }
}

TEST_F(WizardFinishTest, AnEnabledTaskOfThePreviousSystemKeepsTheWorkWithoutTakeOver) {
  task("Almacenamiento - Vigilante", test::kEnabledTask);
  // The final false means the user did not agree to take over. One enabled old task is then enough
  // to leave the background work unset, and the answer carries no error because nothing was
  // attempted.
  auto finished = wizard_finish(db_, test::kBackupDbPath, choices(), false);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(commands::wizard_finish_json(*finished).dump(),
            R"({"foldersCreated":10,"background":false,"backgroundError":null,"imported":null})");
  EXPECT_TRUE(test::log_lines(pc_, "elevated.jsonl").empty());
  // Acting on real folders stays off while the old task still does the work, although the wizard
  // itself counts as completed.
  EXPECT_EQ(setting("actuar_en_carpetas_reales"), "0");
  EXPECT_EQ(setting("asistente_completado"), "2026-03-07T03:15:00Z");
  // A root refused ends the command before the tasks are asked.
  auto refused = wizard_finish(db_, test::kBackupDbPath, choices("C:\\Windows"), true);
  EXPECT_EQ(refused ? std::string("finished") : refused.error(), kSystemOrProgramsFolder);
}

TEST_F(WizardFinishTest, TheBackgroundWorkIsHandedToQuibsTasksOnceTheChoicesAreStored) {
  struct Case {
    const char* what;
    bool old_system;  // the five old tasks, enabled
    std::function<void()> setup;
    const char* reply;
    const char* acting;  // actuar_en_carpetas_reales afterwards
    std::size_t runs;    // "/Run" of the maintenance task
  };
  // The order matters: all cases finish on the same D:\Datos, so only the first makes the 10
  // folders and the others answer 0. In the third, a refused elevation is reported in
  // backgroundError while the finish itself succeeds.
  const Case cases[] = {
      {"accepted", true, [] {}, R"({"foldersCreated":10,"background":true,"backgroundError":null,"imported":null})",
       "1", 1},
      {"no previous system", false, [] {},
       R"({"foldersCreated":0,"background":true,"backgroundError":null,"imported":null})", "1", 1},
      {"refused", true,
       [&] {
         pc_.edit([](platform::emulated::PcConfig& config) {
           config.elevation = platform::emulated::ElevationPolicy::Refuse;
         });
       },
       R"({"foldersCreated":0,"background":false,)"
       R"("backgroundError":"no se concedió el permiso de administrador","imported":null})",
       "0", 0},
      // The first pass would start within half an hour anyway.
      {"the first start fails", false,
       [&] {
         // The start is logged even though it exits with 1, hence one run expected, and the
         // failure does not reach the answer: background stays true and no error is given.
         pc_.edit([](platform::emulated::PcConfig& config) {
           platform::emulated::ToolRule failing;
           failing.program = "C:\\Windows\\System32\\schtasks.exe";
           failing.args = {"/Run", "/TN", "Quib - Mantenimiento"};
           failing.exit_code = 1;
           config.tools.push_back(failing);
         });
       },
       R"({"foldersCreated":0,"background":true,"backgroundError":null,"imported":null})", "1", 1},
      {"task missing after the order", false,
       [&] {
         // The elevated order can end well and the task still not be found when it is queried. The
         // finish goes by the query: no background work, acting left at 0 and no /Run attempted.
         pc_.edit([](platform::emulated::PcConfig& config) {
           platform::emulated::ToolRule missing;
           missing.program = "C:\\Windows\\System32\\schtasks.exe";
           missing.args = {"/Query", "/TN", "Quib - Mantenimiento", "/XML"};
           missing.exit_code = 1;
           config.tools.push_back(missing);
         });
       },
       R"({"foldersCreated":0,"background":false,)"
       R"("backgroundError":"Windows no ha creado la tarea de Quib.","imported":null})",
       "0", 0},
  };
  for (const Case& c : cases) {
    // Tasks registered by the case before are removed, old and new alike; otherwise "no previous
    // system" would still find the five of the first case.
    for (const auto& [name, xml] : platform::emulated::read_scheduled_tasks(pc_.dir())) {
      task(name, std::nullopt);
    }
    if (c.old_system) {
      for (const char* name : kOldTasks) task(name, test::kEnabledTask);
    }
    set("actuar_en_carpetas_reales", "0");
    // Without this the mark of an earlier case would satisfy the check below even if this finish
    // stored nothing. The clock is set again for the same reason: each case expects the identical
    // time.
    test::exec(db_, "DELETE FROM ajustes WHERE clave = 'asistente_completado'");
    pc_.pc().set_fixed_clock(test::backup_test_time());
    // The log is per PC, not per case; left in place, earlier /Run lines would be added to this
    // case's count.
    std::filesystem::remove_all(pc_.dir() / "log");
    // Back to an accepting elevation with no tool rules. It has to come before setup(), which puts
    // its own refusal or failing tool on top.
    pc_.edit([](platform::emulated::PcConfig& config) {
      config.elevation = platform::emulated::ElevationPolicy::Accept;
      config.tools.clear();
    });
    c.setup();

    auto finished = wizard_finish(db_, test::kBackupDbPath, choices(), true);
    ASSERT_TRUE(finished) << c.what << ": " << finished.error();
    EXPECT_EQ(commands::wizard_finish_json(*finished).dump(), c.reply) << c.what;
    EXPECT_EQ(setting("actuar_en_carpetas_reales"), c.acting) << c.what;
    // The choices are stored whatever became of the background work.
    EXPECT_EQ(setting("asistente_completado"), "2026-03-07T03:15:00Z") << c.what;
    std::size_t runs = 0;
    // Counts every tool call whose first argument is /Run. The size is looked at first because a
    // call may have been logged without arguments.
    for (const auto& line : test::log_lines(pc_, "tools.jsonl")) {
      if (line["args"].size() > 0 && line["args"][0] == "/Run") ++runs;
    }
    EXPECT_EQ(runs, c.runs) << c.what;
    if (std::string(c.what) == "accepted") {
      const auto tasks = platform::emulated::read_scheduled_tasks(pc_.dir());
      for (const char* name :
           {"Quib - Mantenimiento", "Quib - Limpieza del sistema", "Quib - Disco conectado"}) {
        EXPECT_TRUE(tasks.contains(name)) << name;
      }
      // Old tasks are disabled, not deleted: at() throws if one is gone, and the XML must say it
      // is off.
      for (const char* name : kOldTasks) {
        EXPECT_NE(tasks.at(name).find("<Enabled>false</Enabled>"), std::string::npos) << name;
      }
      // One elevated start carries the whole order, so the user is asked for permission once. The
      // hour is the argument at index 5, which the configuration test below also reads.
      const auto elevated = test::log_lines(pc_, "elevated.jsonl");
      ASSERT_EQ(elevated.size(), 1u);
      EXPECT_EQ(elevated[0]["args"],
                nlohmann::json({"--tareas", "tomar", "--usuario", "PC-CASA\\usuario", "--hora",
                                "04:00", "--db", test::kBackupDbPath}));
    }
  }
}

// A configuration file chosen in the wizard is applied by the finish itself, before the
// completion mark: a file the import refuses leaves the wizard not done and nothing stored, so
// the next try (with the file or without it) starts from the same place; a good one is applied
// whole, and the tasks are registered at its maintenance time.
TEST_F(WizardFinishTest, AChosenConfigurationIsAppliedWithTheChoicesOrNotAtAll) {
  // Valid except for the hour. Its root, E:\Biblioteca, differs from the chosen D:\Datos on
  // purpose: the check after the good import shows that the choice wins over the file.
  nlohmann::json doc = nlohmann::json::parse(R"({
    "format": "quib-configuracion", "version": 1, "exportedAt": "2026-01-01T00:00:00Z",
    "root": "E:\\Biblioteca", "inputs": [], "rules": [], "maintenanceHour": "25:00",
    "thresholds": {"lowSpaceGb": 20, "bigProgramGb": 2, "bigInstallerMb": 300, "bigFileMb": 600},
    "albumLinks": []})");
  pc_.write("D:\\conf.json", doc.dump());
  auto refused = wizard_finish(db_, test::kBackupDbPath, choices(), true, "D:\\conf.json");
  EXPECT_EQ(test::error_of(refused), "«25:00» no es una hora válida (HH:MM).");
  expect_nothing_stored("bad hour");
  // The refused file stops the finish before the structure is made and, as the log shows, before
  // any elevated start.
  EXPECT_FALSE(is_folder("D:\\Datos\\Imágenes"));
  EXPECT_TRUE(test::log_lines(pc_, "elevated.jsonl").empty());

  doc["maintenanceHour"] = "05:30";
  pc_.write("D:\\conf.json", doc.dump());
  auto finished = wizard_finish(db_, test::kBackupDbPath, choices(), true, "D:\\conf.json");
  ASSERT_TRUE(finished) << finished.error();
  // These counts belong to the import alone. It made no folders of its own, and rules is 0 because
  // the file lists none; the hour and the thresholds differ from what the choices left, so both
  // count as changed.
  EXPECT_EQ(commands::wizard_finish_json(*finished)["imported"].dump(),
            R"({"foldersCreated":0,"rules":0,"albumPhotos":0,"maintenanceHourChanged":true,)"
            R"("thresholdsChanged":true})");
  EXPECT_EQ(sql("SELECT carpeta_raiz || ' ' || hora_mantenimiento FROM perfil"), "D:\\Datos 05:30");
  // The choices are stored first and the file is applied over them, so the low space warning ends
  // at the file's 20.
  EXPECT_EQ(setting("aviso_espacio_c_gb"), "20");
  EXPECT_EQ(setting("asistente_completado"), "2026-03-07T03:15:00Z");
  const auto elevated = test::log_lines(pc_, "elevated.jsonl");
  ASSERT_EQ(elevated.size(), 1u);
  // The tasks are registered after the import: the elevated order already carries the file's
  // 05:30.
  EXPECT_EQ(elevated[0]["args"][5], "05:30");
}

// The wizard previews its file against what its finish leaves before the import: the rules
// switched and aged by the choices, the thresholds chosen. What the preview counts as changed is
// what the finish's answer counts, and what is stored afterwards.
TEST_F(WizardFinishTest, TheFileIsPreviewedAgainstTheRulesAsTheChoicesLeaveThem) {
  const std::int64_t screenshots = rule_id("capturas");
  const std::int64_t downloads = rule_id("descargas");
  // This PC's own export with the built-in rules as they are seeded: one day each.
  pc_.write("D:\\conf.json", R"({
    "format": "quib-configuracion", "version": 1, "exportedAt": "2026-01-01T00:00:00Z",
    "root": "E:\\Biblioteca", "inputs": [],
    "rules": [
      {"key": "capturas", "name": "Capturas", "folders": [], "filter": {"minAgeDays": 1},
       "action": "papelera", "frequency": "cada_30_min", "active": true},
      {"key": "descargas", "name": "Descargas", "folders": [], "filter": {"minAgeDays": 7},
       "action": "papelera", "frequency": "cada_30_min", "active": true}],
    "maintenanceHour": "04:00",
    "thresholds": {"lowSpaceGb": 15, "bigProgramGb": 1, "bigInstallerMb": 200, "bigFileMb": 500},
    "albumLinks": []})");
  // Chosen to differ from the file in some places only: capturas is set to 90 days against the
  // file's 1, descargas to the same 7, and the low space threshold to 20 against 15.
  const std::string choices_json =
      R"({"root":"D:\\Datos","rules":[[)" + std::to_string(screenshots) + R"(,true,90],[)" +
      std::to_string(downloads) + R"(,true,7]],"thresholds":[20,1,200,500]})";
  // The request also gives a root of its own, E:\Otra. The answer must show D:\Datos, so the root
  // inside the choices takes precedence.
  const nlohmann::ordered_json preview = ok(call(
      commands::body_config_preview, "config_preview",
      R"({"path":"D:\\conf.json","root":"E:\\Otra","choices":)" + choices_json + "}"));
  EXPECT_EQ(preview["root"], "D:\\Datos");
  std::string changes;
  for (const auto& rule : preview["rules"]) {
    changes += rule["key"].get<std::string>() + " " + rule["change"].get<std::string>() + " " +
               rule["daysBefore"].dump() + "→" + rule["days"].dump() + "\n";
  }
  // The "before" side comes from the choices, not from the database, where nothing has been stored
  // yet: capturas goes from 90 to 1 and changes, while descargas is 7 on both sides and stays
  // equal.
  EXPECT_EQ(changes, "capturas cambia 90.0→1.0\ndescargas igual 7.0→7.0\n");
  EXPECT_EQ(preview["changesMaintenanceHour"], false);
  EXPECT_EQ(preview["changesThresholds"], true);

  // The same text that went to the preview is read for the finish, so the two answers can be
  // compared without a second set of choices drifting apart.
  auto doc = json::JsonDoc::parse(choices_json);
  ASSERT_TRUE(doc);
  auto chosen = commands::read_choices(json::JsonIn(*doc));
  ASSERT_TRUE(chosen) << chosen.error();
  auto finished = wizard_finish(db_, test::kBackupDbPath, *chosen, true, "D:\\conf.json");
  ASSERT_TRUE(finished) << finished.error();
  // Agrees with the preview: one rule changed, the hour the same, the thresholds changed. Counting
  // against the rules as they were before the choices could give another number.
  EXPECT_EQ(commands::wizard_finish_json(*finished)["imported"].dump(),
            R"({"foldersCreated":0,"rules":1,"albumPhotos":0,"maintenanceHourChanged":false,)"
            R"("thresholdsChanged":true})");
  EXPECT_EQ(sql("SELECT clave || ' ' || json_extract(filtro, '$.minAgeDays') FROM reglas WHERE "
                "clave IN ('capturas', 'descargas') ORDER BY clave"),
            "capturas 1.0\ndescargas 7.0");
  EXPECT_EQ(setting("aviso_espacio_c_gb"), "15");
}

}  // namespace
}  // namespace quib::wizard

namespace quib::wizard {
namespace {

// The first run as a new user goes through it: the wizard's proposal taken as it is, then a big
// program of Program Files moved from the review page through the elevated copy. The library's
// structure leaves Aplicaciones to the elevated move, which makes it admin-only below the drive's
// root, so the program ends there behind its junction.
class WizardProgramMoveTest : public test::WizardFixture {
 protected:
  // The same helper as in the tests above: here it carries out the elevated part of the program
  // move.
  test::ChildHelperScope child_{"wizard_elevated_quib"};
  void SetUp() override {
    ASSERT_TRUE(platform::emulated::install_program_executable(pc_.dir(), pc_.pc().config()));
    pc_.pc().set_program_binary(test::self_executable());
  }
};

TEST_F(WizardProgramMoveTest, TheProposedLibraryReceivesABigProgram) {
  auto state = gather_wizard_state(db_);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->suggested_root, "D:\\");
  Choices proposed;
  proposed.root = state->suggested_root;
  ASSERT_TRUE(finish_wizard(db_, proposed));
  EXPECT_FALSE(pc_.exists("D:\\Aplicaciones"));
  EXPECT_TRUE(is_folder("D:\\Documentos"));

  const std::string program = "C:\\Program Files\\Estudio Foto Pro";
  pc_.write(program + "\\estudio.exe", "MZ estudio");
  // Permissions as a program folder has them: owned by SYSTEM, cut off from inheritance, full
  // access for SYSTEM and Administrators and a narrower right for Users.
  ASSERT_TRUE(os().files().set_security_descriptor_tree(
      program, "O:SYG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"));
  ASSERT_TRUE(os().registry().set_value(
      platform::Hive::LocalMachine,
      "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Estudio", "InstallLocation",
      platform::RegValue::sz(program)));
  // The size is what the row says, 2147483648 bytes or 2 GiB; the file on disk holds only a few
  // bytes, so the program counts as big without writing that much.
  test::exec(db_, "INSERT INTO programas (clave, nombre, ruta, unidad, tamano, desinstalador, "
                  "origen, visible) VALUES ('estudio', 'Estudio Foto Pro', '" + program +
                      "', 'C:', 2147483648, 'C:\\u.exe', 'escritorio', 1)");

  // The task is given the database's path instead of the open db_, so the program's row has to be
  // stored before this call.
  auto moved = programs::move_program_task(test::kBackupDbPath, "estudio", false);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->message, "Estudio Foto Pro está ahora en D:\\Aplicaciones. Funciona igual que "
                            "antes y sus datos están intactos.");
  EXPECT_TRUE(moved->ok);
  // The old path stays as a link to the new place, and reading the executable through it gives the
  // same content. That is what keeps shortcuts and registry entries with the old path working.
  EXPECT_EQ(os().files().link_target(program), "D:\\Aplicaciones\\Estudio Foto Pro");
  EXPECT_EQ(pc_.read(program + "\\estudio.exe"), "MZ estudio");
  // The built-in Administrators group. Owner and descriptor are both checked because an owner can
  // change a folder's permissions: a folder owned by the user would not stay admin-only.
  EXPECT_EQ(os().files().owner_sid("D:\\Aplicaciones"), "S-1-5-32-544");
  EXPECT_EQ(os().files().security_descriptor("D:\\Aplicaciones"),
            programs::kApplicationsDescriptor);
  EXPECT_EQ(sql("SELECT descripcion || '|' || correcta FROM ejecuciones WHERE descripcion LIKE "
                "'Mover %'"),
            "Mover Estudio Foto Pro a otro disco|1");
}

}  // namespace
}  // namespace quib::wizard
