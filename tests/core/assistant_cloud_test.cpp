// The cloud chat client against the local TLS test server: which configurations pause the
// assistant, what a streamed reply gives (pieces as their lines arrive, an answer only when it
// said it ended), the failure texts, and the JSON mode's body and content.
#include "core/assistant/cloud_chat.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_https.h"
#include "support/test_pc.h"

namespace quib::assistant {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;
using test::content_chunk;
using test::sse_data;

// Going through json's dump() means quotes and line breaks in a value are escaped, so a case such
// as "a\r\nb" reaches the client as a readable configuration with a bad header value, not as
// broken JSON.
std::string config_json(std::string_view url, std::string_view name = "X-Quib-App",
                        std::string_view value = "quib-escritorio") {
  return nlohmann::json{{"url", url}, {"headerName", name}, {"headerValue", value}}.dump();
}

std::string chunk_line(std::string_view content) { return sse_data(content_chunk(content)); }

// Gives each case its own PC, TLS server and configuration, so replies and recorded requests never
// carry over from one test to the next.
class CloudChatTest : public testing::Test {
 protected:
  CloudChatTest() {
    // Without this the client would refuse the server's certificate and each exchange would end in
    // kAiNoConnection, as the untrusted server in FailedExchangesSayWhy shows.
    fake_.trust_in(pc_.dir());
    // The program's own limits: a case that checks one sets its own.
    ai_.config_text = config_json(fake_.base_url() + "///");
  }

  // What one exchange gave. The pieces are kept apart from the answer because they have already
  // been delivered when a later failure turns the answer into an error, and because they are not
  // trimmed as the answer is.
  struct Streamed {
    Result<std::string, std::string> answer;
    std::vector<std::string> deltas;
  };
  // Scripts one reply, asks one fixed question and collects the result. Without limits the call
  // uses those of ai_; with them it uses a separate CloudAi, so a short limit in one case does not
  // leak into the next.
  Streamed stream(FakeReply reply, std::optional<platform::HttpsLimits> limits = std::nullopt) {
    fake_.script(std::move(reply));
    // The empty string only fills the Result until the call below replaces it.
    Streamed out{std::string(), {}};
    const ChatMessage messages[] = {{kRoleUser, "hola"}};
    const CloudAi ai{ai_.config_text, limits.value_or(ai_.limits)};
    // The callback runs while the call is still in progress, and its view is copied into a string
    // at once because the list is read after the call has returned.
    out.answer = stream_chat_completion(ai, messages, [&](std::string_view piece) {
      out.deltas.emplace_back(piece);
    });
    return out;
  }

