// The health items: the disks judged from the stored probes (thresholds, each disk's own
// failure prediction and reliability record, read errors that warn for a week), the probe kept
// for six hours, the letters of the space screen, the iPhone bridge, misplaced photos and videos,
// and the Windows user folders.
#include "core/health/health_checks.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "base/time_text.h"
#include "core/health_test_support.h"
#include "core/settings/settings_store.h"
#include "support/pc_log.h"

namespace quib::health {
namespace {

using status::StatusItem;
using status::StatusLevel;

// The same instant the fixture fixes the clock at (kHealthNow), so probes, reports and read-error
// rises dated with it are brand new and fall inside the week in which a rise warns.
constexpr const char* kRecent = "2025-03-10T12:00:00Z";

// The fourth member of the item stays empty; a test that expects something there has to build its
// StatusItem by hand.
StatusItem item(std::string label, StatusLevel level, std::string detail) {
  return StatusItem{std::move(label), level, std::move(detail), std::nullopt};
}

// Builds a record named "Disco A" without a disk number, so it pairs by name with the probe disks
// of the tables. The arguments run temperature, wear, read errors, hours; an empty one means the
// disk did not report that counter.
Reliability counters(std::optional<double> temperature, std::optional<double> wear,
                     std::optional<double> read_errors, std::optional<double> hours,
                     bool predict = false) {
  // The last value dates the rise of the read errors at kRecent, which is why a count above zero
  // warns in the rows that use this helper.
  return Reliability{"Disco A", temperature, wear, read_errors, hours, predict, std::nullopt, kRecent};
}

class HealthChecksTest : public test::HealthFixture {
 protected:
  // Runs one whole pass. The new report is stored and then read back before judging, because
  // storing is what compares the counts with the previous report and dates a rise; judging the raw
  // report would lose that history. When the reliability probe fails nothing is stored and the
  // earlier report still counts. The disks are probed directly, past the six-hour store, so a
  // change made with set_disks shows at once.
  std::vector<StatusItem> items_for_state() {
    auto report = probe_disk_reliability();
    if (report) store_reliability_report(db_, *report);
    return disk_health_items(probe_physical_disks(), read_reliability_report(db_));
  }
  std::size_t powershell_runs() { return test::log_lines(pc_, "tools.jsonl").size(); }
};

// Calls disk_health_items directly with one disk and at most one record, without touching the
// database or the emulated disks. Each sentence of the detail comes from one check, and the level
// is that of the gravest one: a predicted failure or a bad health gives Error, a counter over its
// limit gives Warning.
TEST_F(HealthChecksTest, ADiskIsJudgedByItsHealthAndItsCounters) {
  const std::string smart = "Windows predice un fallo (SMART). Haz una copia de seguridad cuanto antes.";
  struct Case {
    const char* what;
    PhysicalDisk disk;
    // Empty means no report was ever stored, which is passed on as an absent report and not as a
    // report without disks.
    std::optional<Reliability> record;
    StatusLevel level;
    std::string detail;
  };
  // Without a number, this disk can be paired with its record by name alone.
  const PhysicalDisk ssd{"Disco A", "SSD", "Healthy", "OK", std::nullopt};
  // Limits are tested on the raw value and the text shows it cut to a whole number: 59.9 is below
  // 60 and prints as 59, 89.5 stays below 90, and 0.5 read errors is above zero, so it warns
  // though it prints as 0. A temperature of 0 is left out as not measured. An empty media type
  // reads "Disco". Once there is a warning, the healthy text goes, hours included: the row with 10
  // hours does not mention them.
  const Case cases[] = {
      {"no record", ssd, std::nullopt, StatusLevel::Ok, "SSD: sano."},
      {"temperature 0, 1000 hours", ssd, counters(0, 5, 0, 1000), StatusLevel::Ok, "SSD: sano, 1000 horas encendido."},
      {"temperature and hours", {"Disco A", "", "healthy", "OK", std::nullopt}, counters(35.9, std::nullopt, std::nullopt, 2.5),
       StatusLevel::Ok, "Disco: sano, 35 °C, 2 horas encendido."},
      {"59.9 °C", ssd, counters(59.9, std::nullopt, std::nullopt, std::nullopt), StatusLevel::Ok, "SSD: sano, 59 °C."},
      {"60 °C", ssd, counters(60, std::nullopt, std::nullopt, std::nullopt), StatusLevel::Warning, "Temperatura alta (60 °C)."},
      {"61.7 °C", ssd, counters(61.7, std::nullopt, std::nullopt, std::nullopt), StatusLevel::Warning, "Temperatura alta (61 °C)."},
      {"wear 89.5", ssd, counters(std::nullopt, 89.5, std::nullopt, std::nullopt), StatusLevel::Ok, "SSD: sano."},
      {"wear 90", ssd, counters(std::nullopt, 90, std::nullopt, std::nullopt), StatusLevel::Warning, "Desgaste del 90 %."},
      {"readErrors 0.5", ssd, counters(std::nullopt, std::nullopt, 0.5, std::nullopt), StatusLevel::Warning,
       "0 errores de lectura sin corregir."},
      {"every warning, in order", ssd, counters(70, 95, 3, 10), StatusLevel::Warning,
       "3 errores de lectura sin corregir. Desgaste del 95 %. Temperatura alta (70 °C)."},
      {"health before SMART", {"Disco A", "SSD", "Warning", "Degraded", std::nullopt}, counters(65, std::nullopt, std::nullopt, std::nullopt, true),
       StatusLevel::Error,
       "Windows dice que está «Warning» (Degraded). Haz una copia de seguridad ya. " + smart + " Temperatura alta (65 °C)."},
      // A health Windows cannot tell is a failed read: a warning, never the failing disk's error.
      {"empty health", {"Disco A", "SSD", " ", "", std::nullopt}, std::nullopt, StatusLevel::Warning,
       "Windows no sabe decir cómo está el disco Disco A."},
      {"health Unknown", {"Disco A", "SSD", "Unknown", "OK", std::nullopt}, counters(61, std::nullopt, std::nullopt, std::nullopt),
       StatusLevel::Warning, "Windows no sabe decir cómo está el disco Disco A. Temperatura alta (61 °C)."},
      {"health unknown, SMART", {"Disco A", "SSD", "unknown", "", std::nullopt}, counters(std::nullopt, std::nullopt, std::nullopt, std::nullopt, true),
       StatusLevel::Error, "Windows no sabe decir cómo está el disco Disco A. " + smart},
      {"SMART alone", ssd, counters(std::nullopt, std::nullopt, std::nullopt, std::nullopt, true), StatusLevel::Error, smart},
  };
  for (const Case& c : cases) {
    std::optional<ReliabilityReport> report;
    if (c.record) report = ReliabilityReport{kRecent, {*c.record}};
    // Zero disk events keep the item about the Windows event log out, so exactly one item is
    // expected per row.
    const Probe probe{kRecent, {c.disk}, 0};
    // The label puts "Disco " before the disk's name, and the name here is itself "Disco A", hence
    // the doubled word.
    EXPECT_EQ(disk_health_items(probe, report), std::vector<StatusItem>{item("Disco Disco A", c.level, c.detail)})
        << c.what;
  }
}

// Items come from the probe, and a reliability report can only add to a disk the probe lists. The
// record at 70 °C would give a warning if its disk were there.
TEST_F(HealthChecksTest, DiskItemsNeedAProbeAndManyDiskErrors) {
  const ReliabilityReport report{kRecent, {counters(70, std::nullopt, std::nullopt, std::nullopt)}};
  EXPECT_EQ(disk_health_items(std::nullopt, report), std::vector<StatusItem>{});
  // Two disk errors in the week are still silent; the item starts at three, as the next check
  // shows with the same empty list of disks.
  EXPECT_EQ(disk_health_items(Probe{kRecent, {}, 2}, report), std::vector<StatusItem>{});
  EXPECT_EQ(disk_health_items(Probe{kRecent, {}, 3}, std::nullopt),
            std::vector<StatusItem>{item("Errores de disco", StatusLevel::Warning,
                                         "3 errores de disco en el registro de Windows esta semana "
                                         "(Visor de eventos › Sistema).")});
  // Two disks of one model: each takes its own record, by number.
  const Probe twins{kRecent, {{"WDC WD10", "HDD", "Healthy", "OK", 0}, {"WDC WD10", "HDD", "Healthy", "OK", 1}}, 0};
  // The names are equal, so pairing by name would hand the first record to both disks: the second
  // would show 30 °C and hide its predicted failure. The numbers 0 and 1 keep them apart.
  const ReliabilityReport twin_records{
      kRecent, {{"WDC WD10", 30, std::nullopt, std::nullopt, std::nullopt, false, 0, std::nullopt},
                {"WDC WD10", 65, std::nullopt, std::nullopt, std::nullopt, true, 1, std::nullopt}}};
  EXPECT_EQ(disk_health_items(twins, twin_records),
            (std::vector<StatusItem>{
                item("Disco WDC WD10", StatusLevel::Ok, "HDD: sano, 30 °C."),
                item("Disco WDC WD10", StatusLevel::Error,
                     "Windows predice un fallo (SMART). Haz una copia de seguridad cuanto antes. Temperatura alta (65 °C).")}));
  // Names match trimmed, and the label has no trailing space.
  const Probe spaced{kRecent, {{"  Disco A ", "HDD", "Healthy", "OK", std::nullopt}}, 0};
  // Uses the report from the top of the test, whose "Disco A" has no padding, so the 70 °C warning
  // appears only if the probe's name is trimmed before comparing.
  EXPECT_EQ(disk_health_items(spaced, report),
            std::vector<StatusItem>{item("Disco Disco A", StatusLevel::Warning, "Temperatura alta (70 °C).")});
}

// Two disks, only the second predicted to fail: the prediction is that disk's own.
TEST_F(HealthChecksTest, SmartNamesItsOwnDisk) {
  // In this raw string each doubled backslash reaches the JSON parser as written and becomes a
  // single one in the pnpId. The first disk has no predictFailure member, which must read as no
  // prediction.
  set_disks(R"({"disks": [
      {"number": 0, "name": "Samsung SSD", "media": "SSD", "health": "Healthy", "operational": ["OK"],
       "pnpId": "SCSI\\DISK&VEN_NVME\\0"},
      {"number": 1, "name": "WDC WD10", "media": "HDD", "health": "Healthy", "operational": ["OK"],
       "pnpId": "SCSI\\DISK&VEN_WDC\\1", "predictFailure": true}]})");
  // Windows gives the storage reliability counters to processes with administrator rights, so the
  // PC is elevated before the pass.
  pc_.pc().set_elevated(true);
  EXPECT_EQ(items_for_state(),
            (std::vector<StatusItem>{
                item("Disco Samsung SSD", StatusLevel::Ok, "SSD: sano."),
                item("Disco WDC WD10", StatusLevel::Error,
                     "Windows predice un fallo (SMART). Haz una copia de seguridad cuanto antes.")}));
}

