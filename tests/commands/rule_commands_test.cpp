// The cleanup-rule command bodies over a small PC in Madrid's time zone: the overview of a fresh
// database, the refusals of each command, rule runs end to end with their journal, learning
// from a restore, and clean_now over a fake pass.
#include "commands/rule_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands/trash_commands.h"
#include "core/named_locks.h"
#include "core/rules/learned.h"
#include "core/rules/plan.h"
#include "core/rules/rule_folders.h"
#include "core/rules_test_support.h"
#include "core/settings/settings_store.h"
#include "core/trash/restore_learning.h"
#include "platform/emulated/scheduled_tasks.h"

namespace quib::commands {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test::exec;
using test::Rows;

// Each case calls the command functions directly with `paths`, or through `invoke` when the JSON
// arguments themselves are under test, and then checks the answer against the rows left in the
// database and the files left on the emulated disks. Both routes work on the fixture's database,
// so a rule made through one is visible to the other, and steps within a case build on the rows
// left by earlier ones.
class RuleCommandsTest : public test::RulesFixture {
 protected:
  AppPaths paths{kDbPath};

  // Unwraps a successful answer. The streamed `answer.error()` is evaluated only when the
  // expectation fails, which is exactly when an error exists to be read; the case then goes on
  // with a null document.
  Json ok(const Answer& answer) {
    EXPECT_TRUE(answer) << answer.error();
    return answer ? Json::parse(*answer) : Json();
  }
  // The mirror of `ok`: the streamed value is read only if the command unexpectedly succeeded, and
  // the empty string returned then matches none of the expected refusals.
  std::string error(const Answer& answer) {
    EXPECT_FALSE(answer) << *answer;
    return answer ? std::string() : answer.error();
  }
  // The body of `command` with these arguments, as the dispatcher hands them over.
  Answer invoke(Body body, std::string_view command, std::string_view args) {
    States states;
    // The body gets its own copy of the fixture's paths, so it opens the same database as the
    // direct calls.
    states.manage(std::make_shared<AppPaths>(paths));
    auto payload = Payload::parse(args);
    // A helper that returns a value cannot use the ASSERT macros, which need a void function,
    // hence EXPECT here.
    EXPECT_TRUE(payload);
    Call call(command, *payload, states, {});
    return body(call);
  }
};

// The fixture's clock stands at 2025-03-01T04:00:00Z, which is 05:00 in Madrid's winter time. That
// is the instant expected as the next run of a rule that has never run.
TEST_F(RuleCommandsTest, AFreshOverviewListsTheBuiltInRulesAndTheTasksOfBothSystems) {
  Json overview = ok(cleanup_overview(paths));
  ASSERT_EQ(overview["rules"].size(), 5u);
  const char* keys[] = {"capturas", "descargas", "papelera_reciclaje", "temporales_usuario",
                        "temporales_sistema"};
  const char* names[] = {"Capturas y grabaciones de pantalla antiguas", "Descargas antiguas",
                         "Vaciar la Papelera de reciclaje", "Temporales de tu usuario",
                         "Temporales y cachés del sistema"};
  for (std::size_t i = 0; i < 5; ++i) {
    const Json& line = overview["rules"][i];
    EXPECT_EQ(line["key"], keys[i]);
    EXPECT_EQ(line["name"], names[i]);
    EXPECT_EQ(line["active"], true);
    EXPECT_EQ(line["lastRun"], nullptr);
    // Only the last of the five, the system temporaries, needs administrator rights; the same rule
    // is refused by `rule_run_now` in a later case.
    EXPECT_EQ(line["needsAdmin"], i == 4);
    // Never run: due now, written with Madrid's offset.
    EXPECT_EQ(line["nextRun"], "2025-03-01T05:00:00+01:00");
  }
  // Looking fields up by name would not notice a change of order, so the keys are collected as
  // they come; `ordered_json` keeps them in the order of the answer's text.
  std::vector<std::string> order;
  for (auto it = overview["rules"][1].begin(); it != overview["rules"][1].end(); ++it) {
    order.push_back(it.key());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"id", "key", "name", "folders", "filter", "action",
                                             "frequency", "active", "lastRun", "foldersText",
                                             "needsAdmin", "nextRun"}));
  EXPECT_EQ(overview["rules"][1]["foldersText"], Json::array({"D:\\Descargas"}));
  EXPECT_EQ(overview["rules"][2]["foldersText"], Json::array({"Papelera de reciclaje"}));
  EXPECT_EQ(overview["rules"][2]["action"], "delete");
  EXPECT_EQ(overview["rules"][2]["frequency"], "daily");
  EXPECT_EQ(overview["hour"], "04:00");
  EXPECT_EQ(overview["actingOnReal"], false);
  // Comparing the dumped text fixes the order of the keys and of the five reference tasks at once.
  // Later cases rely on that order: index 1 is the Vigilante task and index 3 the Copia task.
  EXPECT_EQ(overview["background"].dump(),
            R"({"quibTask":"missing","quibSystemTask":"missing","reference":[)"
            R"({"name":"Almacenamiento - Mantenimiento","state":"missing"},)"
            R"({"name":"Almacenamiento - Vigilante","state":"missing"},)"
            R"({"name":"Almacenamiento - Limpieza C","state":"missing"},)"
            R"({"name":"Almacenamiento - Copia","state":"missing"},)"
            R"({"name":"Almacenamiento - Disco conectado","state":"missing"}],)"
            R"("kept":[],"lastPass":null,"lastSystemPass":null})");
  // A second overview must find the built-in rules already there and not add them again, so both
  // the answer and the table still count five.
  EXPECT_EQ(ok(cleanup_overview(paths))["rules"].size(), 5u);
  EXPECT_EQ(sql("SELECT count(*) FROM reglas"), "5");
}

