// The accounts configuration: which texts switch accounts on, and the deployment file of
// quib-web with its service addresses.
#include "core/account/config.h"

#include <gtest/gtest.h>

namespace quib::account {
namespace {

// Checks how a JSON text becomes a Config, when that Config makes accounts available, and how a
// deployment file adds service addresses to it. The same parser serves the built-in text and the
// config_text taken from a file, so the table of cases here covers both sources.
TEST(AccountConfig, AvailabilityOfEachText) {
  struct Case {
    const char* name;
    const char* text;
    bool available;
    Config config;
  };
  // Availability needs the API key, project and client id, while the secret may be empty. A value
  // of blanks alone, U+3000 included, counts as missing, yet values are kept untrimmed: " k "
  // stays as it is. Broken JSON or one member of the wrong type empties the whole Config, good
  // members included.
  const std::vector<Case> cases = {
      {"all four", R"({"firebaseApiKey":"k","firebaseProjectId":"p","googleClientId":"c","googleClientSecret":"s"})",
       true, {"k", "p", "c", "s"}},
      {"a client id of spaces", R"({"firebaseApiKey":"k","firebaseProjectId":"p","googleClientId":" \u3000 ","googleClientSecret":"s"})",
       false, {"k", "p", " \u3000 ", "s"}},
      {"no secret", R"({"firebaseApiKey":"k","firebaseProjectId":"p","googleClientId":"c","googleClientSecret":""})",
       true, {"k", "p", "c", ""}},
      {"no project key", R"({"firebaseApiKey":"k","googleClientId":"c"})", false, {"k", "", "c", ""}},
      {"an unknown key", R"({"nota":"x","otra":1,"firebaseApiKey":" k ","firebaseProjectId":"p","googleClientId":"c"})",
       true, {" k ", "p", "c", ""}},
      {"not JSON", R"({"firebaseApiKey":"k",)", false, {}},
      {"a member of another type", R"({"firebaseApiKey":"k","firebaseProjectId":"p","googleClientId":7})", false, {}},
      {"the build's own text", "{}", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Config config = parse_accounts_config(c.text);
    EXPECT_EQ(config, c.config);
    EXPECT_EQ(accounts_available(config), c.available);
  }
}

TEST(AccountConfig, TheBuildCarriesNoConfiguration) {
  EXPECT_EQ(builtin_accounts_config_text(), "{}");
  EXPECT_FALSE(accounts_available(parse_accounts_config(builtin_accounts_config_text())));
  EXPECT_EQ(current_deployment().endpoints, Endpoints{});
}

TEST(AccountConfig, DeploymentFile) {
  // The final slash of an address is dropped, and an endpoint the file doesn't name, here
  // google_auth, keeps its default.
  auto deployment = deployment_from_file_text(
      R"({"firebaseApiKey":"k","endpoints":{"identity":"https://127.0.0.1:9/","firestore":"https://127.0.0.1:8"}})");
  ASSERT_TRUE(deployment);
  EXPECT_EQ(deployment->endpoints.identity, "https://127.0.0.1:9");
  EXPECT_EQ(deployment->endpoints.firestore, "https://127.0.0.1:8");
  EXPECT_EQ(deployment->endpoints.google_auth, Endpoints{}.google_auth);
  EXPECT_EQ(parse_accounts_config(deployment->config_text).firebaseApiKey, "k");
  // Plain http is refused even for a loopback address, and the whole file fails with it.
  EXPECT_FALSE(deployment_from_file_text(R"({"endpoints":{"identity":"http://127.0.0.1:9"}})"));
  // Valid JSON is not enough: the top level can't be an array.
  EXPECT_FALSE(deployment_from_file_text("[]"));
}

}  // namespace
}  // namespace quib::account