// The counter never falls: 5 warns when first met and no longer 8 days on; the rise to 6 warns
// again, for 604,800 s. A pass that cannot read the counter, or runs with the disk unplugged,
// keeps the last count and its rise: the same 6 afterwards is no rise, and within the week of a
// rise the last count known warns.
TEST_F(HealthChecksTest, ReadErrorsWarnWhenFirstMetAndOnEachRiseForAWeek) {
  pc_.pc().set_elevated(true);
  struct Step {
    const char* at;
    const char* read_errors;  // "null": not reported; nullptr: the disk unplugged
    const char* detail;       // nullptr: no item
  };
  // The steps share one database, so their order matters. The rise to 6 is dated 20 March at
  // 12:00; at 11:59:59 on the 27th it is 604,799 s old and warns, one second later it is 604,800 s
  // old and does not. The 6 read after the "null" pass and after the unplugged one equals the
  // remembered count, so no new week starts. The 7 of 1 April goes on warning through two passes
  // without a reading until its own week ends on 8 April at 12:00. A first count of 0 does not
  // warn.
  const Step steps[] = {
      {"2025-03-10T12:00:00Z", "0", "SSD: sano."},
      {"2025-03-11T12:00:00Z", "5", "5 errores de lectura sin corregir."},
      {"2025-03-18T11:59:59Z", "5", "5 errores de lectura sin corregir."},
      {"2025-03-19T12:00:00Z", "5", "SSD: sano."},
      {"2025-03-20T12:00:00Z", "6", "6 errores de lectura sin corregir."},
      {"2025-03-27T11:59:59Z", "6", "6 errores de lectura sin corregir."},
      {"2025-03-27T12:00:00Z", "6", "SSD: sano."},
      {"2025-03-28T12:00:00Z", "null", "SSD: sano."},
      {"2025-03-29T12:00:00Z", "6", "SSD: sano."},
      {"2025-03-30T12:00:00Z", nullptr, nullptr},
      {"2025-03-31T12:00:00Z", "6", "SSD: sano."},
      {"2025-04-01T12:00:00Z", "7", "7 errores de lectura sin corregir."},
      {"2025-04-02T12:00:00Z", "null", "7 errores de lectura sin corregir."},
      {"2025-04-08T11:59:59Z", "null", "7 errores de lectura sin corregir."},
      {"2025-04-08T12:00:00Z", "null", "SSD: sano."},
  };
  for (const Step& step : steps) {
    // The clock moves before the pass, since both the date given to a new rise and the age of an
    // old one depend on it.
    set_now(step.at);
    // The errors are on the external disk; the system disk stays, so each pass has a report.
    std::string disks = R"({"disks": [{"number": 0, "name": "Interno", "media": "SSD", "health": "Healthy", "operational": ["OK"]})";
    if (step.read_errors != nullptr) {
      // The count goes in as raw JSON, so the text "null" becomes a JSON null and not a string.
      disks += R"(, {"number": 1, "name": "Samsung SSD", "media": "SSD", "health": "Healthy",
          "operational": ["OK"], "readErrors": )" + std::string(step.read_errors) + "}";
    }
    // The list and the object are left open above, so the same ending closes the document with one
    // disk or with two.
    set_disks(disks + "]}");
    const auto items = items_for_state();
    // The fatal check also protects the index below: with the external disk unplugged there is
    // just the internal one's item, and items[1] would not exist.
    ASSERT_EQ(items.size(), step.detail == nullptr ? 1u : 2u) << step.at;
    if (step.detail != nullptr) {
      EXPECT_EQ(items[1].detail, step.detail) << step.at;
    }
  }
  // A record the stored report lacks starts its own week; one without a number is matched by
  // name; the disks it no longer lists are remembered, newest first, and at most 16.
  ReliabilityReport later{"2025-04-09T00:00:00Z", {{"Samsung SSD", std::nullopt, std::nullopt, 7, std::nullopt, false, std::nullopt, std::nullopt},
                                                  {"Otro", std::nullopt, std::nullopt, 1, std::nullopt, false, 4, std::nullopt}}};
  // Samsung's record comes without a number and still finds its history by name: the count 7 is
  // the remembered one, so the rise of 1 April stays. "Otro" has no history, so its rise takes the
  // date of this report.
  store_reliability_report(db_, later);
  auto stored = read_reliability_report(db_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->disks[0].read_errors_rose, "2025-04-01T12:00:00Z");
  EXPECT_EQ(stored->disks[1].read_errors_rose, "2025-04-09T00:00:00Z");
  // Twenty disks share a name, have no serial and differ in number, so each counts as a new disk
  // and pushes the one before it into the absent list. After number 29 is stored, 28 is the newest
  // absent one, and with 16 places the list reaches back to 13; everything older has dropped out.
  for (std::uint32_t number = 10; number < 30; ++number) {
    store_reliability_report(db_, ReliabilityReport{"2025-04-10T00:00:00Z", {{"USB", std::nullopt, std::nullopt, 2, std::nullopt, false, number, std::nullopt}}});
  }
  stored = read_reliability_report(db_);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->absent.size(), 16u);
  EXPECT_EQ(stored->absent[0].number, 28u);
  // An absent disk keeps its last known count apart from the current reading, which is empty
  // because nothing was measured. That kept count is what tells a return with the same value from
  // a rise.
  EXPECT_EQ(stored->absent[0].read_errors_last, 2.0);
  EXPECT_EQ(stored->absent[0].read_errors, std::nullopt);
}

