// The cleanup rules engine over a small PC: built-in rules and their stored forms, the
// schedule, learned exceptions, rule folders and the Recycle Bin, planning and execution.
#include "core/rules/rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/time_text.h"
#include "core/rules/execute.h"
#include "core/rules/learned.h"
#include "core/rules/plan.h"
#include "core/rules/rule_folders.h"
#include "core/rules/schedule.h"
#include "core/rules_test_support.h"
#include "core/trash/send_to_trash.h"
#include "platform/emulated/meta_store.h"

namespace quib::test {
namespace {

using namespace std::chrono_literals;
using rules::CleanupRule;
using rules::RuleFrequency;

// Dereferences the parse result unchecked, so pass it a literal that is valid RFC 3339; an offset
// other than Z is fine, since the result is an instant.
std::chrono::system_clock::time_point at(const char* text) { return *parse_rfc3339(text); }

// Adds nothing to the fixture; it gives the rule, schedule and folder tests one suite name, while
// the learning, planning and execution tests derive classes with helpers of their own.
class RulesTest : public RulesFixture {};

// Seeding happens inside list_rules, so the tests call it for its effect on the table as well as
// for its answer. A row that already exists must come through a later call with the user's switch
// and days untouched.
TEST_F(RulesTest, SeedingInsertsTheFiveBuiltInRulesOnceAndKeepsTheUsersChanges) {
  auto listed = rules::list_rules(db_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 5u);
  // Listing order, which later lines rely on by position: index 0 is capturas, 1 descargas, 3
  // temporales_usuario and 4 temporales_sistema. Reordering the built-in rules breaks those
  // lookups too.
  const char* keys[] = {"capturas", "descargas", "papelera_reciclaje", "temporales_usuario",
                        "temporales_sistema"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ((*listed)[i].key, std::optional<std::string>(keys[i]));
    EXPECT_TRUE((*listed)[i].active);
    EXPECT_EQ((*listed)[i].last_run, std::nullopt);
  }
  // Pins the exact stored text, including days written with a decimal (3.0, not 3) and the order
  // of the JSON fields. Each folder here carries its own minimum age (3, 0 and 30 days) beside the
  // filter's 3.
  EXPECT_EQ(
      rows("SELECT nombre, carpetas, filtro, accion, frecuencia FROM reglas WHERE clave = "
           "'temporales_usuario'"),
      (Rows{
          {"Temporales de tu usuario",
           R"([{"path":"{temp_usuario}","minAgeDays":3.0},{"path":"{crashdumps_usuario}","minAgeDays":0.0},{"path":"{d3dscache_usuario}","minAgeDays":30.0}])",
           R"({"minAgeDays":3.0,"kinds":[],"minBytes":0,"firstSeen":false,"topLevel":true})",
           "eliminar", "diaria"}}));
  // A folder without an age of its own is stored without the minAgeDays field rather than with
  // null.
  EXPECT_EQ(sql("SELECT carpetas FROM reglas WHERE clave = 'descargas'"),
            R"([{"path":"{descargas}"}])");
  const auto system = (*listed)[4];
  ASSERT_EQ(system.folders.size(), 9u);
  // Checks the ninth folder by its length in bytes and its own age of 7 days, so a changed
  // character count in that long path fails here.
  EXPECT_EQ(system.folders[8].path.size(), 107u);
  EXPECT_EQ(system.folders[8].min_age_days, 7.0);

  // The user's switch and days survive; a second seeding adds nothing.
  ASSERT_TRUE(rules::set_rule_active(db_, (*listed)[0].id, false));
  // Index 1 is descargas, whose days change from the default to 5; index 0 is switched off above.
  // Both edits must survive the listing that follows.
  ASSERT_TRUE(rules::set_rule_days(db_, (*listed)[1].id, 5));
  ASSERT_TRUE(rules::list_rules(db_));
  EXPECT_EQ(sql("SELECT count(*) FROM reglas"), "5");
  // The ids come from the first listing, but rule() gives the rule as it stands after the second
  // seeding, so this sees the stored switch and not the snapshot.
  EXPECT_FALSE(rule((*listed)[0].id).active);
  EXPECT_EQ(rule((*listed)[1].id).filter.min_age_days, 5.0);
}

// Listing repairs a stored folder list of the system rule by appending the ninth folder when no
// entry equals it exactly. The stored entries stay as they are, in their order, and a second
// listing must not append again.
TEST_F(RulesTest, TheSystemRuleGetsOnlyItsMissingNinthFolder) {
  const std::int64_t id = rule_id("temporales_sistema");
  auto nine = rule(id).folders;
  auto eight = nine;
  eight.pop_back();
  auto changed_case = eight;
  // Drops the nine characters of "{sistema}" from the ninth path and puts "{SISTEMA}" in their
  // place. The comparison minds case, so this list of nine still counts as lacking the folder and
  // grows to ten.
  changed_case.push_back({"{SISTEMA}" + nine[8].path.substr(9), 7});
  // Reads the column itself. rule() would hide what is stored, because a built-in rule is returned
  // with its defined folders whatever the row holds.
  auto stored_folders = [&] {
    auto read = rules::read_rule_folders(
        sql("SELECT carpetas FROM reglas WHERE id = " + std::to_string(id)));
    EXPECT_TRUE(read);
    return read ? *read : std::vector<rules::RuleFolder>{};
  };
  // Two starting lists: eight folders become nine, and the nine with the altered spelling become
  // ten.
  for (const auto& stored : {eight, changed_case}) {
    exec(db_, "UPDATE reglas SET carpetas = '" + rules::rule_folders_json(stored) +
                  "' WHERE id = " + std::to_string(id));
    ASSERT_TRUE(rules::list_rules(db_));
    // The repeated call checks that the repair happens once: a second append would give
    // stored.size() + 2 below.
    ASSERT_TRUE(rules::list_rules(db_));
    auto folders = stored_folders();
    ASSERT_EQ(folders.size(), stored.size() + 1);
    // The old entries must form the start of the new list, unchanged and in order, with the
    // addition at the end.
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), folders.begin()));
    EXPECT_EQ(folders.back(), nine[8]);
    // Whatever is stored, the rule reads with its own nine folders.
    EXPECT_EQ(rule(id).folders, nine);
  }
}

// A built-in rule is what the program defines: of its row only the switch, the last run and the
// days (clamped) count, so a planted or imported row can neither widen its folders, its filter
// or its action nor rename it.
TEST_F(RulesTest, BuiltInRulesReadAsDefinedWhateverTheirRowHolds) {
  const std::int64_t temp = rule_id("temporales_usuario");
  const std::int64_t shots = rule_id("capturas");
  const CleanupRule temp_defined = rule(temp);
  const CleanupRule shots_defined = rule(shots);
  // Plants a wrong value in each column that must be ignored (name, folders, frequency, the rest
  // of the filter) together with the three that count: the switch, the last run and the days. The
  // comparison with expected below therefore covers both sides at once.
  exec(db_,
       R"(UPDATE reglas SET nombre = 'Todo', carpetas = '[{"path":"C:\\Users\\otro\\AppData\\Local\\Temp"},{"path":"{papelera_reciclaje}"},{"path":"C:\\$Recycle.Bin"}]', filtro = '{"minAgeDays":-5,"topLevel":false,"kinds":["photos"],"minBytes":1}', frecuencia = 'cada_30_min', activa = 0, ultima_ejecucion = '2025-02-01T00:00:00Z' WHERE id = )" +
           std::to_string(temp));
  // Here the filter is not JSON at all and the action is changed from trash to delete at once. The
  // rule must still send to the trash, with its own folders.
  exec(db_,
       R"(UPDATE reglas SET carpetas = '[{"path":"D:\\"}]', filtro = 'roto', accion = 'eliminar' WHERE id = )" +
           std::to_string(shots));
  CleanupRule planted = rule(temp);
  CleanupRule expected = temp_defined;
  expected.filter.min_age_days = 0;  // -5 clamped
  expected.active = false;
  expected.last_run = "2025-02-01T00:00:00Z";
  EXPECT_EQ(planted, expected);
  // An unreadable filter gives the fallback's 30 days; the rest stays as defined.
  CleanupRule broken = rule(shots);
  EXPECT_EQ(broken.folders, shots_defined.folders);
  EXPECT_EQ(broken.action, rules::RuleAction::trash);
  EXPECT_EQ(broken.filter.min_age_days, 30.0);
  EXPECT_EQ(broken.filter.top_level, shots_defined.filter.top_level);
  // Listing reads them the same way.
  auto listed = rules::list_rules(db_);
  ASSERT_TRUE(listed);
  // Index 3 is temporales_usuario, the planted row, so list_rules and the single read must apply
  // the same overriding.
  EXPECT_EQ((*listed)[3], expected);
}

