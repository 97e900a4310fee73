// The local log of the assistant's questions (table ia_registro): every answered question with
// its answer, whether the answer admits it could not help, whether the question suggests an
// improvement, and the user's rating. It stays on the PC; nothing reads it back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "db/database.h"

namespace quib::assistant {

// Writes one row: now as UTC RFC 3339 text with "+00:00" and the fraction of a second it needs,
// the question and answer as given, sin_resolver from the answer and mejora from the question
// (the phrase tests), util NULL. The row's id, or the database error's text.
Result<std::int64_t, std::string> log_question(db::Database& db, std::string_view question,
                                               std::string_view answer);

// Stores the rating in the row of `id` (an id without a row is no error), then in the turn of
// the saved conversation that carries that id, when there is one; the conversation is read and
// written in one immediate transaction, so that a turn appended meanwhile stays. A failure of
// the second step leaves the rating in the table. The error's text.
Result<void, std::string> rate_answer(db::Database& db, std::int64_t id, bool useful);

}  // namespace quib::assistant
