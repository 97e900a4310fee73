// The configuration import and its preview on the first-run PC (C:, D:, a USB E:): paths moved
// onto the target root, rules new, changed or the same, what a second import counts, the
// transaction's refusals, and what a crafted file may not set.
#include "core/wizard/config_import.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "commands/wizard_commands.h"
#include "core/drives.h"
#include "core/rules/rules.h"
#include "core/wizard_test_support.h"
#include "base/core_error.h"

namespace quib::wizard {
namespace {

using Json = nlohmann::ordered_json;

// A file exported from E:\Biblioteca: the built-in downloads rule, a rule of the user, an input
// inside the old root and album links inside it.
Json exported() {
  // Json is an ordered_json, so keys stay as written and dumps can be compared as text. Tests
  // change this document by position: rules[0] is the built-in downloads rule and rules[1] the
  // user's own.
  return Json::parse(R"({
    "format": "quib-configuracion", "version": 1, "exportedAt": "2026-01-01T00:00:00Z",
    "root": "E:\\Biblioteca", "inputs": ["{raiz}\\Puente"],
    "rules": [
      {"key": "descargas", "name": "Descargas", "folders": [{"path": "{descargas}"}],
       "filter": {"minAgeDays": 14}, "action": "papelera", "frequency": "diaria", "active": false},
      {"key": null, "name": "Vídeos viejos", "folders": [{"path": "{raiz}\\Vídeos", "minAgeDays": 90}],
       "filter": {"minAgeDays": 60}, "action": "papelera", "frequency": "semanal", "active": true}],
    "maintenanceHour": "05:30",
    "thresholds": {"lowSpaceGb": 20, "bigProgramGb": 2, "bigInstallerMb": 300, "bigFileMb": 600},
    "albumLinks": [
      {"album": "{raiz}\\Álbumes\\Viaje\\a.jpg", "library": "{raiz}\\Imágenes\\2024\\a.jpg"},
      {"album": "{raiz}\\Álbumes\\Viaje\\b.jpg", "library": "{raiz}\\Imágenes\\2024\\b.jpg"},
      {"album": "{raiz}\\Álbumes\\Boda\\c.jpg", "library": "{raiz}\\Vídeos\\c.mp4"}],
    "backup": {"disk": {"serial": "ABCD0001", "label": "Copias", "sizeGb": 64,
                        "registeredAt": "2026-01-01T00:00:00Z", "rejected": []},
               "options": {"everyHours": 12, "keepDays": 30, "excluded": ["Juegos"]}}
  })");
}

class ConfigImportTest : public test::WizardFixture {
 protected:
  // The profile starts at D:\Biblioteca while the helpers import to D:\Fotos by default, so a test
  // can tell from carpeta_raiz whether an import was stored.
  void SetUp() override { profile("D:\\Biblioteca"); }

