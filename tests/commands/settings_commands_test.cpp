// The settings commands through their bodies: the overview on a fresh database, the thresholds,
// the notices switch, repairing the background tasks, and drives_health's decoding and reply.
#include "commands/settings_commands.h"

#include <gtest/gtest.h>

#include "commands/registry.h"
#include "core/health_test_support.h"
#include "core/settings/settings_store.h"
#include "platform/emulated/pc_seed.h"
#include "platform/emulated/scheduled_tasks.h"
#include "support/helper_process.h"
#include "support/pc_log.h"

namespace quib::commands {
namespace {

// Each test sends JSON text through the command lookup, so a command that is not registered under
// its name fails here as surely as one with a wrong body. The tests prepare and inspect the
// database through db_, while the bodies find theirs through states_.
class SettingsCommandsTest : public test::HealthFixture {
 protected:
  // Bodies take the database path from this AppPaths. It has to name the database behind db_, or
  // setting() would not see what a command stored.
  SettingsCommandsTest() { states_.manage(std::make_shared<AppPaths>(AppPaths{test::kOrganizerDbPath})); }
  Answer call(std::string_view payload_text) { return call("drives_health", payload_text); }
  // The command must be a registered name, since the lookup's result is used without a check. A
  // payload that does not parse is reported with its text.
  Answer call(std::string_view command, std::string_view payload_text) {
    auto payload = Payload::parse(payload_text);
    EXPECT_TRUE(payload) << payload_text;
    Call invocation(command, *payload, states_, {});
    return find_command(command)->body(invocation);
  }
  // A key that was never set and a read that failed both come back as nullopt.
  std::optional<std::string> setting(const std::string& key) {
    return settings::read_setting(db_, key).value_or(std::nullopt);
  }
  States states_;
};

// The stored probe (a minute old) knows one healthy disk; the PC's disk now fails. Only
// deviceChanged probes it again.
TEST_F(SettingsCommandsTest, DrivesHealthAnswersEachLetterAndProbesAfreshWhenDevicesChange) {
  // The stored disk carries no letters, yet the replies are per letter, so the command has to join
  // the letters to the disk while answering.
  ASSERT_TRUE(settings::set_setting(
      db_, "salud_sondeo",
      R"({"at":"2025-03-10T11:59:00Z","disks":[{"name":"WDC WD10","media":"HDD","health":"Healthy","operational":"OK","number":0}],"diskEvents":9})"));
  // One disk holds both letters, so its single state must appear twice in the reply.
  set_disks(R"({"disks": [{"number": 0, "name": "WDC WD10", "media": "HDD", "health": "Unhealthy",
      "operational": ["Lost Communication"], "letters": ["C:", "D:"]}]})");
  // An absent key, a null and a false all mean the same: answer from the stored probe, which still
  // says the disk is healthy.
  for (const char* payload : {"{}", R"({"deviceChanged":null})", R"({"deviceChanged":false})"}) {
    EXPECT_EQ(call(payload),
              R"([{"letter":"C:","level":"ok","detail":"HDD: sano."},{"letter":"D:","level":"ok","detail":"HDD: sano."}])")
        << payload;
  }
  // The text is built from the fresh probe: health "Unhealthy" goes between the angle quotes and
  // the operational list, here one entry, between the parentheses.
  const std::string failing = "Windows dice que está «Unhealthy» (Lost Communication). Haz una copia de seguridad ya.";
  EXPECT_EQ(call(R"({"deviceChanged":true})"),
            R"([{"letter":"C:","level":"error","detail":")" + failing + R"("},{"letter":"D:","level":"error","detail":")" + failing + R"("}])");
  // A text is refused, not taken as true. Only the start of the message is compared, up to where
  // the description of the wrong type begins.
  auto refused = call(R"({"deviceChanged":"sí"})");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("invalid args `deviceChanged` for command `drives_health`: invalid type: "))
      << refused.error();
  // Ties the registered name to this very function, which is why the call below may use it
  // directly.
  EXPECT_EQ(find_command("drives_health")->body, body_drives_health);

  // Only a database that cannot be opened rejects the call.
  States elsewhere;
  elsewhere.manage(std::make_shared<AppPaths>(AppPaths{"Z:\\nada\\quib.db"}));
  auto payload = Payload::parse("{}");
  auto answer = body_drives_health(Call("drives_health", *payload, elsewhere, {}));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("error de la base de datos: ")) << answer.error();
}

