// The first-run commands on the first-run PC (C:, D:, a USB E:): the structure of a root, the
// wizard's state on a fresh database and with a previous system, the scan's keys, starting
// iCloud, the export's text and the import's replies through their bodies.
#include "commands/wizard_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "commands/shell_commands.h"
#include "core/rules/rules.h"
#include "core/wizard_test_support.h"
#include "platform/platform.h"
#include "support/pc_log.h"

namespace quib::commands {
namespace {

using Json = nlohmann::ordered_json;

// Every test goes through the command bodies with JSON text and reads the reply as ordered JSON,
// so the order of the keys can be checked as well as the values. Tests change the emulated PC or
// the database between calls and ask again, since each call looks at the PC afresh.
class WizardCommandsTest : public test::WizardFixture {
 protected:
  Json state() { return ok(call(body_wizard_state, "wizard_state")); }
  // Writes the previous system's settings in its folder under root, which has to be the root in
  // the profile for the wizard to find them. Another call with the same root replaces the text.
  void old_config(const std::string& root, const std::string& text) {
    pc_.write(root + "\\Sistema gestión almacenamiento\\config.txt", text);
  }
};

TEST_F(WizardCommandsTest, TheStructureOfARootIsShownAndNothingMade) {
  // The root comes as a parameter, so a drive that is not the library's can be looked at. Parent
  // folders stand before the folders inside them.
  const Json folders = ok(call(body_wizard_structure, "wizard_structure", R"({"root":"E:\\"})"));
  EXPECT_EQ(folders.dump(), R"([{"path":"E:\\Imágenes","exists":false},)"
                            R"({"path":"E:\\Imágenes\\Capturas de pantalla","exists":false},)"
                            R"({"path":"E:\\Imágenes\\Sin fecha","exists":false},)"
                            R"({"path":"E:\\Vídeos","exists":false},)"
                            R"({"path":"E:\\Vídeos\\Grabaciones de pantalla","exists":false},)"
                            R"({"path":"E:\\Vídeos\\Películas","exists":false},)"
                            R"({"path":"E:\\Vídeos\\Sin fecha","exists":false},)"
                            R"({"path":"E:\\Álbumes","exists":false},)"
                            R"({"path":"E:\\Descargas","exists":false},)"
                            R"({"path":"E:\\Aplicaciones","exists":false},)"
                            R"({"path":"E:\\Documentos","exists":false}])");
  // Asking for the structure must not create it, so one of the listed folders is looked for on the
  // disk.
  EXPECT_FALSE(is_folder("E:\\Imágenes"));
  // A key with another name does not count as the root; the error is the one for an absent key.
  EXPECT_EQ(test::error_of(call(body_wizard_structure, "wizard_structure", R"({"raiz":"E:\\"})")),
            "invalid args `root` for command `wizard_structure`: command wizard_structure missing "
            "required key root");
}

TEST_F(WizardCommandsTest, AFreshDatabaseProposesTheFixedDriveWithMostRoom) {
  // The USB disk has the most room, but a library on a disk that leaves is no library.
  pc_.edit([](platform::emulated::PcConfig& config) {
    // E: gets 1500 GiB free against the 400 GiB of D:, so a choice made by free space alone would
    // take the USB disk.
    for (auto& drive : config.drives) {
      if (drive.letter != 'E') continue;
      drive.total_bytes = 2048 * test::kBackupGiB;
      drive.free_bytes = 1500 * test::kBackupGiB;
    }
  });
  const Json got = state();
  EXPECT_EQ(got["done"], false);
  // The USB disk is not even listed: only C: and D: are offered.
  ASSERT_EQ(got["drives"].size(), 2u);
  EXPECT_EQ(got["drives"][0]["letter"], "C:");
  EXPECT_EQ(got["drives"][1]["letter"], "D:");
  // usedBytes is total minus free: 1024 GiB less 400 GiB is 624 GiB, or 670014898176 bytes.
  EXPECT_EQ(got["drives"][1].dump(),
            R"({"letter":"D:","root":"D:\\","label":"Datos","fileSystem":"NTFS","kind":"fixed",)"
            R"("isSystem":false,"totalBytes":1099511627776,"freeBytes":429496729600,)"
            R"("usedBytes":670014898176,"serial":"1B2C3D4E"})");
  EXPECT_EQ(got["suggestedRoot"], "D:\\");
  // The profile in the database holds the same root that the wizard proposes.
  EXPECT_EQ(sql("SELECT carpeta_raiz FROM perfil"), "D:\\");
  EXPECT_EQ(got["structure"].size(), 11u);
  EXPECT_EQ(got["structure"][0].dump(), R"({"path":"D:\\Imágenes","exists":false})");
  // The bridge is proposed from the user's profile folder even though no iCloud folder is found
  // yet.
  EXPECT_EQ(got["bridge"], "C:\\Users\\usuario\\iCloudDrive\\Puente iPhone");
  EXPECT_EQ(got["icloudFound"], false);
  // Each rule becomes one line of key, days, needsAdmin, action and folderDays, so a single
  // comparison covers the values and the order of the rules. In folderDays, null stands for a
  // folder without an age of its own.
  std::string rules;
  for (const Json& rule : got["rules"]) {
    rules += rule["key"].get<std::string>() + " " + rule["days"].dump() + " " +
             rule["needsAdmin"].dump() + " " + rule["action"].get<std::string>() + " " +
             rule["folderDays"].dump() + "\n";
  }
  // What goes to Quib's trash and what is deleted at once, with each folder's own age.
  EXPECT_EQ(rules,
            "capturas 1.0 false trash [null,null]\ndescargas 1.0 false trash [null]\n"
            "papelera_reciclaje 1.0 false delete [null]\n"
            "temporales_usuario 3.0 false delete [3.0,0.0,30.0]\n"
            "temporales_sistema 3.0 true delete [3.0,3.0,0.0,0.0,30.0,30.0,30.0,10.0,7.0]\n");
  // The first seven characters are enough to show that id is the first key and that the list
  // starts with rule 1.
  EXPECT_EQ(got["rules"][0].dump().substr(0, 7), R"({"id":1)");
  EXPECT_EQ(got["thresholds"].dump(),
            R"({"lowSpaceGb":15,"bigProgramGb":1,"bigInstallerMb":200,"bigFileMb":500})");
  EXPECT_EQ(got["reference"], nullptr);
  // The keys are joined in the order of the reply, so one that is added, dropped or moved changes
  // the text.
  std::string keys;
  for (const auto& [key, value] : got.items()) keys += key + " ";
  EXPECT_EQ(keys,
            "done drives suggestedRoot structure bridge icloudFound rules thresholds reference ");

  set("asistente_completado", "2026-01-01T00:00:00Z");
  // The iCloud folder appearing on the disk is all that turns icloudFound to true.
  pc_.mkdirs("C:\\Users\\usuario\\iCloudDrive");
  const Json again = state();
  EXPECT_EQ(again["done"], true);
  EXPECT_EQ(again["icloudFound"], true);
  // Without the user's profile folder there is nothing to build either path from: the bridge
  // becomes null and iCloud counts as not found, although its folder is still on the disk.
  os().env().set_variable("USERPROFILE", std::nullopt);
  const Json without_profile = state();
  EXPECT_EQ(without_profile["bridge"], nullptr);
  EXPECT_EQ(without_profile["icloudFound"], false);
}

TEST_F(WizardCommandsTest, APreviousSystemCountsWhileOneOfItsTasksIsLeft) {
  profile("D:\\Datos");
  // Only two settings are written, so every other one in the expected config is null; the 15 is
  // answered as 15.0.
  old_config("D:\\Datos", "diascapturas=15\npuenteiphone=D:\\Puente\n");
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> tasks;
    const char* reference;
  };
  const char* kConfig =
      R"({"screenshotsDays":15.0,"downloadsDays":null,"recycleBinDays":null,"bigProgramGb":null,)"
      R"("bigInstallerMb":null,"lowSpaceGb":null,"bridge":"D:\\Puente","copyEveryHours":null,)"
      R"("copyKeepDays":null,"copyExcluded":null})";
  const std::string active =
      std::string(
          R"({"configPath":"D:\\Datos\\Sistema gestión almacenamiento\\config.txt","config":)") +
      kConfig + R"(,"tasksActive":true})";
  const std::string idle =
      std::string(
          R"({"configPath":"D:\\Datos\\Sistema gestión almacenamiento\\config.txt","config":)") +
      kConfig + R"(,"tasksActive":false})";
  // With no task registered the settings file alone gives null. Tasks that exist but are disabled
  // give a reference with tasksActive false, and one enabled task among disabled ones is enough to
  // make it true.
  const Case cases[] = {
      {"no task left", {}, "null"},
      {"all disabled",
       {{"Almacenamiento - Mantenimiento", test::kDisabledTask},
        {"Almacenamiento - Disco conectado", test::kDisabledTask}},
       idle.c_str()},
      {"the watcher enabled",
       {{"Almacenamiento - Mantenimiento", test::kDisabledTask},
        {"Almacenamiento - Vigilante", test::kEnabledTask}},
       active.c_str()},
  };
  for (const Case& c : cases) {
    // All five task names are cleared before each case, so no task of the previous one remains to
    // change the answer.
    for (const char* name : {"Almacenamiento - Mantenimiento", "Almacenamiento - Vigilante",
                             "Almacenamiento - Limpieza C", "Almacenamiento - Copia",
                             "Almacenamiento - Disco conectado"}) {
      task(name, std::nullopt);
    }
    for (const auto& [name, xml] : c.tasks) task(name, xml);
    EXPECT_EQ(state()["reference"].dump(), c.reference) << c.what;
  }
  // A task alone, without the settings file, is no reference either.
  pc_.write("D:\\Datos\\Sistema gestión almacenamiento\\config.txt", "\xFF");
  // The file is now a single byte that is not valid UTF-8, while the tasks of the last case are
  // still registered.
  EXPECT_EQ(state()["reference"], nullptr);