// For a user's rule the row is the definition, so unreadable columns need a fallback: the filter
// becomes fallback_filter() with its 30 days, and the folders become an empty list.
TEST_F(RulesTest, StoredTextsThatDoNotReadFallBack) {
  auto own = rules::insert_user_rule(db_, {"Mía", "D:\\Viejo", 1, {}, 0, RuleFrequency::daily});
  ASSERT_TRUE(own);
  const std::int64_t id = *own;
  // The filter '{}' is valid JSON but lacks minAgeDays, which is enough for it to be rejected as a
  // whole. 'nada' is not JSON.
  exec(db_, "UPDATE reglas SET filtro = '{}', carpetas = 'nada' WHERE id = " + std::to_string(id));
  EXPECT_EQ(rule(id).filter, rules::fallback_filter());
  EXPECT_EQ(rule(id).filter.min_age_days, 30.0);
  EXPECT_TRUE(rule(id).folders.empty());

  // A null age reads the same as no age, and an unknown field is skipped. Writing the folder back
  // drops both, so the text becomes the short form checked below.
  auto folders = rules::read_rule_folders(R"([{"path":"D:\\X","minAgeDays":null,"otra":1}])");
  ASSERT_TRUE(folders);
  EXPECT_EQ(*folders, (std::vector<rules::RuleFolder>{{"D:\\X", {}}}));
  EXPECT_EQ(rules::rule_folders_json(*folders), R"([{"path":"D:\\X"}])");

  // A kind may be written as its bare name or as an object with that name and a null value. Both
  // forms give the same enum, in the order written.
  auto filter = rules::read_rule_filter(R"({"minAgeDays":2,"kinds":[{"videos":null},"photos"]})");
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->kinds,
            (std::vector<rules::FileKind>{rules::FileKind::videos, rules::FileKind::photos}));
  // The object form accepts null as its value and nothing else; the 1 makes the whole filter
  // unreadable.
  EXPECT_FALSE(rules::read_rule_filter(R"({"minAgeDays":2,"kinds":[{"videos":1}]})"));
  // The error text lists the accepted names, so adding a file kind changes this expectation as
  // well.
  EXPECT_EQ(rules::read_rule_filter(R"({"minAgeDays":2,"kinds":["fotos"]})").error(),
            "unknown variant `fotos`, expected one of `photos`, `videos`, `documents`, `archives`, "
            "`installers`");
  // A repeated field is an error instead of the last value winning, so the text cannot carry two
  // different ages.
  EXPECT_EQ(rules::read_rule_filter(R"({"minAgeDays":2,"minAgeDays":3})").error(),
            "duplicate field `minAgeDays`");
  // Days must be a JSON number; a number inside quotes is not converted.
  EXPECT_FALSE(rules::read_rule_filter(R"({"minAgeDays":"2"})"));
}

TEST_F(RulesTest, UserRulesAreStoredSwitchedOffAndOnlyTheyAreDeleted) {
  auto id = rules::insert_user_rule(db_, rules::NewRule{"  Vídeos viejos \u3000",
                                                        "D:\\Vídeos",
                                                        -4,
                                                        {rules::FileKind::videos},
                                                        10,
                                                        RuleFrequency::weekly});
  ASSERT_TRUE(id);
  EXPECT_EQ(
      rows("SELECT nombre, carpetas, filtro, accion, frecuencia, activa FROM reglas WHERE id = " +
           std::to_string(*id)),
      (Rows{
          {"Vídeos viejos", R"([{"path":"D:\\Vídeos"}])",
           R"({"minAgeDays":0.0,"kinds":["videos"],"minBytes":10,"firstSeen":false,"topLevel":false})",
           "papelera", "semanal", "0"}}));
  auto listed = rules::list_rules(db_);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->back().id, *id);  // after every built-in rule
  // Refusing a built-in rule and finding no rule give the same answer, a successful result holding
  // false. An error is thus distinguishable from "nothing deleted".
  EXPECT_FALSE(rules::delete_user_rule(db_, rule_id("descargas")).value());
  EXPECT_FALSE(rules::delete_user_rule(db_, 999999).value());
  EXPECT_TRUE(rules::delete_user_rule(db_, *id).value());

  const std::int64_t temp = rule_id("temporales_usuario");
  // Negative days are clamped to 0 here as they are on insertion.
  ASSERT_TRUE(rules::set_rule_days(db_, temp, -2));
  EXPECT_EQ(rule(temp).filter.min_age_days, 0.0);
  // The user's days change the filter alone. The third folder keeps its own minimum of 30 days, so
  // a rule set to 0 days does not empty it at once.
  EXPECT_EQ(rule(temp).folders[2].min_age_days, 30.0);
  // An unknown id is no error when setting days; the call succeeds although no rule has that id.
  EXPECT_TRUE(rules::set_rule_days(db_, 999999, 3));
}

// ---- Schedule -------------------------------------------------------------------------------

TEST_F(RulesTest, MaintenanceTimeIsReadLenientlyAndStoredStrictly) {
  struct Case {
    const char* stored;
    rules::MaintenanceTime time;
  };
  // Reading trims spaces and accepts single digits, so "7:5" is 07:05. An hour of 24, a seconds
  // part or an empty text gives the default 4:00 instead of an error, so a bad column cannot stop
  // the schedule.
  const Case cases[] = {{"4:00", {4, 0}},     {"  06:30 ", {6, 30}}, {"24:00", {4, 0}},
                        {"04:00:00", {4, 0}}, {"", {4, 0}},          {"7:5", {7, 5}}};
  for (const Case& c : cases) {
    exec(db_, std::string("UPDATE perfil SET hora_mantenimiento = '") + c.stored + "'");
    EXPECT_EQ(rules::get_maintenance_hour(db_).value(), c.time) << c.stored;
  }
  // Storing accepts the same short form but writes it padded, "07:05", so the column holds HH:MM
  // from then on.
  ASSERT_TRUE(rules::store_maintenance_hour(db_, "7:5"));
  EXPECT_EQ(sql("SELECT hora_mantenimiento FROM perfil"), "07:05");
  // A dot is not a separator. The message quotes the text exactly as given, leading space
  // included, and the earlier value stays in the column.
  EXPECT_EQ(rules::store_maintenance_hour(db_, " 7.05").error(),
            "« 7.05» no es una hora válida (HH:MM).");
  EXPECT_EQ(sql("SELECT hora_mantenimiento FROM perfil"), "07:05");
  // With no profile row, reading falls back to 4:00 and storing still reports success.
  exec(db_, "DELETE FROM perfil");
  EXPECT_EQ(rules::get_maintenance_hour(db_).value(), (rules::MaintenanceTime{4, 0}));
  EXPECT_TRUE(rules::store_maintenance_hour(db_, "05:00"));
}