  // Each call overwrites the same path, so only the last document given can be read from it.
  std::string file(const Json& doc) {
    pc_.write("D:\\conf.quib.json", doc.dump());
    return "D:\\conf.quib.json";
  }
  // EXPECT is used because gtest's ASSERT macros cannot stand in a function that returns a value.
  // On failure the error is reported and a null Json comes back.
  Json preview(const Json& doc, const char* root = "D:\\Fotos") {
    auto previewed = config_preview(db_, file(doc), std::string(root));
    EXPECT_TRUE(previewed) << previewed.error();
    return previewed ? commands::config_preview_json(*previewed) : Json();
  }
  // Unlike preview(), this one stores: calling it twice with one document shows what a repeated
  // import counts.
  Json import(const Json& doc, const char* root = "D:\\Fotos") {
    auto imported = config_import(db_, file(doc), std::string(root));
    EXPECT_TRUE(imported) << imported.error();
    return imported ? commands::import_result_json(*imported) : Json();
  }
  // Success is turned into the text "imported", so one comparison covers both outcomes and an
  // unexpected success shows up as a difference.
  std::string import_error(const Json& doc, std::optional<std::string> root) {
    auto imported = config_import(db_, file(doc), root);
    return imported ? std::string("imported") : imported.error();
  }
  std::string rules_table() {
    return sql(
        "SELECT coalesce(clave, '-'), nombre, carpetas, filtro, accion, frecuencia, activa "
        "FROM reglas WHERE clave IS NULL OR clave IN ('descargas', 'temporales_sistema') "
        "ORDER BY id");
  }
};

TEST_F(ConfigImportTest, StoredPathsTakeTheTargetRoot) {
  struct Case {
    const char* stored;
    const char* root;
    const char* path;
  };
  // Slashes after the placeholder, one or many and of either kind, become one backslash:
  // {raiz}\\\Vídeos gives D:\Fotos\Vídeos. The placeholder alone gives the root with a trailing
  // backslash, and a drive root does not get a second one. {RAIZ} in capitals, an unclosed {raiz
  // and a full path are left as they are.
  const Case cases[] = {
      {"{raiz}\\Puente", "D:\\Fotos", "D:\\Fotos\\Puente"},
      {"{raiz}\\\\\\Vídeos", "D:\\Fotos", "D:\\Fotos\\Vídeos"},
      {"{raiz}/Vídeos", "D:\\Fotos", "D:\\Fotos\\Vídeos"},
      {"{raiz}", "D:\\Fotos", "D:\\Fotos\\"},
      {"{raiz}\\", "D:\\", "D:\\"},
      {"{RAIZ}\\Vídeos", "D:\\Fotos", "{RAIZ}\\Vídeos"},
      {"{raiz", "D:\\Fotos", "{raiz"},
      {"E:\\Otra\\x", "D:\\Fotos", "E:\\Otra\\x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(expand_root_placeholder(c.stored, c.root), c.path) << c.stored;
}

TEST_F(ConfigImportTest, ThePreviewTellsWhatTheImportStores) {
  // The input folder and one of the three linked photos are made beforehand: the input is listed
  // as kept, and photosFound is 1 of 3.
  pc_.mkdirs("D:\\Fotos\\Puente");
  pc_.write("D:\\Fotos\\Imágenes\\2024\\a.jpg");
  const Json before = preview(exported());
  // The built-in rule is shown under its name in the database, not the one in the file, and goes
  // from 1 day to 14. The user's rule is active in the file but arrives switched off. Its days
  // come from the filter (60), not from the folder (90). The three links lie in two albums, Viaje
  // and Boda.
  EXPECT_EQ(
      before.dump(),
      R"({"exportedAt":"2026-01-01T00:00:00Z","fromRoot":"E:\\Biblioteca","root":"D:\\Fotos",)"
      R"("rules":[{"name":"Descargas antiguas","active":false,"days":14.0,"change":"cambia",)"
      R"("key":"descargas","activeBefore":true,"daysBefore":1.0},)"
      R"({"name":"Vídeos viejos","active":false,"days":60.0,"change":"nueva",)"
      R"("key":null,"activeBefore":null,"daysBefore":null,"folders":[{"minAgeDays":90,"path":"D:\\Fotos\\Vídeos"}],"action":"papelera"}],)"
      R"("foldersToCreate":["D:\\Fotos\\Imágenes\\Capturas de pantalla",)"
      R"("D:\\Fotos\\Imágenes\\Sin fecha","D:\\Fotos\\Vídeos",)"
      R"("D:\\Fotos\\Vídeos\\Grabaciones de pantalla","D:\\Fotos\\Vídeos\\Películas",)"
      R"("D:\\Fotos\\Vídeos\\Sin fecha","D:\\Fotos\\Álbumes","D:\\Fotos\\Descargas",)"
      R"("D:\\Fotos\\Documentos"],)"
      R"("inputs":["D:\\Fotos\\Puente"],"maintenanceHour":"05:30",)"
      R"("thresholds":{"lowSpaceGb":20,"bigProgramGb":2,"bigInstallerMb":300,"bigFileMb":600},)"
      R"("albums":2,"photos":3,"photosFound":1,"skippedRules":[],)"
      R"("changesMaintenanceHour":true,"changesThresholds":true,)"
      R"("backup":{"options":{"everyHours":12,"keepDays":30,"excluded":["Juegos"]},)"
      R"("disk":{"serial":"ABCD0001","label":"Copias","sizeGb":64,)"
      R"("registeredAt":"2026-01-01T00:00:00Z","rejected":[]}}})");
  // The preview leaves the database alone: no link was stored and the root is still the old one.
  EXPECT_EQ(sql("SELECT count(*) FROM albumes_enlaces"), "0");
  EXPECT_EQ(sql("SELECT carpeta_raiz FROM perfil"), "D:\\Biblioteca");

  // The numbers agree with the preview: its nine folders, one changed rule plus one new rule, and
  // the single photo that exists in the library.
  EXPECT_EQ(import(exported()).dump(), R"({"foldersCreated":9,"rules":2,"albumPhotos":1,)"
                                       R"("maintenanceHourChanged":true,"thresholdsChanged":true})");
  EXPECT_EQ(sql("SELECT carpeta_raiz || ' ' || hora_mantenimiento FROM perfil"), "D:\\Fotos 05:30");
  // Both sides of the link are moved to the new root. The links to b.jpg and c.mp4 are not stored,
  // as their library files do not exist.
  EXPECT_EQ(sql("SELECT ruta_album || ' ' || ruta_biblioteca FROM albumes_enlaces"),
            "D:\\Fotos\\Álbumes\\Viaje\\a.jpg D:\\Fotos\\Imágenes\\2024\\a.jpg");
  EXPECT_EQ(sql("SELECT ruta FROM carpetas WHERE tipo = 'entrada'"), "D:\\Fotos\\Puente");
  EXPECT_EQ(setting("aviso_espacio_c_gb"), "20");
  EXPECT_EQ(setting("copia_ajustes"), R"({"everyHours":12,"keepDays":30,"excluded":["Juegos"]})");
  EXPECT_EQ(setting("disco_copia"), R"({"serial":"ABCD0001","label":"Copias","sizeGb":64,)"
                                    R"("registeredAt":"2026-01-01T00:00:00Z","rejected":[]})");
  EXPECT_EQ(setting("asistente_completado"), "2026-03-07T03:15:00Z");

  // Again: nothing of the rules changes, so none counts (as the preview lists none), the user's
  // is not doubled, the links stay the same; the registered disk is now the one shown as kept.
  EXPECT_EQ(import(exported()).dump(), R"({"foldersCreated":0,"rules":0,"albumPhotos":1,)"
                                       R"("maintenanceHourChanged":false,"thresholdsChanged":false})");
  EXPECT_EQ(sql("SELECT count(*) FROM reglas WHERE clave IS NULL"), "1");
  EXPECT_EQ(sql("SELECT count(*) FROM albumes_enlaces"), "1");
  // This preview runs against what the two imports stored, so both rules match and no folder is
  // left to make.
  const Json after = preview(exported());
  EXPECT_EQ(after["rules"][0]["change"], "igual");
  EXPECT_EQ(after["rules"][1]["change"], "igual");
  EXPECT_EQ(after["foldersToCreate"], Json::array());
  // Null although the file carries a disk: one is registered by now, and the import does not offer
  // to replace it.
  EXPECT_EQ(after["backup"]["disk"], nullptr);
}

TEST_F(ConfigImportTest, WhatTheFileLeavesOutStaysAsItIs) {
  Json doc = exported();
  doc.erase("backup");
  doc["albumLinks"] = Json::array();
  // This filter gives no days, and the next line sets the switch to the value the database already
  // has. Together they leave nothing to change in the built-in rule.
  doc["rules"][0]["filter"] = Json::parse(R"({"topLevel":true})");
  doc["rules"][0]["active"] = true;
  set("copia_ajustes", R"({"everyHours":6,"keepDays":7,"excluded":[]})");
  const Json previewed = preview(doc);
  // days is null because the file gives none, while daysBefore still tells the stored value, 1.
  EXPECT_EQ(previewed["rules"][0].dump(),
            R"({"name":"Descargas antiguas","active":true,"days":null,"change":"igual",)"
            R"("key":"descargas","activeBefore":true,"daysBefore":1.0})");
  EXPECT_EQ(previewed["albums"], 0);
  EXPECT_EQ(previewed["photos"], 0);
  EXPECT_EQ(previewed["photosFound"], 0);
  EXPECT_EQ(previewed["backup"], nullptr);
  // Ten folders here against nine in the test before: no photo was written first, so Imágenes has
  // to be made too. Only the user's rule counts, since the built-in one stays the same.
  EXPECT_EQ(import(doc).dump(), R"({"foldersCreated":10,"rules":1,"albumPhotos":0,)"
                                R"("maintenanceHourChanged":true,"thresholdsChanged":true})");
  EXPECT_EQ(setting("copia_ajustes"), R"({"everyHours":6,"keepDays":7,"excluded":[]})");
  EXPECT_EQ(setting("disco_copia"), std::nullopt);
  // The built-in rule's days stay when the file gives none.
  EXPECT_EQ(
      sql("SELECT json_extract(filtro, '$.minAgeDays') FROM reglas WHERE clave = 'descargas'"),
      "1.0");
}

TEST_F(ConfigImportTest, ARefusalInTheTransactionStoresNothing) {
  // Each case spoils one value of an otherwise valid document, so the error text can be traced to
  // that value.
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    const char* error;
  };
  const Case cases[] = {
      {"hour", [](Json& d) { d["maintenanceHour"] = "25:00"; },
       "«25:00» no es una hora válida (HH:MM)."},
      {"threshold", [](Json& d) { d["thresholds"]["bigFileMb"] = 0; },
       "Los umbrales tienen que ser mayores que 0."},
      {"copy", [](Json& d) { d["backup"]["options"]["keepDays"] = 0; },
       "Las horas entre copias y los días que se guarda lo eliminado tienen que ser mayores que "
       "0."},
      {"big file", [](Json& d) { d["thresholds"]["bigFileMb"] = 2'000'000; },
       "El tamaño de archivo grande puede ser como mucho de 1048576 MB (1 TB)."},
      {"rules",
       [](Json& d) {
         // The document already has 2 rules, so 10,000 more make 10,002, over the limit of 10,000.
         // The copies share one name, yet the count is refused before repeats matter.
         for (int i = 0; i < 10'000; ++i) d["rules"].push_back(d["rules"][1]);
       },
       "La configuración tiene demasiadas reglas: 10002 (como mucho 10000)."},
  };
  for (const Case& c : cases) {
    Json doc = exported();
    c.change(doc);
    // The preview refuses what the import would, so a file it accepts imports whole.
    EXPECT_EQ(test::error_of(config_preview(db_, file(doc), std::string("D:\\Fotos"))), c.error)
        << c.what;
    // The preview has just refused the same document with the same words; the checks after this
    // line show that the import left no trace either.
    EXPECT_EQ(import_error(doc, "D:\\Fotos"), c.error) << c.what;
    EXPECT_EQ(sql("SELECT carpeta_raiz FROM perfil"), "D:\\Biblioteca") << c.what;
    // The user's rule in the file is valid in each case, so a row here would mean that part of a
    // refused file was kept.
    EXPECT_EQ(sql("SELECT count(*) FROM reglas WHERE clave IS NULL"), "0") << c.what;
    EXPECT_EQ(setting("asistente_completado"), std::nullopt) << c.what;
    // Refused before the structure is made.
    EXPECT_FALSE(is_folder("D:\\Fotos\\Documentos")) << c.what;
  }
}

TEST_F(ConfigImportTest, ACraftedFileSetsOnlyWhatTheUserCouldHaveChosen) {
  // The folders and photos named below are made first, so that those left out are left out for
  // where they lie and not for being absent. The one meant to be absent is {raiz}\No está.
  pc_.mkdirs("D:\\Fotos\\Imágenes\\2019");
  pc_.mkdirs("D:\\Fotos\\Puente");
  pc_.write("D:\\Fotos\\Imágenes\\a.jpg");
  pc_.write("D:\\Fotos\\Documentos\\b.jpg");
  for (const char* folder : {"C:\\Users\\usuario\\Desktop", "C:\\Users\\Otro\\Pictures",
                             "D:\\Fotos\\Sistema gestión almacenamiento"}) {
    pc_.mkdirs(folder);
  }
  // With this junction, C:\Documents and Settings\Otro\Pictures leads to another user's folder
  // under a different spelling, which comparing the path text alone would not notice.
  ASSERT_TRUE(os().files().create_junction("C:\\Documents and Settings", "C:\\Users"));
  std::string c_serial;
  // The serial of the system drive is looked up here to be offered below as the backup disk.
  for (const core::DriveInfo& drive : core::all_drives()) {
    if (drive.letter == "C:") c_serial = drive.serial;
  }
  Json doc = exported();
  // The first rule tries to give the system cleanup other folders, a shorter wait and another
  // frequency. Borrar asks for permanent deletion. The rest each carry one thing that is refused:
  // a climb out of the root, a Windows folder beside a permitted one, a name ending in a dot, an
  // unsupported action or frequency, and a folder given as a bare string.
  doc["rules"] = Json::parse(R"([
    {"key": "temporales_sistema", "name": "Todo", "folders": [{"path": "D:\\Fotos\\Documentos"}],
     "filter": {"minAgeDays": 0, "topLevel": false}, "action": "papelera", "frequency": "cada_30_min",
     "active": true},
    {"key": null, "name": "Borrar", "folders": [{"path": "{raiz}\\Descargas"}, {"path": "{descargas}"}],
     "filter": {"minAgeDays": 3}, "action": "eliminar", "frequency": "diaria", "active": true},
    {"key": null, "name": "Arriba", "folders": [{"path": "{raiz}\\..\\..\\Windows"}],
     "filter": {}, "action": "papelera", "frequency": "diaria", "active": true},
    {"key": null, "name": "Sistema", "folders": [{"path": "{descargas}"}, {"path": "C:\\Windows\\System32"}],
     "filter": {}, "action": "papelera", "frequency": "diaria", "active": true},
    {"key": null, "name": "Punto", "folders": [{"path": "{raiz}\\Fotos."}],
     "filter": {}, "action": "papelera", "frequency": "diaria", "active": true},
    {"key": null, "name": "Mover", "folders": [], "filter": {}, "action": "mover",
     "frequency": "diaria", "active": true},
    {"key": null, "name": "Cada hora", "folders": [], "filter": {}, "action": "papelera",
     "frequency": "cada_hora", "active": true},
    {"key": null, "name": "Sueltas", "folders": ["{raiz}\\x"], "filter": {}, "action": "papelera",
     "frequency": "diaria", "active": true}])");
  // Two entries name the same folder, one of them through "..", and must end up as a single input.
  // Of the others, only the user's Desktop and the existing folder directly under the root are
  // kept.
  doc["inputs"] = Json::parse(R"(["C:\\Windows", "{raiz}\\Imágenes\\2019", "{raiz}\\No está",
                                  "{raiz}\\..\\Fotos\\Puente", "{raiz}\\Puente",
                                  "C:\\Users\\usuario\\Desktop", "C:\\Users\\Otro\\Pictures",
                                  "C:\\Documents and Settings\\Otro\\Pictures",
                                  "C:\\", "D:\\", "C:\\Users\\usuario",
                                  "{raiz}\\Sistema gestión almacenamiento"])");
  // Only the last link is good. The first album path is outside Álbumes, the second library file
  // is in Documentos, and the third starts in Álbumes but leaves it through "..".
  doc["albumLinks"] = Json::parse(R"([
    {"album": "{raiz}\\Documentos\\a.jpg", "library": "{raiz}\\Imágenes\\a.jpg"},
    {"album": "{raiz}\\Álbumes\\V\\b.jpg", "library": "{raiz}\\Documentos\\b.jpg"},
    {"album": "{raiz}\\Álbumes\\..\\Documentos\\c.jpg", "library": "{raiz}\\Imágenes\\a.jpg"},
    {"album": "{raiz}\\Álbumes\\V\\a.jpg", "library": "{raiz}\\Imágenes\\a.jpg"}])");
  // The drive Windows is on must not become the backup disk, so the preview shows null for it and
  // the import stores none.
  doc["backup"]["disk"]["serial"] = c_serial;

