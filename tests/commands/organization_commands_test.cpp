// The Organización page's commands through their bodies on a small PC (root D:\Biblioteca): the
// overview's keys and example folder, the organization options and their days, the switches, the
// Sortings and template with the re-sort they start, the library root and the phone folders.
#include "commands/organizer/organization_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "commands/organizer/organizer_commands.h"
#include "commands/organizer/organizer_thread.h"
#include "core/named_locks.h"
#include "core/organizer_test_support.h"
#include "core/rules/rules.h"
#include "core/settings/settings_store.h"
#include "core/settings/typed_settings.h"
#include "platform/emulated/scheduled_tasks.h"
#include "support/helper_process.h"

namespace quib::commands {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test::exec;
using test::query_rows;
using test::scalar;

constexpr const char* kScreenshots = "D:\\Biblioteca\\Imágenes\\Capturas de pantalla";
// The preview's answer when a change would remove or move nothing.
constexpr const char* kNothing = R"({"items":0,"bytes":0})";
// A rule change that removed nothing now.
constexpr const char* kNothingRun = R"({"items":0,"bytes":0,"failed":0,"firstError":null})";

// Runs each body against the organizer fixture's database and disk, with two states registered:
// the paths and an organizer handle. Many changes are stored at once but act on files only when
// actuar_en_carpetas_reales is set, so tests often make the same call before and after
// act_on_real_folders(). The handle owns the re-sort threads. A test that checks their effect
// destroys the states first, which waits for the threads, and then calls reset_states() before the
// next command.
class OrganizationCommandsTest : public test::OrganizerFixture {
 protected:
  // The base fixture goes first because it prepares the PC and the database that the states point
  // to.
  void SetUp() override {
    OrganizerFixture::SetUp();
    reset_states();
  }

  // Builds fresh states with a new handle and channel. It has to follow join_resort_threads()
  // before the next call(), which dereferences states_.
  void reset_states() {
    states_.emplace();
    states_->manage(std::make_shared<AppPaths>(AppPaths{test::kOrganizerDbPath}));
    states_->manage(std::make_shared<OrganizerHandle>(std::make_shared<WakeChannel>()));
  }
  // Drops the organizer handle, which joins the re-sort threads it started.
  void join_resort_threads() { states_.reset(); }

  // The receiver in emit is optional; without it the events of the command go nowhere. The payload
  // has to be valid JSON, since it is dereferenced even after a failed EXPECT_TRUE.
  Answer call(Body body, std::string_view command, std::string_view payload_text, EmitFn emit = {}) {
    auto payload = Payload::parse(payload_text);
    EXPECT_TRUE(payload) << payload_text;
    Call invocation(command, *payload, *states_, std::move(emit));
    return body(invocation);
  }
  // Each payload answers its JSON text.
  struct Expected {
    const char* payload;
    const char* answer;
  };
  void expect_answers(Body body, std::string_view command, std::initializer_list<Expected> cases) {
    for (const Expected& c : cases) {
      auto answer = call(body, command, c.payload);
      // The assertion leaves this helper at the first refused payload, but the calling test goes
      // on.
      ASSERT_TRUE(answer) << c.payload << ": " << answer.error();
      EXPECT_EQ(*answer, c.answer) << c.payload;
    }
  }
  Json overview() {
    auto answer = call(body_organization_overview, "organization_overview", "{}");
    EXPECT_TRUE(answer) << answer.error();
    // A failed command gives a null document, so that the failure shows in the caller's checks and
    // not as a parse exception.
    return answer ? Json::parse(*answer) : Json();
  }

  void act_on_real_folders() {
    // Written straight into the table, replacing a value that is already there.
    exec(db_, "INSERT OR REPLACE INTO ajustes VALUES ('actuar_en_carpetas_reales', '1')");
  }

  std::string rule_row(std::string_view key) {
    // Joins the switch and the filter text, so one comparison shows whether either of them
    // changed.
    return scalar(db_, "SELECT activa || ' ' || filtro FROM reglas WHERE clave = '" + std::string(key) + "'");
  }

  // The tools log lines that ran schtasks.exe "/Run".
  int schtasks_runs() {
    // A log that does not exist yet yields no lines and counts as zero runs.
    std::ifstream in(pc_.dir() / "log" / "tools.jsonl");
    int runs = 0;
    for (std::string line; std::getline(in, line);) {
      // Both the program and its exact arguments have to match, so other uses of schtasks.exe are
      // not counted.
      if (line.find("schtasks.exe") != std::string::npos &&
          line.find(R"(["/Run","/TN","Quib - Mantenimiento"])") != std::string::npos) {
        ++runs;
      }
    }
    return runs;
  }
  // Answers the count as text, the way scalar() reads it; callers that add to it convert it first.
  std::string manual_runs() { return scalar(db_, "SELECT COUNT(*) FROM ejecuciones WHERE origen = 'manual'"); }

