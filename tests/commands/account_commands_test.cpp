// The account and feedback commands through their bodies with accounts off, as this repository
// builds them: the replies' JSON, the Feedback argument in its two forms and its refusals.
#include "commands/account_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "core/account/profile.h"
#include "core/account_test_support.h"

namespace quib::commands {
namespace {

using account::test_support::AccountFixture;
using account::test_support::kDbPath;

class AccountCommandsTest : public testing::Test, protected AccountFixture {
 protected:
  AccountCommandsTest() : AccountFixture("{}") {}

  // Runs the command's body as the registry holds it. The states are new on each call and hold
  // just the paths, so what one call leaves for the next, such as the profile, goes through the
  // database.
  Answer call(const char* command, const char* args = "{}") {
    States states;
    states.manage(std::make_shared<AppPaths>(AppPaths{kDbPath}));
    // Neither this result nor the command lookup below is checked before use: the arguments have
    // to be valid JSON and the command a registered one.
    auto payload = *Payload::parse(args);
    Call invocation(command, payload, states, {});
    return find_command(command)->body(invocation);
  }
};

TEST_F(AccountCommandsTest, RepliesWithAccountsOff) {
  EXPECT_EQ(call("account_status"), Answer(R"({"available":false,"profile":null})"));
  EXPECT_EQ(call("account_sign_in"),
            Answer(tl::unexpected(std::string("Las cuentas de Quib todavía no están activadas en esta versión."))));
  EXPECT_EQ(call("account_set_sharing", R"({"on":true})"),
            Answer(tl::unexpected(std::string("No has entrado con ninguna cuenta."))));
  EXPECT_EQ(call("feedback_send", R"({"feedback":{"kind":"idea","area":"otra","text":"  hola  "}})"),
            Answer(R"({"sent":false})"));
  // The same argument as an array, read by position: kind, area, text, diagnostics. With accounts
  // off, sending is an answer of false and not a refusal.
  EXPECT_EQ(call("feedback_send", R"({"feedback":["problema","otra","falla",true]})"),
            Answer(R"({"sent":false})"));
  // Neither the sign-in nor the two feedback calls reached the browser or the network.
  EXPECT_TRUE(browser_urls().empty());
  EXPECT_TRUE(fake_.requests().empty());

  // Signing in is refused in this build, so the profile is written straight to the database.
  // Sharing and signing out then work on that stored profile.
  ASSERT_TRUE(account::save_profile(db(), {"u", "e@x", "E", std::nullopt, false}));
  EXPECT_EQ(call("account_status"),
            Answer(R"({"available":false,"profile":{"uid":"u","email":"e@x","name":"E","photo":null,"sharing":false}})"));
  EXPECT_EQ(call("account_set_sharing", R"({"on":true})"),
            Answer(R"({"uid":"u","email":"e@x","name":"E","photo":null,"sharing":true})"));
  EXPECT_EQ(call("account_sign_out"), Answer("null"));
  EXPECT_EQ(call("account_status"), Answer(R"({"available":false,"profile":null})"));
}

TEST_F(AccountCommandsTest, FeedbackArgumentsThatDoNotRead) {
  struct Case {
    const char* args;
    const char* reason;
  };
  // Leaving out `diagnostics` is accepted above, but an explicit null is not read as absent.
  for (const Case& c : std::vector<Case>{
           {R"({"feedback":{"kind":"idea","area":"otra"}})", "missing field `text`"},
           {R"({"feedback":{"kind":"idea","area":"otra","text":"x","diagnostics":null}})",
            "invalid type: null, expected a boolean"},
           {R"({"feedback":"hola"})", "expected struct Feedback"}}) {
    SCOPED_TRACE(c.args);
    auto answer = call("feedback_send", c.args);
    ASSERT_FALSE(answer);
    // The reason is searched for inside the error, which carries more text around it.
    EXPECT_NE(answer.error().find(c.reason), std::string::npos) << answer.error();
  }
}

}  // namespace
}  // namespace quib::commands