  const Json previewed = preview(doc);
  // Two of the eight rules remain. The cleanup takes the file's 0 days in place of 3, and Borrar
  // is shown switched off and with papelera instead of the eliminar it asked for.
  EXPECT_EQ(
      previewed["rules"].dump(),
      R"([{"name":"Temporales y cachés del sistema","active":true,"days":0.0,"change":"cambia",)"
      R"("key":"temporales_sistema","activeBefore":true,"daysBefore":3.0},)"
      R"({"name":"Borrar","active":false,"days":3.0,"change":"nueva",)"
      R"("key":null,"activeBefore":null,"daysBefore":null,)"
      R"("folders":[{"path":"D:\\Fotos\\Descargas"},{"path":"{descargas}"}],"action":"papelera"}])");
  // One unacceptable folder drops the whole rule: Sistema also lists {descargas}, but it is not
  // imported with that folder alone.
  EXPECT_EQ(previewed["skippedRules"].dump(),
            R"(["Arriba","Sistema","Punto","Mover","Cada hora","Sueltas"])");
  // The inputs kept are the ones listed; a drive, the profile and another user's folder are not.
  const std::string inputs =
      R"(["D:\\Fotos\\Puente","C:\\Users\\usuario\\Desktop",)"
      R"("D:\\Fotos\\Sistema gestión almacenamiento"])";
  EXPECT_EQ(previewed["inputs"].dump(), inputs);
  EXPECT_EQ(previewed["backup"]["disk"], nullptr);
  EXPECT_EQ(previewed["photosFound"], 1);