  // Optional so that a test can destroy the states in the middle and so join the threads of the
  // handle.
  std::optional<States> states_;
};

TEST_F(OrganizationCommandsTest, TheOverviewAnswersItsKeysInOrder) {
  // Two album folders with three files, photos and a video together, for the albums and albumFiles
  // counts.
  pc_.write("D:\\Biblioteca\\Álbumes\\Roma\\a.jpg");
  pc_.write("D:\\Biblioteca\\Álbumes\\Roma\\b.jpg");
  pc_.write("D:\\Biblioteca\\Álbumes\\Viajes\\c.mp4");
  const Json shown = overview();
  // The ordered JSON type keeps the keys as they were written, so this list shows the order of the
  // reply.
  std::vector<std::string> keys;
  for (const auto& [key, value] : shown.items()) keys.push_back(key);
  const std::vector<std::string> expected = {
      "libraryRoot", "downloads",     "screenshots",    "recycleBin",       "photos",
      "videos",      "folderExample", "albums",         "albumFiles",       "bridge",
      "duplicates",  "actingOnReal",  "inputs",         "phone",            "icloud",
      "fixedDisks",  "systemDrive",   "dataDrive",      "autoDistribute",   "onedrive",
      "phoneFolder", "phoneConnected", "leftovers",     "systemClean",      "unusedPrograms",
      "screenshotsApart", "looseDocuments", "learned"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(shown["libraryRoot"], "D:\\Biblioteca");
  // Days are a floating-point number, hence 1.0 and not 1.
  EXPECT_EQ(shown["downloads"].dump(), R"({"key":"descargas","days":1.0})");
  EXPECT_EQ(shown["photos"], "year");
  EXPECT_EQ(shown["folderExample"], "12 Diciembre");
  EXPECT_EQ(shown["albums"], 2);
  EXPECT_EQ(shown["albumFiles"], 3);
  EXPECT_EQ(shown["bridge"], nullptr);
  EXPECT_EQ(shown["actingOnReal"], false);
  EXPECT_EQ(shown["fixedDisks"], 2);
  EXPECT_EQ(shown["systemDrive"], "C:");
  EXPECT_EQ(shown["dataDrive"], "D:");
  EXPECT_EQ(shown["phoneFolder"], nullptr);
  EXPECT_EQ(shown["systemClean"], true);
  EXPECT_EQ(shown["learned"].dump(), "[]");
}

TEST_F(OrganizationCommandsTest, TheFolderExampleIsTheFifthOfDecember2026UnderThePhotoTemplate) {
  struct Case {
    const char* payload;
    const char* example;
  };
  // 5 December 2026 is a Saturday in ISO week 49, which runs from 30 November to 6 December. The
  // example file counts as a JPG, which is what {tipo} shows.
  const Case cases[] = {
      {R"({"template":"Semana {semana}"})", "Semana 49"},
      {R"({"template":"{tipo}"})", "JPG"},
  };
  for (const Case& c : cases) {
    auto set = call(body_organization_set_folder_format, "organization_set_folder_format", c.payload);
    ASSERT_TRUE(set) << c.payload << ": " << set.error();
    EXPECT_EQ(overview()["folderExample"], c.example) << c.payload;
  }
}

TEST_F(OrganizationCommandsTest, TheOverviewReadsRulesSwitchesAndLearnedExtensions) {
  // Two switches turned off, two settings given, and learned extensions for two rules.
  // programas_sin_uso is left out on purpose, to see its default.
  exec(db_, "INSERT INTO ajustes VALUES ('quitar_restos', '0'), ('repetidos_semanales', '0'), "
            "('repartir_espacio', '1'), ('movil', 'android'), "
            "('aprendido_reglas', '{\"capturas\":[\"png\"],\"descargas\":[\"pdf\",\"zip\"]}')");
  ASSERT_TRUE(call(body_organization_set_rule, "organization_set_rule", R"({"key":"descargas","days":7})"));
  // Null days turn the option off; the 7 set just before must not come back in the overview.
  ASSERT_TRUE(call(body_organization_set_rule, "organization_set_rule", R"({"key":"descargas","days":null})"));
  ASSERT_TRUE(call(body_organization_set_switch, "organization_set_switch", R"({"name":"sistema","on":false})"));
  // One of the two temporary rules is on again while the other stays off. systemClean has to stay
  // false, because it needs both.
  exec(db_, "UPDATE reglas SET activa = 1 WHERE clave = 'temporales_usuario'");
  exec(db_, "DELETE FROM reglas WHERE clave = 'papelera_reciclaje'");
  // The lower-case letter checks that dataDrive is answered in upper case.
  exec(db_, "UPDATE perfil SET carpeta_raiz = 'd:\\Biblioteca'");

  Json shown = overview();
  EXPECT_EQ(shown["downloads"].dump(), R"({"key":"descargas","days":null})");
  // list_rules seeds a missing built-in rule again, so the recycle bin comes back switched on.
  EXPECT_EQ(shown["recycleBin"].dump(), R"({"key":"papelera_reciclaje","days":1.0})");
  EXPECT_EQ(shown["systemClean"], false);
  EXPECT_EQ(shown["dataDrive"], "D:");
  EXPECT_EQ(shown["leftovers"], false);
  // No row was stored for this switch, so this is its default.
  EXPECT_EQ(shown["unusedPrograms"], true);
  EXPECT_EQ(shown["duplicates"], false);
  EXPECT_EQ(shown["autoDistribute"], true);
  EXPECT_EQ(shown["phone"], "android");
  // The stored lists by rule are flattened to one entry per rule and extension.
  EXPECT_EQ(shown["learned"].dump(),
            R"([{"rule":"capturas","extension":"png"},{"rule":"descargas","extension":"pdf"},)"
            R"({"rule":"descargas","extension":"zip"}])");

  // Giving days again switches the option back on.
  ASSERT_TRUE(call(body_organization_set_rule, "organization_set_rule", R"({"key":"descargas","days":7})"));
  EXPECT_EQ(overview()["downloads"].dump(), R"({"key":"descargas","days":7.0})");
}

TEST_F(OrganizationCommandsTest, TheOverviewShowsTheBridgeAndThePhoneFolder) {
  pc_.mkdirs("C:\\Users\\usuario\\iCloudDrive\\Puente iPhone");
  // The camera roll under its Spanish folder names; another test uses the English ones.
  const std::string roll = "C:\\Users\\usuario\\OneDrive\\Imágenes\\Álbum de cámara";
  pc_.mkdirs(roll);
  // The OneDrive folder is found through this variable here, and through "OneDrive" in the phone
  // tests.
  os().env().set_variable("OneDriveConsumer", "C:\\Users\\usuario\\OneDrive");
  Json shown = overview();
  // The first overview registers the iPhone bridge folder.
  EXPECT_EQ(shown["bridge"].dump(),
            R"({"path":"C:\\Users\\usuario\\iCloudDrive\\Puente iPhone","exists":true})");
  EXPECT_EQ(shown["icloud"], true);
  EXPECT_EQ(shown["onedrive"], true);
  EXPECT_EQ(shown["phoneFolder"], roll);
  // Finding the folder is not connecting it: phoneFolder is known while phoneConnected is still
  // false.
  EXPECT_EQ(shown["phoneConnected"], false);

  auto connected = call(body_organization_connect_phone, "organization_connect_phone", "{}");
  ASSERT_TRUE(connected) << connected.error();
  // The reply is the connected path as a JSON string.
  EXPECT_EQ(*connected, Json(roll).dump());
  shown = overview();
  // The bridge and the camera roll.
  EXPECT_EQ(shown["inputs"].size(), 2u);
  EXPECT_EQ(shown["phoneConnected"], true);
}

TEST_F(OrganizationCommandsTest, SetRuleChecksKeyAndDaysBeforeChangingAnything) {
  // Listing the rules seeds the built-in ones, so that rule_row() has a row to read before the
  // first change.
  ASSERT_TRUE(rules::list_rules(db_));
  const std::string before = rule_row("capturas");
  struct Case {
    const char* payload;
    std::string_view answer;
  };
  // The accepted days run from 1 to 365, so 0, 366 and 0.5 are refused. temporales_usuario is a
  // real rule but not an option of this command, and keys are case-sensitive even when null days
  // would only switch the rule off.
  const Case cases[] = {
      {R"({"key":"capturas","days":0})", kDaysOutOfRange},
      {R"({"key":"capturas","days":366})", kDaysOutOfRange},
      {R"({"key":"capturas","days":0.5})", kDaysOutOfRange},
      {R"({"key":"temporales_usuario","days":3})", kNoSuchOption},
      {R"({"key":"Capturas","days":null})", kNoSuchOption},
  };
  for (const Case& c : cases) {
    auto answer = call(body_organization_set_rule, "organization_set_rule", c.payload);
    ASSERT_FALSE(answer) << c.payload;
    EXPECT_EQ(answer.error(), c.answer) << c.payload;
    // Checked after each refusal, to catch a change written before the check.
    EXPECT_EQ(rule_row("capturas"), before) << c.payload;
  }
  EXPECT_EQ(scalar(db_, "SELECT activa FROM reglas WHERE clave = 'temporales_usuario'"), "1");

  auto off = call(body_organization_set_rule, "organization_set_rule", R"({"key":"descargas","days":null})");
  // Switching an option off removes nothing, so the answer has four empty fields.
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(*off, kNothingRun);
  EXPECT_EQ(scalar(db_, "SELECT activa FROM reglas WHERE clave = 'descargas'"), "0");
  // The stored days stay as they were.
  EXPECT_EQ(overview()["downloads"]["days"], nullptr);
  // The upper end is included.
  auto year = call(body_organization_set_rule, "organization_set_rule", R"({"key":"descargas","days":365})");
  ASSERT_TRUE(year) << year.error();
  EXPECT_EQ(overview()["downloads"]["days"], 365.0);
}

TEST_F(OrganizationCommandsTest, SetRuleStoresInTestModeAndRunsUnderTheLockOnRealFolders) {
  const std::string old = std::string(kScreenshots) + "\\vieja.png";
  // Ten days old, so both the 5 and the 6 days used below would remove it.
  put(old, "12345", std::chrono::hours(24 * 10));
  auto stored = call(body_organization_set_rule, "organization_set_rule", R"({"key":"capturas","days":5})");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, kNothingRun);
  // Test mode stores the 5 days but must leave the file alone.
  EXPECT_TRUE(pc_.exists(old));
  EXPECT_EQ(overview()["screenshots"].dump(), R"({"key":"capturas","days":5.0})");

  act_on_real_folders();
  {
    // Held by another pass beyond 900 s: stored, nothing applied now.
    // The interface is told when the wait starts and when it ends.
    auto held = core::try_lock_named_mutex("Local\\QuibMantenimiento");
    ASSERT_TRUE(held);
    std::vector<std::string> told;
    auto busy = call(body_organization_set_rule, "organization_set_rule", R"({"key":"capturas","days":6})",
                     [&](std::string_view event, std::string_view payload) {
                       told.push_back(std::string(event) + " " + std::string(payload));
                     });
    ASSERT_TRUE(busy) << busy.error();
    // A busy lock is not an error: the days are stored and the counts are zero.
    EXPECT_EQ(*busy, kNothingRun);
    EXPECT_TRUE(pc_.exists(old));
    EXPECT_EQ(told, (std::vector<std::string>{"organization://waiting true", "organization://waiting false"}));
  }
  std::vector<std::string> told;
  // The same 6 days again, now with the lock free. The rule is applied even though the stored
  // value does not change.
  auto applied = call(body_organization_set_rule, "organization_set_rule", R"({"key":"capturas","days":6})",
                      [&](std::string_view event, std::string_view) { told.emplace_back(event); });
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(*applied, R"({"items":1,"bytes":5,"failed":0,"firstError":null})");
  // A lock taken at once means no wait, so no event is sent.
  EXPECT_EQ(told, std::vector<std::string>{});
  EXPECT_FALSE(pc_.exists(old));
  EXPECT_EQ(scalar(db_, "SELECT origen || ' ' || descripcion FROM ejecuciones"),
            "manual Limpieza: Capturas y grabaciones de pantalla antiguas");
  // scalar() gives a database null as the text NULL; any other value shows that the rule noted its
  // run.
  EXPECT_NE(scalar(db_, "SELECT ultima_ejecucion FROM reglas WHERE clave = 'capturas'"), "NULL");
  // The command must let the lock go when it is done.
  EXPECT_FALSE(core::probe_named_mutex("Local\\QuibMantenimiento"));
}

// A rule change that could not remove every item says how many and why, beside what it removed.
TEST_F(OrganizationCommandsTest, SetRuleAnswersTheItemsItCouldNotRemove) {
  act_on_real_folders();
  // Three files of 4 bytes, each older than the 6 days. With b.png in use, 2 go, 8 bytes are freed
  // and 1 fails.
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    put(std::string(kScreenshots) + "\\" + name, "1234", std::chrono::hours(24 * 10));
  }
  const std::string in_use = std::string(kScreenshots) + "\\b.png";
  // Held open by another program ("hold_file" is the helper of file_primitives_test.cpp).
  test::HelperProcess hold("hold_file", {pc_.host(in_use).string()});
  // Without this wait the rule could run before the file is open and remove all three.
  ASSERT_EQ(hold.read_line().value_or("(nothing)"), "holding");
  auto applied = call(body_organization_set_rule, "organization_set_rule", R"({"key":"capturas","days":6})");
  ASSERT_TRUE(applied) << applied.error();
  const Json answer = Json::parse(*applied);
  EXPECT_EQ(answer["items"], 2);
  EXPECT_EQ(answer["bytes"], 8);
  EXPECT_EQ(answer["failed"], 1);
  ASSERT_TRUE(answer["firstError"].is_string()) << *applied;
  // The rest of the text depends on the system's error, so just this part is checked.
  EXPECT_NE(answer["firstError"].get<std::string>().find("Error del disco"), std::string::npos) << *applied;
  EXPECT_TRUE(pc_.exists(in_use));
  hold.kill();
  hold.wait();
}