TEST_F(RuleCommandsTest, TheOverviewReadsTaskStatesFromSchtasks) {
  using platform::emulated::set_scheduled_task;
  // The trigger is switched off but the task is not. Only the flag under Settings decides the
  // state, so a search for the first Enabled element would wrongly report this task as disabled.
  set_scheduled_task(pc_.dir(), "Quib - Mantenimiento",
                     "<Task><Triggers><Enabled>false</Enabled></Triggers><Settings><Enabled>true"
                     "</Enabled></Settings></Task>");
  set_scheduled_task(pc_.dir(), "Almacenamiento - Copia",
                     "<Task><Settings><Enabled>false</Enabled></Settings></Task>");
  // A definition with no Enabled element at all counts as enabled.
  set_scheduled_task(pc_.dir(), "Almacenamiento - Vigilante", "<Task/>");
  // The query for the system task fails with an access-denied message. A failed query alone
  // therefore does not mean the task is missing: this one must come out as "protected", while
  // Mantenimiento, which was never created, stays "missing".
  pc_.edit([](platform::emulated::PcConfig& config) {
    platform::emulated::ToolRule denied;
    denied.program = "C:\\Windows\\System32\\schtasks.exe";
    denied.args = {"/Query", "/TN", "Quib - Limpieza del sistema", "/XML"};
    denied.exit_code = 1;
    denied.err = "ERROR: Acceso denegado.";
    config.tools.push_back(denied);
  });
  Json background = ok(cleanup_overview(paths))["background"];
  EXPECT_EQ(background["quibTask"], "enabled");
  EXPECT_EQ(background["quibSystemTask"], "protected");
  EXPECT_EQ(background["reference"][1]["state"], "enabled");
  EXPECT_EQ(background["reference"][3]["state"], "disabled");
  EXPECT_EQ(background["reference"][0]["state"], "missing");
}

