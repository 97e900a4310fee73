// The question pipeline against the local TLS test server: what each kind of question answers,
// what the AI is sent, and what is left behind (log row, turn, remembered fact) or not.
#include "core/assistant/pipeline.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/text.h"
#include "core/assistant/memory.h"
#include "core/assistant/question_log.h"
#include "core/redaction_cases.h"
#include "core/settings/typed_settings.h"
#include "db/db_test_support.h"
#include "support/fake_https.h"

namespace quib::assistant {
namespace {

using Json = nlohmann::json;
using test::exec;
using test::query_rows;

// One streamed event holding one piece of content; answer_of and the cut stream in
// AFailedOrEmptyStreamLeavesNothing build their replies from it.
std::string chunk_line(std::string_view content) {
  return test::sse_data(test::content_chunk(content));
}

// A streamed reply of these pieces, ended by "[DONE]".
test::FakeReply answer_of(const std::vector<std::string>& pieces) {
  std::vector<std::string> lines;
  for (const auto& piece : pieces) lines.push_back(chunk_line(piece));
  // The end mark is what makes the stream complete: the "cut" case below sends a piece without it,
  // closes the connection and gets kAiAnswerCut instead of an answer.
  lines.push_back("data: [DONE]\n\n");
  return test::stream_reply(lines);
}

// Each test scripts the server's replies first, then calls ask(), then looks at the requests and
// the database. Replies are used in the order they were scripted, so a question that takes two
// exchanges needs two script() calls. Requests pile up until clear_requests(), which matters to
// tests that read requests().at(0) inside a loop.
class PipelineTest : public test::DbFixture {
 protected:
  PipelineTest() {
    // The test server has to be trusted, and its address put in the config, before the first
    // question; doing both here lets the tests start straight with script().
    fake_.trust_in(pc_.dir());
    ai_.config_text = Json{{"url", fake_.base_url()},
                           {"headerName", "X-Quib-App"},
                           {"headerValue", "quib-escritorio"}}
                          .dump();
  }

  // What one question gave: the final turn or its error text, and the fragments in the order the
  // callback received them. Keeping them apart lets a test tell a streamed answer from one
  // delivered in a single piece.
  struct Asked {
    Result<Turn, std::string> turn;
    std::vector<std::string> events;
  };
  Asked ask(std::string_view question) {
    // The empty Turn is only a starting value, replaced by the call's result. The object must
    // exist before the call because the callback appends to its events while ask_assistant is
    // still running.
    Asked out{Turn{}, {}};
    out.turn = ask_assistant(db_, "C:\\Users\\usuario", question,
                             [&](std::string_view fragment) { out.events.emplace_back(fragment); },
                             ai_);
    return out;
  }

  std::size_t logged() { return query_rows(db_, "SELECT id FROM ia_registro").size(); }
  // Read back from the database on each call, so a test compares what was saved and not only what
  // ask() returned.
  std::vector<Turn> turns() { return *load_conversation(db_); }
  // The request bodies the server got, parsed.
  std::vector<Json> sent() {
    // Bodies keep the order in which the requests arrived. One that is not JSON makes the parse
    // throw, which fails the test.
    std::vector<Json> bodies;
    for (const auto& request : fake_.requests()) bodies.push_back(Json::parse(request.body));
    return bodies;
  }
  // Returns void because ASSERT_TRUE can only be used in a function that does.
  void save_turns(std::vector<Turn> list) { ASSERT_TRUE(save_conversation(db_, list)); }
  // The key also names the folder under Program Files. Both values are placed in the SQL text as
  // they are, so callers must pass them without single quotes.
  void add_program(std::string_view key, std::string_view name) {
    exec(db_, fmt::format("INSERT INTO programas (clave, nombre, editor, ruta, unidad, tamano, "
                          "desinstalador, origen, visible) VALUES ('{}', '{}', 'Editorial', "
                          "'C:\\Program Files\\{}', 'C:', 1000, 'C:\\u.exe', 'escritorio', 1)",
                          key, name, key));
  }

