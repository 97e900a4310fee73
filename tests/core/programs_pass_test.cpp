// The programs pass on small emulated PCs: the fingerprint of known entry lists, when a full
// review is due, what the first review leaves out, a failed Store listing, and the list of
// unused programs.
#include "core/programs/programs_pass.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/time_text.h"
#include "core/programs/automatic_moves.h"
#include "core/programs/program_records.h"
#include "core/programs/uninstall_check.h"
#include "core/trash/trash_context.h"
#include "db/db_test_support.h"
#include "platform/emulated/store_state.h"
#include "platform/platform.h"

namespace quib::test {
namespace {

using namespace std::chrono_literals;
using platform::Hive;
using platform::RegValue;
using programs::PassAct;
using programs::PassForce;
using programs::UninstallEntry;

// The pass tests change an emulated registry and Store, then call review_programs with a time they
// choose, so a day goes by without waiting. What one pass leaves for the next is in the database:
// the fingerprint, the time of the last full review, the queue of moves and the event rows. The
// first pass in a test therefore sets the baseline, and later ones are judged by what they add to
// it. Faults hit the next matching call, so each is set right before the pass it is meant for.
const auto kNow = *parse_rfc3339("2026-03-01T10:00:00Z");
// Ends in a backslash because keys are appended to it; the faults below name the same path without
// it.
constexpr const char* kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Calling it again with the same key overwrites the values, which is how the tests turn an
// installed program into an updated one.
void program(const std::string& key, const std::string& name, const std::string& version) {
  const std::string path = kUninstall + key;
  ASSERT_TRUE(os().registry().set_value(Hive::LocalMachine, path, "DisplayName", RegValue::sz(name)));
  ASSERT_TRUE(os().registry().set_value(Hive::LocalMachine, path, "DisplayVersion", RegValue::sz(version)));
  ASSERT_TRUE(os().registry().set_value(Hive::LocalMachine, path, "UninstallString",
                                        RegValue::sz("C:\\x\\u.exe")));
}

class ProgramsPassTest : public DbFixture {
 protected:
  // It returns a value, so it cannot use gtest's ASSERT macros, which need a void function. A
  // failure is recorded with EXPECT and an empty result is returned. The streamed error() is
  // evaluated only when the expectation fails, that is, when there is an error to read.
  programs::CleanupResult pass(PassAct act, PassForce force, std::chrono::system_clock::time_point now) {
    auto context = trash::open_trash(db_);
    EXPECT_TRUE(context);
    if (!context) return {};
    auto result = programs::review_programs(db_, *context, "C:\\", "C:", act, force, now);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : programs::CleanupResult{};
  }
  std::optional<std::string> setting(std::string_view key) {
    return programs::read_setting_value(db_, key);
  }
  void set(std::string_view key, const std::string& value) {
    ASSERT_TRUE(programs::write_setting_value(db_, key, value));
  }
};

// The hashes are fixed because fingerprints are stored and compared between runs: another line
// format or field order would make an unchanged set look changed and start a full review.
TEST(ProgramsFingerprintTest, HashesOfKnownEntryLists) {
  UninstallEntry entry;
  entry.key = "K";
  entry.display_version = "1.0";
  entry.display_name = "Foo";
  entry.uninstall_string = "C:\\x\\u.exe";
  EXPECT_EQ(programs::hash_entry_lines({entry}),
            "01d6616555c70fca6b4be14716d3d02e9e07c029b234b1c882dfe8fd1334a5a3");
  EXPECT_EQ(programs::hash_entry_lines({}),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

// Keys are compared without regard to case, so "FOO" is a duplicate of "Foo" and the earlier entry
// wins. A name of only spaces counts as blank.
TEST(ProgramsFingerprintTest, NamedListKeepsTheFirstOfEachKeyAndNoBlankNames) {
  UninstallEntry first;
  first.key = "Foo";
  first.display_name = "Foo";
  UninstallEntry twin = first;
  twin.key = "FOO";
  twin.display_name = "Foo 2";
  UninstallEntry blank;
  blank.key = "Blank";
  blank.display_name = "  ";
  auto named = programs::named_entry_list({blank, first, twin});
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0], first);
}

// A PC without programs still stores a fingerprint, the hash of an empty list, which keeps
// "nothing installed" apart from "never reviewed".
TEST_F(ProgramsPassTest, EmptySetIsStoredAfterAFullReview) {
  auto result = pass(PassAct::No, PassForce::No, kNow);
  EXPECT_TRUE(result.checked);
  EXPECT_EQ(setting(programs::kFingerprintKey),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(setting(programs::kReviewedKey), "2026-03-01T10:00:00Z");
}

TEST_F(ProgramsPassTest, AFullReviewIsDueAfterADayOrAChange) {
  program("K", "Foo", "1.0");
  pass(PassAct::No, PassForce::No, kNow);
  const auto stored = setting(programs::kFingerprintKey);
  // How long ago the last review was, the version now in the registry, and whether a full review
  // should follow.
  struct Case {
    std::chrono::seconds age;
    const char* version;
    bool reviewed;
  };
  // One second short of a day is not due and exactly a day is. A new version is due after 10
  // seconds. A last review 60 seconds in the future, as after the clock was set back, is not due
  // by itself.
  for (const auto& c : {Case{86'399s, "1.0", false}, Case{86'400s, "1.0", true},
                        Case{10s, "1.1", true}, Case{-60s, "1.0", false}}) {
    SCOPED_TRACE(testing::Message() << c.age.count() << " " << c.version);
    // Registry and settings are put back before each case; otherwise the 1.1 of the third case
    // would count as a change in the fourth.
    program("K", "Foo", "1.0");
    set(programs::kFingerprintKey, *stored);
    set(programs::kReviewedKey, format_rfc3339_utc(kNow - c.age));
    program("K", "Foo", c.version);
    auto result = pass(PassAct::No, PassForce::No, kNow);
    EXPECT_EQ(result.checked, c.reviewed);
    // Without a review the stored time stays as the case set it, so light passes do not put off
    // the daily review.
    EXPECT_EQ(setting(programs::kReviewedKey),
              c.reviewed ? "2026-03-01T10:00:00Z" : format_rfc3339_utc(kNow - c.age));
    // Index 2 is the digit after the dot: only the case with "1.1" may store another fingerprint.
    // A review due to age alone stores the same one again.
    EXPECT_EQ(setting(programs::kFingerprintKey) != stored, c.reviewed && c.version[2] == '1');
  }
}

// Programs found by the first review were there before, so they are not queued and the setting is
// not even created. Beta arrives later and is queued with the time of the pass that found it:
// 1772359260 is kNow + 60 seconds.
TEST_F(ProgramsPassTest, OnlyLaterReviewsQueueNewInstallsForAMove) {
  program("A", "Alfa", "1");
  pass(PassAct::No, PassForce::No, kNow);
  EXPECT_EQ(setting(programs::kPendingMovesKey), std::nullopt);
  program("B", "Beta", "1");
  pass(PassAct::No, PassForce::No, kNow + 60s);
  EXPECT_EQ(setting(programs::kPendingMovesKey), R"([["B",1772359260]])");
}

TEST_F(ProgramsPassTest, AFailedStoreListingKeepsTheLastCompleteFingerprint) {
  platform::emulated::write_store_state(
      pc_.dir(), {{"packages", {platform::emulated::default_store_package("Calc")}}});
  pass(PassAct::No, PassForce::No, kNow);
  const auto complete = setting(programs::kFingerprintKey);

  pc_.pc().faults().fail_next("FindPackagesForUser", 1, 0x80004005);
  // Forced, because a failed listing alone does not make a review due, as the last pass below
  // shows. The review runs, but it neither replaces the complete fingerprint nor reports Calc as
  // uninstalled.
  auto failed = pass(PassAct::No, PassForce::Yes, kNow + 60s);
  EXPECT_TRUE(failed.checked);
  EXPECT_EQ(setting(programs::kFingerprintKey), complete);
  EXPECT_EQ(failed.uninstalled, std::vector<std::string>{});

  // The next good pass finds the set unchanged.
  EXPECT_FALSE(pass(PassAct::No, PassForce::No, kNow + 120s).checked);
  // A failed listing alone never makes a review due either.
  pc_.pc().faults().fail_next("FindPackagesForUser", 1, 0x80004005);
  EXPECT_FALSE(pass(PassAct::No, PassForce::No, kNow + 180s).checked);
}

// A source that could not be read changes no record and hides no change of the others: a Store
// listing that keeps failing from the first review on, then an Uninstall root that cannot be
// opened for one pass.
TEST_F(ProgramsPassTest, ASourceThatCannotBeReadChangesNoRecord) {
  // Unlike fail_next, which is used up by its calls, listingError stays in the state file, so the
  // listing fails in each pass until the state is written again without it.
  auto store = [&](bool failing) {
    nlohmann::json doc{{"packages", {platform::emulated::default_store_package("Calc")}}};
    if (failing) doc["listingError"] = 0x80004005u;
    platform::emulated::write_store_state(pc_.dir(), doc);
  };
  auto events = [&] {
    return query_rows(db_, "SELECT tipo, nombre FROM programas_eventos ORDER BY id");
  };
  store(true);
  program("A", "Alfa", "1");
  EXPECT_TRUE(pass(PassAct::No, PassForce::No, kNow).checked);

  // A desktop program arrives while the Store still fails: seen at once.
  program("B", "Beta", "1");
  EXPECT_TRUE(pass(PassAct::No, PassForce::No, kNow + 60s).checked);
  EXPECT_EQ(events(), (Rows{{"instalado", "Beta"}}));
  EXPECT_EQ(setting(programs::kPendingMovesKey), R"([["B",1772359260]])");
  // The Store is still unread, yet nothing that could be read has changed, so a lasting failure
  // does not cause a full review each time.
  EXPECT_FALSE(pass(PassAct::No, PassForce::No, kNow + 90s).checked);

  // The Store answers: the apps the user already had are no news.
  store(false);
  // A review runs because the Store is read for the first time. Calc gets a record but no event
  // and no place in the queue.
  EXPECT_TRUE(pass(PassAct::No, PassForce::No, kNow + 120s).checked);
  EXPECT_EQ(events(), (Rows{{"instalado", "Beta"}}));
  EXPECT_EQ(setting(programs::kPendingMovesKey), R"([["B",1772359260]])");
  // Every source has now been read once, so no note of a missing baseline remains.
  EXPECT_EQ(setting(programs::kUnreadAtBaselineKey), std::nullopt);

  // The machine's Uninstall key cannot be opened for one pass: nothing went, nothing came back.
  pc_.pc().faults().fail_next_at("RegOpenKeyEx", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                 1, 5);
  EXPECT_FALSE(pass(PassAct::No, PassForce::No, kNow + 180s).checked);
  pc_.pc().faults().fail_next_at("RegOpenKeyEx", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                 1, 5);
  // Forced while the root is unreadable, which is when A and B could wrongly be marked as
  // uninstalled. The pass after it reads the root again and must not report them as new.
  EXPECT_TRUE(pass(PassAct::No, PassForce::Yes, kNow + 240s).checked);
  EXPECT_TRUE(pass(PassAct::No, PassForce::Yes, kNow + 300s).checked);
  EXPECT_EQ(events(), (Rows{{"instalado", "Beta"}}));
  EXPECT_EQ(query_rows(db_, "SELECT clave FROM programas WHERE desinstalado_en IS NULL ORDER BY clave"),
            (Rows{{"A"}, {"B"}, {"store:Calc_8wekyb3d8bbwe"}}));
  EXPECT_EQ(setting(programs::kPendingMovesKey), R"([["B",1772359260]])");
}

// An Uninstall root that could not be opened on the first review is no baseline: when it is
// read, the programs it lists are what the user already had.
TEST_F(ProgramsPassTest, ARootUnreadOnTheFirstReviewIsNoBaseline) {
  program("A", "Alfa", "1");
  // One program in each hive: the fault below names a path but no hive, so whichever root it hits,
  // the other still has an entry to read.
  ASSERT_TRUE(os().registry().set_value(Hive::CurrentUser, std::string(kUninstall) + "C",
                                        "DisplayName", RegValue::sz("Gama")));
  pc_.pc().faults().fail_next_at("RegOpenKeyEx", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                                 1, 5);
  EXPECT_TRUE(pass(PassAct::No, PassForce::No, kNow).checked);
  // Only a minute later, yet a review runs, since a root is read for the first time. Its program
  // is taken as already there: no event, no queued move.
  EXPECT_TRUE(pass(PassAct::No, PassForce::No, kNow + 60s).checked);
  EXPECT_EQ(query_rows(db_, "SELECT tipo FROM programas_eventos"), Rows{});
  EXPECT_EQ(setting(programs::kPendingMovesKey), std::nullopt);
  // With the baseline complete, a new program is news again, so the silence before was not a loss
  // of events.
  program("B", "Beta", "1");
  pass(PassAct::No, PassForce::No, kNow + 120s);
  EXPECT_EQ(query_rows(db_, "SELECT tipo, nombre FROM programas_eventos"), (Rows{{"instalado", "Beta"}}));
}

// A program removed and found gone by the uninstall check, then installed again, is news: the
// check's refresh leaves no stored fingerprint that would make the pass think nothing changed.
TEST_F(ProgramsPassTest, AProgramThatComesBackIsReportedAndQueued) {
  program("A", "Alfa", "1");
  pass(PassAct::No, PassForce::No, kNow);
  ASSERT_TRUE(os().registry().delete_key(Hive::LocalMachine, std::string(kUninstall) + "A"));
  // The scan runs after the key was deleted, so the check finds Alfa gone and records the removal
  // itself, before any pass sees it.
  auto checked = programs::record_broken_shortcuts(
      db_, "C:\\", "A", {}, programs::scan_uninstall_registry(programs::CurrentUserKey::Included),
      {}, kNow + 60s);
  ASSERT_TRUE(checked && *checked) << (checked ? "null" : checked.error().text());
  // The registry is now exactly as it was at the first pass. Had that pass's fingerprint been
  // kept, it would match and the return would go unnoticed; the pass below is not forced for that
  // reason.
  program("A", "Alfa", "1");
  EXPECT_TRUE(pass(PassAct::No, PassForce::No, kNow + 120s).checked);
  EXPECT_EQ(query_rows(db_, "SELECT tipo, nombre FROM programas_eventos ORDER BY id"),
            (Rows{{"desinstalado", "Alfa"}, {"instalado", "Alfa"}}));
  // 1772359320 is kNow + 120 seconds, the time of the pass that saw the program return.
  EXPECT_EQ(setting(programs::kPendingMovesKey), R"([["A",1772359320]])");
}

// A program is listed if its last use is before the cutoff day and it was not installed on or
// after that day. So "old", used on 29 February, is listed and "cutoff", used on 1 March, is not.
// "new" was used long ago but installed on the cutoff day, so it is left out, while "installed"
// came a day earlier and is listed. Without a known last use nothing is claimed.
TEST(UnusedProgramsTest, CutoffDayAndKinds) {
  // now - 180 days = 2024-03-01.
  const auto now = *parse_rfc3339("2024-08-28T12:00:00Z");
  auto entry = [](std::string key, std::optional<std::string> used, std::optional<std::string> installed) {
    programs::ProgramEntry e;
    e.key = std::move(key);
    e.can_uninstall = true;
    e.last_used = std::move(used);
    e.installed = std::move(installed);
    return e;
  };
  std::vector<programs::ProgramEntry> entries{
      entry("old", "2024-02-29", std::nullopt), entry("cutoff", "2024-03-01", std::nullopt),
      entry("longer", "2024-03-01T00:00:00Z", std::nullopt), entry("never", std::nullopt, std::nullopt),
      entry("new", "2024-02-01", "2024-03-01"), entry("installed", "2024-02-01", "2024-02-29"),
      entry("store", "2024-02-01", std::nullopt), entry("essential", "2024-02-01", std::nullopt),
      entry("fixed", "2024-02-01", std::nullopt)};
  // The indexes are positions in the list above: "store", "essential" and "fixed". Each has an old
  // last use, so only the field set here keeps it out.
  entries[6].origin = programs::ProgramOrigin::Store;
  entries[7].essential = "parte de Windows";
  entries[8].can_uninstall = false;
  std::vector<std::string> keys;
  for (const auto& e : programs::unused_programs(entries, now)) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"old", "installed"}));
}

}  // namespace
}  // namespace quib::test