// A daily or weekly rule is due when its last run lies before the latest slot at or before now.
// The next run is now when the rule is due, otherwise the coming slot. Inputs are in UTC and the
// next runs carry Madrid's offset, so the test needs local_moment to convert to that zone.
TEST_F(RulesTest, SlotsDueAndNextRunsInMadrid) {
  struct Case {
    RuleFrequency frequency;
    unsigned hour, minute;
    const char* now;
    const char* last_run;  // nullptr: never ran
    const char* slot;      // nullptr: none
    bool due;
    const char* next;
  };
  // In the second case 03:00Z is 04:00 local, exactly the slot, so the slot counts as reached. The
  // last run of the day before lies earlier, the rule is due, and the next run shown is now. One
  // minute earlier, in the first case, the slot is still the previous day's and the run at 03:10Z
  // is after it.
  const Case cases[] = {
      // Wednesday 03:59 local: the slot is Tuesday 04:00.
      {RuleFrequency::daily, 4, 0, "2025-01-15T02:59:00Z", "2025-01-14T03:10:00Z",
       "2025-01-14T03:00:00Z", false, "2025-01-15T04:00:00+01:00"},
      {RuleFrequency::daily, 4, 0, "2025-01-15T03:00:00Z", "2025-01-14T03:10:00Z",
       "2025-01-15T03:00:00Z", true, "2025-01-15T04:00:00+01:00"},
      // A run at the slot's very instant is not before it.
      {RuleFrequency::daily, 4, 0, "2025-01-15T02:59:00Z", "2025-01-14T03:00:00Z",
       "2025-01-14T03:00:00Z", false, "2025-01-15T04:00:00+01:00"},
      {RuleFrequency::daily, 4, 0, "2025-01-15T02:59:00Z", nullptr, "2025-01-14T03:00:00Z", true,
       "2025-01-15T03:59:00+01:00"},
      {RuleFrequency::daily, 4, 0, "2025-01-15T02:59:00Z", "ayer", "2025-01-14T03:00:00Z", true,
       "2025-01-15T03:59:00+01:00"},
      // Weekly: Sunday 03:00, Sunday 05:00, Saturday.
      {RuleFrequency::weekly, 4, 0, "2025-01-19T02:00:00Z", "2025-01-12T03:30:00Z",
       "2025-01-12T03:00:00Z", false, "2025-01-19T04:00:00+01:00"},
      {RuleFrequency::weekly, 4, 0, "2025-01-19T04:00:00Z", "2025-01-12T03:30:00Z",
       "2025-01-19T03:00:00Z", true, "2025-01-19T05:00:00+01:00"},
      {RuleFrequency::weekly, 4, 0, "2025-01-18T11:00:00Z", "2025-01-12T03:30:00Z",
       "2025-01-12T03:00:00Z", false, "2025-01-19T04:00:00+01:00"},
      // Every 30 minutes: due from 1,500 s, shown at 1,800 s; a run in the future is not due.
      {RuleFrequency::every30Min, 4, 0, "2025-01-15T10:24:59Z", "2025-01-15T10:00:00Z", nullptr,
       false, "2025-01-15T11:30:00+01:00"},
      {RuleFrequency::every30Min, 4, 0, "2025-01-15T10:25:00Z", "2025-01-15T10:00:00Z", nullptr,
       true, "2025-01-15T11:25:00+01:00"},
      {RuleFrequency::every30Min, 4, 0, "2025-01-15T10:00:00Z", "2025-01-15T11:00:00+00:00",
       nullptr, false, "2025-01-15T12:30:00+01:00"},
      // 02:30 does not exist on 2025-03-30: the slot is the moment itself.
      {RuleFrequency::daily, 2, 30, "2025-03-30T10:00:00Z", "2025-03-30T09:00:00Z",
       "2025-03-30T10:00:00Z", true, "2025-03-30T12:00:00+02:00"},
      // 02:30 happens twice on 2025-10-26: the first one.
      {RuleFrequency::daily, 2, 30, "2025-10-26T11:00:00Z", "2025-10-26T01:00:00Z",
       "2025-10-26T00:30:00Z", false, "2025-10-27T01:30:00+01:00"},
  };
  // Each case goes through the same three calls with one moment: the slot, whether the rule is
  // due, and the next run. They must agree, since the last two depend on the same last run.
  for (const Case& c : cases) {
    CleanupRule rule;
    rule.frequency = c.frequency;
    // last_run is kept as stored text, which is how the unreadable "ayer" gets in. It counts like
    // no run at all, so the rule is due.
    if (c.last_run) rule.last_run = c.last_run;
    const auto now = rules::local_moment(at(c.now));
    auto slot = rules::last_rule_slot(c.frequency, c.hour, c.minute, now);
    // An every30Min rule has no slot, so last_rule_slot returns nothing and the maintenance time
    // plays no part. Being due then depends on elapsed seconds: from 10:00:00 to 10:24:59 is 1,499
    // s, not yet due, and one second more is.
    if (c.slot) {
      ASSERT_TRUE(slot) << c.now;
      // Compared in UTC, so the two 02:30 of the October night stay distinct: the first is 00:30Z,
      // the second would be 01:30Z.
      EXPECT_EQ(format_rfc3339_utc(slot->utc), c.slot) << c.now;
    } else {
      EXPECT_FALSE(slot) << c.now;
    }
    EXPECT_EQ(rules::rule_is_due(rule, c.hour, c.minute, now), c.due) << c.now;
    EXPECT_EQ(rules::format_local_moment(rules::next_rule_run(rule, c.hour, c.minute, now)), c.next)
        << c.now;
  }
}

// ---- Learned exceptions --------------------------------------------------------------------