TEST_F(RuleCommandsTest, EachCommandRefusesWithItsText) {
  // The folder here is a drive root, which would be refused too, so the answer also shows that the
  // name is checked before the folder. A name made only of spaces counts as empty.
  EXPECT_EQ(error(rule_create(paths, {"   ", "D:\\", 1, {}, 0, rules::RuleFrequency::daily})),
            "Ponle un nombre a la regla.");
  EXPECT_EQ(
      error(rule_create(paths, {"Mía", "C:\\NoExiste", 1, {}, 0, rules::RuleFrequency::daily})),
      "C:\\NoExiste no es una carpeta.");
  // A path that exists but is a file gets the same refusal as one that does not exist.
  pc_.write("D:\\archivo.txt");
  EXPECT_EQ(
      error(rule_create(paths, {"Mía", "D:\\archivo.txt", 1, {}, 0, rules::RuleFrequency::daily})),
      "D:\\archivo.txt no es una carpeta.");
  // `minBytes` is absent here as well, yet the error names `frequency`. The next call shows that
  // leaving `minBytes` out differs from sending it as null, which is refused for its type.
  EXPECT_EQ(error(invoke(body_rule_create, "rule_create",
                         R"({"rule":{"name":"Mía","folder":"D:\\","minAgeDays":1}})")),
            "invalid args `rule` for command `rule_create`: missing field `frequency`");
  EXPECT_TRUE(
      error(
          invoke(
              body_rule_create, "rule_create",
              R"({"rule":{"name":"Mía","folder":"D:\\","minAgeDays":1,"minBytes":null,"frequency":"daily"}})"))
          .starts_with("invalid args `rule` for command `rule_create`: invalid type: null"));

  pc_.mkdirs("D:\\Viejo");
  // The argument may also be an array holding the fields in their order, and an enumerated value
  // may be an object with a single null member: `{"weekly":null}` is read as "weekly". The age may
  // be fractional, here 2.5 days.
  Json id = ok(invoke(body_rule_create, "rule_create",
                      R"({"rule":["Mía","D:\\Viejo",2.5,[{"videos":null}],7,{"weekly":null}]})"));
  ASSERT_TRUE(id.is_number_integer());
  // A new rule is listed after the built-in ones. It starts inactive and with the trash action,
  // neither of which the caller supplied.
  Json last = ok(cleanup_overview(paths))["rules"].back();
  EXPECT_EQ(last["id"], id);
  EXPECT_EQ(last["action"], "trash");
  EXPECT_EQ(last["active"], false);
  EXPECT_EQ(last["frequency"], "weekly");

  // A built-in rule and an id that does not exist get the same refusal. Only the rule created
  // above can be deleted.
  const std::string kept = "Las reglas de Quib no se borran; puedes desactivarlas.";
  EXPECT_EQ(error(rule_delete(paths, rule_id("descargas"))), kept);
  EXPECT_EQ(error(rule_delete(paths, 999999)), kept);
  EXPECT_EQ(sql("SELECT count(*) FROM reglas WHERE clave = 'descargas'"), "1");
  EXPECT_TRUE(rule_delete(paths, id.get<std::int64_t>()));

  const std::string test_mode =
      "Quib está en modo prueba: tu sistema de almacenamiento sigue limpiando. Haz el relevo "
      "primero.";
  // The id does not exist, but the test-mode refusal comes first, so the setting is checked before
  // the rule is looked up. The first call takes the setting as the fixture leaves it, the second
  // an explicit '0'.
  EXPECT_EQ(error(rule_run_now(paths, 999999)), test_mode);
  exec(db_,
       "INSERT OR REPLACE INTO ajustes (clave, valor) VALUES ('actuar_en_carpetas_reales', '0')");
  EXPECT_EQ(error(rule_run_now(paths, 999999)), test_mode);
  act_on_real_folders();
  // Acting on real folders is not enough for this rule: the command still refuses it and points to
  // the scheduled task that does it.
  EXPECT_EQ(error(rule_run_now(paths, rule_id("temporales_sistema"))),
            "Esta regla necesita permisos de administrador: la hace la tarea «Quib - Limpieza del "
            "sistema» los domingos.");
  EXPECT_EQ(error(rule_run_now(paths, 999999)), "Esa regla ya no existe.");
  EXPECT_EQ(error(rule_preview(paths, 999999)), "Esa regla ya no existe.");

  // Run-now waits for the maintenance lock, and gives up with the busy text.
  {
    // The id is again one that does not exist, so getting the busy text shows that the lock is
    // taken before the rule is looked up. The inner block releases the lock before the commands
    // that follow.
    auto held = core::try_lock_named_mutex(core::kMaintenanceMutex);
    ASSERT_TRUE(held);
    EXPECT_EQ(error(rule_run_now(paths, 999999)),
              "Quib está terminando otra pasada. Vuelve a intentarlo en un momento.");
  }

  // A command with nothing to return answers the JSON text null. The hour is accepted without
  // leading zeros and stored padded, so "7:5" becomes "07:05".
  EXPECT_EQ(invoke(body_set_maintenance_hour, "set_maintenance_hour", R"({"hour":"7:5"})"),
            Answer("null"));
  EXPECT_EQ(sql("SELECT hora_mantenimiento FROM perfil"), "07:05");
  // The refusal quotes the text exactly as typed, leading space included, and the hour stored
  // before stays in place.
  EXPECT_EQ(error(set_maintenance_hour(paths, " 7.05")), "« 7.05» no es una hora válida (HH:MM).");
  EXPECT_EQ(ok(cleanup_overview(paths))["hour"], "07:05");

  // The number of days is a fraction here too; 30.5 has an exact binary form, so the value read
  // back can be compared for equality.
  EXPECT_EQ(invoke(body_rule_set_days, "rule_set_days",
                   R"({"id":)" + std::to_string(rule_id("capturas")) + R"(,"days":30.5})"),
            Answer("null"));
  EXPECT_EQ(rule(rule_id("capturas")).filter.min_age_days, 30.5);
  EXPECT_EQ(invoke(body_rule_set_active, "rule_set_active",
                   R"({"id":)" + std::to_string(rule_id("capturas")) + R"(,"active":false})"),
            Answer("null"));
  EXPECT_FALSE(rule(rule_id("capturas")).active);
}