  // Eight folders, because Imágenes and Documentos already exist here out of the ten the structure
  // needs.
  EXPECT_EQ(import(doc).dump(), R"({"foldersCreated":8,"rules":2,"albumPhotos":1,)"
                                R"("maintenanceHourChanged":true,"thresholdsChanged":true})");
  // The system cleanup keeps its own folders, filter, name and action: only its switch and days.
  EXPECT_EQ(sql("SELECT nombre || '|' || accion || '|' || frecuencia || '|' || activa || '|' || "
                "json_extract(filtro, '$.minAgeDays') || '|' || json_extract(filtro, '$.topLevel') "
                "|| '|' || (carpetas LIKE '%Documentos%') FROM reglas WHERE clave = "
                "'temporales_sistema'"),
            "Temporales y cachés del sistema|eliminar|semanal|1|0.0|1|0");
  // The stored row matches the preview: papelera and inactive, so the rule does nothing until it
  // is switched on.
  EXPECT_EQ(
      sql("SELECT nombre, carpetas, filtro, accion, frecuencia, activa FROM reglas "
          "WHERE clave IS NULL"),
      R"(Borrar|[{"path":"D:\\Fotos\\Descargas"},{"path":"{descargas}"}]|{"minAgeDays":3}|papelera|diaria|0)");
  // The same text is compared with the preview's list, so what was shown and what was stored
  // cannot drift apart.
  EXPECT_EQ(sql("SELECT json_group_array(ruta) FROM carpetas WHERE tipo = 'entrada'"), inputs);
  EXPECT_EQ(sql("SELECT ruta_album FROM albumes_enlaces"), "D:\\Fotos\\Álbumes\\V\\a.jpg");
  EXPECT_EQ(setting("disco_copia"), std::nullopt);
}