  test::FakeHttps fake_;
  // Passed to each ask(), so a test can change the service beforehand; emptying config_text is how
  // a PC without a service is set up.
  CloudAi ai_;
};

TEST_F(PipelineTest, AnOrdinaryQuestionStreamsFromTheFactsAndTheManual) {
  ASSERT_TRUE(settings::save_movable_programs(db_, {}));
  fake_.script(answer_of({"Tienes ", "120 GB ", "libres."}));
  // The blanks around the question must be gone from everything checked below: the turn, the log
  // row and the message sent.
  auto asked = ask("  ¿Cuánto espacio me queda?  ");
  ASSERT_TRUE(asked.turn) << asked.turn.error();
  EXPECT_EQ(asked.events, (std::vector<std::string>{"Tienes ", "120 GB ", "libres."}));
  // The answer is the three fragments joined with nothing between them, and the id is 1 because
  // the conversation was empty.
  EXPECT_EQ(*asked.turn,
            (Turn{"¿Cuánto espacio me queda?", "Tienes 120 GB libres.", 1, std::nullopt, std::nullopt}));
  EXPECT_EQ(turns(), std::vector<Turn>{*asked.turn});
  EXPECT_EQ(query_rows(db_, "SELECT pregunta, respuesta FROM ia_registro"),
            (test::Rows{{"¿Cuánto espacio me queda?", "Tienes 120 GB libres."}}));

  const std::string body = fake_.requests().at(0).body;
  // Compared as raw text because parsing would hide the key order: "max_tokens", "messages",
  // "stream", and "content" ahead of the role inside a message. The 400 also marks the ordinary
  // way; a change request is sent with 120.
  EXPECT_TRUE(body.starts_with(R"({"max_tokens":400,"messages":[{"content":)")) << body;
  EXPECT_TRUE(body.ends_with(R"(],"stream":true})")) << body;
  const Json request = Json::parse(body);
  // With no earlier turns there is just the system message and the question.
  ASSERT_EQ(request["messages"].size(), 2u);
  EXPECT_EQ(request["messages"][0]["role"], "system");
  EXPECT_EQ(request["messages"][1], (Json{{"role", "user"}, {"content", "¿Cuánto espacio me queda?"}}));
  const std::string system = request["messages"][0]["content"];
  // The fixed text has to come first. The searches that follow show only that the facts and manual
  // headings are present, not where they stand.
  EXPECT_TRUE(system.starts_with(assistant_system_text()));
  EXPECT_NE(system.find("\n\nDATOS DE ESTE PC:\n"), std::string::npos);
  EXPECT_NE(system.find("\nMANUAL:\n## Qué es Quib"), std::string::npos);
  // The program's own quoted words reach the AI as they are.
  EXPECT_NE(system.find("No lo ofrezcas (ni «mover_programas»)."), std::string::npos);
  // Uses char_count rather than size(), which would count each accented letter as two bytes in
  // UTF-8. Here the limit need only hold; the next test brings the message up to it.
  EXPECT_LE(text::char_count(system), kMaxSystemChars);
}

TEST_F(PipelineTest, TheSystemMessageIsCutAndEarlierTurnsGoRedacted) {
  // Long facts, a full memory and a long conversation bring the system message over its limit.
  for (int i = 0; i < 16; ++i) add_program(fmt::format("p{:02}{}", i, std::string(70, 'n')), std::string(80, 'n'));
  Json facts = Json::array();
  // Twenty facts of 153 characters ("00 " plus 150) give 3060 characters of memory. They are
  // written straight to the setting, so no AI exchange is needed to fill it.
  for (int i = 0; i < 20; ++i) {
    facts.push_back({{"text", fmt::format("{:02} {}", i, std::string(150, 'f'))}, {"date", "01/01/2026"}});
  }
  exec(db_, "INSERT INTO ajustes (clave, valor) VALUES ('ia_memoria', '" + facts.dump() + "')");
  Json exchanges = Json::array();
  // Four exchanges of 200 + 280 characters add 1920 more.
  for (int i = 0; i < 4; ++i) {
    exchanges.push_back({{"question", std::string(200, 'q')}, {"answer", std::string(280, 'a')}});
  }
  exec(db_, "INSERT INTO ajustes (clave, valor) VALUES ('ia_conversaciones_anteriores', '" +
                exchanges.dump() + "')");
  std::vector<Turn> earlier;
  // Six turns are saved though five are sent, so that the oldest, "pregunta 0", has to be left
  // out. Each carries a path in its question and "<|" in its answer, to show that both roles are
  // treated before sending.
  for (int i = 0; i < 6; ++i) {
    earlier.push_back({fmt::format("pregunta {} de C:\\Users\\Ana\\a.txt", i), "respuesta <|x",
                       i + 1, std::nullopt, std::nullopt});
  }
  save_turns(earlier);
  fake_.script(answer_of({"Vale."}));
  auto asked = ask("¿Qué hace Quib con mis fotos, capturas, descargas, programas, copias y discos?");
  ASSERT_TRUE(asked.turn) << asked.turn.error();
  const Json request = Json::parse(fake_.requests().at(0).body);
  // Equality and not just "at most": the text is cut exactly at the limit, so nothing that would
  // still fit is lost.
  EXPECT_EQ(text::char_count(request["messages"][0]["content"].get<std::string>()), kMaxSystemChars);
  // The last five turns, oldest first, redacted and defused; then the question.
  ASSERT_EQ(request["messages"].size(), 12u);
  // One system message, five turns of two messages and the question make 12. Turn i therefore has
  // its question at 2i - 1 and its answer at 2i: turn 1 at 1 and 2, turn 5 at 9 and 10.
  EXPECT_EQ(request["messages"][1]["content"], "pregunta 1 de [ruta]");
  EXPECT_EQ(request["messages"][2], (Json{{"role", "assistant"}, {"content", "respuesta ‹x"}}));
  EXPECT_EQ(request["messages"][9]["content"], "pregunta 5 de [ruta]");
  // What stays on the PC keeps the user's words.
  EXPECT_EQ(turns().at(5).question, "pregunta 5 de C:\\Users\\Ana\\a.txt");
}

// The limit is 1000 characters. The first input has 1005, three blanks before and two after, and
// passes; the second has 1001 with nothing to trim and is refused.
TEST_F(PipelineTest, QuestionLengthIsCountedAfterTrimming) {
  const std::string thousand(1000, 'x');
  fake_.script(answer_of({"Vale."}));
  auto accepted = ask("  \n" + thousand + "\t ");
  ASSERT_TRUE(accepted.turn) << accepted.turn.error();
  EXPECT_EQ(accepted.turn->question, thousand);
  auto refused = ask(thousand + "y");
  EXPECT_EQ(refused.turn.error(), kQuestionTooLong);
  EXPECT_TRUE(refused.events.empty());
  // The refused question reached neither the server nor the log: both counts are still those of
  // the accepted one.
  EXPECT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(logged(), 1u);
}

TEST_F(PipelineTest, WithoutAServiceEveryQuestionGetsTheFixedAnswer) {
  ai_.config_text = "";
  // An ordinary question, an order to forget and a change request: the missing service is answered
  // before any of the three is treated in its own way.
  for (std::string_view question : {"hola", "olvida lo que sabes", "borra las descargas cada 2 semanas"}) {
    SCOPED_TRACE(question);
    auto asked = ask(question);
    ASSERT_TRUE(asked.turn) << asked.turn.error();
    // The fixed answer comes through the callback too, as one fragment, so a caller that shows
    // only fragments still shows it.
    EXPECT_EQ(asked.events, std::vector<std::string>{std::string(kNotAvailableAnswer)});
    EXPECT_EQ(asked.turn->answer, kNotAvailableAnswer);
  }
  // ordered_json keeps the keys as written here, so the text comparison also fixes their order. A
  // turn without a proposal has no "proposal" key at all, not a null one.
  const nlohmann::ordered_json paused = {{"question", "hola"}, {"answer", kNotAvailableAnswer}, {"id", 1}};
  EXPECT_EQ(serialize_turn(turns().at(0)).dump(), paused.dump());
  EXPECT_EQ(turns().size(), 3u);
  // Each of these questions is logged and marked in sin_resolver, although the user did get an
  // answer.
  EXPECT_EQ(query_rows(db_, "SELECT sin_resolver FROM ia_registro"), (test::Rows{{"1"}, {"1"}, {"1"}}));
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(PipelineTest, AForgetEmptiesTheMemoryAndKeepsTheConversation) {
  // A fact and an earlier turn are both stored first, so the test can tell that one is emptied and
  // the other kept.
  ASSERT_TRUE(store_facts(db_, "Le gustan las fotos por meses"));
  save_turns({{"hola", "¡Hola!", 1, std::nullopt, std::nullopt}});
  auto asked = ask("Olvida lo que sabes");
  ASSERT_TRUE(asked.turn) << asked.turn.error();
  EXPECT_EQ(asked.events, std::vector<std::string>{std::string(kForgetAnswer)});
  EXPECT_TRUE(load_facts(db_).empty());
  ASSERT_EQ(turns().size(), 2u);
  EXPECT_EQ(turns()[1].answer, kForgetAnswer);
  // The order is carried out on the PC: a service is configured, yet nothing is sent to it.
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(PipelineTest, AChangeRequestBecomesAProposal) {
  fake_.script(test::json_reply(R"({"cambio":"descargas","valor":"cada 2 semanas","programa":""})"));
  const std::string question =
      "borra las descargas de C:\\Users\\Juan Carlos\\Downloads cada 2 semanas";
  auto asked = ask(question);
  ASSERT_TRUE(asked.turn) << asked.turn.error();
  EXPECT_EQ(asked.events, std::vector<std::string>{std::string(kProposalAnswer)});
  // What stays on the PC keeps the user's words.
  const nlohmann::ordered_json turn = {
      {"question", question},
      {"answer", "Aquí lo tienes. Pulsa el botón y lo hago:"},
      {"id", 1},
      {"proposal",
       {{"key", "descargas"}, {"value", "14"}, {"title", "Descargas"}, {"after", "2 semanas"}}}};
  EXPECT_EQ(serialize_turn(*asked.turn).dump(), turn.dump());
  EXPECT_EQ(turns().at(0).question, question);
  // A single request: the proposal is built from the first reply and no ordinary answer is asked
  // for afterwards.
  const auto bodies = sent();
  ASSERT_EQ(bodies.size(), 1u);
  // The smaller limit tells a change request from an ordinary question. With no earlier turns its
  // user message is the bare question, without the "Petición actual: " heading. The space in the
  // folder name leaves two marks in place of the path.
  EXPECT_EQ(bodies[0]["max_tokens"], 120);
  // What leaves it does not hold the path.
  EXPECT_EQ(bodies[0]["messages"][1]["content"],
            "borra las descargas de [ruta] [ruta] cada 2 semanas");
  EXPECT_TRUE(bodies[0]["messages"][0]["content"].get<std::string>().starts_with(change_request_prompt()));
}

// A path leaves the PC whole, its last names included, in the question the AI is asked and in
// the current request of a change request; the PC keeps the user's words.
TEST_F(PipelineTest, PathsLeaveThePCRedactedWholeInQuestionsAndChangeRequests) {
  ASSERT_TRUE(settings::save_movable_programs(db_, {}));
  const auto cases = test::path_redaction_cases();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Cleared on each pass so that at(0) is this case's request and not the first case's.
    fake_.clear_requests();
    fake_.script(answer_of({"Vale."}));
    auto asked = ask("¿Qué es esto? " + c.text);
    ASSERT_TRUE(asked.turn) << asked.turn.error();
    const Json request = Json::parse(fake_.requests().at(0).body);
    // Taken from the end, because the turns of the earlier passes are sent ahead of the question.
    EXPECT_EQ(request["messages"].back()["content"], "¿Qué es esto? " + c.redacted);
    EXPECT_EQ(turns().back().question, "¿Qué es esto? " + c.text);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    fake_.clear_requests();
    // "valor" and "programa" may be missing from the reply; they are then read as empty.
    fake_.script(test::json_reply(R"({"cambio":"mover_programas"})"));
    auto asked = ask("borra " + c.text);
    ASSERT_TRUE(asked.turn) << asked.turn.error();
    // Checked first because this answer proves that the text was taken as a change request;
    // otherwise the message below would have another shape.
    ASSERT_EQ(asked.turn->answer, kNothingMovableAnswer);
    const std::string request =
        Json::parse(fake_.requests().at(0).body)["messages"][1]["content"].get<std::string>();
    // The first loop left turns behind, so the message opens with the earlier conversation. Only
    // the part from this heading on is compared, and to its very end, so a leftover piece of a
    // path after the mark would show.
    const auto current = request.find("Petición actual: ");
    ASSERT_NE(current, std::string::npos) << request;
    EXPECT_EQ(request.substr(current), "Petición actual: borra " + c.redacted);
  }
}

// The AI's reply is data: only a change request gets a card, whatever the AI writes, and a card
// changes nothing until the user presses its button.
TEST_F(PipelineTest, ACardOnlyForAChangeRequestAndNothingDoneWithoutItsButton) {
  add_program("k1", "Editor de fotos Pro");
  // The ia_ settings are left out because the conversation itself is stored there and changes with
  // each question. The order makes the two readings comparable.
  const std::string settings_sql =
      "SELECT clave, valor FROM ajustes WHERE clave NOT LIKE 'ia_%' ORDER BY clave";
  const test::Rows settings_before = query_rows(db_, settings_sql);
  const char* uninstall = R"({"cambio":"desinstalar_programa","programa":"Editor de fotos Pro"})";

  // An ordinary question answered with what looks like a change: an answer, no card.
  fake_.script(answer_of({uninstall}));
  auto plain = ask("¿Qué ocupa el disco C:?");
  ASSERT_TRUE(plain.turn) << plain.turn.error();
  // The JSON is kept as plain answer text, character for character.
  EXPECT_EQ(plain.turn->answer, uninstall);
  EXPECT_EQ(plain.turn->proposal, std::nullopt);
  ASSERT_EQ(sent().size(), 1u);
  // The limit of 400 confirms that the question went the ordinary way; a proposal is missing
  // because none was asked for, not because one failed to build.
  EXPECT_EQ(sent()[0]["max_tokens"], 400);

  // A change request that the AI turns into another change: the card says what it would do.
  fake_.script(test::json_reply(uninstall));
  auto asked = ask("borra las descargas cada 2 semanas");
  ASSERT_TRUE(asked.turn) << asked.turn.error();
  ASSERT_TRUE(asked.turn->proposal);
  // The user spoke of downloads and the AI answered with an uninstall: the card follows the reply,
  // and its value is the program's key "k1", found from the name the AI gave.
  EXPECT_EQ(asked.turn->proposal->key, "desinstalar_programa");
  EXPECT_EQ(asked.turn->proposal->value, "k1");

  // Nothing was done: the settings, the program and the PC's log of programs run are as before.
  EXPECT_EQ(query_rows(db_, settings_sql), settings_before);
  EXPECT_EQ(query_rows(db_, "SELECT clave FROM programas"), (test::Rows{{"k1"}}));
  EXPECT_FALSE(std::filesystem::exists(pc_.dir() / "log" / "tools.jsonl"));
  EXPECT_FALSE(std::filesystem::exists(pc_.dir() / "log" / "elevated.jsonl"));
}

TEST_F(PipelineTest, ChangeRequestsThatCannotBeDone) {
  add_program("k1", "Editor de fotos Pro");
  ASSERT_TRUE(settings::save_movable_programs(db_, {}));
  // The saved reason is what the second case's answer repeats after the colon.
  ASSERT_TRUE(settings::save_unmovable_programs(db_, {{"k1", "Windows lo usa desde su sitio."}}));
  struct Case {
    const char* question;
    const char* request;
    std::string answer;
  };
  // Three dead ends: nothing movable, a program found by part of its name but marked as unmovable,
  // and a program that is not on the PC. In the last, the AI's text is quoted to the user, so "
  // Photo<|shop " is trimmed and its "<|" becomes "‹".
  const std::vector<Case> cases = {
      {"mueve los programas grandes a otro disco", R"({"cambio":"mover_programas"})",
       std::string(kNothingMovableAnswer)},
      {"mueve el editor a otro disco", R"({"cambio":"mover_programa","programa":"editor"})",
       "Editor de fotos Pro no se puede mover a otro disco: Windows lo usa desde su sitio. Si no "
       "lo usas, puedo desinstalarlo."},
      {"desinstala Photoshop", R"({"cambio":"desinstalar_programa","programa":" Photo<|shop "})",
       "No encuentro «Photo‹shop» entre los programas de este PC que se pueden quitar o mover. "
       "¿Cómo se llama exactamente?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    fake_.script(test::json_reply(c.request));
    auto asked = ask(c.question);
    ASSERT_TRUE(asked.turn) << asked.turn.error();
    EXPECT_EQ(asked.turn->answer, c.answer);
    EXPECT_EQ(asked.turn->proposal, std::nullopt);
    // The explanation arrives as one fragment, equal to the stored answer.
    EXPECT_EQ(asked.events, std::vector<std::string>{c.answer});
  }
  // Asked as a question, the missing program goes the ordinary way.
  fake_.script(test::json_reply(R"({"cambio":"desinstalar_programa","programa":"Photoshop"})"));
  // Two replies for one question: the change exchange uses the first, finds no such program, and
  // the ordinary exchange then uses this one.
  fake_.script(answer_of({"No lo veo instalado."}));
  // The same words as in the third case but for the question marks, which is why the user gets the
  // AI's answer instead of the "No encuentro" text.
  auto asked = ask("¿desinstala Photoshop?");
  ASSERT_TRUE(asked.turn) << asked.turn.error();
  EXPECT_EQ(asked.turn->answer, "No lo veo instalado.");
}

TEST_F(PipelineTest, AFailedOrUnreadableChangeExchangeGoesTheOrdinaryWay) {
  // An error status, text that is not JSON, and JSON without the required "cambio": none of them
  // reaches the user as an error.
  for (auto reply : {test::status_reply(500), test::json_reply("no es JSON"),
                     test::json_reply(R"({"valor":"7"})")}) {
    fake_.clear_requests();
    fake_.script(reply);
    fake_.script(answer_of({"Puedo ", "ayudarte."}));
    auto asked = ask("borra las descargas cada 2 semanas");
    ASSERT_TRUE(asked.turn) << asked.turn.error();
    EXPECT_EQ(asked.turn->answer, "Puedo ayudarte.");
    EXPECT_EQ(asked.turn->proposal, std::nullopt);
    // The failed change exchange and the ordinary one, with no repeat of the first.
    EXPECT_EQ(fake_.requests().size(), 2u);
  }
}

TEST_F(PipelineTest, AShortReplyToTheAssistantsQuestionIsAChangeRequest) {
  // "dos semanas" asks for nothing by itself. It counts as a change request because the answer
  // before it ends in a question.
  save_turns({{"hola", "¿Cuántos días quieres?", 1, std::nullopt, std::nullopt}});
  fake_.script(test::json_reply(R"({"cambio":"descargas","valor":"dos semanas"})"));
  auto follow_up = ask("dos semanas");
  ASSERT_TRUE(follow_up.turn) << follow_up.turn.error();
  ASSERT_TRUE(follow_up.turn->proposal);
  EXPECT_EQ(follow_up.turn->proposal->value, "14");
  // The change request carries the earlier turns.
  EXPECT_EQ(sent().at(0)["messages"][1]["content"],
            "Conversación anterior:\nUsuario: hola\nIA: ¿Cuántos días quieres?\nPetición actual: "
            "dos semanas");

  // The same words after an answer without "?" go the ordinary way.
  exec(db_, "DELETE FROM ajustes WHERE clave = 'ia_conversacion'");
  save_turns({{"hola", "Hola.", 1, std::nullopt, std::nullopt}});
  fake_.clear_requests();
  fake_.script(answer_of({"¿Dos semanas de qué?"}));
  auto plain = ask("dos semanas");
  ASSERT_TRUE(plain.turn) << plain.turn.error();
  EXPECT_EQ(plain.turn->proposal, std::nullopt);
  EXPECT_EQ(sent().at(0)["max_tokens"], 400);
}

TEST_F(PipelineTest, AFailedOrEmptyStreamLeavesNothing) {
  test::FakeReply cut = test::stream_reply({chunk_line("Me gustan ")});
  // The server closes the connection after the first piece, so some text has already arrived when
  // the exchange fails.
  cut.end = test::FakeEnd::Close;
  struct Case {
    const char* name;
    test::FakeReply reply;
    std::string error;
  };
  // A stream cut halfway, a complete one with nothing but blanks, and a 429 status; each has its
  // own error text.
  const std::vector<Case> cases = {
      {"cut", cut, std::string(kAiAnswerCut)},
      {"only blanks", answer_of({"  ", "\n"}), std::string(kEmptyAnswer)},
      {"an error status", test::status_reply(429), std::string(kAiTooManyQuestions)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.clear_requests();
    fake_.script(c.reply);
    // A question that tells something of the user would be remembered, were it answered.
    auto asked = ask("me gusta tener las fotos por meses");
    EXPECT_EQ(asked.turn.error(), c.error);
    // One request means that the question was not repeated and that no memory update followed the
    // failure.
    EXPECT_EQ(fake_.requests().size(), 1u);
  }
  // Checked once after the loop: a row, turn or fact left by any of the three cases would show
  // here.
  EXPECT_EQ(logged(), 0u);
  EXPECT_TRUE(turns().empty());
  EXPECT_TRUE(load_facts(db_).empty());
}

TEST_F(PipelineTest, WhatTheUserSaysOfHimselfIsRemembered) {
  fake_.script(answer_of({"Lo tengo en cuenta."}));
  // The second exchange comes after the answer has been streamed, so the replies must be scripted
  // in this order.
  fake_.script(test::json_reply(R"({"recordar":"Le gustan las fotos ordenadas por meses"})"));
  auto asked = ask("me gusta tener las fotos por meses");
  ASSERT_TRUE(asked.turn) << asked.turn.error();
  ASSERT_EQ(load_facts(db_).size(), 1u);
  // The stored fact is the AI's wording from "recordar", not the user's sentence.
  EXPECT_EQ(load_facts(db_)[0].text, "Le gustan las fotos ordenadas por meses");
  const auto bodies = sent();
  ASSERT_EQ(bodies.size(), 2u);
  // The first 20 bytes are enough to tell the memory prompt from the ordinary system message.
  EXPECT_EQ(bodies[1]["messages"][0]["content"].get<std::string>().substr(0, 20),
            std::string(memory_update_system_text()).substr(0, 20));
}

TEST_F(PipelineTest, FortyTurnsStayForty) {
  std::vector<Turn> forty;
  // Questions "p0" to "p39" with ids 1 to 40 fill the conversation exactly.
  for (int i = 0; i < 40; ++i) forty.push_back({fmt::format("p{}", i), "r", i + 1, std::nullopt, std::nullopt});
  save_turns(forty);
  fake_.script(answer_of({"Vale."}));
  ASSERT_TRUE(ask("una más").turn);
  auto now = turns();
  ASSERT_EQ(now.size(), 40u);
  // The new turn would be the 41st, so the oldest, "p0", is dropped and "p1" becomes the first.
  EXPECT_EQ(now.front().question, "p1");
  EXPECT_EQ(now.back().question, "una más");
}

}  // namespace
}  // namespace quib::assistant
