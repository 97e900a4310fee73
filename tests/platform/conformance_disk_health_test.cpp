// The disks of the PC as PowerShell's storage, event-log and WMI cmdlets report them through
// the program's three health scripts, and pc.json rules that stand in for PowerShell: through
// quib::os() only.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "core/health/disk_probes.h"
#include "platform/emulated/disk_health_state.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/platform.h"
#include "support/test_pc.h"

namespace quib {
namespace {

using nlohmann::json;

constexpr const char* kPowerShell =
    "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
constexpr const char* kNow = "2025-03-10T12:00:00Z";

OsResult<platform::ToolRun> run_script(std::string_view script, platform::RunOptions options = {}) {
  return os().processes().run(kPowerShell,
                              {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                               "-Command", std::string(script)},
                              options);
}

std::string printed(std::string_view script) {
  auto run = run_script(script);
  EXPECT_TRUE(run) << script;
  if (!run) return {};
  EXPECT_EQ(run->exit_code, 0u);
  return run->out;
}

class DiskHealthConformance : public ::testing::Test {
 protected:
  void SetUp() override { pc_.pc().set_fixed_clock(*parse_rfc3339(kNow)); }
  void write_disks(const std::string& text) {
    platform::emulated::write_disk_state(pc_.dir(), json::parse(text));
  }
  test::TestPc pc_;
};

// Two disks given out of number order, one with two letters, one without a letter; the
// partitions come disk by disk, DeviceId as text, counters and predictions only for an
// administrator, and a prediction only for a disk with a Plug and Play id.
TEST_F(DiskHealthConformance, TheScriptsReportTheDisksOfTheState) {
  write_disks(R"({"disks": [
      {"number": 1, "name": "WDC WD10", "serial": "WD-WCC4", "media": "HDD", "health": "Warning",
       "operational": ["Degraded", "Predictive Failure"], "pnpId": "SCSI\\DISK&VEN_WDC\\1",
       "letters": ["D:", "e"], "temperature": 41, "readErrors": 5, "powerOnHours": 30000,
       "predictFailure": true},
      {"number": 0, "name": "Samsung SSD", "media": "SSD", "health": "Healthy",
       "operational": ["OK"], "pnpId": "", "letters": ["C:"], "temperature": 61.7, "wear": 12,
       "readErrors": 0, "powerOnHours": null, "predictFailure": true},
      {"number": 2, "name": "Sin letra", "media": "", "health": "Healthy", "operational": []}]})");
  EXPECT_EQ(printed(health::kPartitionScript),
            R"([{"letter":"C:","model":"Samsung SSD","number":0},)"
            R"({"letter":"D:","model":"WDC WD10","number":1},)"
            R"({"letter":"E:","model":"WDC WD10","number":1}])"
            "\r\n");
  EXPECT_EQ(printed(health::kPhysicalDiskScript),
            R"({"disks":[{"name":"WDC WD10","media":"HDD","health":"Warning",)"
            R"("operational":"Degraded, Predictive Failure","number":"1","serial":"WD-WCC4"},)"
            R"({"name":"Samsung SSD","media":"SSD","health":"Healthy","operational":"OK","number":"0","serial":""},)"
            R"({"name":"Sin letra","media":"","health":"Healthy","operational":"","number":"2","serial":""}],)"
            R"("diskEvents":0})"
            "\r\n");
  EXPECT_EQ(printed(health::kReliabilityScript),
            R"({"disks":[{"name":"WDC WD10","temperature":null,"wear":null,"readErrors":null,)"
            R"("powerOnHours":null,"predictFailure":false,"number":"1","serial":"WD-WCC4"},)"
            R"({"name":"Samsung SSD","temperature":null,"wear":null,"readErrors":null,)"
            R"("powerOnHours":null,"predictFailure":false,"number":"0","serial":""},)"
            R"({"name":"Sin letra","temperature":null,"wear":null,"readErrors":null,)"
            R"("powerOnHours":null,"predictFailure":false,"number":"2","serial":""}]})"
            "\r\n");
  pc_.pc().set_elevated(true);
  EXPECT_EQ(printed(health::kReliabilityScript),
            R"({"disks":[{"name":"WDC WD10","temperature":41,"wear":null,"readErrors":5,)"
            R"("powerOnHours":30000,"predictFailure":true,"number":"1","serial":"WD-WCC4"},)"
            R"({"name":"Samsung SSD","temperature":61.7,"wear":12,"readErrors":0,)"
            R"("powerOnHours":null,"predictFailure":false,"number":"0","serial":""},)"
            R"({"name":"Sin letra","temperature":null,"wear":null,"readErrors":null,)"
            R"("powerOnHours":null,"predictFailure":false,"number":"2","serial":""}]})"
            "\r\n");