// A rule sends what it finds to the trash unattended, so its one folder is checked as the guard
// checks an item: no drive root, no system, program or trash folder, no spelling that Windows
// reads as another place. Each refusal is the guard's text and stores no rule.
TEST_F(RuleCommandsTest, ARuleFolderIsRefusedWhereTheGuardWouldRefuseIt) {
  // The folders exist on the disk, so their refusals below come from the guard and not from the
  // check that the folder exists.
  pc_.mkdirs("D:\\Viejo");
  pc_.mkdirs("D:\\.quib\\papelera");
  pc_.mkdirs("D:\\$Recycle.Bin\\S-1-5-21");
  struct Case {
    const char* folder;
    const char* reason;
  };
  // The cases cover places and spellings. The lower-case `c:\windows` must match like the usual
  // form. The last three all name, or could name, another folder: Windows drops a trailing dot,
  // `VIEJO~1` has the form of a short name, and the `\\?\` prefix bypasses the normal reading of a
  // path.
  const Case cases[] = {
      {"C:\\", "es la raíz de una unidad"},
      {"D:\\", "es la raíz de una unidad"},
      {"C:\\Windows", "es una carpeta del sistema"},
      {"c:\\windows\\System32", "es una carpeta del sistema"},
      {"C:\\Program Files", "es una carpeta del sistema"},
      {"C:\\ProgramData\\Microsoft", "es una carpeta del sistema"},
      {"C:\\Users\\usuario\\AppData\\Local", "es una carpeta de configuración de programas"},
      {"D:\\.quib\\papelera", "es la papelera de Quib"},
      {"D:\\$Recycle.Bin\\S-1-5-21", "está en la Papelera de reciclaje"},
      {"D:\\Viejo\\..\\..\\C:\\Windows", "la ruta contiene «..»"},
      {"D:\\Viejo\\..", "la ruta contiene «..»"},
      {"Viejo", "la ruta no es completa"},
      {"D:\\Viejo.", "la ruta tiene una forma que Windows lee de otra manera"},
      {"D:\\VIEJO~1", "la ruta tiene una forma que Windows lee de otra manera"},
      {"\\\\?\\D:\\Viejo", "la ruta tiene una forma que Windows lee de otra manera"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error(rule_create(paths, {"Mía", c.folder, 1, {}, 0, rules::RuleFrequency::daily})),
              std::string("Quib no puede tocar «") + c.folder + "»: " + c.reason + ".");
  }
  // Rules created by the user have no `clave`, so this counts them and leaves the built-in ones
  // out.
  EXPECT_EQ(sql("SELECT count(*) FROM reglas WHERE clave IS NULL"), "0");
  // The same folder spelled plainly is accepted, so what was refused in the variants above was
  // their spelling and not the folder.
  EXPECT_TRUE(rule_create(paths, {"Mía", "D:\\Viejo", 1, {}, 0, rules::RuleFrequency::daily}));
}

