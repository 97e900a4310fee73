// The disk probes over PowerShell (the emulated PC's own scripts, or pc.json rules that print a
// fixed text) and the two stored records: their exact text and their strict reading.
#include "core/health/disk_probes.h"

#include <gtest/gtest.h>

#include "core/health_test_support.h"
#include "core/settings/settings_store.h"
#include "support/pc_log.h"

namespace quib::health {
namespace {

class DiskProbesTest : public test::HealthFixture {};

// A hung PowerShell is ended by the probe's time limit of 60 s and counts as a failed run.
TEST_F(DiskProbesTest, AHungProbeEndsAsAFailedRun) {
  // This rule answers at once, so that the log shows which time limit the probe passes before any
  // hanging run is tried.
  answer_powershell("Get-Partition", "[]");
  EXPECT_EQ(probe_partitions(), std::vector<PartitionModel>{});
  const auto runs = test::log_lines(pc_, "tools.jsonl");
  ASSERT_EQ(runs.size(), 1u);
  // Without the limit the runs below would never end.
  ASSERT_EQ(runs[0].value("timeLimitMs", 0), 60'000);

  clear_powershell_rules();
  // There is a disk to be found, so the empty results below come from the hanging runs and not
  // from a PC without disks.
  set_disks(R"({"disks": [{"number": 0, "name": "Samsung SSD", "letters": ["C:"]}]})");
  pc_.pc().set_elevated(true);
  for (const char* script : {"Get-Partition", "Get-PhysicalDisk"}) answer_powershell(script, "", true);
  // A failed run gives the partitions as an empty list, the same as a PC with none, while the two
  // disk probes below give no value at all.
  EXPECT_EQ(probe_partitions(), std::vector<PartitionModel>{});
  EXPECT_FALSE(probe_physical_disks());
  EXPECT_FALSE(probe_disk_reliability());
}

// Numbers as the scripts print them: DiskNumber an integer, DeviceId a text of digits; other
// values are no number and keep the record. Serial numbers come trimmed; one that is no text is
// none.
TEST_F(DiskProbesTest, TheProbesReadTheDisksNumbers) {
  // Both disks have the same name and are listed with number 1 first, so the number has to tell
  // them apart. One serial number has spaces around it and the other disk has none.
  set_disks(R"({"disks": [
      {"number": 1, "name": "WDC WD10", "serial": "  WD-WCC4 ", "media": "HDD", "health": "Healthy",
       "operational": ["OK"], "letters": ["D:"], "temperature": 30},
      {"number": 0, "name": "WDC WD10", "media": "HDD", "health": "Healthy", "operational": ["OK"],
       "letters": ["C:"], "temperature": 40}]})");
  pc_.pc().set_elevated(true);
  // Partitions come in letter order, C: before D:, while the physical disks below keep the order
  // in which they are listed, 1 before 0.
  EXPECT_EQ(probe_partitions(), (std::vector<PartitionModel>{{"C:", "WDC WD10", 0}, {"D:", "WDC WD10", 1}}));
  EXPECT_EQ(probe_physical_disks(),
            (Probe{test::kHealthNow, {{"WDC WD10", "HDD", "Healthy", "OK", 1, "WD-WCC4"}, {"WDC WD10", "HDD", "Healthy", "OK", 0}}, 0}));
  auto report = probe_disk_reliability();
  ASSERT_TRUE(report);
  // Guards the indexing below, which would otherwise read past the end.
  ASSERT_EQ(report->disks.size(), 2u);
  EXPECT_EQ(report->disks[0].number, 1u);
  EXPECT_EQ(report->disks[0].serial, "WD-WCC4");
  EXPECT_EQ(report->disks[1].serial, "");
  EXPECT_EQ(report->disks[0].temperature, 30.0);
  EXPECT_EQ(report->disks[1].number, 0u);

