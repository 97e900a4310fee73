// Reading the configuration file: what is no configuration, a newer one, the first problem of an
// incomplete one in the format's walk order, the optional parts, and the file's own limits
// (missing, not UTF-8, over 64 MiB), on the first-run PC.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/core_error.h"
#include "core/config/config_file.h"
#include "core/wizard_test_support.h"

namespace quib::wizard {
namespace {

using Json = nlohmann::ordered_json;

// A whole, valid document with one rule and one album link.
Json document() {
  // The raw string passes its backslashes on untouched, so "D:\\Datos" is a JSON escape here and
  // means one backslash once parsed. `Json` is the ordered kind, so dump() writes the members in
  // the order given here, rules before albumLinks.
  return Json::parse(R"({
    "format": "quib-configuracion", "version": 1, "exportedAt": "2026-01-01T00:00:00Z",
    "root": "D:\\Datos", "inputs": ["{raiz}\\Puente"],
    "rules": [{"key": "descargas", "name": "Descargas", "folders": [{"path": "{descargas}"}],
               "filter": {"minAgeDays": 30}, "action": "papelera", "frequency": "diaria",
               "active": true}],
    "maintenanceHour": "04:00",
    "thresholds": {"lowSpaceGb": 15, "bigProgramGb": 1, "bigInstallerMb": 200, "bigFileMb": 500},
    "albumLinks": [{"album": "{raiz}\\Álbumes\\V\\a.jpg", "library": "{raiz}\\Imágenes\\a.jpg"}],
    "backup": {"disk": {"serial": "ABCD0001", "label": "Copias", "sizeGb": 64,
                        "registeredAt": null, "rejected": ["1"]},
               "options": {"everyHours": 24, "keepDays": 90, "excluded": []}}
  })");
}

// Wraps a detail in the fixed sentence and its full stop: "missing field `library`" becomes "La
// configuración está incompleta: missing field `library`.". The table below can then state the
// detail alone.
std::string incomplete(std::string_view detail) {
  return "La configuración está incompleta: " + std::string(detail) + ".";
}

class ConfigReadTest : public test::WizardFixture {};

// Each row builds a text, parses it and compares the one message that comes back. The rows also
// fix which check wins: a wrong format or a repeated key is no configuration at all, a higher
// version is reported before the rest is decoded, and after that the first problem in the walk is
// the answer.
TEST_F(ConfigReadTest, EachDocumentGivesItsRecordOrItsFirstProblem) {
  const std::string not_config(kNotAConfig);
  const std::string newer(kNewerConfig);
  struct Case {
    const char* what;
    // A function rather than a text, so that a row's document is built when the loop reaches it.
    std::function<std::string()> text;
    std::string answer;  // empty: read
  };
  // Makes a row's text from a fresh document() with one change applied, so no row sees another's
  // change. The change is captured by value because the returned function outlives this call.
  auto changed = [](std::function<void(Json&)> change) {
    return [change] {
      Json doc = document();
      change(doc);
      return doc.dump();
    };
  };
  // For texts that changed() can't produce, since a Json object holds neither an empty text, nor
  // the same key twice, nor an integer beyond 64 bits.
  auto literal = [](std::string text) { return [text] { return text; }; };
  const Case cases[] = {
      {"whole", changed([](Json&) {}), ""},
      {"two byte-order marks", [] { return "\xEF\xBB\xBF\xEF\xBB\xBF" + document().dump(); }, ""},
      {"empty", literal(""), not_config},
      {"a list", literal("[]"), not_config},
      {"text after the value", [] { return document().dump() + " x"; }, not_config},
      {"format in capitals", changed([](Json& d) { d["format"] = "Quib-configuracion"; }),
       not_config},
      {"no format", changed([](Json& d) { d.erase("format"); }), not_config},
      {"a key twice deep inside",
       [] {
         // The second key is put in as text because assigning it in a Json object would replace
         // the first. The search relies on dump() writing no spaces; if the piece were not found,
         // replace() would throw on the npos position.
         std::string text = document().dump();
         const std::string at = R"("bigFileMb":500)";
         return text.replace(text.find(at), at.size(), at + R"(,"bigFileMb":501)");
       },
       not_config},
      {"an unknown key twice", literal(R"({"format":"quib-configuracion","x":1,"x":2})"),
       not_config},
      {"version 2, the rest broken",
       literal(R"({"format":"quib-configuracion","version":2,"rules":7})"), newer},
      {"version beyond 64 bits",
       literal(R"({"format":"quib-configuracion","version":184467440737095516160})"), newer},
      {"version 0", changed([](Json& d) { d["version"] = 0; }), ""},
      {"version as text", changed([](Json& d) { d["version"] = "1"; }),
       incomplete("invalid type: string \"1\", expected u32")},
      {"version -1", changed([](Json& d) { d["version"] = -1; }),
       incomplete("invalid value: integer `-1`, expected u32")},
      {"version 2.0", changed([](Json& d) { d["version"] = 2.0; }),
       incomplete("invalid type: floating point `2.0`, expected u32")},
      // Present members first: the version is met before the missing thresholds.
      {"version as text, no thresholds", changed([](Json& d) {
         d["version"] = "1";
         d.erase("thresholds");
       }),
       incomplete("invalid type: string \"1\", expected u32")},
      {"no thresholds", changed([](Json& d) { d.erase("thresholds"); }),
       incomplete("missing field `thresholds`")},
      // albumLinks comes before rules in the walk, whatever the file's order.
      {"two problems", changed([](Json& d) {
         d["rules"][0]["active"] = "sí";
         d["albumLinks"][0].erase("library");
       }),
       incomplete("missing field `library`")},
      {"thresholds of 3", changed([](Json& d) {
         // A braced list of numbers becomes a JSON array, and a record may come as an array read
         // by position. Three entries are too few for its four members and five are too many,
         // while an object with an extra member still reads.
         d["thresholds"] = {15, 1, 200};
       }),
       incomplete("invalid length 3, expected struct Thresholds with 4 elements")},
      {"thresholds of 5", changed([](Json& d) {
         d["thresholds"] = {15, 1, 200, 500, 9};
       }),
       incomplete("invalid length 5, expected fewer elements in array")},
      {"thresholds as a list", changed([](Json& d) {
         d["thresholds"] = {15, 1, 200, 500};
       }),
       ""},
      {"thresholds null", changed([](Json& d) { d["thresholds"] = nullptr; }),
       incomplete("invalid type: unit value, expected struct Thresholds")},
      {"a member of a later version", changed([](Json& d) { d["thresholds"]["nuevo"] = 1; }), ""},
      {"no backup", changed([](Json& d) { d.erase("backup"); }), ""},
      {"backup null", changed([](Json& d) { d["backup"] = nullptr; }), ""},
      {"backup without options", changed([](Json& d) { d["backup"].erase("options"); }),
       incomplete("missing field `options`")},
      {"rejected missing", changed([](Json& d) { d["backup"]["disk"].erase("rejected"); }), ""},
      {"rejected null", changed([](Json& d) { d["backup"]["disk"]["rejected"] = nullptr; }),
       incomplete("invalid type: unit value, expected a sequence")},
      {"a rule of the user", changed([](Json& d) { d["rules"][0].erase("key"); }), ""},
      {"folders null", changed([](Json& d) { d["rules"][0]["folders"] = nullptr; }), ""},
      {"a rule without a name", changed([](Json& d) { d["rules"][0].erase("name"); }),
       incomplete("missing field `name`")},
      {"a rule as a short list", changed([](Json& d) {
         // The entries follow the order of the rule in document(), from key to action, and leave
         // out frequency and active: five of the seven. Null is given for key, folders and filter,
         // and the answer is about the length, not about them.
         d["rules"][0] = {nullptr, "x", nullptr, nullptr, "papelera"};
       }),
       incomplete("invalid length 5, expected struct RuleExport with 7 elements")},
      {"a rule as a map of nothing", changed([](Json& d) { d["rules"][0] = "regla"; }),
       incomplete("invalid type: string \"regla\", expected struct RuleExport")},
      {"options null", changed([](Json& d) { d["backup"]["options"] = nullptr; }),
       incomplete("invalid type: unit value, expected struct CopyOptions")},
      {"a negative size", changed([](Json& d) { d["backup"]["disk"]["sizeGb"] = -1; }),
       incomplete("invalid value: integer `-1`, expected u64")},
  };
  for (const Case& c : cases) {
    auto read = parse_config_file(c.text());
    // An empty answer means the text must be read. The streamed read.error() is evaluated just
    // when the expectation fails, so it is not called on a result that holds a value.
    if (c.answer.empty()) {
      EXPECT_TRUE(read) << c.what << ": " << read.error();
    } else {
      EXPECT_EQ(test::error_of(read), c.answer) << c.what;
    }
  }
}

// Checks the contents, where the table above checks acceptance: first a record built from the
// database, written and read again, then a changed document whose members are compared one by one.
TEST_F(ConfigReadTest, WhatIsReadIsWhatTheFileSays) {
  profile("D:\\Datos");
  // Gives the export an album link, so that the round trip carries one as well.
  test::exec(db_,
             "INSERT INTO albumes_enlaces VALUES ('D:\\Datos\\Álbumes\\V\\a.jpg', "
             "'D:\\Datos\\Imágenes\\a.jpg')");
  auto built = build_config_file(db_, "D:\\Datos");
  // Stops the test here on failure, because *built is dereferenced below.
  ASSERT_TRUE(built);
  // What the export writes reads back as the same record.
  auto again = parse_config_file(config_file_text(*built));
  ASSERT_TRUE(again) << again.error();
  // Compares the whole records, so a member that the writer and the reader treat differently shows
  // up here.
  EXPECT_EQ(*again, *built);

  Json doc = document();
  // The path is put before minAgeDays on purpose; the text expected for folders below has them the
  // other way round.
  doc["rules"][0]["folders"] = Json::parse(R"([{"path":"{raiz}\\x","minAgeDays":3}])");
  doc["rules"][0].erase("key");
  doc["backup"]["disk"].erase("rejected");
  auto read = parse_config_file(doc.dump());
  ASSERT_TRUE(read) << read.error();
  // A rule without a key is still read, and its key stays empty rather than becoming an empty
  // text.
  EXPECT_EQ(read->rules[0].key, std::nullopt);
  // Folders are kept as compact JSON text with their keys sorted, whatever the order in the file.
  // Being JSON still, the path keeps its doubled backslash.
  EXPECT_EQ(read->rules[0].folders, R"([{"minAgeDays":3,"path":"{raiz}\\x"}])");
  EXPECT_EQ(read->rules[0].filter, R"({"minAgeDays":30})");
  ASSERT_TRUE(read->backup);
  EXPECT_EQ(read->backup->disk.serial, "ABCD0001");
  // A missing list of rejected disks reads as an empty one.
  EXPECT_TRUE(read->backup->disk.rejected.empty());
  // Here the text is decoded, so each backslash is single, and {raiz} stays as written: reading
  // does not replace it with the root.
  EXPECT_EQ(read->album_links[0].album, "{raiz}\\Álbumes\\V\\a.jpg");
}

TEST_F(ConfigReadTest, TheFileMustBeThereBeUtf8AndStayWithin64MiB) {
  pc_.mkdirs("D:\\Conf");
  EXPECT_EQ(test::error_of(read_config_file("D:\\Conf\\no.json")),
            "No se pudo leer D:\\Conf\\no.json: El sistema no puede encontrar el archivo "
            "especificado. (os error 2).");
  // The byte F3 opens a four-byte UTF-8 sequence, and the plain "n" after it can't continue one.
  // The escape ends before that "n" because it is no hexadecimal digit.
  pc_.write("D:\\Conf\\a.json", "{\"format\":\"quib-configuraci\xF3n\"}");
  EXPECT_EQ(test::error_of(read_config_file("D:\\Conf\\a.json")),
            "No se pudo leer D:\\Conf\\a.json: stream did not contain valid UTF-8.");
  pc_.write("D:\\Conf\\b.json", "\xEF\xBB\xBF" + document().dump());
  EXPECT_TRUE(read_config_file("D:\\Conf\\b.json"));

  // 65 MiB is refused before a byte is read: a failing read would tell otherwise.
  pc_.write("D:\\Conf\\grande.json", "");
  // 65 << 20 is 68,157,440 bytes, one MiB over the limit. Resizing gives the file that length
  // without building the text in memory.
  std::filesystem::resize_file(pc_.host("D:\\Conf\\grande.json"), 65ull << 20);
  pc_.pc().faults().fail_next("ReadFile", 1, win::kAccessDenied);
  EXPECT_EQ(test::error_of(read_config_file("D:\\Conf\\grande.json")),
            "No se pudo leer D:\\Conf\\grande.json: el archivo pasa de 64 MB.");
  // The refusal came before any read, so the prepared failure is still waiting; left in place, it
  // would hit the next read.
  pc_.pc().faults().clear();
  // Exactly 64 MiB is read (and is then no configuration).
  std::filesystem::resize_file(pc_.host("D:\\Conf\\grande.json"), kMaxConfigBytes);
  // The limit itself is allowed. The file now holds zero bytes throughout, which are valid UTF-8
  // but no JSON, so the answer comes from the parser and not from the size check.
  EXPECT_EQ(test::error_of(read_config_file("D:\\Conf\\grande.json")), std::string(kNotAConfig));
}

}  // namespace
}  // namespace quib::wizard
