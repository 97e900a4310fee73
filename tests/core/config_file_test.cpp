// The configuration file's writing side: the document built from the database (rules, album
// links, inputs, maintenance time, thresholds, backup), its exact text, the root placeholder in
// every place it goes, and the write's failure text.
#include "core/config/config_file.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/backup_test_support.h"
#include "platform/platform.h"

namespace quib {
namespace {

class ConfigFileTest : public test::BackupFixture {
 protected:
  // The key goes into the SQL as it is, so callers pass NULL or a name with its own quotes, such
  // as "'capturas'". The other texts are quoted here and must not contain an apostrophe.
  void rule(const std::string& key, const std::string& name, const std::string& folders,
            const std::string& filter, bool active) {
    test::exec(db_, "INSERT INTO reglas (clave, nombre, carpetas, filtro, accion, frecuencia, "
                    "activa, creada_en) VALUES (" +
                        key + ", '" + name + "', '" + folders + "', '" + filter +
                        "', 'papelera', 'diaria', " + (active ? "1" : "0") +
                        ", '2026-01-01T00:00:00Z')");
  }
};

TEST_F(ConfigFileTest, PathsInsideTheRootTakeThePlaceholder) {
  struct Case {
    const char* path;
    const char* root;
    const char* stored;
  };
  // The root matches whatever the case and slash direction, and the rest keeps its own case:
  // d:/DATOS/fotos/2024/a.jpg gives {raiz}\fotos\2024\a.jpg. It has to end at a folder boundary,
  // so D:\DatosViejos stays, and something must follow it, so D:\Datos itself stays. A drive root
  // already ends in a backslash, which is not doubled.
  const Case cases[] = {
      {"D:\\Datos\\Fotos\\2024\\a.jpg", "D:\\Datos", "{raiz}\\Fotos\\2024\\a.jpg"},
      {"d:/DATOS/fotos/2024/a.jpg", "D:\\Datos", "{raiz}\\fotos\\2024\\a.jpg"},
      {"D:\\Datos", "D:\\Datos", "D:\\Datos"},
      {"D:\\Datos\\", "D:\\Datos", "D:\\Datos\\"},
      {"D:\\DatosViejos\\x", "D:\\Datos", "D:\\DatosViejos\\x"},
      {"E:\\Datos\\x", "D:\\Datos", "E:\\Datos\\x"},
      {"D:\\", "D:\\Datos", "D:\\"},
      {"D:\\Fotos\\a.jpg", "D:\\", "{raiz}\\Fotos\\a.jpg"},
      {"{descargas}\\x", "D:\\", "{descargas}\\x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wizard::to_root_placeholder_path(c.path, c.root), c.stored) << c.path;
  }
  // Only a text "path" in an object directly inside the array is rewritten. A numeric path, a bare
  // string and an object in a nested array come back as they were.
  const auto rewritten = wizard::rewrite_config_paths(
      nlohmann::json::parse(R"([{"path":"D:\\Datos\\x","minAgeDays":3},{"path":7},"D:\\Datos\\y",[{"path":"D:\\Datos\\z"}]])"),
      "D:\\Datos");
  // nlohmann::json sorts object keys, which is why minAgeDays comes out before path although the
  // input has them the other way round.
  EXPECT_EQ(rewritten.dump(),
            R"([{"minAgeDays":3,"path":"{raiz}\\x"},{"path":7},"D:\\Datos\\y",[{"path":"D:\\Datos\\z"}]])");
  // A value that is not an array is returned unchanged, even when it holds a path inside the root.
  const auto object = nlohmann::json::parse(R"({"path":"D:\\Datos\\x"})");
  EXPECT_EQ(wizard::rewrite_config_paths(object, "D:\\Datos"), object);
}

TEST_F(ConfigFileTest, TheDocumentIsBuiltFromTheDatabaseAndWrittenExactly) {
  // Inserted before the capturas rule but expected after it: the exported order is not the order
  // of insertion.
  rule("NULL", "Mía", R"([{"path":"D:\\Biblioteca\\Descargas","minAgeDays":30}])",
       R"({"topLevel":true,"minAgeDays":30})", true);
  rule("'capturas'", "Capturas", R"([{"path":"{capturas}","minAgeDays":0}])", "{}", false);
  // Neither text parses as JSON. The rule is still exported, with null for its folders and its
  // filter, so one damaged row does not stop the export.
  rule("NULL", "Rota", "no es json", "{", true);
  test::exec(db_, "INSERT INTO albumes_enlaces (ruta_album, ruta_biblioteca) VALUES "
                  "('D:\\Biblioteca\\Álbumes\\Viaje\\a.jpg', 'D:\\Biblioteca\\Imágenes\\2024\\a.jpg')");
  // D:\Otra has vigilada 0 and is missing from the expected inputs. The Pictures folder lies
  // outside the root and keeps its full path, while Entrada takes the placeholder.
  test::exec(db_, "INSERT INTO carpetas (ruta, tipo, vigilada) VALUES ('C:\\Users\\usuario\\Pictures', "
                  "'entrada', 1), ('D:\\Biblioteca\\Entrada', 'entrada', 1), ('D:\\Otra', 'entrada', 0)");
  // Not a time of day, so the export is expected to give 04:00 in its place.
  test::exec(db_, "UPDATE perfil SET hora_mantenimiento = 'siempre'");
  set("aviso_espacio_c_gb", "20");

  auto file = wizard::build_config_file(db_, test::kLibrary);
  ASSERT_TRUE(file) << file.error().text();
  // The text is compared whole, so key order and indentation count too. The document keeps a fixed
  // order of its own, while the keys inside folders and filter are sorted. Only the low space
  // threshold was set to 20; the other thresholds and the backup section show what is exported
  // when nothing is stored.
  EXPECT_EQ(wizard::config_file_text(*file),
            R"({
  "format": "quib-configuracion",
  "version": 1,
  "exportedAt": "2026-03-07T03:15:00Z",
  "root": "D:\\Biblioteca",
  "inputs": [
    "C:\\Users\\usuario\\Pictures",
    "{raiz}\\Entrada"
  ],
  "rules": [
    {
      "key": "capturas",
      "name": "Capturas",
      "folders": [
        {
          "minAgeDays": 0,
          "path": "{capturas}"
        }
      ],
      "filter": {},
      "action": "papelera",
      "frequency": "diaria",
      "active": false
    },
    {
      "key": null,
      "name": "Mía",
      "folders": [
        {
          "minAgeDays": 30,
          "path": "{raiz}\\Descargas"
        }
      ],
      "filter": {
        "minAgeDays": 30,
        "topLevel": true
      },
      "action": "papelera",
      "frequency": "diaria",
      "active": true
    },
    {
      "key": null,
      "name": "Rota",
      "folders": null,
      "filter": null,
      "action": "papelera",
      "frequency": "diaria",
      "active": true
    }
  ],
  "maintenanceHour": "04:00",
  "thresholds": {
    "lowSpaceGb": 20,
    "bigProgramGb": 1,
    "bigInstallerMb": 200,
    "bigFileMb": 500
  },
  "albumLinks": [
    {
      "album": "{raiz}\\Álbumes\\Viaje\\a.jpg",
      "library": "{raiz}\\Imágenes\\2024\\a.jpg"
    }
  ],
  "backup": {
    "disk": {
      "serial": null,
      "label": "",
      "sizeGb": 0,
      "registeredAt": null,
      "rejected": []
    },
    "options": {
      "everyHours": 24,
      "keepDays": 90,
      "excluded": [
        "Aplicaciones"
      ]
    }
  }
})");
}

TEST_F(ConfigFileTest, WritingReplacesTheFileOrTellsWhyNot) {
  auto file = wizard::build_config_file(db_, test::kLibrary);
  ASSERT_TRUE(file);
  // The old content is long, so if the new text were merely written over its start, the leftover x
  // characters would show in the comparison.
  pc_.write("D:\\Exportado\\conf.json", std::string(10'000, 'x'));
  ASSERT_TRUE(wizard::write_config_file(*file, "D:\\Exportado\\conf.json"));
  EXPECT_EQ(pc_.read("D:\\Exportado\\conf.json"), wizard::config_file_text(*file));
  // The folder D:\No does not exist, and writing does not create it: the system's text for error 3
  // is put after the path.
  EXPECT_EQ(wizard::write_config_file(*file, "D:\\No\\conf.json").error(),
            "No se pudo guardar D:\\No\\conf.json: El sistema no puede encontrar la ruta "
            "especificada. (os error 3).");
}

TEST_F(ConfigFileTest, AnExportCutShortKeepsTheEarlierFile) {
  // Enough album links for the text to be written in several pieces.
  test::exec(db_, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                  "INSERT INTO albumes_enlaces (ruta_album, ruta_biblioteca) SELECT "
                  "'D:\\Biblioteca\\Álbumes\\Viaje\\' || i || '.jpg', "
                  "'D:\\Biblioteca\\Imágenes\\2024\\un nombre bastante largo ' || i || '.jpg' FROM n");
  auto file = wizard::build_config_file(db_, test::kLibrary);
  ASSERT_TRUE(file);
  // The third write is failed below, so the text must be long enough to need one. With a short
  // text that fault would never fire and the write would succeed.
  ASSERT_GT(wizard::config_file_text(*file).size(), 3u * 64 * 1024);
  const std::string path = "D:\\Exportado\\conf.json";
  // skip is the number of calls of the operation that pass before one fails: WriteFile with skip 2
  // lets two pieces through and fails the third.
  struct Step {
    const char* operation;
    int skip;
  };
  // The steps follow the life of the temporary file: creating it, its first piece, a later piece,
  // flushing it and moving it over the target. A failure at each point must leave the earlier
  // export readable.
  const Step steps[] = {{"CreateFile", 0}, {"WriteFile", 0}, {"WriteFile", 2},
                        {"FlushFileBuffers", 0}, {"MoveFileEx", 0}};
  for (const Step& step : steps) {
    // Put back in every round, so each step starts from the same earlier export.
    pc_.write(path, "la exportación anterior");
    pc_.pc().faults().fail_next(step.operation, 1, win::kDiskFull, step.skip);
    auto written = wizard::write_config_file(*file, path);
    // Cleared before the checks, so a fault that was not used up cannot disturb the reads below.
    pc_.pc().faults().clear();
    ASSERT_FALSE(written) << step.operation << " " << step.skip;
    EXPECT_TRUE(written.error().starts_with("No se pudo guardar D:\\Exportado\\conf.json: ")) << written.error();
    EXPECT_EQ(pc_.read(path), "la exportación anterior") << step.operation << " " << step.skip;
    // A failed write also removes its temporary file, whichever step failed.
    EXPECT_FALSE(pc_.exists(path + ".quib-tmp")) << step.operation << " " << step.skip;
  }
  // Without faults the same path is written, so the failures above come from the injected errors
  // and not from the document or the folder.
  ASSERT_TRUE(wizard::write_config_file(*file, path));
  EXPECT_EQ(pc_.read(path), wizard::config_file_text(*file));
  EXPECT_FALSE(pc_.exists(path + ".quib-tmp"));
}

}  // namespace
}  // namespace quib
