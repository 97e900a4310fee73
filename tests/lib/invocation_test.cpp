// The hosts' envelopes: exactly one command per request, and arguments that nest too deep
// refused before anything recursive touches them.
#include "lib/invocation.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "lib/application.h"

namespace quib::app {
namespace {

using namespace std::string_literals;

// Feeds raw text to the two envelope readers and to Application::invoke, and checks what is read,
// what is refused and with which words. The HTTP reader gives a payload or a reason; the window
// reader also gives the id that an answer needs. deep_args makes the nested input: a depth of 3
// gives "[[[]]]", and 20'000 gives 40,000 characters of well-formed JSON.
std::string deep_args(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(Invocation, HttpBodiesCarryExactlyOneCommand) {
  struct Case {
    std::string body;
    std::string reason;  // empty: read
  };
  // Positions in the reasons count from 1. The body with cmd and empty args is 28 characters long,
  // so an x or a NUL after it is reported at 29; without args it is 18 long, and the extra brace
  // is at 19.
  const Case cases[] = {
      {R"({"cmd":"app_info","args":{"x":1}})", ""},
      {R"({"cmd":"app_info"})", ""},
      {R"({"cmd":"app_info","args":{}})", ""},
      {R"({ "cmd": "app_info" })", ""},
      {R"({"cmd":"app\u005finfo","args":{}})", ""},
      {R"({"cmd":"app_info","args":{}})"s + "x",
       "[json.exception.parse_error.101] parse error at line 1, column 29: syntax error while "
       "parsing value - invalid literal; expected end of input"},
      {R"({"cmd":"app_info"}})",
       "[json.exception.parse_error.101] parse error at line 1, column 19: syntax error while "
       "parsing value - unexpected '}'; expected end of input"},
      {R"({"cmd":"app_info","args":{},"args":{}})", "duplicate field `args`"},
      {R"({"cmd":"app_info","args":{}})"s + '\0', "a NUL byte at byte 29 is not JSON"},
      {R"({"cmd":"app_info","cmd":"empty_trash"})", "duplicate field `cmd`"},
      {R"({"cmd":"app_info","args":{},"args":{"ids":[1]}})", "duplicate field `args`"},
      {R"({"cmd":"app_info"})"s + '\0' + "garbage", "a NUL byte at byte 19 is not JSON"},
      {R"({"cmd":"app_info","args":)" + deep_args(20'000) + "}", commands::too_deep_reason()},
      {R"(["app_info"])", "the body must be {\"cmd\": text, \"args\": value}"},
      {R"({"cmd":3})", "the body must be {\"cmd\": text, \"args\": value}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    auto read = read_http_invocation(c.body);
    if (c.reason.empty()) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(read->cmd, "app_info");
      ASSERT_FALSE(read->payload.is_bytes());
      // Holds for the bodies without args too: a missing args reads as an empty object.
      EXPECT_TRUE(read->payload.doc()->root().is_object());
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.reason);
    }
  }
}

TEST(Invocation, WindowMessagesWithDeepArgumentsAreStillAnswerable) {
  auto plain = read_window_message(R"({"id":4,"cmd":"history_runs","args":{"limit":5}})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->id, 4);
  EXPECT_EQ(plain->args_json, R"({"limit":5})");
  // Missing arguments become an empty object here as well, as text.
  EXPECT_EQ(read_window_message(R"({"id":5,"cmd":"app_info"})")->args_json, "{}");

  auto deep = read_window_message(R"({"id":7,"cmd":"reveal_in_explorer","args":{"path":)" +
                                  deep_args(20'000) + "}}");
  // The message is read although its arguments are not: id and cmd survive, so the refusal can be
  // sent to the caller that waits for id 7.
  ASSERT_TRUE(deep) << deep.error();
  EXPECT_EQ(deep->id, 7);
  EXPECT_EQ(deep->cmd, "reveal_in_explorer");
  EXPECT_FALSE(deep->args_json);

  // Still exactly one command.
  EXPECT_FALSE(read_window_message(R"({"id":1,"cmd":"app_info","cmd":"empty_trash"})"));
  // Deep arguments do not hide the second cmd; the whole message is still refused.
  EXPECT_FALSE(read_window_message(R"({"id":1,"cmd":"app_info","cmd":"empty_trash","args":)" +
                                   deep_args(500) + "}"));
  EXPECT_FALSE(read_window_message(R"({"id":1,"cmd":"app_info"})"s + '\0' + "x"));
}

TEST(Invocation, TheApplicationRefusesArgumentsItCannotRead) {
  Application app;
  // Too deep, empty, and complete JSON followed by a NUL: all three must end in the same refusal.
  for (std::string args : {deep_args(20'000), ""s, R"({"path":"C:\\"})"s + '\0'}) {
    SCOPED_TRACE(args.substr(0, 40));
    Reply reply;
    int answers = 0;
    app.invoke("reveal_in_explorer", args, [&](Reply r) {
      reply = std::move(r);
      ++answers;
    });
    // Checked right after invoke returns, so the answer must have come by then, and only once.
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json,
              "invalid args `path` for command `reveal_in_explorer`: command reveal_in_explorer "
              "expected a value for key path but the IPC call used a bytes payload");
  }
}

}  // namespace
}  // namespace quib::app
