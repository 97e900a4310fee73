// The running conversation the assistant shows: the `Turn` record (the same JSON in the
// database and in the replies to the interface), the saved list of turns (ajustes
// "ia_conversacion", oldest first, at most 40), the append that keeps ratings given meanwhile,
// and the hand-over of a finished conversation to the memory of earlier ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/assistant/proposals.h"
#include "core/json/json_in.h"
#include "db/database.h"

namespace quib::assistant {

inline constexpr std::string_view kConversationKey = "ia_conversacion";
// The saved conversation keeps the newest turns.
inline constexpr std::size_t kMaxTurns = 40;
// How many of the last turns a finished conversation hands to the memory.
inline constexpr std::size_t kHandedOverTurns = 3;

// The answer to a request to forget. A conversation keeps going after it, so the hand-over
// looks for it: nothing said before it goes back to the memory.
inline constexpr std::string_view kForgetAnswer =
    "Hecho: he olvidado lo que sabía de ti y de nuestras conversaciones anteriores.";
// How a turn with a proposal is remembered: the proposal's title and after.
inline constexpr std::string_view kProposedExchange = "Le propuse con una tarjeta: {} → {}";

// One question (trimmed, as typed) and its whole answer; the id of its ia_registro row, the
// user's rating and the proposed change when there are any.
struct Turn {
  std::string question;
  std::string answer;
  std::optional<std::int64_t> id;
  std::optional<bool> useful;
  std::optional<Proposal> proposal;
  bool operator==(const Turn&) const = default;
};

// {"question", "answer", "id", "useful", "proposal"} in this order, the optional keys only when
// they have a value (no null is written). The replies to the interface use it too.
nlohmann::ordered_json serialize_turn(const Turn& turn);
// question and answer required; id, useful and proposal optional, null as absent; other keys
// ignored; a key given twice refused.
json::Read<Turn> deserialize_turn(const json::JsonIn& in);

// The saved turns, oldest first; none without a row. A value that does not read fails with the
// reader's text and its position (" at line {} column {}") and stays as it is; a database error
// with its text.
Result<std::vector<Turn>, std::string> load_conversation(db::Database& db);
// Stores the turns as a compact JSON array, as given.
Result<void, std::string> save_conversation(db::Database& db, const std::vector<Turn>& turns);

// Adds the turn at the end of the saved conversation and drops the oldest beyond 40, reading
// and writing in one immediate transaction, so that a rating saved since the caller loaded the
// conversation stays. The turn as saved, or the error text (nothing changed then).
Result<Turn, std::string> append_turn(db::Database& db, Turn turn);

// Ends the conversation: its last 3 turns after the last forget answer (a forget keeps the
// conversation going, and what was said before it stays forgotten) go to the memory of earlier
// conversations, a turn with a proposal remembered as "Le propuse con una tarjeta: {title} →
// {after}", and the saved conversation is deleted; a value that does not read is discarded.
// Reading, storing and deleting are one immediate transaction: on failure the memory and the
// conversation both stay as they were, and two hand-overs at once hand the turns over once.
Result<void, std::string> start_new_conversation(db::Database& db);

}  // namespace quib::assistant