// The disk registered on this PC stays, also when reading it fails in the middle of the import:
// every read of the database is failed in turn, and an import that succeeds has kept it.
TEST_F(ConfigImportTest, TheRegisteredBackupDiskStays) {
  Json registered = Json::parse(R"({"serial":"0000BEEF","label":"Mío","sizeGb":500,
                                    "registeredAt":"2025-06-01T00:00:00Z","rejected":[]})");
  // Declined disks enough for the record to spill over its own pages, so reading it is a read
  // of the file of its own.
  for (int i = 0; i < 800; ++i) registered["rejected"].push_back(fmt::format("{:08X}", i));
  {
    // The record is added through a connection of its own, closed at the end of this block before
    // the rounds begin.
    auto other = db::open_database(test::kBackupDbPath);
    ASSERT_TRUE(other);
    test::exec(*other, "INSERT INTO ajustes (clave, valor) VALUES ('disco_copia', '" +
                           registered.dump() + "')");
  }
  // Written once, outside the loop, because each round imports the same document.
  const std::string path = file(exported());
  // The file offers a disk of its own, yet the preview shows none, as one is registered already.
  EXPECT_EQ(preview(exported())["backup"]["disk"], nullptr);
  int imported = 0;
  // Round n fails the nth ReadFile, so the failure moves one read further each time. Once n is
  // beyond the reads an import makes, nothing fails and the import can succeed.
  for (int n = 1; n < 200; ++n) {
    // A new connection each round starts without cached pages, so the import has to read them from
    // the file again, where the fault can reach it.
    auto db = db::open_database(test::kBackupDbPath);
    ASSERT_TRUE(db);
    pc_.pc().faults().clear();
    // Armed only after the database is open, so the count starts with the reads of the import.
    pc_.pc().faults().fail_nth("ReadFile", n, win::kAccessDenied);
    auto result = config_import(*db, path, std::string("D:\\Fotos"));
    // Cleared before setting() reads the database, or a fault still waiting could fail the check
    // itself.
    pc_.pc().faults().clear();
    imported += result ? 1 : 0;
    // Checked in failed rounds as well as successful ones: a read that fails must not be taken for
    // there being no registered disk, which would let the file's disk in.
    EXPECT_EQ(setting("disco_copia"), registered.dump()) << n;
  }
  // If every round had failed, the loop would prove nothing about an import that goes through.
  EXPECT_GT(imported, 0);
}

