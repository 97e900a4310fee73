// The saved conversation, its hand-over to the memory, and the question log with its ratings,
// including a second connection that writes between another's read and write.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/assistant/conversation.h"
#include "core/assistant/memory.h"
#include "core/assistant/question_log.h"
#include "core/json/json_out.h"
#include "core/settings/settings_store.h"
#include "db/db_test_support.h"

namespace quib::assistant {
namespace {

using namespace std::chrono_literals;

// Runs `action` once, when `db` begins the first statement whose SQL, with its values, holds
// `marker`: before that statement reads or locks anything. The test stands in for another
// connection that writes between two statements of this one.
class OnStatement {
 public:
  // SQLite keeps the raw `this` pointer, so the hook must stay where it was built and must not
  // outlive the connection. A connection has one trace callback, so a second hook on the same one
  // would replace the first.
  OnStatement(db::Database& db, std::string marker, std::function<void()> action)
      : db_(db), marker_(std::move(marker)), action_(std::move(action)) {
    sqlite3_trace_v2(db_.handle(), SQLITE_TRACE_STMT, &OnStatement::traced, this);
  }
  // An empty mask removes the callback. Without it, the next statement on the connection would
  // call into a destroyed object.
  ~OnStatement() { sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr); }
  // Tests check this because a marker that matches no statement would run no action, and the case
  // would then pass without the interleaving it is about.
  bool fired() const { return fired_; }