// However many files a rule's folder holds, one plan looks at a bounded number of entries: what
// it found stays planned, a folder it could not measure whole is no candidate, no sighting is
// forgotten, and the preview says where it stopped.
TEST_F(RuleCommandsTest, ARuleWalkStopsAtItsBoundInEntries) {
  pc_.mkdirs("D:\\Muchos");
  // A minimum age of 0 days makes each file a candidate at once, so only the bound can limit what
  // the plan finds.
  auto id = ok(rule_create(paths, {"Muchos", "D:\\Muchos", 0, {}, 0, rules::RuleFrequency::daily}));
  for (int i = 0; i < 6; ++i) pc_.write("D:\\Muchos\\f" + std::to_string(i) + ".bin", "x");
  auto context = rules::rule_placeholder_context(db_);
  ASSERT_TRUE(context);
  const std::int64_t own = id.get<std::int64_t>();
  // The last argument is the bound in entries: with six files and a bound of 4, four are planned
  // and the problem text reports the cut.
  auto planned = rules::plan_rule(db_, rule(own), *context, now(), 4);
  EXPECT_EQ(planned.items.size(), 4u);
  EXPECT_EQ(planned.problems,
            std::vector<std::string>{
                "La carpeta D:\\Muchos tiene más de 4 elementos: Quib no ha mirado el resto."});
  // Six files under a bound of 6 raise no problem: reaching the bound exactly is not a cut, only
  // going past it is.
  EXPECT_TRUE(rules::plan_rule(db_, rule(own), *context, now(), 6).problems.empty());

  // At the top level (the downloads rule): a folder cut short is no candidate, and the
  // sightings of what the walk did not reach stay.
  const std::int64_t downloads = rule_id("descargas");
  // Three zips, the folder `z` and its five files come to nine entries against the bound of 6 used
  // below, so the walk ends before `z` has been measured whole.
  for (int i = 0; i < 3; ++i) pc_.write("D:\\Descargas\\a" + std::to_string(i) + ".zip", "z");
  for (int i = 0; i < 5; ++i) pc_.write("D:\\Descargas\\z\\f" + std::to_string(i), "z");
  // This sighting belongs to a file that is not on the disk. A complete walk would drop it as
  // gone, but a walk that was cut short cannot tell a missing file from one it did not reach.
  exec(db_, "INSERT INTO vistos VALUES (" + std::to_string(downloads) +
                ", 'D:\\Descargas\\ido.zip', '2025-02-01T00:00:00Z')");
  auto top = rules::plan_rule(db_, rule(downloads), *context, now(), 6);
  EXPECT_EQ(top.items.size(), 0u);  // seen now: none old enough, and z not measured whole
  EXPECT_EQ(top.problems.size(), 1u);
  EXPECT_EQ(sql("SELECT count(*) FROM vistos WHERE ruta = 'D:\\Descargas\\ido.zip'"), "1");
  EXPECT_EQ(sql("SELECT count(*) FROM vistos WHERE ruta LIKE '%z'"), "0");
  // Run for its effect on the sightings: with the default bound the walk is complete, so the
  // vanished file is forgotten and `z` is recorded for the first time.
  rules::plan_rule(db_, rule(downloads), *context, now());
  EXPECT_EQ(sql("SELECT count(*) FROM vistos WHERE ruta = 'D:\\Descargas\\ido.zip'"), "0");
  EXPECT_EQ(sql("SELECT count(*) FROM vistos WHERE ruta LIKE '%z'"), "1");
}