TEST(LearnedExtension, TakesShortAsciiExtensionsOnly) {
  struct Case {
    const char* path;
    std::optional<std::string> extension;
  };
  // The extension is what follows the last dot of the name, lowercased, with one to eight
  // characters. A dot at the start of the name does not begin an extension, and an underscore or a
  // non-ASCII letter rejects it altogether instead of being cut off.
  const Case cases[] = {{"D:\\Capturas\\Captura.PNG", "png"},
                        {"D:\\a.tar.gz", "gz"},
                        {"D:\\a.", std::nullopt},
                        {"D:\\.config", std::nullopt},
                        {"D:\\sin", std::nullopt},
                        {"D:\\a.abcdefgh", "abcdefgh"},
                        {"D:\\a.abcdefghi", std::nullopt},
                        {"D:\\a.pn_g", std::nullopt},
                        {"D:\\a.ñu", std::nullopt},
                        {"D:\\", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(rules::learned_extension(c.path), c.extension) << c.path;
}

// Learning starts from entries in the trash and the rule whose run put them there. The helper
// therefore sends real files through a run instead of inserting rows, so the links between entry,
// action, run and rule are the ones the program writes.
class LearningTest : public RulesFixture {
 protected:
  // Sends the files to the trash in one run of the rule (none: a run of no rule); their
  // papelera ids.
  std::vector<std::int64_t> removed_by(std::optional<std::int64_t> rule,
                                       const std::vector<std::string>& files) {
    // One run is opened for all the files, so every returned id leads back to the same rule, or to
    // none.
    auto ctx = context();
    auto run = trash::start_run(ctx, trash::RunOrigin::Manual, rule, "Limpieza");
    std::vector<std::int64_t> ids;
    for (const std::string& file : files) {
      // A trailing backslash marks a folder. "D:\\Descargas\\carpeta.zip\\" becomes a folder named
      // carpeta.zip with dentro.png inside, and the backslash is cut off again before the folder
      // is sent.
      if (!file.ends_with("\\")) {
        pc_.write(file, "x");
      } else {
        pc_.write(file + "dentro.png", "x");
      }
      auto action = trash::send_to_trash(
          ctx, *run, file.ends_with("\\") ? file.substr(0, file.size() - 1) : file, "m");
      EXPECT_TRUE(action) << action.error().text();
      // send_to_trash returns the id of the action, while learning takes papelera ids, so the
      // entry is looked up through accion_id.
      ids.push_back(
          std::stoll(sql("SELECT id FROM papelera WHERE accion_id = " + std::to_string(*action))));
    }
    return ids;
  }
};

// An extension is learned when the entry is a file, has a short ASCII extension and came from
// capturas or descargas. The folder carpeta.zip, the name .config and the nine-letter extension
// teach nothing, nor do files of a user's rule, of no rule or of the temporary files rule.
TEST_F(LearningTest, OnlyFilesOfTheScreenshotAndDownloadRulesTeach) {
  auto user = rules::insert_user_rule(db_, {"Mía", "D:\\Mía", 1, {}, 0, RuleFrequency::daily});
  std::vector<std::int64_t> ids;
  // A braced list is evaluated from left to right, so the ids come in the order written. That
  // order decides the order of the exceptions returned below.
  for (auto part :
       {removed_by(rule_id("descargas"),
                   {"D:\\Descargas\\a.pdf", "D:\\Descargas\\b.PDF", "D:\\Descargas\\carpeta.zip\\",
                    "D:\\Descargas\\.config", "D:\\Descargas\\largo.abcdefghi"}),
        removed_by(*user, {"D:\\Mía\\c.doc"}), removed_by(std::nullopt, {"D:\\d.txt"}),
        removed_by(rule_id("temporales_usuario"), {"D:\\e.log"}),
        removed_by(rule_id("capturas"), {"D:\\Capturas\\Captura.PNG"})}) {
    ids.insert(ids.end(), part.begin(), part.end());
  }
  // Placed between a.pdf and b.PDF, so an unknown id must be skipped without ending the loop over
  // the later ones.
  ids.insert(ids.begin() + 1, 424242);  // no such entry: passed over
  auto learned = rules::learn_from_restored_item(db_, ids);
  ASSERT_TRUE(learned);
  // b.PDF lowercases to pdf, already learned from a.pdf, and is reported once. The answer follows
  // the ids, descargas first, whereas the stored map is written with its keys sorted, capturas
  // first.
  EXPECT_EQ(*learned,
            (std::vector<rules::LearnedException>{{"descargas", "pdf"}, {"capturas", "png"}}));
  EXPECT_EQ(sql("SELECT valor FROM ajustes WHERE clave = 'aprendido_reglas'"),
            R"({"capturas":["png"],"descargas":["pdf"]})");
  // Learning it again adds nothing.
  EXPECT_EQ(rules::learn_from_restored_item(db_, ids)->size(), 0u);

  const auto map = rules::read_learned_exceptions(db_);
  // Matching lowercases the path's extension and looks only under the given rule's key. A user's
  // rule has no key and matches nothing, and png learned for capturas does not protect a file from
  // descargas.
  EXPECT_TRUE(rules::matches_learned_exception(map, "capturas", "D:\\x\\OTRA.Png"));
  EXPECT_FALSE(rules::matches_learned_exception(map, std::nullopt, "D:\\x\\otra.png"));
  EXPECT_FALSE(rules::matches_learned_exception(map, "descargas", "D:\\x\\otra.png"));
}

TEST_F(LearningTest, ForgettingRemovesExactMatchesAndEmptyKeys) {
  exec(
      db_,
      R"(INSERT INTO ajustes (clave, valor) VALUES ('aprendido_reglas', '{"capturas":["png"],"descargas":["pdf","zip"]}'))");
  // Forgetting compares exactly, with no lowercasing: "PDF" succeeds but leaves the stored "pdf"
  // in place.
  ASSERT_TRUE(rules::forget_learned_exception(db_, "descargas", "PDF"));
  EXPECT_EQ(sql("SELECT valor FROM ajustes WHERE clave = 'aprendido_reglas'"),
            R"({"capturas":["png"],"descargas":["pdf","zip"]})");
  ASSERT_TRUE(rules::forget_learned_exception(db_, "descargas", "pdf"));
  // zip is the last extension under descargas, so its key goes too instead of staying with an
  // empty list.
  ASSERT_TRUE(rules::forget_learned_exception(db_, "descargas", "zip"));
  EXPECT_EQ(sql("SELECT valor FROM ajustes WHERE clave = 'aprendido_reglas'"),
            R"({"capturas":["png"]})");
  // An unreadable map counts as empty and is replaced.
  exec(
      db_,
      R"(UPDATE ajustes SET valor = '{"capturas":["png"],"capturas":["jpg"]}' WHERE clave = 'aprendido_reglas')");
  // The repeated key makes the whole map unreadable, so neither png nor jpg counts, not just one
  // of them.
  EXPECT_TRUE(rules::read_learned_exceptions(db_).empty());
  // There is nothing to forget in a map that counts as empty, yet the call still writes the map
  // back, which turns the unreadable text into "{}".
  ASSERT_TRUE(rules::forget_learned_exception(db_, "capturas", "png"));
  EXPECT_EQ(sql("SELECT valor FROM ajustes WHERE clave = 'aprendido_reglas'"), "{}");
}

// A learn or a forget that starts while another connection is writing the map waits for that
// writer and keeps what it stored.
TEST_F(LearningTest, ALearnOrForgetBesideAnotherWriterKeepsItsChange) {
  auto ids = removed_by(rule_id("capturas"), {"D:\\Capturas\\Captura.PNG"});
  // before is the map both connections start from, other_writes is what the second one stores but
  // has not yet committed, and after must hold that text together with the result of change.
  struct Case {
    const char* before;
    const char* other_writes;
    std::function<bool(db::Database&)> change;
    const char* after;
  };
  // In the first case a learn that read "{}" before the other commit would write back capturas
  // alone and lose descargas. Reading the map under the write lock gives both keys. The second
  // case checks the same for forgetting, with png gone and descargas kept.
  const Case cases[] = {
      {"{}", R"({"descargas":["pdf"]})",
       [&](db::Database& db) { return rules::learn_from_restored_item(db, ids).has_value(); },
       R"({"capturas":["png"],"descargas":["pdf"]})"},
      {R"({"capturas":["png","jpg"]})", R"({"capturas":["png","jpg"],"descargas":["pdf"]})",
       [](db::Database& db) {
         return rules::forget_learned_exception(db, "capturas", "png").has_value();
       },
       R"({"capturas":["jpg"],"descargas":["pdf"]})"},
  };
  for (const Case& c : cases) {
    exec(db_, std::string(
                  "INSERT OR REPLACE INTO ajustes (clave, valor) VALUES ('aprendido_reglas', '") +
                  c.before + "')");
    auto other = db::open_database(kDbPath);
    ASSERT_TRUE(other);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, so the change made through db_ below
    // meets a writer already at work.
    exec(*other, "BEGIN IMMEDIATE");
    exec(*other, std::string("UPDATE ajustes SET valor = '") + c.other_writes +
                     "' WHERE clave = 'aprendido_reglas'");
    // The commit needs a thread of its own because the main thread is blocked inside change until
    // the lock is released.
    std::jthread commit([&] {
      std::this_thread::sleep_for(300ms);  // well inside the busy timeout of 5 s
      exec(*other, "COMMIT");
    });
    EXPECT_TRUE(c.change(db_));
    // Waits until the other connection has finished its COMMIT before the map is read and that
    // connection goes out of scope.
    commit.join();
    EXPECT_EQ(sql("SELECT valor FROM ajustes WHERE clave = 'aprendido_reglas'"), c.after);
  }
}

// ---- Folders and the Recycle Bin ------------------------------------------------------------

TEST_F(RulesTest, PlaceholdersExpandForThisUserAndComputer) {
  // Moves the library root to D:\\Fotos, so the folders that depend on the root show whether they
  // follow the profile.
  exec(db_, "UPDATE perfil SET carpeta_raiz = 'D:\\Fotos'");
  // Adds a removable drive to the fixed C:, D: and E:, to check below that fixed_drive_roots
  // leaves it out.
  pc_.edit([](platform::emulated::PcConfig& config) {
    platform::emulated::DriveConfig usb;
    usb.letter = 'F';
    usb.type = platform::DriveType::Removable;
    usb.total_bytes = 16 * kTestGiB;
    usb.free_bytes = 8 * kTestGiB;
    config.drives.push_back(usb);
  });
  auto context = rules::rule_placeholder_context(db_);
  ASSERT_TRUE(context);
  const std::string local = os().env().variable("LOCALAPPDATA").value_or("?");
  struct Case {
    const char* folder;
    std::string path;
  };
  // The named folders expand when the placeholder is the whole text, so "{descargas}\\Viejas"
  // stays as it is. "{sistema}" needs a rest: that rest follows the system drive, or stands alone
  // if it has a drive of its own, as D:\\Datos does. Case counts, so "{Sistema}" is plain text.
  const Case cases[] = {
      {"{capturas}", "D:\\Fotos\\Imágenes\\Capturas de pantalla"},
      {"{grabaciones}", "D:\\Fotos\\Vídeos\\Grabaciones de pantalla"},
      {"{descargas}", "D:\\Fotos\\Descargas"},
      {"{temp_usuario}", local + "\\Temp"},
      {"{sistema}\\Windows\\Temp", "C:\\Windows\\Temp"},
      {"{sistema}\\D:\\Datos", "D:\\Datos"},
      {"{Sistema}\\Windows\\Temp", "{Sistema}\\Windows\\Temp"},
      {"{sistema}", "{sistema}"},
      {"{descargas}\\Viejas", "{descargas}\\Viejas"},
      {"{papelera_reciclaje}", "{papelera_reciclaje}"},
  };
  for (const Case& c : cases) EXPECT_EQ(rules::expand_rule_folder(*context, c.folder), c.path);
  // The Recycle Bin placeholder has no single path to expand to, but it does have a name to show
  // the user.
  EXPECT_EQ(rules::rule_folder_label(*context, "{papelera_reciclaje}"), "Papelera de reciclaje");
  // The removable F: has no Recycle Bin of the rule.
  EXPECT_EQ(context->fixed_drive_roots, (std::vector<std::string>{"C:\\", "D:\\", "E:\\"}));
  EXPECT_EQ(context->user_sid, os().processes().current_user_sid());
}

// A deleted item is a pair of files: $R holds the data and $I, with the same ending, holds the
// original path and the deletion time. An entry is listed only when both are there, so one of the
// files below leaves just the ABC12 pair.
TEST_F(RulesTest, RecycleBinRecordsAreReadWithinTheirBytes) {
  const std::string bin = recycle_bin();
  // The 36 hours are the time since deletion, which is why a dated entry must read as now() - 36h.
  const std::string full = recycle_record("C:\\Users\\usuario\\Desktop\\plan.docx", 36h);
  pc_.write(bin + "\\$IABC12.docx", full);
  pc_.write(bin + "\\$RABC12.docx", "plan");
  pc_.write(bin + "\\$ISOLO.txt", full);  // its $R is gone
  pc_.write(bin + "\\$RXYZ.txt", "x");    // no $I
  pc_.write(bin + "\\desktop.ini", "x");
  struct Case {
    std::size_t bytes;
    std::optional<std::string> original;
    bool dated;
  };
  // Cut short: 10 bytes give nothing, 24 the time only for version 2, 28 an empty path.
  const Case cases[] = {{full.size(), "C:\\Users\\usuario\\Desktop\\plan.docx", true},
                        {10, std::nullopt, false},
                        {24, std::nullopt, true},
                        {28, "", true},
                        {29, "", true},
                        {31, "C", true}};
  for (const Case& c : cases) {
    pc_.write(bin + "\\$IABC12.docx", full.substr(0, c.bytes));
    auto entries = rules::list_recycle_bin_folder(bin);
    ASSERT_EQ(entries.size(), 1u) << c.bytes;
    EXPECT_EQ(entries[0].data_path, bin + "\\$RABC12.docx");
    EXPECT_EQ(entries[0].original_path, c.original) << c.bytes;
    EXPECT_EQ(entries[0].deleted_at.has_value(), c.dated) << c.bytes;
    if (c.dated) {
      EXPECT_EQ(entries[0].deleted_at, now() - 36h);
    }
  }
}

// A companion may hold any 64-bit deletion time; one the clock cannot hold reads as unknown, so
// the item waits for an age of 0 like an undated one instead of overflowing the clock.
TEST_F(RulesTest, ADeletionTimeOutsideTheClocksRangeReadsAsUnknown) {
  const std::string bin = recycle_bin();
  const std::string record = recycle_record("C:\\Users\\usuario\\Desktop\\plan.docx", 36h);
  pc_.write(bin + "\\$RABC12.docx", "plan");
  // Overwrites bytes 16 to 23 of a valid record with the time, lowest byte first, and leaves
  // version, size and path alone, so a difference in the result can come only from the time.
  auto with_time = [&](std::uint64_t filetime) {
    std::string out = record;
    for (std::size_t i = 0; i < 8; ++i) out[16 + i] = static_cast<char>((filetime >> (8 * i)) & 0xFF);
    return out;
  };
  // FILETIME counts steps of 100 ns from 1601. The years up to 1970 are 11,644,473,600 seconds,
  // times ten million steps per second.
  constexpr std::uint64_t k1970 = 11'644'473'600ull * 10'000'000;
  struct Case {
    std::uint64_t filetime;
    std::optional<std::chrono::system_clock::time_point> read;
  };
  // The accepted range runs from 1970, inclusive, to the last second of 2199. The cases sit on
  // both sides of each limit, so moving a limit by one second fails here.
  const Case cases[] = {
      {~0ull, std::nullopt},                  // year 60056
      {0x8000000000000000ull, std::nullopt},  // year 30828
      {1, std::nullopt},                      // 1601, before the clock's range
      {k1970 - 10'000'000, std::nullopt},     // one second before 1970
      {k1970, std::chrono::system_clock::time_point{}},
      {k1970 + 7'258'118'399ull * 10'000'000, at("2199-12-31T23:59:59Z")},
      {k1970 + 7'258'118'400ull * 10'000'000, std::nullopt},  // 2200
  };
  for (const Case& c : cases) {
    pc_.write(bin + "\\$IABC12.docx", with_time(c.filetime));
    auto entries = rules::list_recycle_bin_folder(bin);
    ASSERT_EQ(entries.size(), 1u) << c.filetime;
    EXPECT_EQ(entries[0].deleted_at, c.read) << c.filetime;
    // A time that cannot be used costs the entry its date only; the original path is still read.
    EXPECT_EQ(entries[0].original_path, "C:\\Users\\usuario\\Desktop\\plan.docx");
  }
  // Undated, the item is no candidate of the rule's one day.
  pc_.write(bin + "\\$IABC12.docx", with_time(~0ull));
  auto context = rules::rule_placeholder_context(db_);
  ASSERT_TRUE(context);
  const std::int64_t id = rule_id("papelera_reciclaje");
  // The rule could not tell that a day has passed, so an undated item stays out of the plan as
  // long as the rule asks for more than 0 days.
  EXPECT_TRUE(rules::plan_rule(db_, rule(id), *context, now()).items.empty());
}

// ---- Planning -------------------------------------------------------------------------------

class PlanTest : public RulesFixture {
 protected:
  // Reads the rule and the placeholder context again on each call, so a test can change the row or
  // the profile and plan at once. Passing a later time stands in for waiting. Planning also
  // writes: it records and forgets first sightings in vistos.
  rules::RulePlan plan(std::int64_t id, std::chrono::system_clock::time_point when = now()) {
    auto context = rules::rule_placeholder_context(db_);
    EXPECT_TRUE(context);
    return rules::plan_rule(db_, rule(id), *context, when);
  }
  // Keeps the order of the plan, so comparing the result checks the sorting as well as the
  // selection.
  static std::vector<std::string> paths(const rules::RulePlan& plan) {
    std::vector<std::string> out;
    for (const auto& item : plan.items) out.push_back(item.path);
    return out;
  }
};

// For this rule an item's age runs from the later of its write time and its first sighting. A file
// with an old date that has just arrived is thus not cleaned at once.
TEST_F(PlanTest, DownloadsCountFromTheirFirstSighting) {
  const std::int64_t id = rule_id("descargas");
  write_aged("D:\\Descargas\\viejo.zip", 3 * 365 * 24h);
  EXPECT_TRUE(paths(plan(id)).empty());  // seen now: age 0
  // The fixture's clock stands at 2025-03-01T04:00:00Z, so sightings and stamps can be compared as
  // exact texts.
  EXPECT_EQ(sql("SELECT visto_en FROM vistos"), "2025-03-01T04:00:00Z");
  // A day later the sighting is 24 hours old, enough for the rule; the file's own three years did
  // not count before.
  EXPECT_EQ(paths(plan(id, now() + 24h)), std::vector<std::string>{"D:\\Descargas\\viejo.zip"});
  // Written two hours ago but seen three days ago: two hours old.
  const auto later = now() + 24h;
  // A negative age dates the file 22 hours after now(), which is two hours before later.
  write_aged("D:\\Descargas\\nuevo.zip", -22h);
  // 06:00 at +02:00 is 04:00Z on 27 February, three days before later, 2 March at 04:00Z. The
  // offset also checks that the stored text is read as an instant.
  exec(db_, "INSERT INTO vistos VALUES (" + std::to_string(id) +
                ", 'D:\\Descargas\\nuevo.zip', '2025-02-27T06:00:00+02:00')");
  auto planned = plan(id, later);
  EXPECT_EQ(paths(planned), std::vector<std::string>{"D:\\Descargas\\viejo.zip"});
  // A file that left loses its sighting; back again, it is seen anew.
  ASSERT_TRUE(os().files().delete_file("D:\\Descargas\\viejo.zip"));
  // Called for its effect: walking the folder without finding the file removes its row from
  // vistos.
  plan(id);
  EXPECT_EQ(sql("SELECT count(*) FROM vistos WHERE ruta = 'D:\\Descargas\\viejo.zip'"), "0");
}

// The walk of …\Descargas forgets what vanished below it, never what lies in …\Descargas viejas.
TEST_F(PlanTest, ASiblingFolderWithTheSamePrefixKeepsItsSightings) {
  // A user's rule that counts from first sightings, as the built-in downloads rule does.
  auto own = rules::insert_user_rule(db_, {"Mía", "D:\\Descargas", 1, {}, 0, RuleFrequency::daily});
  ASSERT_TRUE(own);
  const std::int64_t id = *own;
  // insert_user_rule takes one folder and stores firstSeen as false, so the two folders and the
  // first-sighting filter are written straight into the row.
  exec(
      db_,
      R"(UPDATE reglas SET filtro = '{"minAgeDays":1,"firstSeen":true,"topLevel":true}', carpetas = '[{"path":"D:\\Descargas"},{"path":"D:\\Descargas viejas"}]' WHERE id = )" +
          std::to_string(id));
  // The folder must exist and be empty. Its walk then finds nothing and forgets sightings below
  // it, which a comparison by bare prefix would extend to "D:\\Descargas viejas".
  pc_.mkdirs("D:\\Descargas");
  write_aged("D:\\Descargas viejas\\antiguo.zip", 72h);
  exec(db_, "INSERT INTO vistos VALUES (" + std::to_string(id) +
                ", 'D:\\Descargas viejas\\antiguo.zip', '2025-02-26T04:00:00Z')");
  auto planned = plan(id);
  EXPECT_EQ(paths(planned), std::vector<std::string>{"D:\\Descargas viejas\\antiguo.zip"});
  // Both the write time, 72 hours back, and the sighting of 26 February give 3.0 days. Had the
  // sighting been forgotten, the file would count as seen now, with age 0, and would not be
  // planned.
  EXPECT_EQ(planned.items[0].age_days, 3.0);
  EXPECT_EQ(sql("SELECT visto_en FROM vistos"), "2025-02-26T04:00:00Z");
}

TEST_F(PlanTest, WalksSkipLinksAndDesktopIniAndKeepAStableLargestFirstOrder) {
  auto id = rules::insert_user_rule(db_, {"Mía", "D:\\Viejo", 1, {}, 0, RuleFrequency::daily});
  write_aged("D:\\Viejo\\cinco.bin", 48h, 5);
  write_aged("D:\\Viejo\\a\\diez.bin", 48h, 10);
  write_aged("D:\\Viejo\\a\\desktop.ini", 48h, 50);
  write_aged("D:\\Viejo\\otro diez.bin", 48h, 10);
  write_aged("D:\\Viejo\\nuevo.bin", 1h, 99);
  write_aged("D:\\Otro\\lejos.bin", 48h, 70);
  ASSERT_TRUE(os().files().create_junction("D:\\Viejo\\enlace", "D:\\Otro"));
  auto planned = plan(*id);
  // Depth first in listing order: the folder a comes before the files after it.
  EXPECT_EQ(paths(planned),
            (std::vector<std::string>{"D:\\Viejo\\a\\diez.bin", "D:\\Viejo\\otro diez.bin",
                                      "D:\\Viejo\\cinco.bin"}));
  // 10 + 10 + 5. Following the junction would add 70, and taking desktop.ini 50.
  EXPECT_EQ(planned.total_bytes, 25u);
  EXPECT_TRUE(planned.problems.empty());

  // Kinds: a folder never matches a kind; a name without extension matches none.
  exec(
      db_,
      R"(UPDATE reglas SET filtro = '{"minAgeDays":1,"kinds":["photos"],"topLevel":true}' WHERE id = )" +
          std::to_string(*id));
  // Matches although its extension is in capitals. The folder fotos holds a photo, but with
  // topLevel set the folder itself is the item to judge, so a.jpg inside does not bring it in.
  write_aged("D:\\Viejo\\FOTO.JPG", 48h);
  write_aged("D:\\Viejo\\IMG_001", 48h);
  write_aged("D:\\Viejo\\fotos\\a.jpg", 48h);
  EXPECT_EQ(paths(plan(*id)), std::vector<std::string>{"D:\\Viejo\\FOTO.JPG"});

  // A folder that is gone is a problem of a user's rule only.
  exec(db_, R"(UPDATE reglas SET carpetas = '[{"path":"D:\\Borrada"}]' WHERE id = )" +
                std::to_string(*id));
  EXPECT_EQ(plan(*id).problems, std::vector<std::string>{"No existe la carpeta D:\\Borrada."});
  // A junction in the folder's place is no folder of the rule either.
  exec(db_, R"(UPDATE reglas SET carpetas = '[{"path":"D:\\Viejo\\enlace"}]' WHERE id = )" +
                std::to_string(*id));
  EXPECT_EQ(plan(*id).problems,
            std::vector<std::string>{"No existe la carpeta D:\\Viejo\\enlace."});
  // A built-in rule stays silent about an absent folder, since the user never chose it.
  EXPECT_TRUE(plan(rule_id("capturas")).problems.empty());
}

// Cloud placeholders are never planned: moving one could delete it from the cloud and frees
// nothing. A placeholder is no candidate, whether met at the top level or below, and a folder
// holding one is no candidate either.
TEST_F(PlanTest, CloudPlaceholdersAreNeverCandidates) {
  // Adds the bit to the attributes the file already has, read from the entry itself and not
  // through a link. A failed ASSERT here leaves only the lambda, not the test.
  auto make_placeholder = [&](const std::string& path, std::uint32_t bit) {
    auto stat = os().files().stat(path, platform::Follow::NoLinks);
    ASSERT_TRUE(stat);
    ASSERT_TRUE(os().files().set_attributes(path, stat->attributes | bit));
  };
  const std::int64_t downloads = rule_id("descargas");
  // The sizes differ so that the expected order is fixed: Bajado.zip has 4 bytes and aqui.zip 3.
  // Carpeta holds a local file beside a placeholder, which must keep the whole folder out of the
  // downloads rule.
  write_aged("D:\\Descargas\\aqui.zip", 72h, 3);
  write_aged("D:\\Descargas\\nube.zip", 72h, 5);
  write_aged("D:\\Descargas\\Carpeta\\nube.bin", 72h, 7);
  write_aged("D:\\Descargas\\Carpeta\\aqui.bin", 72h, 1);
  write_aged("D:\\Descargas\\Etiqueta.zip", 72h, 9);
  write_aged("D:\\Descargas\\Bajado.zip", 72h, 4);
  make_placeholder("D:\\Descargas\\nube.zip", platform::attr::kOffline);
  make_placeholder("D:\\Descargas\\Carpeta\\nube.bin", platform::attr::kRecallOnDataAccess);
  // An online-only cloud file (its tag and recall on data access), and a downloaded one (its tag
  // alone), which is on the disk and a candidate like any other.
  ASSERT_TRUE(platform::emulated::store_reparse_tag(pc_.host("D:\\Descargas\\Etiqueta.zip"),
                                                    platform::reparse::kCloud));
  make_placeholder("D:\\Descargas\\Etiqueta.zip", platform::attr::kRecallOnDataAccess);
  ASSERT_TRUE(platform::emulated::store_reparse_tag(pc_.host("D:\\Descargas\\Bajado.zip"),
                                                    platform::reparse::kCloud));
  // The downloads rule counts from first sightings, so this call records them and the next one, 48
  // hours later, finds the files old enough.
  plan(downloads);  // first sightings
  EXPECT_EQ(paths(plan(downloads, now() + 48h)),
            (std::vector<std::string>{"D:\\Descargas\\Bajado.zip", "D:\\Descargas\\aqui.zip"}));

  auto own = rules::insert_user_rule(db_, {"Mía", "D:\\Descargas", 1, {}, 0, RuleFrequency::daily});
  ASSERT_TRUE(own);
  // A user's rule looks at single files at any depth and at their write time. It therefore needs
  // no earlier sighting, and takes Carpeta\\aqui.bin while leaving the placeholder beside it.
  EXPECT_EQ(paths(plan(*own)), (std::vector<std::string>{"D:\\Descargas\\Bajado.zip",
                                                         "D:\\Descargas\\aqui.zip",
                                                         "D:\\Descargas\\Carpeta\\aqui.bin"}));

  // Nor is a Recycle Bin item that is only in the cloud.
  const std::string bin = recycle_bin();
  pc_.write(bin + "\\$IN.docx", recycle_record("C:\\Users\\usuario\\Desktop\\n.docx", 72h));
  pc_.write(bin + "\\$RN.docx", "n");
  pc_.write(bin + "\\$IL.docx", recycle_record("C:\\Users\\usuario\\Desktop\\l.docx", 72h));
  pc_.write(bin + "\\$RL.docx", "l");
  // Both items are 72 hours deleted and differ in this attribute alone, so the missing one in the
  // plan is due to it.
  make_placeholder(bin + "\\$RN.docx", platform::attr::kOffline);
  EXPECT_EQ(paths(plan(rule_id("papelera_reciclaje"))), std::vector<std::string>{bin + "\\$RL.docx"});
}

TEST_F(PlanTest, RecycleBinItemsAgeFromTheirDeletion) {
  const std::int64_t id = rule_id("papelera_reciclaje");
  const std::string bin = recycle_bin();
  pc_.write(bin + "\\$IA.docx", recycle_record("C:\\Users\\usuario\\Desktop\\plan.docx", 36h));
  pc_.write(bin + "\\$RA.docx", "plan");
  pc_.write(bin + "\\$IB.txt", "corto");
  pc_.write(bin + "\\$RB.txt", "b");
  auto planned = plan(id);
  ASSERT_EQ(planned.items.size(), 1u);
  EXPECT_EQ(planned.items[0].path, bin + "\\$RA.docx");
  EXPECT_EQ(planned.items[0].age_days, 1.5);
  EXPECT_EQ(planned.items[0].original, "C:\\Users\\usuario\\Desktop\\plan.docx");
  EXPECT_EQ(planned.items[0].info_path, bin + "\\$IA.docx");
  ASSERT_TRUE(rules::set_rule_days(db_, id, 0));
  EXPECT_EQ(plan(id).items.size(), 2u);  // the record too short to date waits for age 0
  // The user's bin is found by the SID. Without one no folder can be told to be this user's, so
  // the plan is empty rather than covering the bins of others.
  pc_.edit([](platform::emulated::PcConfig& config) { config.user_sid = ""; });
  EXPECT_TRUE(plan(id).items.empty());
}

// ---- Execution ------------------------------------------------------------------------------

TEST(DaysText, WholeAndFractionalDays) {
  EXPECT_EQ(rules::days_text(1), "1 día");
  EXPECT_EQ(rules::days_text(30), "30 días");
  EXPECT_EQ(rules::days_text(0), "0 días");
  EXPECT_EQ(rules::days_text(0.5), "0.5 días");
  CleanupRule own;
  own.name = "Vídeos viejos";
  EXPECT_EQ(rules::rule_item_reason(own, {}, rules::days_text(30)),
            "Regla «Vídeos viejos»: más de 30 días");
  // With a built-in key the reason is a fixed text, so the name and the days passed in no longer
  // appear.
  own.key = "temporales_sistema";
  EXPECT_EQ(rules::rule_item_reason(own, {}, "3 días"), "Temporal antiguo");
}

// Planning and running are separate calls, so a test can change the PC between them or run a plan
// written by hand.
class ExecuteTest : public PlanTest {
 protected:
  Result<rules::RuleRunResult> run(const CleanupRule& rule, const rules::RulePlan& plan) {
    auto ctx = context();
    return rules::execute_rule_plan(ctx, db_, rule, plan, trash::RunOrigin::Manual);
  }
};

TEST_F(ExecuteTest, AnItemRefusedMidRunIsCountedAndTheRestStillGoes) {
  auto id = rules::insert_user_rule(db_, {"Mía", "D:\\Viejo", 1, {}, 0, RuleFrequency::daily});
  pc_.write("D:\\Viejo\\a.bin", "aaa");
  pc_.write("D:\\Viejo\\c.bin", "c");
  // Written by hand because the rule's own folder could not yield a system file. The refused item
  // stands in the middle, so the last one shows that the run goes on after it.
  rules::RulePlan plan;
  plan.items = {{"D:\\Viejo\\a.bin", {}, {}, 3, 2, false},
                {"C:\\Windows\\System32\\kernel32.dll", {}, {}, 2, 2, false},
                {"D:\\Viejo\\c.bin", {}, {}, 1, 2, false}};
  pc_.write("C:\\Windows\\System32\\kernel32.dll", "k");
  auto result = run(rule(*id), plan);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->done, 2u);
  // 3 bytes of a.bin and 1 of c.bin; the 2 of the refused item are not counted as freed.
  EXPECT_EQ(result->bytes, 4u);
  EXPECT_EQ(result->failed, 1u);
  ASSERT_TRUE(result->first_error);
  EXPECT_TRUE(result->first_error->starts_with(
      "Quib no puede tocar «C:\\Windows\\System32\\kernel32.dll»: "))
      << *result->first_error;
  EXPECT_FALSE(pc_.exists("D:\\Viejo\\c.bin"));
  // The refusal wrote no action, yet the run counts it: the history shows the run with an error.
  EXPECT_EQ(rows("SELECT descripcion, origen, regla_id IS NOT NULL, fin IS NOT NULL, correcta, "
                 "errores, primer_error FROM ejecuciones"),
            (Rows{{"Limpieza: Mía", "manual", "1", "1", "0", "1", *result->first_error}}));
  EXPECT_EQ(sql("SELECT count(*) FROM acciones WHERE estado = 'fallida'"), "0");
}

TEST_F(ExecuteTest, ALockedTemporaryFileCountsNeitherWayAndTheRunIsStamped) {
  const std::int64_t id = rule_id("temporales_usuario");
  const std::string temp =
      os().env().variable("LOCALAPPDATA").value_or("?") + "\\Temp\\bloqueado.tmp";
  write_aged(temp, 10 * 24h);
  // Keeps a handle on the file until the end of the test, so deletion finds it in use. For a
  // temporary file that is normal, hence neither done nor failed.
  auto holder = hold_open(pc_, temp);
  auto result = run(rule(id), plan(id));
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->done, 0u);
  EXPECT_EQ(result->failed, 0u);
  // The plan had an item, so a run was opened and keeps its id even though nothing was deleted.
  EXPECT_TRUE(result->run_id);
  EXPECT_EQ(rule(id).last_run, "2025-03-01T04:00:00Z");
  EXPECT_TRUE(pc_.exists(temp));
}

// A row of quib.db cannot carry a deleting rule to other users or other Recycle Bins: the
// built-in rule plans only its own folders whatever its row says, and deleting at once reaches
// only this user's temporary folders and this user's Recycle Bin, whatever a plan names.
TEST_F(ExecuteTest, DeletingAtOnceReachesOnlyThisUsersFolders) {
  const std::int64_t id = rule_id("temporales_usuario");
  const std::string local = os().env().variable("LOCALAPPDATA").value_or("?");
  const std::string sid = os().processes().current_user_sid();
  write_aged(local + "\\Temp\\mio.tmp", 10 * 24h);
  write_aged("C:\\Users\\otro\\AppData\\Local\\Temp\\ajeno.tmp", 10 * 24h);
  write_aged("C:\\$Recycle.Bin\\S-1-5-21-1-2-3-1002\\$RAJENO.txt", 10 * 24h);
  write_aged("D:\\$Recycle.Bin\\" + sid + "\\$RMIO.txt", 10 * 24h);
  // Points the row at another user's temporary folder and at two whole Recycle Bins, each with age
  // 0, so that every file written above would qualify if the row were believed.
  exec(db_,
       R"(UPDATE reglas SET carpetas = '[{"path":"C:\\Users\\otro\\AppData\\Local\\Temp","minAgeDays":0},{"path":"C:\\$Recycle.Bin","minAgeDays":0},{"path":"D:\\$Recycle.Bin","minAgeDays":0}]' WHERE id = )" +
           std::to_string(id));
  const auto planned = plan(id);
  EXPECT_EQ(paths(planned), std::vector<std::string>{local + "\\Temp\\mio.tmp"});
  auto result = run(rule(id), planned);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->done, 1u);
  EXPECT_FALSE(pc_.exists(local + "\\Temp\\mio.tmp"));

  // A plan that names them anyway is refused item by item.
  rules::RulePlan named;
  // A file of another user, an item in another user's bin and that bin itself. The check runs per
  // item at execution, since the plan is not proof of where a path came from.
  for (const char* path : {"C:\\Users\\otro\\AppData\\Local\\Temp\\ajeno.tmp",
                           "C:\\$Recycle.Bin\\S-1-5-21-1-2-3-1002\\$RAJENO.txt",
                           "C:\\$Recycle.Bin\\S-1-5-21-1-2-3-1002"}) {
    named.items.push_back({path, {}, {}, 1, 10, false});
  }
  // The root of this user's own bin is refused as well: items inside it may be deleted, the folder
  // that holds them may not.
  named.items.push_back({"D:\\$Recycle.Bin\\" + sid, {}, {}, 1, 10, true});
  result = run(rule(id), named);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->done, 0u);
  // All four are refused, and first_error keeps the message of the first one in the plan.
  EXPECT_EQ(result->failed, 4u);
  EXPECT_EQ(result->first_error,
            "Quib no puede tocar «C:\\Users\\otro\\AppData\\Local\\Temp\\ajeno.tmp»: solo se "
            "eliminan al momento los temporales y la Papelera de reciclaje.");
  EXPECT_TRUE(pc_.exists("C:\\Users\\otro\\AppData\\Local\\Temp\\ajeno.tmp"));
  EXPECT_TRUE(pc_.exists("C:\\$Recycle.Bin\\S-1-5-21-1-2-3-1002\\$RAJENO.txt"));
  EXPECT_TRUE(pc_.exists("D:\\$Recycle.Bin\\" + sid + "\\$RMIO.txt"));
}