// In test mode a change removes nothing now, so its preview answers nothing either; an unknown
// key is still refused.
TEST_F(OrganizationCommandsTest, RulePreviewPromisesNothingInTestMode) {
  // Old enough for the 9 days below, so the empty answer comes from test mode and not from the
  // file's age.
  put(std::string(kScreenshots) + "\\vieja.png", "12345", std::chrono::hours(24 * 10));
  expect_answers(body_organization_rule_preview, "organization_rule_preview",
                 {{R"({"key":"capturas","days":9})", kNothing}});
  auto unknown = call(body_organization_rule_preview, "organization_rule_preview", R"({"key":"nada","days":3})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), kNoSuchOption);
}

TEST_F(OrganizationCommandsTest, RulePreviewPlansTheGivenDaysWithoutActing) {
  act_on_real_folders();
  const std::string old = std::string(kScreenshots) + "\\vieja.png";
  put(old, "12345", std::chrono::hours(24 * 10));
  // The file is 10 days old: 20 days spare it and 9 take it. Days below the range are planned and
  // not refused, unlike in organization_set_rule: -3 takes the file too. Null days mean switched
  // off, so the answer is empty even for an unknown key.
  expect_answers(body_organization_rule_preview, "organization_rule_preview",
                 {{R"({"key":"capturas","days":20})", kNothing},
                  {R"({"key":"capturas","days":9})", R"({"items":1,"bytes":5})"},
                  {R"({"key":"capturas","days":-3})", R"({"items":1,"bytes":5})"},
                  {R"({"key":"nada","days":null})", kNothing}});
  // With days given, the unknown key is looked up and refused.
  auto unknown = call(body_organization_rule_preview, "organization_rule_preview", R"({"key":"nada","days":3})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), kNoSuchOption);
  EXPECT_TRUE(pc_.exists(old));
}

TEST_F(OrganizationCommandsTest, SwitchesWriteTheirKeysAndSistemaBothTemporaryRules) {
  struct Case {
    const char* payload;
    const char* key;
    const char* value;
  };
  // The names in the payload differ from the stored keys, so each pair is checked.
  const Case cases[] = {
      {R"({"name":"restos","on":false})", "quitar_restos", "0"},
      {R"({"name":"sinUso","on":true})", "programas_sin_uso", "1"},
      {R"({"name":"capturas","on":false})", "apartar_capturas", "0"},
      {R"({"name":"documentos","on":false})", "documentos_sueltos", "0"},
  };
  for (const Case& c : cases) {
    auto answer = call(body_organization_set_switch, "organization_set_switch", c.payload);
    ASSERT_TRUE(answer) << c.payload << ": " << answer.error();
    EXPECT_EQ(*answer, "null");
    EXPECT_EQ(scalar(db_, std::string("SELECT valor FROM ajustes WHERE clave = '") + c.key + "'"), c.value);
  }
  // Switch names are case-sensitive.
  auto unknown = call(body_organization_set_switch, "organization_set_switch", R"({"name":"Restos","on":true})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), kUnknownSwitch);

  auto off = call(body_organization_set_switch, "organization_set_switch", R"({"name":"sistema","on":false})");
  ASSERT_TRUE(off) << off.error();
  // "sistema" has no row in ajustes to check here: it switches these two rules together.
  EXPECT_EQ(query_rows(db_, "SELECT clave, activa FROM reglas WHERE clave LIKE 'temporales%' ORDER BY clave"),
            (test::Rows{{"temporales_sistema", "0"}, {"temporales_usuario", "0"}}));
  EXPECT_EQ(overview()["systemClean"], false);
  ASSERT_TRUE(call(body_organization_set_switch, "organization_set_switch", R"({"name":"sistema","on":true})"));
  EXPECT_EQ(overview()["systemClean"], true);
}

TEST_F(OrganizationCommandsTest, ARefusedTemplateWritesNothing) {
  // The slash would make two folder levels out of one name. The refusal has to come before the
  // first write, which the count below checks.
  auto refused = call(body_organization_set_folder_format, "organization_set_folder_format",
                      R"({"template":"{mes}/{dia}"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kFolderNameRefused);
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM ajustes WHERE clave LIKE 'orden_%' OR clave LIKE 'formato%'"), "0");

  auto set = call(body_organization_set_folder_format, "organization_set_folder_format",
                  R"({"template":"{mes_nombre}"})");
  ASSERT_TRUE(set) << set.error();
  // A template with the month's name also sets the sorting of both photos and videos to year and
  // month.
  EXPECT_EQ(query_rows(db_, "SELECT clave, valor FROM ajustes WHERE clave LIKE 'orden_%' ORDER BY clave"),
            (test::Rows{{"orden_fotos", "\"yearMonth\""}, {"orden_videos", "\"yearMonth\""}}));
  EXPECT_EQ(overview()["folderExample"], "Diciembre");
}

// The re-sort a Sorting change starts: the maintenance task in real mode, the re-sort thread when
// the task cannot be started, neither in test mode.
TEST_F(OrganizationCommandsTest, ASortingChangeStartsTheMaintenanceTaskOrTheResortThread) {
  const std::string bridge = "C:\\Users\\usuario\\iCloudDrive\\Puente iPhone";
  // A photo waiting in the bridge gives the first re-sort pass something to move.
  put_old(bridge + "\\IMG_1.jpg");
  struct Step {
    const char* what;
    Body body;
    const char* command;
    const char* payload;
  };
  // Both commands start the re-sort the same way, so each phase below runs them in turn.
  const Step steps[] = {
      {"sorting", body_organization_set_sorting, "organization_set_sorting",
       R"({"video":true,"sorting":"yearMonth"})"},
      {"template", body_organization_set_folder_format, "organization_set_folder_format",
       R"({"template":"{mes_nombre}"})"},
  };
  for (const Step& step : steps) {
    // Test mode: stored, nothing started.
    exec(db_, "DELETE FROM ajustes WHERE clave = 'actuar_en_carpetas_reales'");
    auto stored = call(step.body, step.command, step.payload);
    ASSERT_TRUE(stored) << step.what << ": " << stored.error();
    EXPECT_EQ(*stored, "null");
    // Joined before counting, because a thread that was still running could add its run after the
    // check.
    join_resort_threads();
    reset_states();
    // Not even an attempt to start the task is made.
    EXPECT_EQ(schtasks_runs(), 0) << step.what;
    EXPECT_EQ(manual_runs(), "0") << step.what;
  }
  EXPECT_EQ(scalar(db_, "SELECT valor FROM ajustes WHERE clave = 'orden_videos'"), "\"yearMonth\"");

  act_on_real_folders();
  for (const Step& step : steps) {
    // No task "Quib - Mantenimiento": the organizer's re-sort thread runs a pass.
    const std::string runs_before = manual_runs();
    auto started = call(step.body, step.command, step.payload);
    ASSERT_TRUE(started) << step.what << ": " << started.error();
    join_resort_threads();
    reset_states();
    // The thread's pass leaves one manual run for each change.
    EXPECT_EQ(manual_runs(), std::to_string(std::stoi(runs_before) + 1)) << step.what;
    // The pass has emptied the bridge, so the next one needs a new photo.
    put_old(bridge + "\\IMG_" + step.what + ".jpg");
  }
  // The task is tried first each time, and the thread steps in when that fails: two steps, two
  // attempts in the log.
  EXPECT_EQ(schtasks_runs(), 2);

  // From here on the task exists and can be started.
  platform::emulated::set_scheduled_task(pc_.dir(), "Quib - Mantenimiento", "<Task/>");
  for (const Step& step : steps) {
    const std::string runs_before = manual_runs();
    auto started = call(step.body, step.command, step.payload);
    ASSERT_TRUE(started) << step.what << ": " << started.error();
    join_resort_threads();
    reset_states();
    // The task takes over the re-sort, so this process must not run a pass of its own.
    EXPECT_EQ(manual_runs(), runs_before) << step.what;
  }
  // The two earlier attempts and two more.
  EXPECT_EQ(schtasks_runs(), 4);
}

TEST_F(OrganizationCommandsTest, SortingPreviewCountsWhatTheChangeWouldMove) {
  // Four bytes for the photo and two for the video, so each answer shows which kind was counted.
  put_old("D:\\Biblioteca\\Imágenes\\2025\\a.jpg", "1234");
  put_old("D:\\Biblioteca\\Vídeos\\2025\\b.mp4", "12");
  expect_answers(body_organization_sorting_preview, "organization_sorting_preview",
                 {{R"({"video":false,"sorting":"yearMonth"})", R"({"items":1,"bytes":4})"},
                  {R"({"video":true,"sorting":"yearMonth"})", R"({"items":1,"bytes":2})"},
                  {R"({"video":false,"sorting":"year"})", kNothing}});
  // A preview must not store the sorting it was asked about.
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM ajustes WHERE clave LIKE 'orden_%'"), "0");
}

TEST_F(OrganizationCommandsTest, SetRootRefusesUnsuitableFoldersAndPreparesANewOne) {
  struct Case {
    const char* root;
    std::string answer;
  };
  const Case cases[] = {
      {"Fotos", "Elige una carpeta completa."},
      {"C:\\\\Users\\\\..\\\\Fotos", "Elige una carpeta completa."},
      {"\\\\\\\\?\\\\D:\\\\Fotos", "Elige una carpeta completa."},
      {"C:\\\\Windows", "Esa carpeta es de Windows o de los programas. Elige una tuya."},
      {"D:\\\\Fotos", "D:\\Fotos no existe."},
  };
  for (const Case& c : cases) {
    auto answer = call(body_organization_set_root, "organization_set_root",
                       std::string(R"({"root":")") + c.root + "\"}");
    ASSERT_FALSE(answer) << c.root;
    EXPECT_EQ(answer.error(), c.answer) << c.root;
  }
  // No refused folder may replace the stored root.
  EXPECT_EQ(scalar(db_, "SELECT carpeta_raiz FROM perfil"), "D:\\Biblioteca");

  pc_.mkdirs("D:\\Fotos");
  auto fresh = call(body_organization_set_root, "organization_set_root", R"({"root":"D:\\Fotos"})");
  ASSERT_TRUE(fresh) << fresh.error();
  // The number tells how much had to be prepared: 10 in the empty folder, and 0 when the same root
  // is set again below.
  EXPECT_EQ(*fresh, "10");
  EXPECT_EQ(scalar(db_, "SELECT carpeta_raiz || ' ' || creado_en FROM perfil"),
            "D:\\Fotos 2025-01-01T00:00:00Z");
  EXPECT_TRUE(pc_.exists("D:\\Fotos\\Vídeos\\Grabaciones de pantalla"));
  auto again = call(body_organization_set_root, "organization_set_root", R"({"root":"D:\\Fotos"})");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "0");
}

TEST_F(OrganizationCommandsTest, SetRootWatchesTheInputFoldersAgain) {
  act_on_real_folders();
  const std::string input = "C:\\Users\\usuario\\Entrada";
  // The folder has to exist before it can be watched.
  pc_.mkdirs(input);
  ASSERT_TRUE(organizer::add_input_folder_row(db_, input));
  // The test needs the channel itself to see the wake-up, so it builds its own states instead of
  // using call().
  auto channel = std::make_shared<WakeChannel>();
  auto handle = std::make_shared<OrganizerHandle>(channel);
  States states;
  states.manage(std::make_shared<AppPaths>(AppPaths{test::kOrganizerDbPath}));
  states.manage(handle);
  pc_.mkdirs("D:\\Fotos");
  auto payload = Payload::parse(R"({"root":"D:\\Fotos"})");
  ASSERT_TRUE(payload);
  auto answer = body_organization_set_root(Call("organization_set_root", *payload, states, {}));
  ASSERT_TRUE(answer) << answer.error();
  // A change in the input folder now wakes the organizer thread.
  pc_.write(input + "\\IMG_2.jpg");
  // The change is reported from another thread. The loop polls for up to 2000 times 5 ms, about 10
  // seconds, and stops at the first wake-up.
  for (int i = 0; i < 2000 && channel->pending() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_GT(channel->pending(), 0u);
}

TEST_F(OrganizationCommandsTest, PhoneKindsRegisterAndUnregisterTheirInputFolders) {
  const std::string roll = "C:\\Users\\usuario\\OneDrive\\Pictures\\Camera Roll";
  const std::string bridge = "C:\\Users\\usuario\\iCloudDrive\\Puente iPhone";
  pc_.mkdirs(roll);
  os().env().set_variable("OneDrive", "C:\\Users\\usuario\\OneDrive");
  // Reads the watched input folders in the order they were added, so a folder that is registered
  // but no longer watched does not show.
  auto inputs = [&] {
    return query_rows(db_, "SELECT ruta FROM carpetas WHERE tipo = 'entrada' AND vigilada = 1 ORDER BY id");
  };
  auto phone = [&](const char* kind) {
    return call(body_organization_set_phone, "organization_set_phone",
                std::string(R"({"phone":")") + kind + "\"}");
  };
  // Phone names are case-sensitive, and a refused one must not be stored.
  auto unknown = phone("Android");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Móvil desconocido.");
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM ajustes WHERE clave = 'movil'"), "0");

  // Connecting works before a phone has been chosen.
  ASSERT_TRUE(call(body_organization_connect_phone, "organization_connect_phone", "{}"));
  EXPECT_EQ(inputs(), (test::Rows{{roll}}));
  // iPhone without the iCloud Drive folder: the camera roll goes, nothing is created.
  ASSERT_TRUE(phone("iphone"));
  EXPECT_EQ(inputs(), test::Rows{});
  EXPECT_FALSE(pc_.exists("C:\\Users\\usuario\\iCloudDrive"));
  // The choice is stored although no folder could be registered for it.
  EXPECT_EQ(settings::phone_kind(db_), "iphone");

  pc_.mkdirs("C:\\Users\\usuario\\iCloudDrive");
  // Choosing the same phone again is not skipped: with iCloud Drive present, it now creates the
  // bridge and registers it.
  ASSERT_TRUE(phone("iphone"));
  EXPECT_TRUE(pc_.exists(bridge));
  EXPECT_EQ(inputs(), (test::Rows{{bridge}}));
  // Connects the camera roll beside the bridge, so that the change to Android has one folder to
  // keep and one to drop.
  ASSERT_TRUE(call(body_organization_connect_phone, "organization_connect_phone", "{}"));
  // Android keeps the camera roll and lets the bridge go.
  ASSERT_TRUE(phone("android"));
  EXPECT_EQ(inputs(), (test::Rows{{roll}}));
  // Without a phone, neither folder is collected from.
  ASSERT_TRUE(phone("ninguno"));
  EXPECT_EQ(inputs(), test::Rows{});
}

// Another phone and then "android" again keeps the camera roll that was connected, and only that:
// a roll the user never connected, or stopped collecting from, is not connected by the choice.
TEST_F(OrganizationCommandsTest, GoingBackToAndroidKeepsTheConnectedCameraRoll) {
  const std::string roll = "C:\\Users\\usuario\\OneDrive\\Pictures\\Camera Roll";
  pc_.mkdirs(roll);
  os().env().set_variable("OneDrive", "C:\\Users\\usuario\\OneDrive");
  auto phone = [&](const char* kind) {
    auto answer = call(body_organization_set_phone, "organization_set_phone",
                       std::string(R"({"phone":")") + kind + "\"}");
    EXPECT_TRUE(answer) << kind << ": " << answer.error();
  };
  phone("android");
  // The connection the user makes here is what each return to "android" has to bring back.
  ASSERT_TRUE(call(body_organization_connect_phone, "organization_connect_phone", "{}"));
  EXPECT_EQ(overview()["phoneConnected"], true);
  // Each other choice disconnects the roll for the time being. The second round also shows that
  // one round trip does not use the connection up.
  for (const char* other : {"iphone", "ninguno"}) {
    phone(other);
    EXPECT_EQ(overview()["phoneConnected"], false) << other;
    phone("android");
    EXPECT_EQ(overview()["phoneConnected"], true) << other;
  }
  // Stopped collecting from it: another phone and back does not connect it.
  ASSERT_TRUE(call(body_remove_input_folder, "remove_input_folder",
                   R"({"path":"C:\\Users\\usuario\\OneDrive\\Pictures\\Camera Roll"})"));
  // The same round trip as in the loop, but after the user's own removal, which has to last.
  phone("iphone");
  phone("android");
  EXPECT_EQ(overview()["phoneConnected"], false);
}

TEST_F(OrganizationCommandsTest, ConnectPhoneWithoutOneDriveRegistersNothing) {
  auto answer = call(body_organization_connect_phone, "organization_connect_phone", "{}");
  ASSERT_TRUE(answer) << answer.error();
  // With no OneDrive folder there is no camera roll to find: the reply is null, not an error.
  EXPECT_EQ(*answer, "null");
  EXPECT_EQ(scalar(db_, "SELECT COUNT(*) FROM carpetas"), "0");
}

TEST_F(OrganizationCommandsTest, PlainSettersWriteTheirKeys) {
  // Two extensions under one rule, to show that forgetting "pdf" leaves "zip" in place.
  exec(db_, "INSERT INTO ajustes VALUES ('aprendido_reglas', '{\"descargas\":[\"pdf\",\"zip\"]}')");
  ASSERT_TRUE(call(body_organization_forget_learned, "organization_forget_learned",
                   R"({"rule":"descargas","extension":"pdf"})"));
  ASSERT_TRUE(call(body_organization_set_duplicates, "organization_set_duplicates", R"({"on":false})"));
  ASSERT_TRUE(call(body_organization_set_auto_distribute, "organization_set_auto_distribute", R"({"on":true})"));
  // Lists every other row of the table, so a setter that wrote an extra key would fail here.
  EXPECT_EQ(query_rows(db_, "SELECT clave, valor FROM ajustes WHERE clave <> 'actuar_en_carpetas_reales' "
                            "ORDER BY clave"),
            (test::Rows{{"aprendido_reglas", R"({"descargas":["zip"]})"},
                        {"repartir_espacio", "1"},
                        {"repetidos_semanales", "0"}}));
}

}  // namespace
}  // namespace quib::commands