namespace quib::test {
namespace {

class ProgramsPassLeftoversTest : public ProgramsPassTest {
 protected:
  // The folder's one file has the 5 bytes that the row gives as its size, and the row is already
  // approved, so a pass can remove it without asking.
  void approved_leftover(const std::string& path) {
    pc_.write(path + "\\datos.bin", "12345");
    exec(db_, "INSERT INTO restos (ruta, tamano, seguro, programa, aprobado, detectado_en) VALUES ('" +
                  path + "', 5, 1, 'Viejo', 1, '2026-03-01T09:00:00Z')");
  }
};

TEST_F(ProgramsPassLeftoversTest, ApprovedLeftoversGoWithoutAFullReviewOnlyWhenActing) {
  pass(PassAct::No, PassForce::No, kNow);
  const std::string local = "C:\\Users\\usuario\\AppData\\Local\\";
  approved_leftover(local + "Viejo");
  approved_leftover(local + "Antiguo");
  // Approval is not enough: a pass that does not act returns an empty result and leaves the
  // folders in place.
  EXPECT_EQ(pass(PassAct::No, PassForce::No, kNow + 60s), programs::CleanupResult{});
  EXPECT_TRUE(pc_.exists(local + "Viejo"));

  // Set apart from the review: a minute after the last one no review is due, yet both folders go
  // and the time of the last review stays. The two removals share a single event with the count.
  auto result = pass(PassAct::Yes, PassForce::No, kNow + 60s);
  EXPECT_FALSE(result.checked);
  EXPECT_EQ(result.removed, 2);
  EXPECT_FALSE(pc_.exists(local + "Viejo"));
  EXPECT_FALSE(pc_.exists(local + "Antiguo"));
  EXPECT_EQ(setting(programs::kReviewedKey), "2026-03-01T10:00:00Z");
  EXPECT_EQ(query_rows(db_, "SELECT nombre FROM programas_eventos WHERE tipo = 'resto'"),
            (Rows{{"2 restos a la papelera de Quib"}}));
}

// The system cleanup pass runs with administrator rights: an applications folder that leads
// into Windows's folders through a junction is not looked into, a real one is.
TEST_F(ProgramsPassLeftoversTest, TheElevatedStepLooksIntoNoApplicationsFolderThatLeadsElsewhere) {
  pc_.write("C:\\Program Files\\Common Files\\System\\ole.dll", "dll");
  pc_.mkdirs("C:\\Biblioteca");
  // Through this junction the leftover "System" below is really Common Files\System, so removing
  // it by its path would take ole.dll along.
  ASSERT_TRUE(os().files().create_junction("C:\\Biblioteca\\Aplicaciones", "C:\\Program Files\\Common Files"));
  approved_leftover("C:\\Biblioteca\\Aplicaciones\\System");
  approved_leftover("C:\\Otra\\Aplicaciones\\Viejo");
  auto context = trash::open_trash(db_);
  ASSERT_TRUE(context);
  // Set by hand, since the test's own process stands in for the pass with administrator rights.
  context->elevated = true;
  auto through_link = programs::remove_approved_leftovers_step(db_, *context, "C:\\Biblioteca", kNow);
  ASSERT_TRUE(through_link) << through_link.error();
  // Skipped and not failed: nothing is removed, no error is returned and, as the "1-" below shows,
  // the row stays approved with a NULL error.
  EXPECT_EQ(through_link->removed, 0);
  EXPECT_EQ(through_link->first_error, std::nullopt);
  EXPECT_EQ(scalar(db_, "SELECT aprobado || COALESCE(error, '-') FROM restos WHERE ruta LIKE 'C:\\Biblioteca%'"),
            "1-");
  EXPECT_EQ(pc_.read("C:\\Program Files\\Common Files\\System\\ole.dll"), "dll");
  // The same step with a real Aplicaciones folder removes its leftover, so it is the junction that
  // stopped the first call and not the administrator rights.
  auto real = programs::remove_approved_leftovers_step(db_, *context, "C:\\Otra", kNow);
  ASSERT_TRUE(real) << real.error();
  EXPECT_EQ(real->removed, 1);
  EXPECT_FALSE(pc_.exists("C:\\Otra\\Aplicaciones\\Viejo"));
}

}  // namespace
}  // namespace quib::test
