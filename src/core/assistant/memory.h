// The assistant's memory across conversations, kept only on this PC in the settings table:
// short facts about the user (ajustes "ia_memoria", the last 20) and the last exchanges of
// earlier conversations ("ia_conversaciones_anteriores", the last 4), both written into the
// prompt of every ordinary question. Every text is stored already filtered by clip_text.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/json/json_in.h"
#include "db/database.h"

namespace quib::assistant {

inline constexpr std::string_view kFactsKey = "ia_memoria";
inline constexpr std::string_view kPreviousConversationsKey = "ia_conversaciones_anteriores";

// A remembered fact: at most 160 characters, and the local date it was stored (dd/mm/yyyy).
struct Fact {
  std::string text;
  std::string date;
  bool operator==(const Fact&) const = default;
};

// A question (at most 200 characters) and its answer (at most 280) of an earlier conversation.
struct Exchange {
  std::string question;
  std::string answer;
  bool operator==(const Exchange&) const = default;
};

// {"text", "date"} and {"question", "answer"}: both fields required strings, other keys ignored.
nlohmann::ordered_json serialize_fact(const Fact& fact);
json::Read<Fact> deserialize_fact(const json::JsonIn& in);
nlohmann::ordered_json serialize_exchange(const Exchange& exchange);
json::Read<Exchange> deserialize_exchange(const json::JsonIn& in);

// The text as it may be kept and sent: redacted (redact_personal_text), its words joined by one
// blank, chat markers defused, cut to `max_chars` characters.
std::string clip_text(std::string_view text, std::size_t max_chars);

// The stored facts, oldest first; a missing row, a database error or a value that does not read
// as a list of facts is no facts. Never fails.
std::vector<Fact> load_facts(db::Database& db);
// Stores the AI's proposed fact, clipped to 160 characters, with today's local date: not when
// its normalized text has fewer than 8 characters or a stored fact already says it (its
// normalized text holds the new one's); the stored facts it says more than are removed, and
// only the last 20 are kept. True when stored; the write's error text, the stored list then
// unchanged.
Result<bool, std::string> store_facts(db::Database& db, std::string_view proposal);

// The stored exchanges, oldest first; anything unreadable is none. Never fails.
std::vector<Exchange> load_previous_conversations(db::Database& db);
// Appends the exchanges (question clipped to 200, answer to 280 characters) and keeps the last
// 4; nothing is done for none. On the caller's connection, inside its transaction when there is
// one. The write's error text.
Result<void, std::string> store_previous_conversations(db::Database& db,
                                                       const std::vector<Exchange>& exchanges);
// Deletes the facts and the exchanges (missing rows are no error). The current conversation and
// the question log stay.
Result<void, std::string> forget_memory(db::Database& db);

// The memory part of the system message: the facts, then the exchanges, each under its
// heading, every line ending with a line break; empty with neither. Never fails.
std::string memory_prompt_section(db::Database& db);
// The user text of the memory update request: "LO QUE YA SABES:", one "- " line per fact, then
// the clipped question (600 characters) and answer (400).
std::string memory_update_prompt(db::Database& db, std::string_view question,
                                 std::string_view answer);
// {"type": "object", "properties": {"recordar": {"type": "string"}}, "required": ["recordar"]}.
nlohmann::json memory_update_schema();
// The system text of the memory update request.
std::string_view memory_update_system_text();

}  // namespace quib::assistant