  // The order matters: pc_ is built before fake_ and destroyed after it, and the constructor body
  // needs both to exist when it hands over the directory.
  test::TestPc pc_;
  test::FakeHttps fake_;
  CloudAi ai_;
};

TEST_F(CloudChatTest, ConfigurationsThatPauseTheAssistant) {
  const std::string base = fake_.base_url();
  const std::string usable = config_json("  " + base + "///  ");
  EXPECT_EQ(cloud_ai_config(usable),
            (CloudAiEndpoint{base, "X-Quib-App", "quib-escritorio"}));
  // Each entry breaks one rule. The scheme must be https in lower case with something after it
  // besides slashes. The text must be exactly one JSON object, so trailing " x" or an enclosing
  // array is refused. Both header fields must be present, not empty and legal in HTTP: a name with
  // a space or a value with CR LF would not give a valid header line.
  const std::vector<std::string> paused = {
      config_json("http://127.0.0.1:1"),
      config_json("HTTPS://127.0.0.1:1"),
      config_json("https://"),
      config_json("https:///"),
      config_json(""),
      "",
      usable + " x",
      "[" + usable + "]",
      nlohmann::json{{"url", base}}.dump(),
      config_json(base, "", "v"),
      config_json(base, "X-Quib-App", ""),
      config_json(base, "X Quib", "v"),
      config_json(base, "X-Quib-App", "a\r\nb"),
  };
  for (const auto& text : paused) {
    SCOPED_TRACE(text);
    EXPECT_EQ(cloud_ai_config(text), std::nullopt);
    // The same text goes through the parser and through both kinds of request, so neither of them
    // can skip the check.
    CloudAi ai{text, ai_.limits};
    const ChatMessage messages[] = {{kRoleUser, "hola"}};
    EXPECT_EQ(stream_chat_completion(ai, messages, [](std::string_view) {}).error(),
              kAiNotConfigured);
    EXPECT_EQ(ask_json_completion(ai, messages, nlohmann::json::object()).error(),
              kAiNotConfigured);
  }
  // Several of the paused texts hold the address of the running server, so a request sent in spite
  // of the bad configuration would be recorded here.
  EXPECT_TRUE(fake_.requests().empty());

  // A usable one posts to exactly one "/" before v1/chat/completions, with the marker header.
  fake_.script(test::stream_reply({"data: [DONE]\n"}));
  const ChatMessage messages[] = {{kRoleUser, "hola"}};
  // The reply holds [DONE] and no piece at all, which still counts as a finished answer: success
  // depends on the end being announced, not on having text.
  ASSERT_TRUE(stream_chat_completion(ai_, messages, [](std::string_view) {}));
  auto requests = fake_.requests();
  // Stops the test here if the count is wrong, because the next lines index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("X-Quib-App"), "quib-escritorio");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // The comparison is byte for byte. The keys come out in alphabetical order because
  // nlohmann::json keeps its objects sorted, and a streamed question asks for 400 tokens where the
  // JSON mode asks for 120.
  EXPECT_EQ(requests[0].body,
            R"({"max_tokens":400,"messages":[{"content":"hola","role":"user"}],"stream":true})");
}

TEST_F(CloudChatTest, AStreamGivesItsPiecesAndEndsOnlyWhenItSaysSo) {
  // "é" is the two bytes C3 A9 in UTF-8 and the write ends between them, in the middle of a line.
  // The client has to hold the bytes until the line is complete; decoding each read by itself
  // would damage the character.
  FakeReply split = test::stream_reply({"data: {\"choices\":[{\"delta\":{\"content\":\"caf\xC3",
                                        "\xA9\"}}]}\n", "data: [DONE]\n"});
  // Spaces the two writes in time, so that the client is likely to read the first half alone.
  split.steps[1].pause = 50ms;
  // The last chunk carries text and finish_reason together, so its "to" must still be delivered.
  // The reason alone then makes the answer complete, although the connection closes without
  // [DONE].
  FakeReply stop_then_close = test::stream_reply(
      {chunk_line("Lis"), sse_data(R"({"choices":[{"delta":{"content":"to"},"finish_reason":"stop"}]})")});
  stop_then_close.end = test::FakeEnd::Close;
  FakeReply stop_then_stall = test::stream_reply(
      {chunk_line("Lis"), sse_data(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})")});
  // A gate nobody opens: the rest never comes.
  stop_then_stall.steps.push_back({chunk_line("tarde"), 0ms, 99});
  // The pieces and the answer are listed separately because they differ: pieces keep their spaces,
  // while the joined answer is trimmed at its ends, so "Ho" and "la " give "Hola".
  struct Case {
    const char* name;
    FakeReply reply;
    std::vector<std::string> deltas;
    std::string answer;
  };
  // The first case also shows that "data:" needs no space after it and that "X" after [DONE] is
  // ignored. In the last one, FF can never start a UTF-8 character and C3 lacks its second byte,
  // so each becomes one U+FFFD. On the next line the bad byte stands outside a string, the JSON
  // stays unreadable after the replacement, and "x" is skipped without ending the stream. The
  // literal is split before "b" because \xC3b would be read as a single escape.
  std::vector<Case> cases = {
      {"role, two pieces, the end, one more",
       test::stream_reply({sse_data(R"({"choices":[{"delta":{"role":"assistant"}}]})"), chunk_line("Ho"),
                           chunk_line("la "), "data:[DONE]\n", chunk_line("X")}),
       {"Ho", "la "},
       "Hola"},
      {"a character split between writes", split, {"café"}, "café"},
      {"an indented data line and an empty piece add nothing",
       test::stream_reply({" " + chunk_line("no"), chunk_line(""), "event: x\n", ": nota\n", chunk_line(" sí "),
                           "data: [DONE]\r\n"}),
       {" sí "},
       "sí"},
      {"finish_reason, then a close", stop_then_close, {"Lis", "to"}, "Listo"},
      {"finish_reason, then a stall", stop_then_stall, {"Lis"}, "Lis"},
      {"raw invalid UTF-8 inside a piece",
       test::stream_reply({"data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF\xC3" "b\"}}]}\n",
                           "data: {\"choices\":[{\"delta\":\xFF{\"content\":\"x\"}}]}\n",
                           "data: [DONE]\n"}),
       {"a\uFFFD\uFFFDb"},
       "a\uFFFD\uFFFDb"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = stream(c.reply);
    // The answer is dereferenced next, so a failure has to stop here; the error text is printed
    // with it.
    ASSERT_TRUE(got.answer) << got.answer.error();
    EXPECT_EQ(*got.answer, c.answer);
    EXPECT_EQ(got.deltas, c.deltas);
  }
}

TEST_F(CloudChatTest, EachPieceArrivesBeforeTheNextIsSent) {
  // The first piece has no gate. "dos" waits for gate 1 and [DONE] for gate 2, and only the
  // callback below opens them. A client that held back "uno" until more data came would never get
  // "dos".
  FakeReply slow = test::stream_reply({chunk_line("uno")});
  slow.steps.push_back({chunk_line("dos"), 0ms, 1});
  slow.steps.push_back({"data: [DONE]\n", 0ms, 2});
  fake_.script(slow);
  std::vector<bool> server_waiting;
  const ChatMessage messages[] = {{kRoleUser, "hola"}};
  auto answer = stream_chat_completion(ai_, messages, [&](std::string_view piece) {
    // The server holds the next piece until this one has been seen.
    const int gate = piece == "uno" ? 1 : 2;
    // The wait comes before the opening on purpose: true means the server was already stopped at
    // the gate, so the next piece cannot have been sent when this one was seen. Opening first
    // would prove nothing.
    server_waiting.push_back(fake_.wait_for_waiter(gate, 5s));
    fake_.open_gate(gate);
  });
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "unodos");
  // One entry for each piece, which also shows that the callback ran exactly twice and that [DONE]
  // is not delivered as text.
  EXPECT_EQ(server_waiting, (std::vector<bool>{true, true}));
}

TEST_F(CloudChatTest, ACutStreamIsNoAnswer) {
  // One piece arrives and the connection drops, with neither [DONE] nor a finish_reason. This is
  // what separates it from the "finish_reason, then a close" case above, which is an answer.
  FakeReply closed = test::stream_reply({chunk_line("Ho")});
  closed.end = test::FakeEnd::Close;
  // The end that never comes: a gate nobody opens.
  FakeReply stall = test::stream_reply({chunk_line("Ho")});
  stall.steps.push_back({"data: [DONE]\n", 0ms, 99});
  // Something arrives every 100 ms, so the limit on a single wait keeps starting again and only
  // the limit on the whole exchange can end this one.
  FakeReply trickle = test::stream_reply({chunk_line("Ho")});
  trickle.end = test::FakeEnd::Trickle;
  trickle.trickle_every = 100ms;
  // Short limits stand for the 60 s of each wait and the 180 s of the whole exchange.
  platform::HttpsLimits short_wait;
  // Only the wait is shortened and the total stays as it is, so the stall has to be ended by the
  // idle limit; short_total does the reverse for the trickle.
  short_wait.idle = 500ms;
  platform::HttpsLimits short_total;
  short_total.total = 1s;
  struct Case {
    const char* name;
    FakeReply reply;
    std::optional<platform::HttpsLimits> limits;
  };
  // A body that ends in good order is still cut when no line announced the end, and so is a 200
  // whose text has no data line. The long line holds 2 << 20 = 2,097,152 letters before its
  // wrapping is added.
  std::vector<Case> cases = {
      {"closed before the end", closed, std::nullopt},
      {"ended without [DONE]", test::stream_reply({chunk_line("Ho"), chunk_line("la")}),
       std::nullopt},
      {"a 200 without data lines", test::stream_reply({"hola\n"}), std::nullopt},
      {"a stall", stall, short_wait},
      {"an endless trickle", trickle, short_total},
      {"a 2 MiB line", test::stream_reply({chunk_line(std::string(2 << 20, 'a'))}), std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes the count at the end belong to this case alone. Exactly one request means that a cut
    // answer is not asked for again.
    fake_.clear_requests();
    auto got = stream(c.reply, c.limits);
    ASSERT_FALSE(got.answer);
    EXPECT_EQ(got.answer.error(), kAiAnswerCut);
    EXPECT_EQ(fake_.requests().size(), 1u);
  }
}

TEST_F(CloudChatTest, FailedExchangesSayWhy) {
  // A second server with its own certificate. trust_in is not called on it, so the client has no
  // reason to accept it.
  test::FakeHttps untrusted;
  // The body would satisfy either mode if it were read: data lines with [DONE] for the stream, and
  // a completion with a JSON value for the JSON mode. The error therefore has to come from the
  // status.
  FakeReply redirect = test::stream_reply(
      {chunk_line("Soy la respuesta"), "data: [DONE]\n",
       R"({"choices":[{"message":{"content":"{\"cambio\":\"descargas\"}"}}]})"});
  redirect.status = 302;
  // Points to the trusted server, so that following the redirect would not fail for lack of a
  // connection.
  redirect.headers.emplace_back("Location", fake_.base_url() + "/otra");
  // The reply is absent where the exchange fails before any HTTP answer; scripting one there would
  // leave it behind for a later case.
  struct Case {
    const char* name;
    std::optional<FakeReply> reply;
    std::string url;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"429", test::status_reply(429), fake_.base_url(), std::string(kAiTooManyQuestions)},
      {"503", test::status_reply(503), fake_.base_url(), std::string(kAiResting)},
      {"500", test::status_reply(500), fake_.base_url(), "La IA no ha podido responder (500)."},
      // A redirect is never followed, and what its body says is no answer.
      {"302", redirect, fake_.base_url(), "La IA no ha podido responder (302)."},
      {"a closed port", std::nullopt, "https://127.0.0.1:1", std::string(kAiNoConnection)},
      {"an untrusted certificate", std::nullopt, untrusted.base_url(), std::string(kAiNoConnection)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) fake_.script(*c.reply);
    CloudAi ai{config_json(c.url), ai_.limits};
    const ChatMessage messages[] = {{kRoleUser, "hola"}};
    EXPECT_EQ(stream_chat_completion(ai, messages, [](std::string_view) {}).error(), c.text);
    // Scripted a second time because the streamed and the JSON question each make their own
    // exchange, and both must give the same text.
    if (c.reply) fake_.script(*c.reply);
    EXPECT_EQ(ask_json_completion(ai, messages, nlohmann::json::object()).error(), c.text);
  }
  // The certificate is refused during the handshake, so neither the question nor the header has
  // left the PC.
  EXPECT_TRUE(untrusted.requests().empty());
}