TEST_F(RuleCommandsTest, APreviewShowsTheLargestThreeHundredOfItsCandidates) {
  pc_.mkdirs("D:\\Muchos");
  auto id = ok(rule_create(paths, {"Muchos", "D:\\Muchos", 0, {}, 0, rules::RuleFrequency::daily}));
  for (int i = 0; i < 1000; ++i) {
    // Sizes repeat from 1 to 7 bytes, so files of equal size are scattered through the names and
    // the order by size cannot come from the order of creation.
    pc_.write("D:\\Muchos\\f" + std::to_string(i) + ".bin",
              std::string(static_cast<std::size_t>(1 + i % 7), 'x'));
  }
  Json preview = ok(rule_preview(paths, id.get<std::int64_t>()));
  EXPECT_EQ(preview["items"].size(), 300u);
  EXPECT_EQ(preview["totalItems"], 1000);
  std::uint64_t total = 0;
  // The totals cover all the candidates and not just the 300 shown: 142 full cycles of 28 bytes
  // plus 1 to 6 for the remaining six files make 3997.
  for (int i = 0; i < 1000; ++i) total += static_cast<std::uint64_t>(1 + i % 7);
  EXPECT_EQ(preview["totalBytes"], total);
  EXPECT_EQ(preview["items"][0]["bytes"], 7);
  EXPECT_EQ(preview["items"][299]["bytes"], 5);  // 143 files of 7 bytes and 143 of 6 come first
  EXPECT_EQ(preview["problems"], Json::array());
}

TEST_F(RuleCommandsTest, RunsTrashDownloadsAndEmptyTheRecycleBin) {
  act_on_real_folders();
  const std::int64_t downloads = rule_id("descargas");
  pc_.mkdirs("D:\\Descargas");
  // With nothing to clean the run gets no id and leaves no row in the history, but the rule's last
  // run is still written, since that is what its next turn is counted from.
  EXPECT_EQ(rule_run_now(paths, downloads),
            Answer(R"({"runId":null,"done":0,"bytes":0,"failed":0,"firstError":null})"));
  EXPECT_EQ(rule(downloads).last_run, "2025-03-01T04:00:00Z");
  EXPECT_EQ(sql("SELECT count(*) FROM ejecuciones"), "0");

  write_aged("D:\\Descargas\\viejo.zip", 48h, 4);
  // This rule counts age from when the file was first seen, not from the file's own date. The
  // planted sighting is two days before the fixture's clock, past the limit of 1 day; without it
  // the file would count as just arrived and stay.
  exec(db_, "INSERT INTO vistos VALUES (" + std::to_string(downloads) +
                ", 'D:\\Descargas\\viejo.zip', '2025-02-27T04:00:00Z')");
  Json run = ok(rule_run_now(paths, downloads));
  EXPECT_EQ(run["done"], 1);
  EXPECT_EQ(run["bytes"], 4);
  EXPECT_FALSE(pc_.exists("D:\\Descargas\\viejo.zip"));
  EXPECT_EQ(
      rows("SELECT e.descripcion, e.origen, a.tipo, a.motivo FROM ejecuciones e JOIN acciones a "
           "ON a.ejecucion_id = e.id"),
      (Rows{{"Limpieza: Descargas antiguas", "manual", "papelera",
             "Descarga de más de 1 día (desde que llegó)"}}));
  // The sighting goes together with the file it was about.
  EXPECT_EQ(sql("SELECT count(*) FROM vistos"), "0");

  const std::int64_t bin_rule = rule_id("papelera_reciclaje");
  const std::string bin = recycle_bin();
  // Windows keeps each recycled item as a pair: the `$I` file records the original path and the
  // time of deletion, and the `$R` file holds the content. The preview shows the pair as one item,
  // with its 36 hours as 1.5 days.
  pc_.write(bin + "\\$IK1.docx", recycle_record("C:\\Users\\usuario\\Desktop\\plan.docx", 36h));
  pc_.write(bin + "\\$RK1.docx", "plan");
  Json preview = ok(rule_preview(paths, bin_rule));
  ASSERT_EQ(preview["items"].size(), 1u);
  EXPECT_EQ(preview["items"][0]["path"], bin + "\\$RK1.docx");
  EXPECT_EQ(preview["items"][0]["ageDays"], 1.5);
  EXPECT_EQ(preview["items"][0]["original"], "C:\\Users\\usuario\\Desktop\\plan.docx");
  EXPECT_EQ(preview["items"][0]["isDir"], false);
  Json emptied = ok(rule_run_now(paths, bin_rule));
  EXPECT_EQ(emptied["done"], 1);
  EXPECT_EQ(emptied["failed"], 0);
  EXPECT_FALSE(pc_.exists(bin + "\\$RK1.docx"));
  EXPECT_FALSE(pc_.exists(bin + "\\$IK1.docx"));
  // One item done still means two journal lines, because both files of the pair are deleted: first
  // the content, then its record.
  EXPECT_EQ(rows("SELECT a.tipo, a.motivo FROM acciones a WHERE a.ejecucion_id = " +
                 emptied["runId"].dump() + " ORDER BY a.id"),
            (Rows{{"borrar_temporal",
                   "Llevaba más de 1 día en la Papelera de reciclaje "
                   "(C:\\Users\\usuario\\Desktop\\plan.docx)"},
                  {"borrar_temporal", "Datos del elemento de la Papelera de reciclaje"}}));
}