TEST_F(ConfigImportTest, ATargetRootOfWindowsIsRefusedBeforeAnythingIsWritten) {
  // A folder of programs, its short 8.3 name and a folder under Windows that does not exist. The
  // short name gets a message of its own, asking for a complete folder.
  for (const char* root : {"C:\\Program Files", "C:\\PROGRA~1", "C:\\Windows\\Fotos"}) {
    const std::string expected =
        std::string(root) == "C:\\PROGRA~1"
            ? "Elige una carpeta completa."
            : "Esa carpeta es de Windows o de los programas. Elige una tuya.";
    EXPECT_EQ(import_error(exported(), std::string(root)), expected) << root;
    // The preview gives the same refusal, so the user hears of it before importing.
    auto previewed = config_preview(db_, file(exported()), std::string(root));
    EXPECT_EQ(test::error_of(previewed), expected) << root;
  }
  // These would exist if the folder structure had been made before the root was checked.
  EXPECT_FALSE(is_folder("C:\\Program Files\\Imágenes"));
  EXPECT_FALSE(is_folder("C:\\Windows\\Fotos"));
  EXPECT_EQ(sql("SELECT carpeta_raiz FROM perfil"), "D:\\Biblioteca");
  // Not even the file is read: a missing file does not change the answer.
  EXPECT_EQ(test::error_of(config_import(db_, "D:\\no.json", std::string("C:\\Windows"))),
            "Esa carpeta es de Windows o de los programas. Elige una tuya.");
  // Without a root the library root is the target, and a missing one is made.
  EXPECT_EQ(import_error(exported(), std::nullopt), "imported");
  // The import above was given no root, so the structure appears under the profile's
  // D:\Biblioteca.
  EXPECT_TRUE(is_folder("D:\\Biblioteca\\Álbumes"));
}

}  // namespace
}  // namespace quib::wizard