// A Recycle Bin item deleted only in part (a file in it held open) keeps its companion, so the
// Recycle Bin still lists it and the next run takes the rest; once the item is gone, so is its
// companion.
TEST_F(ExecuteTest, TheRecycleBinCompanionGoesOnlyAfterItsItem) {
  const std::int64_t id = rule_id("papelera_reciclaje");
  const std::string bin = recycle_bin();
  pc_.write(bin + "\\$IAB.dir", recycle_record("C:\\Users\\usuario\\Desktop\\viejo", 72h));
  pc_.write(bin + "\\$RAB.dir\\libre.txt", "libre");
  pc_.write(bin + "\\$RAB.dir\\usado.txt", "usado");
  {
    // The handle lasts as long as this block, so the second run below finds the file free.
    auto holder = hold_open(pc_, bin + "\\$RAB.dir\\usado.txt");
    auto result = run(rule(id), plan(id));
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->done, 1u);
    // Only libre.txt went, 5 bytes. An item deleted in part counts as done with what it freed.
    EXPECT_EQ(result->bytes, 5u);
    EXPECT_FALSE(pc_.exists(bin + "\\$RAB.dir\\libre.txt"));
    EXPECT_TRUE(pc_.exists(bin + "\\$RAB.dir\\usado.txt"));
    EXPECT_TRUE(pc_.exists(bin + "\\$IAB.dir"));
    // The listing needs both files of the pair; had the companion gone first, usado.txt would
    // remain on disk with no entry leading to it.
    ASSERT_EQ(rules::list_recycle_bin_folder(bin).size(), 1u);
  }
  // Plans again instead of reusing the first plan, as the next scheduled run would, and finds the
  // item through the companion that was kept.
  auto result = run(rule(id), plan(id));
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->done, 1u);
  EXPECT_FALSE(pc_.exists(bin + "\\$RAB.dir"));
  EXPECT_FALSE(pc_.exists(bin + "\\$IAB.dir"));
  // Deleting the companion is recorded as an action with its own reason. The count of 1 over both
  // runs shows that the first left it alone.
  EXPECT_EQ(sql("SELECT count(*) FROM acciones WHERE motivo = 'Datos del elemento de la Papelera de "
                "reciclaje'"),
            "1");
}

