// The log's rows are single statements; only the rating's copy in the saved conversation needs
// a transaction.
#include "core/assistant/question_log.h"

#include <algorithm>

#include "base/time_text.h"
#include "core/assistant/conversation.h"
#include "core/assistant/phrases.h"
#include "platform/platform.h"

namespace quib::assistant {

// Records answers in ia_registro and later stores the user's rating, in that table and in the
// saved conversation. The id that log_question returns ties the two together: rate_answer uses it
// to find the row and then the turn carrying the same id. The SQL steps sit in lambdas that return
// a db::SqlResult, so TRY leaves at the first failing step and one place after the call turns the
// error into text.
Result<std::int64_t, std::string> log_question(db::Database& db, std::string_view question,
                                               std::string_view answer) {
  const std::string at = format_rfc3339_offset_fraction(os().clock().now());
  auto insert = [&]() -> db::SqlResult<std::int64_t> {
    auto stmt = TRY(db.prepare(
        "INSERT INTO ia_registro (fecha, pregunta, respuesta, sin_resolver, mejora) "
        "VALUES (?1, ?2, ?3, ?4, ?5)"));
    TRY(stmt.bind(1, at));
    TRY(stmt.bind(2, question));
    TRY(stmt.bind(3, answer));
    TRY(stmt.bind(4, std::int64_t{is_unresolved_answer(answer) ? 1 : 0}));
    TRY(stmt.bind(5, std::int64_t{is_improvement_suggestion(question) ? 1 : 0}));
    TRY(stmt.run());
    // The connection keeps only the id of its latest insert, so it is read before anything else
    // can insert on `db`.
    return db.last_insert_rowid();
  };
  auto id = insert();
  if (!id) return fail(id.error().text());
  return *id;
}

Result<void, std::string> rate_answer(db::Database& db, std::int64_t id, bool useful) {
  auto update = [&]() -> db::SqlResult<void> {
    auto stmt = TRY(db.prepare("UPDATE ia_registro SET util = ?1 WHERE id = ?2"));
    TRY(stmt.bind(1, std::int64_t{useful ? 1 : 0}));
    TRY(stmt.bind(2, id));
    return stmt.run();
  };
  if (auto done = update(); !done) return fail(done.error().text());

  auto transaction = db::Transaction::begin(db, db::TransactionKind::Immediate);
  if (!transaction) return fail(transaction.error().text());
  std::vector<Turn> turns = TRY(load_conversation(db));
  auto turn = std::find_if(turns.begin(), turns.end(),
                           [&](const Turn& t) { return t.id == id; });
  // Ends without a commit because the conversation was not changed; the rating is already in the
  // table, written before the transaction began.
  if (turn == turns.end()) return {};
  turn->useful = useful;
  TRY(save_conversation(db, turns));
  if (auto done = transaction->commit(); !done) return fail(done.error().text());
  return {};
}

}  // namespace quib::assistant