namespace quib::wizard {
namespace {

// A file that repeats a rule (one key twice, two rules of the user of one name) or gives a
// negative day count is previewed as it is imported: the first of a repeat counts and the
// others are said to be left out, and the days are the ones stored.
TEST_F(ConfigImportTest, RepeatedRulesAndNegativeDaysArePreviewedAsTheyAreStored) {
  Json doc = exported();
  doc.erase("backup");
  doc["albumLinks"] = Json::array();
  // Each pair repeats a rule with different content, so the result tells which was taken: for
  // descargas -5 days and active against 30 and inactive, for Escaneos the folder Escaneos against
  // Otros.
  doc["rules"] = Json::parse(R"([
    {"key": "descargas", "name": "Descargas", "folders": [], "filter": {"minAgeDays": -5},
     "action": "papelera", "frequency": "diaria", "active": true},
    {"key": "descargas", "name": "Descargas otra vez", "folders": [], "filter": {"minAgeDays": 30},
     "action": "papelera", "frequency": "diaria", "active": false},
    {"key": null, "name": "Escaneos", "folders": [{"path": "{raiz}\\Escaneos"}],
     "filter": {"minAgeDays": -2, "topLevel": true}, "action": "papelera", "frequency": "diaria",
     "active": true},
    {"key": null, "name": "Escaneos", "folders": [{"path": "{raiz}\\Otros"}],
     "filter": {"minAgeDays": 9}, "action": "papelera", "frequency": "diaria", "active": true}])");
  const Json previewed = preview(doc);
  // The first of each pair is shown, with -5 and -2 days raised to 0. The built-in rule still
  // counts as changed, because it had 1 day before.
  EXPECT_EQ(previewed["rules"].dump(),
            R"([{"name":"Descargas antiguas","active":true,"days":0.0,"change":"cambia",)"
            R"("key":"descargas","activeBefore":true,"daysBefore":1.0},)"
            R"({"name":"Escaneos","active":false,"days":0.0,"change":"nueva","key":null,)"
            R"("activeBefore":null,"daysBefore":null,"folders":[{"path":"D:\\Fotos\\Escaneos"}],)"
            R"("action":"papelera"}])");
  // The names here are those in the file. Escaneos appears both in this list and among the rules,
  // since one of the two was taken.
  EXPECT_EQ(previewed["skippedRules"].dump(), R"(["Descargas otra vez","Escaneos"])");

