// The settings commands through their bodies: drives_health's decoding and reply.
#include "commands/settings_commands.h"

#include <gtest/gtest.h>

#include "commands/registry.h"
#include "core/health_test_support.h"
#include "core/settings/settings_store.h"

namespace quib::commands {
namespace {

class SettingsCommandsTest : public test::HealthFixture {
 protected:
  SettingsCommandsTest() { states_.manage(std::make_shared<AppPaths>(AppPaths{test::kOrganizerDbPath})); }
  Answer call(std::string_view payload_text) {
    auto payload = Payload::parse(payload_text);
    EXPECT_TRUE(payload) << payload_text;
    Call invocation("drives_health", *payload, states_, {});
    return body_drives_health(invocation);
  }
  States states_;
};

// The stored probe (a minute old) knows one healthy disk; the PC's disk now fails. Only
// deviceChanged probes it again.
TEST_F(SettingsCommandsTest, DrivesHealthAnswersEachLetterAndProbesAfreshWhenDevicesChange) {
  ASSERT_TRUE(settings::set_setting(
      db_, "salud_sondeo",
      R"({"at":"2025-03-10T11:59:00Z","disks":[{"name":"WDC WD10","media":"HDD","health":"Healthy","operational":"OK","number":0}],"diskEvents":9})"));
  set_disks(R"({"disks": [{"number": 0, "name": "WDC WD10", "media": "HDD", "health": "Unhealthy",
      "operational": ["Lost Communication"], "letters": ["C:", "D:"]}]})");
  for (const char* payload : {"{}", R"({"deviceChanged":null})", R"({"deviceChanged":false})"}) {
    EXPECT_EQ(call(payload),
              R"([{"letter":"C:","level":"ok","detail":"HDD: sano."},{"letter":"D:","level":"ok","detail":"HDD: sano."}])")
        << payload;
  }
  const std::string failing = "Windows dice que está «Unhealthy» (Lost Communication). Haz una copia de seguridad ya.";
  EXPECT_EQ(call(R"({"deviceChanged":true})"),
            R"([{"letter":"C:","level":"error","detail":")" + failing + R"("},{"letter":"D:","level":"error","detail":")" + failing + R"("}])");
  auto refused = call(R"({"deviceChanged":"sí"})");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("invalid args `deviceChanged` for command `drives_health`: invalid type: "))
      << refused.error();
  EXPECT_EQ(find_command("drives_health")->body, body_drives_health);

  // Only a database that cannot be opened rejects the call.
  States elsewhere;
  elsewhere.manage(std::make_shared<AppPaths>(AppPaths{"Z:\\nada\\quib.db"}));
  auto payload = Payload::parse("{}");
  auto answer = body_drives_health(Call("drives_health", *payload, elsewhere, {}));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("error de la base de datos: ")) << answer.error();
}

}  // namespace
}  // namespace quib::commands