// Windows hands an unplugged disk's number to the next disk plugged in: a record stands for a
// disk only when their names agree, and their serial numbers when both have one, else their
// numbers. Each row is stored after the one before, a day later; what it shows is its own
// disk's rise.
TEST_F(HealthChecksTest, ADiskNeverTakesOverAnothersHistory) {
  struct Row {
    const char* what;
    std::uint32_t number;
    const char* name;
    // An empty text means the disk gave no serial number; then the numbers decide, provided the
    // names agree.
    const char* serial;
    double read_errors;
    const char* rose;  // the stored readErrorsRose
  };
  // Row by row: number 1 with another name starts anew; "WDC WD20" under number 2 without a serial
  // does not match the remembered number 1, so it starts on 3 March. When a serial first appears
  // only one side has it, so number 2 decides and the date stays. From then on WD-1 is found by
  // serial under number 3, while WD-2 starts anew on 6 March although name and number agree. The
  // padded " WD-1 " matches once trimmed.
  const Row rows[] = {
      {"first met", 1, "WDC WD20", "", 6, "2025-03-01T00:00:00Z"},
      {"another disk under its number", 1, "Seagate Expansion", "", 2, "2025-03-02T00:00:00Z"},
      {"the first back under another number, no serial: a disk of its own", 2, "WDC WD20", "", 6,
       "2025-03-03T00:00:00Z"},
      {"with a serial now, the same number and name", 2, "WDC WD20", "WD-1", 6, "2025-03-03T00:00:00Z"},
      {"its serial under a third number", 3, "WDC WD20", "WD-1", 6, "2025-03-03T00:00:00Z"},
      {"a twin of one model and number, another serial", 3, "WDC WD20", "WD-2", 6, "2025-03-06T00:00:00Z"},
      {"the first twin back under the twin's number", 3, "WDC WD20", " WD-1 ", 6, "2025-03-03T00:00:00Z"},
  };
  // The first row is stored on 1 March and each later one a day after, so a new history in the
  // sixth row is dated 6 March.
  auto at = *parse_rfc3339("2025-03-01T00:00:00Z");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Only this disk is plugged in; the others are remembered as absent.
    Reliability disk{row.name, std::nullopt, std::nullopt, row.read_errors, std::nullopt, false, row.number, std::nullopt};
    disk.serial = row.serial;
    // The report lists a single disk, so the history of one that comes back has to be found among
    // the absent records as well as among the disks of the last report.
    store_reliability_report(db_, ReliabilityReport{format_rfc3339_utc(at), {disk}});
    auto stored = read_reliability_report(db_);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->disks.at(0).read_errors_rose, row.rose);
    // The serial is stored trimmed, so later comparisons do not depend on the padding a disk
    // reports.
    EXPECT_EQ(stored->disks.at(0).serial, text::trim_unicode_whitespace(row.serial));
    at += std::chrono::hours(24);
  }
  // The same rules pair a disk of the probe with its reliability record.
  const ReliabilityReport report{kRecent, {{"WDC WD20", 65, std::nullopt, std::nullopt, std::nullopt, false, 1, std::nullopt}}};
  // Number 1 is the same but the name is not, so the record's 65 °C must not reach this disk: it
  // would turn the item into a warning.
  const Probe other{kRecent, {{"Seagate Expansion", "HDD", "Healthy", "OK", 1}}, 0};
  EXPECT_EQ(disk_health_items(other, report),
            std::vector<StatusItem>{item("Disco Seagate Expansion", StatusLevel::Ok, "HDD: sano.")});
}