// An item that became a cloud placeholder between the plan and the run is left alone, as one in
// use is: neither done nor failed, and nothing counted as freed.
TEST_F(ExecuteTest, AnItemThatBecameAPlaceholderSinceThePlanIsLeftAlone) {
  auto id = rules::insert_user_rule(db_, {"Mía", "D:\\Viejo", 1, {}, 0, RuleFrequency::daily});
  write_aged("D:\\Viejo\\a.bin", 48h, 4);
  write_aged("D:\\Viejo\\b.bin", 48h, 2);
  // The plan must be made before the attribute changes; planning afterwards would leave a.bin out
  // and the check during execution would not be reached.
  const auto planned = plan(*id);
  ASSERT_EQ(planned.items.size(), 2u);
  auto stat = os().files().stat("D:\\Viejo\\a.bin", platform::Follow::NoLinks);
  ASSERT_TRUE(stat);
  ASSERT_TRUE(os().files().set_attributes("D:\\Viejo\\a.bin",
                                          stat->attributes | platform::attr::kRecallOnOpen));
  auto result = run(rule(*id), planned);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->done, 1u);
  EXPECT_EQ(result->failed, 0u);
  // Only b.bin's 2 bytes; the 4 of a.bin, planned first as the larger, are not counted.
  EXPECT_EQ(result->bytes, 2u);
  EXPECT_TRUE(pc_.exists("D:\\Viejo\\a.bin"));
  EXPECT_FALSE(pc_.exists("D:\\Viejo\\b.bin"));
}