 private:
  static int traced(unsigned, void* self, void* statement, void*) {
    auto* hook = static_cast<OnStatement*>(self);
    // Only the first match counts; later statements go through without being expanded or searched.
    if (hook->fired_) return 0;
    // The expanded text has the bound values filled in, which lets a marker name a key that the
    // program passes as a parameter. SQLite returns null when it cannot build it, and a text it
    // does return belongs to the caller.
    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    const bool match = sql != nullptr && std::string_view(sql).find(hook->marker_) !=
                                             std::string_view::npos;
    // Freed only after the search, because the string_view above points into this buffer.
    // sqlite3_free accepts null.
    sqlite3_free(sql);
    if (match) {
      // Set before the action runs, so that a statement the action might start on this same
      // connection cannot run it again.
      hook->fired_ = true;
      hook->action_();
    }
    return 0;
  }
  db::Database& db_;
  std::string marker_;
  std::function<void()> action_;
  bool fired_ = false;
};

// The closing quote after the key is part of the marker. Without it the text would also match the
// key 'ia_conversaciones_anteriores', and the hook could fire on the write of the memory instead.
constexpr const char* kSavesConversation =
    "INSERT INTO ajustes (clave, valor) VALUES ('ia_conversacion'";
// A hand-over reads the saved conversation first and the stored exchanges after it, so this marker
// falls between its first read and its writes.
constexpr const char* kReadsExchanges =
    "SELECT valor FROM ajustes WHERE clave = 'ia_conversaciones_anteriores'";

// Leaves rating and proposal absent, and the id too unless one is given, so that tests name only
// the fields they are about.
Turn turn(std::string question, std::string answer, std::optional<std::int64_t> id = {}) {
  return Turn{std::move(question), std::move(answer), id, std::nullopt, std::nullopt};
}

class AssistantConversation : public test::DbFixture {
 protected:
  // A second connection that gives up at once when the database is locked, as a second program
  // instance would after its wait.
  db::Database other() {
    auto opened = db::open_database(kDbPath);
    EXPECT_TRUE(opened);
    // The hook runs the second connection on the same thread, inside a statement of the first. A
    // lock held by the first could not be released while the second waits, so waiting would only
    // delay the same refusal.
    sqlite3_busy_timeout(opened->handle(), 0);
    return std::move(*opened);
  }
  std::string stored(std::string_view key) {
    auto value = settings::read_setting(db_, key);
    EXPECT_TRUE(value);
    // Two levels: the Result says whether the read worked, and the optional inside it whether the
    // key exists.
    return value && *value ? **value : "<none>";
  }
  // A failed ASSERT leaves only this helper, not the test that called it; the failure is still
  // recorded.
  void save(const std::vector<Turn>& turns) { ASSERT_TRUE(save_conversation(db_, turns)); }
  std::vector<Turn> loaded() {
    auto turns = load_conversation(db_);
    EXPECT_TRUE(turns) << turns.error();
    return turns ? *turns : std::vector<Turn>{};
  }
};

TEST_F(AssistantConversation, TurnJsonWritesOnlyWhatIsPresent) {
  EXPECT_EQ(json::write_compact(serialize_turn(turn("a", "b"))), R"({"question":"a","answer":"b"})");
  // A rating of false must be written as "useful":false. It is not the same as no rating, which
  // leaves the field out as the line above shows.
  Turn full{"q", "r", 7, false, Proposal{"descargas", "14", "Descargas", "2 semanas"}};
  const std::string text = json::write_compact(serialize_turn(full));
  EXPECT_EQ(text,
            R"({"question":"q","answer":"r","id":7,"useful":false,"proposal":{"key":"descargas",)"
            R"("value":"14","title":"Descargas","after":"2 semanas"}})");
  // Reads back what was written, with a full turn beside a bare one, so absent fields have to
  // return as absent and not as defaults.
  save({full, turn("a", "b")});
  EXPECT_EQ(loaded(), (std::vector<Turn>{full, turn("a", "b")}));
}

TEST_F(AssistantConversation, ReadsTurnsStrictlyWithPositions) {
  struct Case {
    const char* stored;
    std::optional<std::vector<Turn>> turns;
    const char* reason;
  };
  const Case cases[] = {
      {R"([{"question":"a","answer":"b","id":null,"useful":null,"proposal":null,"x":1}])",
       std::vector<Turn>{turn("a", "b")}, ""},
      {R"([{"question":"a"}])", std::nullopt, "missing field `answer` at line 1 column 17"},
      {"[\n  {\"question\": 1, \"answer\": \"b\"}]", std::nullopt,
       "invalid type: integer `1`, expected a string at line 2 column 16"},
      {R"([{"question":"a","answer":"b","answer":"c"}])", std::nullopt,
       "duplicate field `answer` at line 1 column 43"},
      {R"([{"question":"a","answer":"b","useful":1}])", std::nullopt,
       "invalid type: integer `1`, expected a boolean at line 1 column 40"},
      {R"({"question":"a"})", std::nullopt, "invalid type: map, expected a sequence at line 1 column 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(settings::set_setting(db_, kConversationKey, c.stored));
    auto turns = load_conversation(db_);
    if (c.turns) {
      ASSERT_TRUE(turns) << turns.error();
      EXPECT_EQ(*turns, *c.turns);
    } else {
      ASSERT_FALSE(turns);
      EXPECT_EQ(turns.error(), c.reason);
      EXPECT_EQ(stored(kConversationKey), c.stored);  // left as it is
    }
  }
  // A valid array followed by more text is refused as a whole, not read up to the point where it
  // ends.
  ASSERT_TRUE(settings::set_setting(db_, kConversationKey, "[] x"));
  EXPECT_FALSE(load_conversation(db_));
}

TEST_F(AssistantConversation, NewConversationHandsTheLastTurnsToTheMemory) {
  // Nothing saved: nothing handed over, nothing deleted.
  ASSERT_TRUE(start_new_conversation(db_));
  EXPECT_EQ(stored(kPreviousConversationsKey), "<none>");

  // Two older exchanges are waiting already. The hand-over adds the last three turns, q8 to q10,
  // which makes five, and the memory keeps four: v1 drops out and v2 stays in front.
  ASSERT_TRUE(store_previous_conversations(db_, {{"v1", "w1"}, {"v2", "w2"}}));
  std::vector<Turn> turns;
  for (int i = 1; i <= 10; ++i) {
    turns.push_back(turn("q" + std::to_string(i), "a" + std::to_string(i), i));
  }
  // A turn with a proposal is remembered by what the card offered, its title and new value, so the
  // answer "a10" does not appear in the memory.
  turns.back().proposal = Proposal{"descargas", "14", "Descargas", "2 semanas"};
  save(turns);
  ASSERT_TRUE(start_new_conversation(db_));
  EXPECT_EQ(stored(kPreviousConversationsKey),
            R"([{"question":"v2","answer":"w2"},{"question":"q8","answer":"a8"},)"
            R"({"question":"q9","answer":"a9"},)"
            R"({"question":"q10","answer":"Le propuse con una tarjeta: Descargas → 2 semanas"}])");
  // The conversation is deleted, not replaced by an empty list.
  EXPECT_EQ(stored(kConversationKey), "<none>");
}

TEST_F(AssistantConversation, TurnsBeforeAForgetStayForgotten) {
  // The forget stands third of four turns. It is left out together with all before it, and only
  // "hola" is handed over.
  save({turn("secreto", "a1"), turn("otro", "a2"), turn("olvida lo que sabes", std::string(kForgetAnswer)),
        turn("hola", "Hola")});
  ASSERT_TRUE(start_new_conversation(db_));
  EXPECT_EQ(load_previous_conversations(db_), (std::vector<Exchange>{{"hola", "Hola"}}));

  // Empties what the first half stored, so that anything found below can only come from the second
  // hand-over.
  ASSERT_TRUE(forget_memory(db_));
  // Here the forget is the last turn and nothing is left to hand over. The memory then stays
  // absent instead of being saved as an empty list, and the conversation is still deleted.
  save({turn("secreto", "a1"), turn("olvida lo que sabes", std::string(kForgetAnswer))});
  ASSERT_TRUE(start_new_conversation(db_));
  EXPECT_EQ(stored(kPreviousConversationsKey), "<none>");
  EXPECT_EQ(stored(kConversationKey), "<none>");
}

TEST_F(AssistantConversation, ADamagedConversationIsDiscarded) {
  ASSERT_TRUE(store_previous_conversations(db_, {{"v1", "w1"}}));
  // The text breaks off in the middle of an object. Loading would report an error, but starting
  // anew must not be blocked by it: the damaged text is deleted, and the exchanges stored earlier
  // stay.
  ASSERT_TRUE(settings::set_setting(db_, kConversationKey, "[{\"question\":"));
  ASSERT_TRUE(start_new_conversation(db_));
  EXPECT_EQ(stored(kConversationKey), "<none>");
  EXPECT_EQ(load_previous_conversations(db_), (std::vector<Exchange>{{"v1", "w1"}}));
  EXPECT_EQ(loaded(), std::vector<Turn>{});
}

TEST_F(AssistantConversation, AFailingWriteKeepsTheConversationAndTheMemory) {
  ASSERT_TRUE(store_previous_conversations(db_, {{"v1", "w1"}}));
  save({turn("q1", "a1", 1)});
  const std::string conversation = stored(kConversationKey);
  const std::string memory = stored(kPreviousConversationsKey);
  // Lets one write to the disk fail while the hand-over is being saved. Storing the exchanges and
  // deleting the conversation have to succeed or fail together: half of it would lose the turns or
  // hand them over twice.
  pc_.pc().faults().fail_next("WriteFile", 1, win::kAccessDenied);
  auto handed = start_new_conversation(db_);
  // Shows that the fault was used up, so the error below comes from the write and not from
  // something earlier.
  EXPECT_FALSE(pc_.pc().faults().pending("WriteFile"));
  ASSERT_FALSE(handed);
  EXPECT_EQ(handed.error(), "disk I/O error");
  // A new connection reads what the database really holds, with no state left over from the one
  // that failed.
  auto fresh = other();
  EXPECT_EQ(settings::read_setting(fresh, kConversationKey).value(), conversation);
  EXPECT_EQ(settings::read_setting(fresh, kPreviousConversationsKey).value(), memory);
}

TEST_F(AssistantConversation, TwoHandOversAtOnceHandOverOnce) {
  save({turn("q1", "a1"), turn("q2", "a2")});
  auto second = other();
  // Optional so that an action that never ran can be told apart from one that ran and was refused.
  std::optional<Result<void, std::string>> second_result;
  {
    // The second instance starts while this one has read the conversation and is about to
    // store its exchanges.
    OnStatement hook(db_, kReadsExchanges,
                     [&] { second_result = start_new_conversation(second); });
    ASSERT_TRUE(start_new_conversation(db_));
    ASSERT_TRUE(hook.fired());
  }
  // Only the fact that it ran is checked, not whether it succeeded. What counts is the outcome
  // below: each exchange is stored once and the conversation is gone, whichever instance did it.
  ASSERT_TRUE(second_result.has_value());
  EXPECT_EQ(load_previous_conversations(db_),
            (std::vector<Exchange>{{"q1", "a1"}, {"q2", "a2"}}));
  EXPECT_EQ(stored(kConversationKey), "<none>");
}

TEST_F(AssistantConversation, AppendKeepsTheLastFortyAndRatingsGivenMeanwhile) {
  std::vector<Turn> turns;
  // Forty turns is the full length, so the next one pushes out q1, and q2 becomes the oldest.
  for (int i = 1; i <= 40; ++i) turns.push_back(turn("q" + std::to_string(i), "a", i));
  save(turns);
  // The question's pipeline loaded the conversation; the user rates an earlier answer.
  auto before = loaded();
  auto rater = other();
  // Turn 2 is rated because it is the one that ends up in front: it survives the trimming, where a
  // rating on turn 1 would disappear with its turn.
  ASSERT_TRUE(rate_answer(rater, 2, true));
  // The rating was written by another connection, so the append has to work from the stored
  // conversation and not from turns that were loaded earlier.
  auto appended = append_turn(db_, turn("q41", "a", 41));
  ASSERT_TRUE(appended) << appended.error();
  EXPECT_EQ(*appended, turn("q41", "a", 41));
  auto after = loaded();
  ASSERT_EQ(after.size(), 40u);
  EXPECT_EQ(after.front().question, "q2");
  EXPECT_EQ(after.front().useful, true);
  EXPECT_EQ(after.back().question, "q41");
}

TEST_F(AssistantConversation, ARatingDuringAnAppendIsNeverLostSilently) {
  save({turn("q1", "a1", 1)});
  auto rater = other();
  std::optional<Result<void, std::string>> rated;
  {
    // Fires when the append has read the conversation and is about to write it back. A rating
    // accepted at this point would be overwritten by the older copy unless a lock refuses it.
    OnStatement hook(db_, kSavesConversation, [&] { rated = rate_answer(rater, 1, true); });
    ASSERT_TRUE(append_turn(db_, turn("q2", "a2", 2)));
    ASSERT_TRUE(hook.fired());
  }
  ASSERT_TRUE(rated.has_value());
  auto after = loaded();
  ASSERT_EQ(after.size(), 2u);
  // Refused while the append held the conversation, or kept in it.
  if (*rated) {
    EXPECT_EQ(after[0].useful, true);
  }
}

TEST_F(AssistantConversation, AnAppendDuringARatingIsNeverLostSilently) {
  save({turn("q1", "a1", 1)});
  auto asker = other();
  std::optional<Result<Turn, std::string>> appended;
  {
    // The same moment with the roles exchanged: the rating has read one turn and is about to save
    // it when another connection tries to add a second.
    OnStatement hook(db_, kSavesConversation,
                     [&] { appended = append_turn(asker, turn("q2", "a2", 2)); });
    ASSERT_TRUE(rate_answer(db_, 1, true));
    ASSERT_TRUE(hook.fired());
  }
  ASSERT_TRUE(appended.has_value());
  auto after = loaded();
  EXPECT_EQ(after[0].useful, true);
  // If the append reported success its turn must be there; if it was refused, the caller knows and
  // nothing was lost in silence.
  if (*appended) {
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].question, "q2");
  }
}