  // A bridge the wizard would refuse is not proposed: inside Windows, or inside the library, on
  // a drive or a share that is not there, a drive, another user's folder; nor one of the user's
  // documents, where the organizer would take documents for arrivals: the library's Documentos,
  // the user's documents folder, a folder inside it and one holding it.
  const char* shell_folders =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  // The user's documents are moved to a folder on D:, so the check has to follow the registry
  // value and not the usual place under the profile.
  ASSERT_TRUE(os().registry().set_value(platform::Hive::CurrentUser, shell_folders, "Personal",
                                        platform::RegValue::sz("D:\\Papeles\\Mis documentos")));
  // The lower-case path shows that case does not matter, and D:\Papeles that a folder holding the
  // documents is refused like one inside them.
  for (const char* bridge :
       {"C:\\Windows\\Puente", "D:\\Datos\\Imágenes\\iPhone", "F:\\Puente iPhone",
        "\\\\NAS\\fotos\\iphone", "D:\\", "C:\\Users\\Otro\\Pictures", "D:\\Datos\\Documentos",
        "d:\\datos\\documentos\\iPhone", "D:\\Papeles\\Mis documentos", "D:\\Papeles"}) {
    old_config("D:\\Datos", std::string("diascapturas=15\npuenteiphone=") + bridge + "\n");
    const Json config = state()["reference"]["config"];
    // A refused bridge has no key at all, unlike a setting that is not in the file, which is null.
    // The other setting of the same file is still read.
    EXPECT_FALSE(config.contains("bridge")) << bridge;
    EXPECT_EQ(config["screenshotsDays"], 15.0) << bridge;
  }
  // Beside them is a bridge; without the shell folder, the Documents known folder counts.
  old_config("D:\\Datos", "puenteiphone=D:\\Papeles\\Puente iPhone\n");
  // A folder that lies next to the documents folder, under the same parent, passes. Without this,
  // refusing every bridge would satisfy the loop above.
  EXPECT_EQ(state()["reference"]["config"]["bridge"], "D:\\Papeles\\Puente iPhone");
  // With the registry value gone, the Documents folder under the profile is the one that must not
  // be used as the bridge.
  ASSERT_TRUE(os().registry().delete_value(platform::Hive::CurrentUser, shell_folders, "Personal"));
  old_config("D:\\Datos", "puenteiphone=%USERPROFILE%\\Documents\n");
  EXPECT_FALSE(state()["reference"]["config"].contains("bridge"));
}

// The first run is always in test mode, yet its finish switches the downloads rule on for the
// real Downloads folder: the wizard's preview reads that folder. It counts what will be freed: an
// old document there is moved into Documentos by the pass before the rule runs, while that
// switch is on.
TEST_F(WizardCommandsTest, TheCleanupPreviewCountsWhatTheRealFoldersWillFree) {
  profile("D:\\Biblioteca");
  set("actuar_en_carpetas_reales", "0");
  const std::string old_file = "D:\\Biblioteca\\Descargas\\fotos-boda.zip";
  const std::string old_document = "D:\\Biblioteca\\Descargas\\factura-luz.pdf";
  // The sizes differ so that the byte count tells which files were counted: 1000 is the zip alone
  // and 1900 both.
  pc_.write(old_file, std::string(1000, 'x'));
  pc_.write(old_document, std::string(900, 'p'));
  pc_.write("D:\\Biblioteca\\Descargas\\nuevo.pdf", "x");
  // An age of 120 days lies between the 90 and 150 days asked for below, so the same files are old
  // enough in some cases and too recent in the last.
  const auto four_months = std::chrono::time_point_cast<platform::FileDuration>(
      test::backup_test_time() - std::chrono::days(120));
  // Called before the inserts below, which select the rule from the table: if it were not there
  // they would add no row, and without an error.
  ASSERT_TRUE(rules::list_rules(db_));
  for (const std::string& path : {old_file, old_document}) {
    // All three times are set, so the age comes out the same whichever of them the rule looks at.
    // nuevo.pdf keeps its own times and is counted in no case.
    ASSERT_TRUE(os().files().set_times(path, four_months, four_months, four_months));
    // Seen there since then by the earlier passes.
    test::exec(db_, "INSERT INTO vistos (regla_id, ruta, visto_en) SELECT id, '" + path +
                        "', '2025-11-07T03:15:00Z' FROM reglas WHERE clave = 'descargas'");
  }
  struct Case {
    const char* args;
    const char* documents;  // the switch documentos_sueltos
    const char* reply;
  };
  // With the switch on, the old document will have been moved by then, so only the zip counts: one
  // item, 1000 bytes. With it off both count: two items, 1900 bytes. At 150 days neither is old
  // enough.
  const Case cases[] = {
      {R"({"key":"descargas","days":90})", "1", R"({"items":1,"bytes":1000})"},
      {R"({"key":"descargas","days":90})", "0", R"({"items":2,"bytes":1900})"},
      {R"({"key":"descargas","days":150})", "1", R"({"items":0,"bytes":0})"},
  };
  for (const Case& c : cases) {
    set("documentos_sueltos", c.documents);
    EXPECT_EQ(ok(call(body_wizard_cleanup_preview, "wizard_cleanup_preview", c.args)).dump(),
              c.reply)
        << c.args << " " << c.documents;
  }
  // The arguments decode well here, so the error is the command's own and not one about its
  // arguments.
  auto unknown =
      call(body_wizard_cleanup_preview, "wizard_cleanup_preview", R"({"key":"nada","days":1})");
  EXPECT_EQ(unknown ? std::string("(ok)") : unknown.error(), "Esa regla no existe.");
  // A preview only counts; the file it counted as freed is still there.
  EXPECT_TRUE(pc_.exists(old_file));
}

TEST_F(WizardCommandsTest, TheScanAnswersWithItsKeysInOrder) {
  profile("D:\\Datos");
  const Json scan = ok(call(body_recognition_scan, "recognition_scan"));
  std::string keys;
  for (const auto& [key, value] : scan.items()) keys += key + " ";
  EXPECT_EQ(keys, "disks external dataRoot windowsFolders media cloud backupDisk ");
  // The second disk is D:. Its media is an empty text here, while other unknown values in the
  // scan, such as backupDisk, are null.
  EXPECT_EQ(
      scan["disks"][1].dump(),
      R"({"letter":"D:","label":"Datos","isSystem":false,"media":"","totalBytes":1099511627776,)"
      R"("freeBytes":429496729600})");
  EXPECT_EQ(scan["external"].dump(), R"(["E:"])");
  EXPECT_EQ(scan["dataRoot"], "D:\\Datos");
  EXPECT_EQ(scan["cloud"].dump(), R"({"icloud":false,"oneDrive":null,"googleDrive":false})");
  EXPECT_EQ(scan["backupDisk"], nullptr);
  // With no folder set in the registry, the list is empty.
  EXPECT_EQ(scan["windowsFolders"], Json::array());
  // Points the user's pictures at a folder on C:, so that the second scan has a Windows folder to
  // report, with onSystem true.
  ASSERT_TRUE(os().registry().set_value(
      platform::Hive::CurrentUser,
      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", "My Pictures",
      platform::RegValue::sz("C:\\Users\\usuario\\Pictures")));
  // A photo inside a folder named after a year gives the scan media to report.
  pc_.write("C:\\Users\\usuario\\Pictures\\2024\\a.jpg");
  const Json again = ok(call(body_recognition_scan, "recognition_scan"));
  EXPECT_EQ(again["windowsFolders"].dump(),
            R"([{"name":"Imágenes","path":"C:\\Users\\usuario\\Pictures","onSystem":true,)"
            R"("inOneDrive":false}])");
  const Json media = again["media"];
  // The next lines read the first entry, which an empty list would not have.
  ASSERT_FALSE(media.empty());
  std::string media_keys;
  for (const auto& [key, value] : media[0].items()) media_keys += key + " ";
  EXPECT_EQ(media_keys, "name path photos videos bytes layout partial ");
}

TEST_F(WizardCommandsTest, ICloudStartsAsInstalledOrFromTheStore) {
  const std::string classic(kICloudClassicExe);
  const std::string explorer = "C:\\Windows\\explorer.exe";
  // Decides which programs can be started in a case: the rules are replaced as a whole, so a
  // program that is not listed fails to start.
  auto answering = [&](std::vector<std::string> programs) {
    pc_.edit([programs](platform::emulated::PcConfig& config) {
      config.tools.clear();
      for (const std::string& program : programs) {
        platform::emulated::ToolRule rule;
        rule.program = program;
        rule.args = {"*"};
        config.tools.push_back(rule);
        // Each program needs a second rule without arguments, because iCloud.exe is started with
        // none and explorer.exe with one.
        platform::emulated::ToolRule bare;
        bare.program = program;
        config.tools.push_back(bare);
      }
    });
  };
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::vector<std::string> answering;
    const char* started;  // program and arguments started, one line each
    const char* error;    // empty: null answer
  };
  // The cases separate what is on the disk from what can be started. A folder where the program
  // should be counts as not installed, so the Store edition is opened instead. In the last case
  // the file exists but only explorer.exe would answer, so a second attempt through the Store
  // would succeed and be noticed.
  const Case cases[] = {
      {"installed",
       [&] { pc_.write(classic, "MZ"); },
       {classic, explorer},
       "C:\\Program Files\\Common Files\\Apple\\Internet Services\\iCloud.exe \n",
       ""},
      {"a folder of that name",
       [&] { pc_.mkdirs(classic); },
       {classic, explorer},
       "C:\\Windows\\explorer.exe shell:AppsFolder\\AppleInc.iCloud_nzyj5cx40ttqa!iCloud\n",
       ""},
      {"not installed",
       [] {},
       {explorer},
       "C:\\Windows\\explorer.exe shell:AppsFolder\\AppleInc.iCloud_nzyj5cx40ttqa!iCloud\n",
       ""},
      // A failed start of the installed program is told; the Store edition is not tried then.
      {"installed, failing",
       [&] { pc_.write(classic, "MZ"); },
       {explorer},
       "C:\\Program Files\\Common Files\\Apple\\Internet Services\\iCloud.exe \n",
       "No se pudo abrir iCloud: "},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left at the program's path, file or folder, before the setup.
    // The log goes too, so that it holds only the starts of this case.
    std::filesystem::remove_all(pc_.host("C:\\Program Files\\Common Files\\Apple"));
    std::filesystem::remove_all(pc_.dir() / "log");
    c.setup();
    answering(c.answering);
    const Answer answer = call(body_open_icloud, "open_icloud");
    if (*c.error == 0) {
      EXPECT_EQ(test::error_of(answer), "(ok)") << c.what;
    } else {
      EXPECT_TRUE(test::error_of(answer).starts_with(c.error))
          << c.what << ": " << test::error_of(answer);
    }
    // Failed starts are in the log as well, so the last case expects the line of iCloud.exe and no
    // line of explorer.exe. A program started without arguments leaves a space before the line
    // end.
    std::string started;
    for (const auto& line : test::log_lines(pc_, "detached.jsonl")) {
      started +=
          line["program"].get<std::string>() + " " + line["parameters"].get<std::string>() + "\n";
    }
    EXPECT_EQ(started, c.started) << c.what;
  }
}