  struct Case {
    const char* number;
    std::optional<std::uint32_t> read;
  };
  // Each number is raw JSON, so "\"12\"" reaches the probe as a quoted text and is read as 12.
  // 4294967296 is 2^32, one more than 32 bits can hold, and so it is no number.
  const Case cases[] = {{"7", 7}, {"\"12\"", 12}, {"\"\"", std::nullopt}, {"\"1a\"", std::nullopt},
                        {"-1", std::nullopt}, {"4294967296", std::nullopt}, {"true", std::nullopt},
                        {"null", std::nullopt}};
  for (const Case& c : cases) {
    // Removes the previous row's rule, so that the new one is what answers.
    clear_powershell_rules();
    answer_powershell("Get-PhysicalDisk",
                      std::string(R"({"disks":[{"name":"A","media":"","health":"Healthy","operational":"OK","number":)") +
                          c.number + "}],\"diskEvents\":0}");
    auto probe = probe_physical_disks();
    ASSERT_TRUE(probe) << c.number;
    // The disk must still be listed when its number can't be read; just the number is lost.
    ASSERT_EQ(probe->disks.size(), 1u) << c.number;
    EXPECT_EQ(probe->disks[0].number, c.read) << c.number;
  }
  clear_powershell_rules();
  // The number is missing and the serial number is a JSON number: the first reads as unknown, the
  // second as an empty text, and the disk stays.
  answer_powershell("Get-PhysicalDisk",
                    R"({"disks":[{"name":"A","media":"","health":"Healthy","operational":"OK","serial":7}],"diskEvents":0})");
  auto probe = probe_physical_disks();
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->disks, (std::vector<PhysicalDisk>{{"A", "", "Healthy", "OK", std::nullopt, ""}}));
}

TEST_F(DiskProbesTest, TheReliabilityProbeDecodesWhatPowerShellPrints) {
  // What a disk looks like when its name is all that is known; it is the expected result of two
  // rows below.
  const Reliability all_null{"A", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt};
  struct Case {
    const char* what;
    std::string out;
    // No value means no report at all, which is also the outcome when the output lists no disk or
    // not one valid record. An empty report is not among the expected results.
    std::optional<std::vector<Reliability>> disks;  // none: no report
  };
  // The output may have a byte-order mark and a line end around it, and may give a lone disk as an
  // object instead of a list. In the row of invalid records the first has no name and the second a
  // text as temperature, so both are skipped; the third is kept without its readErrorsRose and
  // readErrorsLast, which are not taken from a script.
  const Case cases[] = {
      {"every counter null", "\xEF\xBB\xBF{\"disks\":[{\"name\":\"A\",\"temperature\":null,\"wear\":null,"
       "\"readErrors\":null,\"powerOnHours\":null,\"predictFailure\":false}]}\r\n",
       std::vector<Reliability>{all_null}},
      {"counters and a prediction, one object for one disk",
       R"({"disks":{"name":"B","temperature":35,"wear":2.5,"readErrors":0,"powerOnHours":1200,"predictFailure":true,"number":"3"}})",
       std::vector<Reliability>{{"B", 35, 2.5, 0, 1200, true, 3, std::nullopt}}},
      {"invalid records skipped, a claimed rise and count dropped",
       R"({"disks":[{"temperature":1},{"name":"A","temperature":"hot"},{"name":"A","readErrorsRose":"2025-01-01T00:00:00Z","readErrorsLast":9}]})",
       std::vector<Reliability>{all_null}},
      {"no valid record", R"({"disks":[{"temperature":1}]})", std::nullopt},
      {"no disk listed", R"({"disks":[]})", std::nullopt},
      {"disks null", R"({"disks":null})", std::nullopt},
      {"no object", "[]", std::nullopt},
      {"nothing printed", "", std::nullopt},
  };
  for (const Case& c : cases) {
    clear_powershell_rules();
    answer_powershell("Get-StorageReliabilityCounter", c.out);
    auto report = probe_disk_reliability();
    if (!c.disks) {
      EXPECT_FALSE(report) << c.what;
      continue;
    }
    ASSERT_TRUE(report) << c.what;
    // The printed texts hold no time, so the report's time comes from the PC's clock.
    EXPECT_EQ(report->at, test::kHealthNow) << c.what;
    EXPECT_EQ(report->disks, *c.disks) << c.what;
  }
}

