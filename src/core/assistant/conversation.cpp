// The conversation is one JSON value under one settings key; every change to it is a read and a
// write of the whole list, made in one immediate transaction where another writer (a rating, a
// question, a second program instance) could come between the two.
#include "core/assistant/conversation.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/assistant/memory.h"
#include "core/json/json_out.h"
#include "core/settings/settings_store.h"

namespace quib::assistant {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Stores the running conversation as one JSON array and passes its last turns to the memory when
// it ends. Appending loads the list, adds a turn, trims and saves; ending it loads the list, turns
// the newest turns into exchanges, stores those and deletes the row. Both take the immediate
// transaction before their first read and commit as the last step, so an early error return leaves
// the work uncommitted. The array below fixes the field numbers that deserialize_turn uses, so the
// two must change together.
constexpr std::string_view kTurnFields[] = {"question", "answer", "id", "useful", "proposal"};

std::string sql_text(const SqliteError& error) { return error.text(); }

Result<db::Transaction, std::string> begin_immediate(db::Database& db) {
  auto transaction = db::Transaction::begin(db, db::TransactionKind::Immediate);
  if (!transaction) return fail(sql_text(transaction.error()));
  return std::move(*transaction);
}

Result<void, std::string> commit(db::Transaction& transaction) {
  if (auto done = transaction.commit(); !done) return fail(sql_text(done.error()));
  return {};
}

Exchange exchange_of(const Turn& turn) {
  // For a turn with a proposal, the card's title and result replace the answer text in the memory.
  if (turn.proposal) {
    return Exchange{turn.question, fmt::format(fmt::runtime(kProposedExchange),
                                               turn.proposal->title, turn.proposal->after)};
  }
  return Exchange{turn.question, turn.answer};
}

// The last turns after the last forget answer, oldest first.
std::vector<Exchange> handed_over(const std::vector<Turn>& turns) {
  std::size_t begin = 0;
  // i is one past the turn examined, so the unsigned counter can stop at 0 and begin lands just
  // after the match. With 10 turns and the forget answer at index 7, begin is 8 and two turns
  // remain; without one, the cap below moves begin from 0 to 7.
  for (std::size_t i = turns.size(); i > 0; --i) {
    // The match is on the exact text, so rewording kForgetAnswer would stop it from recognising
    // turns already saved.
    if (turns[i - 1].answer == kForgetAnswer) {
      begin = i;
      break;
    }
  }
  if (turns.size() - begin > kHandedOverTurns) begin = turns.size() - kHandedOverTurns;
  std::vector<Exchange> exchanges;
  for (std::size_t i = begin; i < turns.size(); ++i) exchanges.push_back(exchange_of(turns[i]));
  return exchanges;
}

Result<void, std::string> delete_conversation(db::Database& db) {
  auto run = [&]() -> db::SqlResult<void> {
    auto stmt = TRY(db.prepare("DELETE FROM ajustes WHERE clave = ?1"));
    TRY(stmt.bind(1, kConversationKey));
    return stmt.run();
  };
  if (auto done = run(); !done) return fail(sql_text(done.error()));
  return {};
}

}  // namespace

OrderedJson serialize_turn(const Turn& turn) {
  OrderedJson out = OrderedJson::object();
  out["question"] = turn.question;
  out["answer"] = turn.answer;
  if (turn.id) out["id"] = *turn.id;
  if (turn.useful) out["useful"] = *turn.useful;
  if (turn.proposal) out["proposal"] = serialize_proposal(*turn.proposal);
  return out;
}

json::Read<Turn> deserialize_turn(const json::JsonIn& in) {
  auto record = TRY(json::RecordIn::open(in, "Turn", kTurnFields));
  Turn out;
  out.question = TRY(record.field(0, json::read_string));
  out.answer = TRY(record.field(1, json::read_string));
  out.id = TRY(record.optional_field(2, json::read_i64));
  out.useful = TRY(record.optional_field(3, json::read_bool));
  out.proposal = TRY(record.optional_field(4, deserialize_proposal));
  return out;
}

Result<std::vector<Turn>, std::string> load_conversation(db::Database& db) {
  auto stored = settings::read_setting_in_assistant(db, kConversationKey);
  if (!stored) return fail(sql_text(stored.error()));
  if (!*stored) return std::vector<Turn>{};
  // Positions are kept so that a reading error can name its line and column.
  auto doc = TRY(json::JsonDoc::parse(**stored, json::Positions::Keep));
  return json::read_list(json::JsonIn(doc), deserialize_turn);
}

Result<void, std::string> save_conversation(db::Database& db, const std::vector<Turn>& turns) {
  OrderedJson list = OrderedJson::array();
  for (const Turn& turn : turns) list.push_back(serialize_turn(turn));
  return settings::set_setting_or_message(db, kConversationKey, json::write_compact(list));
}

Result<Turn, std::string> append_turn(db::Database& db, Turn turn) {
  auto transaction = TRY(begin_immediate(db));
  // Unlike start_new_conversation, a value that does not read stops the append here, so it is not
  // overwritten.
  std::vector<Turn> turns = TRY(load_conversation(db));
  turns.push_back(turn);
  // The size test is needed because end() - kMaxTurns would lie before begin() in a shorter list.
  // With 41 turns, one is dropped.
  if (turns.size() > kMaxTurns) turns.erase(turns.begin(), turns.end() - kMaxTurns);
  TRY(save_conversation(db, turns));
  TRY(commit(transaction));
  return turn;
}

Result<void, std::string> start_new_conversation(db::Database& db) {
  auto transaction = TRY(begin_immediate(db));
  // A damaged value is no obstacle to starting afresh: it is deleted below.
  auto turns = load_conversation(db);
  // With no turns to hand over, this writes nothing and the earlier exchanges stay as they are.
  TRY(store_previous_conversations(db, turns ? handed_over(*turns) : std::vector<Exchange>{}));
  TRY(delete_conversation(db));
  return commit(transaction);
}

}  // namespace quib::assistant