class AssistantQuestionLog : public test::DbFixture {
 protected:
  // A whole second kept at microsecond precision, so that cases can add 500ms or 1500us without
  // losing a part of it.
  const std::chrono::sys_time<std::chrono::microseconds> at_ =
      std::chrono::sys_days{std::chrono::year{2026} / 1 / 31} + 8h + 5min + 9s;
  test::Rows rows() {
    return test::query_rows(db_,
                            "SELECT id, fecha, pregunta, respuesta, util, sin_resolver, mejora "
                            "FROM ia_registro ORDER BY id");
  }
};

TEST_F(AssistantQuestionLog, LogsEachQuestionWithItsMarks) {
  // An answer with exactly this text marks the question as unresolved: its row below has
  // sin_resolver 1, and the other two have 0.
  const std::string not_available =
      "La IA de Quib todavía no está disponible. Muy pronto podrás preguntarme lo que quieras "
      "sobre tu PC y pedirme cambios desde aquí. Mientras tanto, Quib sigue ordenando y cuidando "
      "tu PC por su cuenta.";
  pc_.pc().set_fixed_clock(at_);
  EXPECT_EQ(log_question(db_, "¿Qué ocupa C:?", not_available).value(), 1);
  // The written fraction has as many digits as it needs, in groups of three: none for a whole
  // second, .500 for 500 ms, and .001500 for 1500 us, which does not fit in milliseconds.
  pc_.pc().set_fixed_clock(at_ + 500ms);
  // The mark in mejora comes from the wording of the question, a suggestion, so it is set without
  // any rating from the user.
  EXPECT_EQ(log_question(db_, "Sugiero un modo oscuro", "Gracias").value(), 2);
  pc_.pc().set_fixed_clock(at_ + 1500us);
  EXPECT_EQ(log_question(db_, "hola", "Hola").value(), 3);
  EXPECT_EQ(rows(), (test::Rows{
                        {"1", "2026-01-31T08:05:09+00:00", "¿Qué ocupa C:?", not_available, "NULL",
                         "1", "0"},
                        {"2", "2026-01-31T08:05:09.500+00:00", "Sugiero un modo oscuro", "Gracias",
                         "NULL", "0", "1"},
                        {"3", "2026-01-31T08:05:09.001500+00:00", "hola", "Hola", "NULL", "0", "0"},
                    }));
}