// Deleting at once stays limited to temporary places, whatever folder a rule names.
// A folder planted in a deleting built-in rule's row is never walked: the rule runs its own
// folders (here, with nothing old in them, nothing at all).
TEST_F(RuleCommandsTest, DeleteAtOnceNeverReachesAFolderPlantedInTheRow) {
  act_on_real_folders();
  const std::int64_t id = rule_id("temporales_usuario");
  // The planted folder has a minimum age of 0 days, so if the row's folders were used, both files
  // written below would qualify at once. Their survival is the proof that they are not.
  exec(
      db_,
      R"(UPDATE reglas SET carpetas = '[{"path":"{sistema}\\D:\\Datos","minAgeDays":0}]' WHERE id = )" +
          std::to_string(id));
  pc_.write("D:\\Datos\\a.txt", "a");
  pc_.write("D:\\Datos\\b.txt", "b");
  Json run = ok(rule_run_now(paths, id));
  EXPECT_EQ(run, Json::parse(R"({"runId":null,"done":0,"bytes":0,"failed":0,"firstError":null})"));
  EXPECT_TRUE(pc_.exists("D:\\Datos\\a.txt"));
  EXPECT_TRUE(pc_.exists("D:\\Datos\\b.txt"));
}

TEST_F(RuleCommandsTest, ARestoreTeachesTheScreenshotRuleItsExtension) {
  act_on_real_folders();
  // The hook is shared by the whole process, so the one in place before is kept and put back after
  // the restore; otherwise the lesson would reach later cases.
  auto previous = trash::set_learn_from_restored_item(rules::learn_for_restore);
  const std::int64_t id = rule_id("capturas");
  write_aged("D:\\Imágenes\\Capturas de pantalla\\Captura.PNG", 48h);
  write_aged("D:\\Imágenes\\Capturas de pantalla\\Otra.png", 48h);
  Json run = ok(rule_run_now(paths, id));
  // Both captures must reach the trash before anything is learned, whatever the case of their
  // extension. Only one of them is restored below, and that is enough to teach the rule.
  ASSERT_EQ(run["done"], 2);
  const std::string entry = sql("SELECT id FROM papelera WHERE ruta_original LIKE '%Captura.PNG'");
  Json restored = ok(restore_trash_items(paths, std::vector<std::int64_t>{std::stoll(entry)}));
  trash::set_learn_from_restored_item(std::move(previous));
  EXPECT_EQ(restored["done"], 1);
  EXPECT_EQ(sql("SELECT valor FROM ajustes WHERE clave = 'aprendido_reglas'"),
            R"({"capturas":["png"]})");
  // What was learned from `.PNG` is stored as "png" and compared without regard to case, so `.Png`
  // is spared now. The video is just as old and has another extension, so it remains the only
  // candidate.
  write_aged("D:\\Imágenes\\Capturas de pantalla\\TERCERA.Png", 48h);
  write_aged("D:\\Imágenes\\Capturas de pantalla\\vídeo.mp4", 48h);
  Json preview = ok(rule_preview(paths, id));
  ASSERT_EQ(preview["items"].size(), 1u);
  EXPECT_EQ(preview["items"][0]["path"], "D:\\Imágenes\\Capturas de pantalla\\vídeo.mp4");
}