// The stamp failing after the items still closes the run, and its error is the answer.
TEST_F(ExecuteTest, AFailingStampStillGivesTheRunItsEnd) {
  auto id = rules::insert_user_rule(db_, {"Mía", "D:\\Viejo", 1, {}, 0, RuleFrequency::daily});
  write_aged("D:\\Viejo\\a.bin", 48h);
  // The trigger fires on updates of the last run column alone, so the items and the run's own
  // records go through and just the stamp fails.
  exec(db_,
       "CREATE TRIGGER sin_sello BEFORE UPDATE OF ultima_ejecucion ON reglas "
       "BEGIN SELECT RAISE(ABORT, 'sello roto'); END");
  auto result = run(rule(*id), plan(*id));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Error de la base de datos: sello roto.");
  // The run is closed and marked correct because its items succeeded. The failed stamp shows in
  // the returned error, not in the history.
  EXPECT_EQ(rows("SELECT fin IS NOT NULL, correcta FROM ejecuciones"), (Rows{{"1", "1"}}));
  EXPECT_FALSE(pc_.exists("D:\\Viejo\\a.bin"));
}

// With nothing to do no run is opened, so the result equals a default one and the history gets no
// row. The rule is still stamped, otherwise it would stay due.
TEST_F(ExecuteTest, AnEmptyPlanOnlyStampsTheRule) {
  const std::int64_t id = rule_id("descargas");
  auto result = run(rule(id), plan(id));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, rules::RuleRunResult{});
  EXPECT_EQ(sql("SELECT count(*) FROM ejecuciones"), "0");
  EXPECT_EQ(rule(id).last_run, "2025-03-01T04:00:00Z");
  // Not due again until its next slot... descargas runs every 30 minutes.
  const auto later = rules::local_moment(now() + 1499s);
  EXPECT_FALSE(rules::rule_is_due(rule(id), 4, 0, later));
}

}  // namespace
}  // namespace quib::test