TEST_F(CloudChatTest, JsonModeSendsTheSchemaAndFindsTheValue) {
  const nlohmann::json schema = {{"type", "object"}};
  const ChatMessage messages[] = {{kRoleSystem, "Instrucciones"}, {kRoleUser, "borra"}};
  // The object sits between prose on both sides, as a model may write it, and has to be cut out
  // before it is parsed.
  fake_.script(test::json_reply(
      R"(Claro: {"cambio":"descargas","valor":"cada 2 semanas","programa":""} ok)"));
  auto object = ask_json_completion(ai_, messages, schema);
  ASSERT_TRUE(object) << object.error();
  // The fields come back in the order in which they were written, "cambio" first and "programa"
  // last, where a sorted object would have put "programa" before "valor".
  EXPECT_EQ(object->root().dump(),
            R"({"cambio":"descargas","valor":"cada 2 semanas","programa":""})");
  // The schema sentence is added to the system message after a line break and the user's message
  // stays untouched. The schema is JSON inside a JSON string, which is why its quotes are escaped
  // twice in this literal.
  EXPECT_EQ(fake_.requests().back().body,
            "{\"max_tokens\":120,\"messages\":[{\"content\":\"Instrucciones\\nResponde solo con un "
            "JSON con esta forma: {\\\"type\\\":\\\"object\\\"}\",\"role\":\"system\"},"
            "{\"content\":\"borra\",\"role\":\"user\"}],\"response_format\":{\"type\":"
            "\"json_object\"},\"stream\":false}");

  struct Case {
    std::string content;
    Result<std::string, std::string> value;
  };
  // A value need not be an object: a bare 7 or a list is accepted. In "} x {" the opening brace
  // comes after the closing one, so they enclose nothing. The last text is balanced, well-formed
  // JSON and is refused for its 200 levels of nesting.
  const std::vector<Case> cases = {
      {"  7 ", std::string("7")},
      {"[1,2]", std::string("[1,2]")},
      {"} x {", tl::make_unexpected(std::string(kAiNoValidChange))},
      {"sin llaves", tl::make_unexpected(std::string(kAiNoValidChange))},
      {std::string(200, '[') + "1" + std::string(200, ']'),
       tl::make_unexpected(std::string(kAiNoValidChange))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    fake_.script(test::json_reply(c.content));
    auto got = ask_json_completion(ai_, messages, schema);
    if (c.value) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->root().dump(), *c.value);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.value.error());
    }
  }

  // No messages: an empty list and no schema sentence.
  fake_.script(test::json_reply("{}"));
  // The schema sentence travels in the system message, so with no messages it has nowhere to go,
  // and the request is sent all the same.
  ASSERT_TRUE(ask_json_completion(ai_, {}, schema));
  EXPECT_EQ(fake_.requests().back().body,
            R"({"max_tokens":120,"messages":[],"response_format":{"type":"json_object"},"stream":false})");

  // A body that is no JSON: the reader's own text; a cut one: the cut text.
  FakeReply prose = test::status_reply(200);
  fake_.script(prose);
  auto unreadable = ask_json_completion(ai_, messages, schema);
  ASSERT_FALSE(unreadable);
  // kAiNoValidChange is kept for a readable reply whose content holds no usable value; a body that
  // cannot be read at all has to be told apart from it.
  EXPECT_NE(unreadable.error(), kAiNoValidChange);
  EXPECT_FALSE(unreadable.error().empty());
  FakeReply cut = test::json_reply("{}");
  // The content "{}" would be a valid value, but the connection closes before the reply is
  // complete, and that takes precedence.
  cut.end = test::FakeEnd::Close;
  fake_.script(cut);
  EXPECT_EQ(ask_json_completion(ai_, messages, schema).error(), kAiAnswerCut);
}

TEST(CloudChatChunks, OnlyAPieceOfTextCounts) {
  EXPECT_EQ(parse_completion_chunk(R"({"choices":[{"delta":{"content":"a"}}]})"), "a");
  // An empty content gives nothing rather than an empty piece, so a caller never has to handle "".
  // Null, a number, a missing level, an error object and plain prose end in the same nullopt,
  // without an exception.
  for (std::string_view text :
       {R"({"choices":[{"delta":{"content":""}}]})", R"({"choices":[{"delta":{"content":null}}]})",
        R"({"choices":[{"delta":{"content":3}}]})", R"({"choices":[]})", R"({"choices":[{}]})",
        R"({"error":{"message":"x"}})", "no json", R"({"choices":[{"delta":{"role":"assistant"}}]})"}) {
    EXPECT_EQ(parse_completion_chunk(text), std::nullopt) << text;
  }
  EXPECT_EQ(serialize_chat_message(ChatMessage{kRoleUser, "x"}).dump(), R"({"content":"x","role":"user"})");
}

}  // namespace
}  // namespace quib::assistant