  // A script that does not pair disks and predictions gives every disk the one prediction.
  std::string unpaired(health::kReliabilityScript);
  const std::string paired = "[bool]($k -and $p[$k])";
  unpaired.replace(unpaired.find(paired), paired.size(), "[bool](@($p.Values) -contains $true)");
  const json any = json::parse(printed(unpaired));
  for (const auto& disk : any["disks"]) EXPECT_EQ(disk["predictFailure"], true) << disk["name"];

  write_disks("{}");
  EXPECT_EQ(printed(health::kPartitionScript), "[]\r\n");
  EXPECT_EQ(printed(health::kPhysicalDiskScript), "{\"disks\":[],\"diskEvents\":0}\r\n");
  EXPECT_EQ(printed(health::kReliabilityScript), "{\"disks\":[]}\r\n");
}

// Get-WinEvent's count: the last 7 days, the four storage providers (any case), critical,
// error or warning, the newest 200 of those, then the disk error ids.
TEST_F(DiskHealthConformance, TheEventCountFiltersAsGetWinEventDoes) {
  auto event = [](const char* at, const char* provider, int id, int level) {
    return json{{"at", at}, {"provider", provider}, {"id", id}, {"level", level}};
  };
  struct Case {
    const char* what;
    std::vector<json> events;
    int count;
  };
  std::vector<json> crowded;
  // 200 newer warnings of an id that is not counted push an older disk error out.
  crowded.push_back(event("2025-03-09T00:00:00Z", "disk", 7, 2));
  for (int i = 0; i < 200; ++i) crowded.push_back(event("2025-03-10T00:00:00Z", "Ntfs", 1, 3));
  const Case cases[] = {
      {"each counted kind",
       {event("2025-03-10T11:00:00Z", "disk", 7, 1), event("2025-03-09T00:00:00Z", "NTFS", 55, 2),
        event("2025-03-03T12:00:00Z", "stornvme", 129, 3), event("2025-03-05T00:00:00Z", "storahci", 153, 2)},
       4},
      {"older than 7 days", {event("2025-03-03T11:59:59Z", "disk", 7, 2)}, 0},
      {"another provider", {event("2025-03-09T00:00:00Z", "volmgr", 7, 2)}, 0},
      {"information level", {event("2025-03-09T00:00:00Z", "disk", 7, 4)}, 0},
      {"an id that is not a disk error", {event("2025-03-09T00:00:00Z", "disk", 8, 2)}, 0},
      {"the newest 200 before the id filter", crowded, 0},
  };
  for (const Case& c : cases) {
    json doc = {{"disks", json::array()}, {"events", c.events}};
    platform::emulated::write_disk_state(pc_.dir(), doc);
    EXPECT_EQ(json::parse(printed(health::kPhysicalDiskScript))["diskEvents"], c.count) << c.what;
  }
}

// A pc.json rule answers before the built-in scripts: what it prints as it stands, and a rule
// that keeps PowerShell running ends only by the run's time limit.
TEST_F(DiskHealthConformance, RulesStandInForPowerShell) {
  write_disks(R"({"disks": [{"number": 0, "name": "Samsung SSD", "letters": ["C:"]}]})");
  struct Case {
    const char* what;
    std::string out;
  };
  const Case cases[] = {{"a byte-order mark", "\xEF\xBB\xBF[]\r\n"}, {"null", "null"}};
  for (const Case& c : cases) {
    pc_.edit([&](platform::emulated::PcConfig& config) {
      platform::emulated::ToolRule rule;
      rule.program = kPowerShell;
      rule.args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                   "*Get-Partition*"};
      rule.out = c.out;
      config.tools = {rule};
    });
    EXPECT_EQ(printed(health::kPartitionScript), c.out) << c.what;
    // Only the matching script is answered by the rule.
    EXPECT_NE(printed(health::kPhysicalDiskScript), c.out) << c.what;
  }
  pc_.edit([&](platform::emulated::PcConfig& config) {
    config.tools[0].keeps_running = true;
  });
  platform::RunOptions limited;
  limited.time_limit = std::chrono::seconds(60);
  auto run = run_script(health::kPartitionScript, limited);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().code, platform::kToolTimedOut);
}

}  // namespace
}  // namespace quib