  // Four rules in the file, two of them repeats, so two are counted.
  EXPECT_EQ(import(doc)["rules"], 2);
  // In the built-in rule only the days were replaced: its other filter fields and its folder stay
  // although the file gave an empty folder list. The user's rule keeps the filter from the file,
  // with -2 stored as 0, and nothing of the second Escaneos is merged in.
  EXPECT_EQ(sql("SELECT coalesce(clave, nombre), activa, filtro, carpetas FROM reglas WHERE "
                "clave IS NULL OR clave = 'descargas' ORDER BY id"),
            R"(descargas|1|{"minAgeDays":0.0,"kinds":[],"minBytes":0,"firstSeen":true,"topLevel":true}|)"
            R"([{"path":"{descargas}"}])"
            "\n"
            R"(Escaneos|0|{"minAgeDays":0,"topLevel":true}|[{"path":"D:\\Fotos\\Escaneos"}])");
  // Imported again, the same file changes nothing, and the preview says so.
  EXPECT_EQ(preview(doc)["rules"][0]["change"], "igual");
  // Equality is judged on the corrected days: the file still says -5, but that is stored as 0 and
  // matches.
  EXPECT_EQ(import(doc)["rules"], 0);
}

// A target root that the structure could not be made in is refused by the preview as by the
// import, in the same words, and they name the place.
TEST_F(ConfigImportTest, ARootWhereNoFolderCanBeMadeIsRefusedByBoth) {
  // A plain file stands where the second and third roots need a folder.
  pc_.write("D:\\Archivo", "x");
  struct Case {
    const char* root;
    const char* error;
  };
  // The message names the place that is in the way, not always the root asked for: for
  // D:\Archivo\Fotos it names D:\Archivo, the file above it.
  const Case cases[] = {
      {"F:\\Fotos", "F:\\Fotos está en una unidad que no hay en este PC."},
      {"D:\\Archivo", "D:\\Archivo es un archivo, no una carpeta."},
      {"D:\\Archivo\\Fotos", "D:\\Archivo es un archivo, no una carpeta."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::error_of(config_preview(db_, file(exported()), std::string(c.root))), c.error)
        << c.root;
    EXPECT_EQ(import_error(exported(), c.root), c.error) << c.root;
  }
  // Read after all three refusals and before the import that succeeds, which would change it.
  EXPECT_EQ(sql("SELECT carpeta_raiz FROM perfil"), "D:\\Biblioteca");
  // A root that is not there yet, on a drive that is, is made.
  EXPECT_EQ(import_error(exported(), "D:\\Nueva\\Fotos"), "imported");
}

}  // namespace
}  // namespace quib::wizard