// With the clock at 12:00:00, a probe of 06:00:01 is 21,599 s old and kept, and one of 06:00:00 is
// 21,600 s old and replaced. One dated in the future is not stale. A stored text without a valid
// time or with an incomplete disk counts as nothing stored, however recent.
TEST_F(HealthChecksTest, TheStoredProbeIsKeptForSixHours) {
  // The PC really has "Nuevo" and the stored texts say "Viejo", so the name given back tells
  // whether the probe was run or reused.
  set_disks(R"({"disks": [{"number": 0, "name": "Nuevo", "media": "SSD", "health": "Healthy", "operational": ["OK"]}]})");
  // The stored form holds the operational state as one text, unlike the list that set_disks takes.
  const std::string old_disk = R"([{"name":"Viejo","media":"HDD","health":"Healthy","operational":"OK"}])";
  struct Case {
    const char* what;
    std::string stored;  // empty: no row
    ProbeRefresh refresh;
    const char* used;    // the disk of the probe given back
  };
  const Case cases[] = {
      {"21,599 s old", R"({"at":"2025-03-10T06:00:01Z","disks":)" + old_disk + R"(,"diskEvents":0})", ProbeRefresh::WhenStale, "Viejo"},
      {"in the future", R"({"at":"2025-03-11T00:00:00Z","disks":)" + old_disk + R"(,"diskEvents":0})", ProbeRefresh::WhenStale, "Viejo"},
      {"21,600 s old", R"({"at":"2025-03-10T06:00:00Z","disks":)" + old_disk + R"(,"diskEvents":0})", ProbeRefresh::WhenStale, "Nuevo"},
      {"the devices changed", R"({"at":"2025-03-10T11:00:00Z","disks":)" + old_disk + R"(,"diskEvents":0})", ProbeRefresh::Always, "Nuevo"},
      {"at is no time", R"({"at":"ayer","disks":)" + old_disk + R"(,"diskEvents":0})", ProbeRefresh::WhenStale, "Nuevo"},
      {"a disk lacks health", R"({"at":"2025-03-10T11:00:00Z","disks":[{"name":"Viejo","media":"HDD","operational":"OK"}],"diskEvents":0})",
       ProbeRefresh::WhenStale, "Nuevo"},
      {"nothing stored", "", ProbeRefresh::WhenStale, "Nuevo"},
  };
  for (const Case& c : cases) {
    // The rows share one database, so the settings table is emptied first; otherwise the row with
    // nothing stored would find the probe left by the row before.
    test::exec(db_, "DELETE FROM ajustes");
    if (!c.stored.empty()) {
      ASSERT_TRUE(settings::set_setting(db_, "salud_sondeo", c.stored));
    }
    auto probe = current_disk_probe(db_, c.refresh);
    ASSERT_TRUE(probe) << c.what;
    ASSERT_EQ(probe->disks.size(), 1u) << c.what;
    EXPECT_EQ(probe->disks[0].name, c.used) << c.what;
    // Whichever probe is given back must also be the stored one: a reused probe already was, and a
    // fresh one has to be saved before returning.
    EXPECT_EQ(read_disk_probe(db_), probe) << c.what;
  }
  // A fresh probe that fails leaves the stored one, stale as it is, in use and in place.
  const std::string stale = R"({"at":"2025-03-01T00:00:00Z","disks":)" + old_disk + R"(,"diskEvents":0})";
  ASSERT_TRUE(settings::set_setting(db_, "salud_sondeo", stale));
  // This rule stays in force to the end of the test, so the last check below cannot get a fresh
  // probe either.
  answer_powershell("Get-PhysicalDisk", "no es JSON");
  auto kept = current_disk_probe(db_, ProbeRefresh::Always);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->disks[0].name, "Viejo");
  // The text is compared whole: not even its date is renewed, so the probe remains stale and the
  // next call tries for a fresh one again.
  EXPECT_EQ(settings::read_setting(db_, "salud_sondeo").value(), stale);
  test::exec(db_, "DELETE FROM ajustes");
  // With nothing stored and PowerShell still giving unusable output, the result is empty and not a
  // probe without disks.
  EXPECT_FALSE(current_disk_probe(db_, ProbeRefresh::WhenStale));
}