TEST_F(AssistantQuestionLog, RatingsReachTheRowAndTheTurn) {
  pc_.pc().set_fixed_clock(at_);
  const auto id = log_question(db_, "q", "a").value();
  const auto earlier = log_question(db_, "antes", "b").value();
  ASSERT_TRUE(save_conversation(db_, {turn("q", "a", id)}));
  ASSERT_TRUE(rate_answer(db_, id, true));
  // A second rating replaces the first: the row ends with util 0 and the turn with false.
  ASSERT_TRUE(rate_answer(db_, id, false));
  // A row whose turn belongs to an earlier conversation, and an id that is nowhere.
  ASSERT_TRUE(rate_answer(db_, earlier, true));
  // An id that exists nowhere is a success without effect. The rows compared next show that none
  // was added for 99.
  ASSERT_TRUE(rate_answer(db_, 99, true));
  EXPECT_EQ(test::query_rows(db_, "SELECT id, util FROM ia_registro ORDER BY id"),
            (test::Rows{{std::to_string(id), "0"}, {std::to_string(earlier), "1"}}));
  auto turns = load_conversation(db_);
  ASSERT_TRUE(turns);
  ASSERT_EQ(turns->size(), 1u);
  EXPECT_EQ(turns->front().useful, false);
}

TEST_F(AssistantQuestionLog, ARatingOutlivesADamagedConversation) {
  pc_.pc().set_fixed_clock(at_);
  const auto id = log_question(db_, "q", "a").value();
  ASSERT_TRUE(settings::set_setting(db_, kConversationKey, "[{"));
  // The call reports the unreadable conversation as an error, yet the rating in the log has to be
  // kept. The two writes are therefore not undone together.
  auto rated = rate_answer(db_, id, true);
  ASSERT_FALSE(rated);
  EXPECT_EQ(test::query_rows(db_, "SELECT util FROM ia_registro"), (test::Rows{{"1"}}));
}

}  // namespace
}  // namespace quib::assistant