// `clean_now` receives the pass as a function, which lets each step choose its outcome: a finished
// report is answered as it is, an error passes through unchanged, and a report whose second field
// is false means the pass was refused and sends `clean_now` to wait.
TEST_F(RuleCommandsTest, CleanNowAnswersItsOwnReportOrTheOneThePassHoldingTheLockStored) {
  const maintenance::PassReport mine{"2025-03-01T04:00:00Z", true, 2, 3, 4096, {"Algo falló."}};
  auto ran = [&](std::string_view db_path, bool system,
                 bool manual) -> tl::expected<maintenance::PassReport, std::string> {
    // The command must ask for a manual pass without the system part, on the database of its own
    // paths.
    EXPECT_EQ(db_path, kDbPath);
    EXPECT_FALSE(system);
    EXPECT_TRUE(manual);
    return mine;
  };
  EXPECT_EQ(clean_now(paths, ran), Answer(maintenance::serialize_pass_report(mine)));

  auto failed = [](std::string_view, bool,
                   bool) -> tl::expected<maintenance::PassReport, std::string> {
    return tl::make_unexpected(std::string("error de la base de datos: disk I/O error"));
  };
  EXPECT_EQ(error(clean_now(paths, failed)), "error de la base de datos: disk I/O error");

  auto refused = [](std::string_view, bool,
                    bool) -> tl::expected<maintenance::PassReport, std::string> {
    return maintenance::PassReport{"2025-03-01T04:00:00Z", false, 0, 0, 0, {}};
  };
  // Nothing stored after the wait: busy.
  EXPECT_EQ(error(clean_now(paths, refused)),
            "Quib está terminando otra pasada. Vuelve a intentarlo en un momento.");

  // Another pass holds the lock when this one is refused; it stores its report and ends, and
  // the waiting clean_now answers that report. (The real clock: the wait polls every 500 ms.)
  pc_.pc().set_fixed_clock(std::nullopt);
  // The time and counts differ from those of `mine` and `refused`, so the answer can only have
  // come from the stored setting.
  const maintenance::PassReport theirs{"2025-03-01T03:59:00Z", true, 1, 0, 0, {}};
  // Makes this thread wait until the other one really holds the lock. Without it `clean_now` could
  // start first, find the lock free and nothing stored, and answer busy.
  std::promise<void> holding;
  std::jthread other([&] {
    auto lock = core::try_lock_named_mutex(core::kMaintenanceMutex);
    // An ASSERT here would leave the lambda before `set_value`, and the main thread would wait for
    // ever.
    EXPECT_TRUE(lock);
    holding.set_value();
    std::this_thread::sleep_for(200ms);
    // The report is stored while `lock` is still held, since it is released only when the lambda
    // ends. Whoever obtains the lock next therefore finds the report already in the database.
    auto conn = db::open_database(kDbPath);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(
        settings::set_setting(*conn, "ultima_pasada", maintenance::serialize_pass_report(theirs)));
  });
  holding.get_future().wait();
  EXPECT_EQ(clean_now(paths, refused), Answer(maintenance::serialize_pass_report(theirs)));
}

}  // namespace
}  // namespace quib::commands