TEST_F(SettingsCommandsTest, TheOverviewOfAFreshDatabase) {
  auto answer = call("settings_overview", "{}");
  ASSERT_TRUE(answer) << answer.error();
  // The whole reply is not compared: the default thresholds, hour, folders, version and first
  // status item are fixed from the front and the notices switch from the back, leaving the other
  // status items open.
  EXPECT_TRUE(answer->starts_with(
      R"({"thresholds":{"lowSpaceGb":15,"bigProgramGb":1,"bigInstallerMb":200,"bigFileMb":500},"hour":"04:00","root":"D:\\","dataDir":"C:\\datos","version":"1.22.9","status":[{"label":"Segundo plano","level":"warning",)"))
      << *answer;
  EXPECT_TRUE(answer->ends_with(R"(],"notifications":true})")) << *answer;
  // No item but a connected disk carries a target.
  EXPECT_EQ(answer->find("\"target\""), std::string::npos) << *answer;

  // Each direction of the switch is checked in the stored text, "0" or "1"; for off, the
  // overview's boolean is read back too.
  EXPECT_EQ(call("settings_set_notifications", R"({"on":false})"), "null");
  EXPECT_EQ(setting("avisos"), "0");
  answer = call("settings_overview", "{}");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ends_with(R"(],"notifications":false})")) << *answer;
  EXPECT_EQ(call("settings_set_notifications", R"({"on":true})"), "null");
  EXPECT_EQ(setting("avisos"), "1");
}

TEST_F(SettingsCommandsTest, SavingTheThresholds) {
  // A single zero among the four refuses the whole save, although the other three values are
  // valid.
  EXPECT_EQ(call("settings_save",
                 R"({"thresholds":{"lowSpaceGb":20,"bigProgramGb":2,"bigInstallerMb":300,"bigFileMb":0}})"),
            Answer(tl::make_unexpected(std::string("Los umbrales tienen que ser mayores que 0."))));
  // bigProgramGb was a valid 2 in the refused call, so its absence shows that nothing was stored
  // before the check.
  EXPECT_EQ(setting("programa_grande_gb"), std::nullopt);
  // The thresholds may also come as an array in field order: 20 is lowSpaceGb, 2 bigProgramGb, 300
  // bigInstallerMb and 600 bigFileMb, as the overview then confirms.
  EXPECT_EQ(call("settings_save", R"({"thresholds":[20,2,300,600]})"), "null");
  auto answer = call("settings_overview", "{}");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with(
      R"({"thresholds":{"lowSpaceGb":20,"bigProgramGb":2,"bigInstallerMb":300,"bigFileMb":600},)"))
      << *answer;
}

// The repair registers the three tasks through the elevated copy of the program and starts the
// maintenance task; refused at the prompt, it says so and changes nothing.
TEST_F(SettingsCommandsTest, RepairingTheBackgroundTasks) {
  ASSERT_TRUE(platform::emulated::install_program_executable(pc_.dir(), pc_.pc().config()));
  // Has to outlive both repairs: while it is in scope, the started copy of the program runs as the
  // helper named here.
  test::ChildHelperScope child("task_quib");
  pc_.edit([](platform::emulated::PcConfig& config) {
    config.elevation = platform::emulated::ElevationPolicy::Refuse;
  });
  // The refusal is tried first, while no task exists, so an empty task list afterwards proves that
  // it registered nothing.
  EXPECT_EQ(call("background_repair", "{}"),
            Answer(tl::make_unexpected(std::string(
                "No se pudo reparar: no se concedió el permiso de administrador. Si Windows pidió "
                "permiso, acepta para que Quib pueda trabajar solo."))));
  EXPECT_TRUE(platform::emulated::read_scheduled_tasks(pc_.dir()).empty());

  pc_.edit([](platform::emulated::PcConfig& config) {
    config.elevation = platform::emulated::ElevationPolicy::Accept;
  });
  EXPECT_EQ(call("background_repair", "{}"), "null");
  std::vector<std::string> names;
  for (const auto& [name, xml] : platform::emulated::read_scheduled_tasks(pc_.dir())) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Quib - Disco conectado", "Quib - Limpieza del sistema",
                                             "Quib - Mantenimiento"}));
  std::vector<nlohmann::json> runs;
  for (const auto& line : test::log_lines(pc_, "tools.jsonl")) {
    // Only the calls that start a task count here. The empty check comes first because the next
    // one reads the first argument.
    if (!line["args"].empty() && line["args"][0] == "/Run") runs.push_back(line["args"]);
  }
  // The log spans both attempts, so exactly one entry also shows that the refused repair started
  // no task.
  EXPECT_EQ(runs, (std::vector<nlohmann::json>{{"/Run", "/TN", "Quib - Mantenimiento"}}));
}

}  // namespace
}  // namespace quib::commands