TEST_F(DiskProbesTest, StoredRecordsAreCompactAndReadWholeOrNotAtAll) {
  // The second disk has an empty media, no number and no serial number, to show how each is
  // stored: "", null and "".
  const Probe probe{"2025-03-10T12:00:00Z", {{"Samsung SSD", "SSD", "Healthy", "OK", 0, "S4EW"}, {"USB", "", "Warning", "Degraded", std::nullopt}}, 4};
  store_disk_probe(db_, probe);
  EXPECT_EQ(settings::read_setting(db_, "salud_sondeo").value(),
            R"({"at":"2025-03-10T12:00:00Z","disks":[{"name":"Samsung SSD","media":"SSD","health":"Healthy","operational":"OK","number":0,"serial":"S4EW"},)"
            R"({"name":"USB","media":"","health":"Warning","operational":"Degraded","number":null,"serial":""}],"diskEvents":4})");
  // Reading the stored text must give back an equal record, so the writer and the strict reader
  // have to change together.
  EXPECT_EQ(read_disk_probe(db_), probe);

  // The count of read errors is 2 and no rise is given. The text expected below still has
  // readErrorsRose with the report's own time and readErrorsLast 2.0, so storing works both out.
  const ReliabilityReport report{"2025-03-10T12:00:00Z", {{"Samsung SSD", 35, std::nullopt, 2, 1200, true, 0, std::nullopt}}};
  store_reliability_report(db_, report);
  EXPECT_EQ(settings::read_setting(db_, "salud_discos").value(),
            R"({"at":"2025-03-10T12:00:00Z","disks":[{"name":"Samsung SSD","temperature":35.0,"wear":null,"readErrors":2.0,)"
            R"("powerOnHours":1200.0,"predictFailure":true,"number":0,"readErrorsRose":"2025-03-10T12:00:00Z","readErrorsLast":2.0,"serial":""}],"absent":[]})");

  struct Case {
    const char* key;
    const char* stored;
    bool reads;
  };
  // A stored record may be an object or a list by position, and a disk's number and serial number
  // may be missing. A repeated key, a negative or missing diskEvents, or a missing at refuses it.
  // One bad disk also refuses the whole record, as with B and its wear "mucho", whereas the probe
  // above skips such a disk. A null predictFailure is refused although a missing one is accepted.
  const Case cases[] = {
      {"salud_sondeo", R"({"at":"x","disks":[{"name":"A","media":"","health":"Healthy","operational":""}],"diskEvents":0})", true},
      {"salud_sondeo", R"(["x",[["A","","Healthy",""]],0])", true},
      {"salud_sondeo", R"({"at":"x","disks":[{"name":"A","media":"","operational":""}],"diskEvents":0})", false},
      {"salud_sondeo", R"({"at":"x","disks":[],"diskEvents":-1})", false},
      {"salud_sondeo", R"({"at":"x","disks":[]})", false},
      {"salud_sondeo", R"({"at":"x","at":"y","disks":[],"diskEvents":0})", false},
      {"salud_sondeo", "no es JSON", false},
      {"salud_discos", R"({"at":"x","disks":[{"name":"A","temperature":35}]})", true},
      {"salud_discos", R"({"at":"x","disks":[{"name":"A"},{"name":"B","wear":"mucho"}]})", false},
      {"salud_discos", R"({"at":"x","disks":[{"name":"A","predictFailure":null}]})", false},
      {"salud_discos", R"({"disks":[{"name":"A"}]})", false},
      {"salud_discos", R"({"at":"x","disks":[{"name":"A"}],"absent":[{"name":"B","readErrorsLast":3}]})", true},
      {"salud_discos", R"({"at":"x","disks":[{"name":"A"}],"absent":[{"readErrorsLast":3}]})", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(settings::set_setting(db_, c.key, c.stored));
    // The key chooses the reader; the two record types differ, so each is reduced to whether it
    // was read.
    const bool read = std::string_view(c.key) == "salud_sondeo" ? read_disk_probe(db_).has_value()
                                                                 : read_reliability_report(db_).has_value();
    EXPECT_EQ(read, c.reads) << c.stored;
  }
  // An absent predictFailure is false, an absent counter unknown.
  ASSERT_TRUE(settings::set_setting(db_, "salud_discos", R"({"at":"x","disks":[{"name":"A","wear":3}]})"));
  EXPECT_EQ(read_reliability_report(db_),
            (ReliabilityReport{"x", {{"A", std::nullopt, 3, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt}}}));
  // With the settings gone, both readers answer with no record.
  test::exec(db_, "DELETE FROM ajustes");
  EXPECT_FALSE(read_disk_probe(db_));
  EXPECT_FALSE(read_reliability_report(db_));
}

}  // namespace
}  // namespace quib::health