TEST_F(WizardCommandsTest, TheExportIsWrittenAsTheFormatFixes) {
  profile("D:\\Datos");
  pc_.mkdirs("D:\\Datos\\Puente");
  // An input folder inside the root is written as {raiz} plus the rest of its path:
  // D:\Datos\Puente becomes {raiz}\Puente, which lets the file be used with another root.
  test::exec(
      db_,
      "INSERT INTO carpetas (ruta, tipo, vigilada) VALUES ('D:\\Datos\\Puente', 'entrada', 1)");
  pc_.mkdirs("D:\\Exportado");
  ASSERT_EQ(call(body_config_export, "config_export", R"({"path":"D:\\Exportado\\conf.json"})"),
            Answer("null"));
  const std::string text = pc_.read("D:\\Exportado\\conf.json");
  EXPECT_TRUE(
      text.starts_with("{\n  \"format\": \"quib-configuracion\",\n  \"version\": 1,\n"
                       "  \"exportedAt\": \"2026-03-07T03:15:00Z\",\n"
                       "  \"root\": \"D:\\\\Datos\",\n  \"inputs\": [\n"
                       "    \"{raiz}\\\\Puente\"\n  ],\n"))
      << text.substr(0, 200);
  // The text stops at the closing brace, with no line break after it.
  EXPECT_TRUE(text.ends_with("}")) << text.substr(text.size() - 20);
  EXPECT_NE(text.find("      \"serial\": null,\n"), std::string::npos);
  // No temporary file may remain beside the finished export.
  EXPECT_FALSE(pc_.exists("D:\\Exportado\\conf.json.quib-tmp"));
  // The export does not create the folder it is asked to write into; the error names the full path
  // and the reason Windows gives.
  EXPECT_EQ(test::error_of(
                call(body_config_export, "config_export", R"({"path":"D:\\No hay\\conf.json"})")),
            "No se pudo guardar D:\\No hay\\conf.json: El sistema no puede encontrar la ruta "
            "especificada. (os error 3).");

  // The same file previewed and imported onto another root through the commands.
  const Json preview = ok(call(body_config_preview, "config_preview",
                               R"({"path":"D:\\Exportado\\conf.json","root":"D:\\Nueva"})"));
  // The preview tells the two roots apart: the one in the file and the one asked for. The input
  // would now be D:\Nueva\Puente, a folder the test never made, and none is listed.
  EXPECT_EQ(preview["fromRoot"], "D:\\Datos");
  EXPECT_EQ(preview["root"], "D:\\Nueva");
  EXPECT_EQ(preview["inputs"], Json::array());
  // A null root is accepted. Imported into the database it came from, the file makes folders and
  // changes no rule, album, hour or threshold.
  EXPECT_EQ(ok(call(body_config_import, "config_import",
                    R"({"path":"D:\\Exportado\\conf.json","root":null})"))
                .dump(),
            R"({"foldersCreated":10,"rules":0,"albumPhotos":0,"maintenanceHourChanged":false,)"
            R"("thresholdsChanged":false})");
  // The root may also be left out: the error is about the file that cannot be read, not about an
  // absent argument.
  EXPECT_EQ(test::error_of(
                call(body_config_import, "config_import", R"({"path":"D:\\Exportado\\no.json"})")),
            "No se pudo leer D:\\Exportado\\no.json: El sistema no puede encontrar el archivo "
            "especificado. (os error 2).");
}

}  // namespace
}  // namespace quib::commands