// Letters get their own disk's verdict, two disks of one model included; a partition of a disk
// the probe does not list gets none.
TEST_F(HealthChecksTest, EachLetterGetsItsOwnDisksVerdict) {
  // Both disks have the same name and only the second is failing, so the verdicts are right only
  // if letters and disks are joined by number.
  set_disks(R"({"disks": [
      {"number": 0, "name": "WDC WD10", "media": "HDD", "health": "Healthy", "operational": ["OK"], "letters": ["C:"]},
      {"number": 1, "name": "WDC WD10", "media": "HDD", "health": "Unhealthy", "operational": ["Lost Communication"],
       "letters": ["D:", "E:"]}]})");
  const std::string failing = "Windows dice que está «Unhealthy» (Lost Communication). Haz una copia de seguridad ya.";
  // Nothing is stored yet, so this first call runs the probe and stores it; the calls after it
  // with WhenStale judge from that stored probe while the partitions are read anew.
  EXPECT_EQ(drives_health(db_, ProbeRefresh::WhenStale),
            (std::vector<DriveProblem>{{"C:", StatusLevel::Ok, "HDD: sano."},
                                       {"D:", StatusLevel::Error, failing},
                                       {"E:", StatusLevel::Error, failing}}));
  // The stored probe (fresh) knows two disks; a third one's partition has no entry.
  set_disks(R"({"disks": [
      {"number": 0, "name": "WDC WD10", "letters": ["C:"]}, {"number": 1, "name": "WDC WD10", "letters": ["D:", "E:"]},
      {"number": 2, "name": "USB", "letters": ["F:"]}]})");
  // The disks now come without any health, yet C:, D: and E: keep their entries from the stored
  // probe. F: is on disk 2, which that probe does not know, so the count stays at three.
  EXPECT_EQ(drives_health(db_, ProbeRefresh::WhenStale).size(), 3u);
  // Without numbers, disks and partitions match by name: the first disk of the model decides.
  clear_powershell_rules();
  // The answer has models but no disk numbers. Both letters therefore fall to the first "WDC
  // WD10", the healthy one, and D: loses the error it had above. The space before the second model
  // checks that names are trimmed here too.
  answer_powershell("Get-Partition", R"([{"letter":"C:","model":"WDC WD10"},{"letter":"D:","model":" WDC WD10"}])");
  EXPECT_EQ(drives_health(db_, ProbeRefresh::WhenStale),
            (std::vector<DriveProblem>{{"C:", StatusLevel::Ok, "HDD: sano."}, {"D:", StatusLevel::Ok, "HDD: sano."}}));
  // No probe at all: no entry.
  test::exec(db_, "DELETE FROM ajustes");
  // Empty output makes the fresh probe fail, and the emptied table leaves no older one to fall
  // back on. Get-Partition still answers, but letters without a disk verdict give no entries.
  answer_powershell("Get-PhysicalDisk", "");
  EXPECT_EQ(drives_health(db_, ProbeRefresh::Always), std::vector<DriveProblem>{});
}

// The tests set file ages against the fixture's fixed clock, so the limits can be checked to the
// second without waiting.
class BridgeTest : public test::HealthFixture {
 protected:
  static constexpr const char* kBridge = "C:\\Users\\usuario\\iCloudDrive\\Puente iPhone";
  // Leaves a small file in the bridge, or in a subfolder named in `name`, as old as `age` says.
  // The times are set after the writing, which would otherwise stamp the file itself.
  void put(const std::string& name, std::chrono::seconds age) {
    const std::string path = std::string(kBridge) + "\\" + name;
    pc_.write(path, "x");
    // The three file times get the same value, so the age does not depend on which of them the
    // code reads.
    const auto at = std::chrono::time_point_cast<platform::FileDuration>(now() - age);
    // A fatal check in a helper ends the helper and not the test that called it; the path in the
    // message tells which file kept the wrong age.
    ASSERT_TRUE(os().files().set_times(path, at, at, at)) << path;
  }
  static TimePoint now() { return *parse_rfc3339(test::kHealthNow); }
};

// Two ages count: above 1,800 s a photo or video makes the bridge have pending files, and past
// three hours (10,800 s) it is also reported as stuck. A file of 10,799 s is therefore pending
// without an error item.
TEST_F(BridgeTest, FilesWaitingInTheBridge) {
  using std::chrono::seconds;
  // The unusual capitals check that the iCloud Drive program is recognised by its file name
  // whatever the case.
  const std::vector<std::string> icloud = {"C:\\Program Files\\iCloud\\ICloudDrive.EXE"};
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, seconds>> files;
    std::optional<std::string> stuck;  // the detail of "Puente del iPhone"
    bool pending;
  };
  // Extensions count in any case, as .JPG and .3GP show. A bare ".heic" is a name without an
  // extension, so it is not media. In the last row the three files are past 10,800 s, the youngest
  // with 11,000 s, and the example named is a.png: the files of the bridge itself come before
  // those of its subfolder, though the one in Viaje was written first and is just as old.
  const Case cases[] = {
      {"10,801 s", {{"IMG_1.JPG", seconds(10'801)}}, "1 foto o vídeo llevan más de 3 horas sin recogerse (p. ej. IMG_1.JPG).", true},
      {"10,799 s", {{"IMG_1.JPG", seconds(10'799)}}, std::nullopt, true},
      {"1,801 s", {{"IMG_1.heic", seconds(1'801)}}, std::nullopt, true},
      {"1,800 s", {{"IMG_1.mov", seconds(1'800)}}, std::nullopt, false},
      {"not media", {{".heic", seconds(20'000)}, {"notas.txt", seconds(20'000)}, {"sin_punto", seconds(20'000)}}, std::nullopt, false},
      {"found folder by folder",
       {{"Viaje\\b.mp4", seconds(20'000)}, {"a.png", seconds(20'000)}, {"c.3GP", seconds(11'000)}},
       "3 fotos o vídeos llevan más de 3 horas sin recogerse (p. ej. a.png).", true},
  };
  for (const Case& c : cases) {
    // The bridge is emptied between rows, or the old files of one row would be counted in the
    // next.
    std::filesystem::remove_all(pc_.host(kBridge));
    pc_.mkdirs(kBridge);
    for (const auto& [name, age] : c.files) put(name, age);
    std::vector<StatusItem> expected{item("iCloud Drive", StatusLevel::Ok, "Funcionando: las fotos del iPhone llegan al PC.")};
    if (c.stuck) expected.push_back(item("Puente del iPhone", StatusLevel::Error, *c.stuck));
    EXPECT_EQ(iphone_bridge_items(std::string(kBridge), icloud, now()), expected) << c.what;
    EXPECT_EQ(bridge_has_pending_files(kBridge, now()), c.pending) << c.what;
  }
}

// The order of the steps matters: the bridge does not exist at first, then a plain file takes its
// name, and finally it is a real folder with no iCloud Drive running.
TEST_F(BridgeTest, TheBridgeFolderAndICloud) {
  // No bridge folder set gives no items at all, so a PC that does not use the bridge shows no
  // error about it.
  EXPECT_EQ(iphone_bridge_items(std::nullopt, {}, now()), std::vector<StatusItem>{});
  const std::string missing = "No existe C:\\Users\\usuario\\iCloudDrive\\Puente iPhone (abre iCloud y activa iCloud Drive).";
  EXPECT_EQ(iphone_bridge_items(std::string(kBridge), {}, now()),
            std::vector<StatusItem>{item("Fotos del iPhone", StatusLevel::Error, missing)});
  // Something exists at the path but it is not a folder, so it must be reported like a missing
  // bridge and hold no pending files.
  pc_.write(kBridge, "un archivo");
  EXPECT_EQ(iphone_bridge_items(std::string(kBridge), {}, now()),
            std::vector<StatusItem>{item("Fotos del iPhone", StatusLevel::Error, missing)});
  EXPECT_FALSE(bridge_has_pending_files(kBridge, now()));
  // The plain file has to go before the folder can be made under the same name.
  std::filesystem::remove(pc_.host(kBridge));
  pc_.mkdirs(kBridge);
  // The whole file name has to match: the second path begins with the right name but ends in .bak,
  // so it does not count as iCloud Drive running.
  const std::vector<std::string> others = {"C:\\Windows\\explorer.exe", "C:\\iCloud\\iclouddrive.exe.bak"};
  EXPECT_EQ(iphone_bridge_items(std::string(kBridge), others, now()),
            std::vector<StatusItem>{item("iCloud Drive", StatusLevel::Error,
                                         "No está abierto: las fotos del iPhone no llegarán al PC.")});
}

class LibraryFoldersTest : public test::HealthFixture {
 protected:
  // Adds a row to the index without creating a file, since the library item is judged from the
  // database. The path goes into the SQL text as it is, so it must not contain a single quote.
  void index(const std::string& path, const char* category) {
    test::exec(db_, "INSERT INTO archivos (ruta, tamano, visto_en, categoria) VALUES ('" + path +
                        "', 1, '2025-03-01T00:00:00Z', '" + category + "')");
  }
};

// Below D:\Fotos two rows are misplaced: the video in a subfolder of Imágenes and the photo in
// Vídeos; b.jpg is where it belongs. The other folders have names that resemble the roots asked
// for, to check that they are not counted with them.
TEST_F(LibraryFoldersTest, MisplacedMediaAreCountedBelowTheRootOnly) {
  index("D:\\Fotos\\Imágenes\\Verano\\v.mp4", "videos");
  index("D:\\Fotos\\Vídeos\\a.jpg", "fotos");
  index("D:\\Fotos\\Imágenes\\b.jpg", "fotos");
  index("D:\\MisXFotos\\Imágenes\\c.mp4", "videos");
  index("D:\\Fotos 100 más\\Imágenes\\d.mp4", "videos");
  const std::string one_misplaced =
      " archivos en la carpeta equivocada (vídeo en Imágenes o foto en Vídeos). Quib los colocará en la próxima pasada.";
  struct Case {
    const char* root;
    StatusItem item;
  };
  const StatusItem ok = item("Biblioteca", StatusLevel::Ok, "Las fotos están en Imágenes y los vídeos en Vídeos.");
  // In an SQL LIKE pattern "_" and "%" are wildcards: unescaped, D:\Mis_Fotos would also take the
  // video below D:\MisXFotos, and D:\Fotos 100% the one below D:\Fotos 100 más. Both roots must
  // give the healthy item, as does D:\Otra, which has no rows. The first root ends in a backslash,
  // which must not change the count.
  const Case cases[] = {
      {"D:\\Fotos\\", item("Biblioteca", StatusLevel::Warning, "2" + one_misplaced)},
      {"D:\\Mis_Fotos", ok},
      {"D:\\Fotos 100%", ok},
      {"D:\\MisXFotos", item("Biblioteca", StatusLevel::Warning, "1" + one_misplaced)},
      {"D:\\Otra", ok},
  };
  for (const Case& c : cases) EXPECT_EQ(misplaced_media_item(db_, c.root), c.item) << c.root;
  // Without the table the query fails, and the result must be empty: a healthy item would claim
  // something that was not checked.
  test::exec(db_, "DROP TABLE archivos");
  EXPECT_FALSE(misplaced_media_item(db_, "D:\\Fotos"));
}

// A folder in OneDrive or in a temporary folder is an error and comes first; folders outside a
// root on another drive, or that could not be read, give a warning. The detail of an error names
// just the folders that cause it.
TEST_F(LibraryFoldersTest, WindowsFoldersInOneDriveTempOrLeftBehind) {
  using Folders = std::vector<UserFolder>;
  struct Case {
    const char* what;
    const char* root;
    // Each entry is a folder's name and its path; an empty path means it could not be read, which
    // is different from being in the wrong place.
    Folders folders;
    StatusLevel level;
    std::string detail;
  };
  // Paths compare without regard to case, so d:\biblioteca is below D:\Biblioteca. The comparison
  // goes by whole folder names: D:\FotosViejas is not below D:\Fotos, and neither is D:\Fotos
  // itself, so both are named as left behind. In the mixed row Escritorio is also outside the
  // root, but the errors leave it unmentioned. With the root on C:, a desktop still on that drive
  // is no warning. The list takes "e" before Imágenes and "y" before Vídeos, as Spanish asks.
  const Case cases[] = {
      {"all six below the root", "D:\\Biblioteca\\",
       {{"Escritorio", "D:\\Biblioteca\\Escritorio"}, {"Documentos", "D:\\Biblioteca\\Documentos"},
        {"Descargas", "D:\\Biblioteca\\Descargas"}, {"Música", "D:\\Biblioteca\\Música"},
        {"Imágenes", "d:\\biblioteca\\Imágenes"}, {"Vídeos", "D:\\Biblioteca\\Vídeos"}},
       StatusLevel::Ok, "Escritorio, Documentos, Descargas, Música, Imágenes y Vídeos están en D:\\Biblioteca\\."},
      // Only what was read is said to be below the root; the others could not be read.
      {"some not read", "D:\\Biblioteca\\",
       {{"Escritorio", "D:\\Biblioteca\\Escritorio"}, {"Documentos", std::nullopt}, {"Imágenes", "d:\\biblioteca\\Imágenes"}},
       StatusLevel::Warning,
       "Escritorio e Imágenes están en D:\\Biblioteca\\. No se pudo leer dónde está Documentos."},
      {"one read", "D:\\Biblioteca",
       {{"Escritorio", std::nullopt}, {"Documentos", "D:\\Biblioteca\\Documentos"}, {"Descargas", std::nullopt},
        {"Música", std::nullopt}, {"Imágenes", std::nullopt}, {"Vídeos", std::nullopt}},
       StatusLevel::Warning,
       "Documentos está en D:\\Biblioteca. No se pudo leer dónde están Escritorio, Descargas, Música, "
       "Imágenes y Vídeos."},
      {"Documentos in OneDrive", "C:\\Biblioteca",
       {{"Documentos", "C:\\Users\\usuario\\OneDrive\\Documentos"}},
       StatusLevel::Error, "Documentos está en C:\\Users\\usuario\\OneDrive\\Documentos."},
      {"in OneDrive and a temporary folder", "D:\\Biblioteca",
       {{"Escritorio", "C:\\Users\\usuario\\Desktop"}, {"Documentos", "D:\\OneDrive - Casa\\Docs"},
        {"Descargas", "C:\\Users\\usuario\\AppData\\Local\\TEMP"}},
       StatusLevel::Error,
       "Documentos está en D:\\OneDrive - Casa\\Docs; Descargas está en C:\\Users\\usuario\\AppData\\Local\\TEMP."},
      {"left behind, the root itself too", "D:\\Fotos",
       {{"Escritorio", "C:\\Users\\usuario\\Desktop"}, {"Imágenes", "D:\\Fotos"}, {"Vídeos", "D:\\Fotos\\Vídeos"},
        {"Música", "D:\\FotosViejas\\Música"}},
       StatusLevel::Warning, "Escritorio, Imágenes, Música siguen en C:: llenan el disco de Windows."},
      {"root on the system drive", "c:\\Biblioteca",
       {{"Escritorio", "C:\\Users\\usuario\\Desktop"}, {"Descargas", "C:\\Users\\usuario\\Temp\\x"}},
       StatusLevel::Error, "Descargas está en C:\\Users\\usuario\\Temp\\x."},
      {"none of the folders read", "D:\\Biblioteca", {{"Escritorio", std::nullopt}, {"Documentos", std::nullopt}},
       StatusLevel::Warning, "No se pudo leer dónde están tus carpetas de Windows."},
      {"no folder given", "D:\\Biblioteca", {}, StatusLevel::Warning, "No se pudo leer dónde están tus carpetas de Windows."},
      {"root on the system drive, nothing misplaced", "C:\\Biblioteca",
       {{"Escritorio", "C:\\Users\\usuario\\Desktop"}, {"Música", "E:\\Música"}},
       StatusLevel::Ok, "Escritorio y Música están en C:\\Biblioteca."},
  };
  for (const Case& c : cases) {
    // C: is passed as the system drive in each row, so a root of c:\Biblioteca also checks that
    // drive letters compare without regard to case.
    EXPECT_EQ(windows_folders_items(c.root, "C:", c.folders), item("Carpetas de Windows", c.level, c.detail)) << c.what;
  }
}

}  // namespace
}  // namespace quib::health
