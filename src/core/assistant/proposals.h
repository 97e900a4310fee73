// Change proposals: the catalogue of what the assistant may change (16 settings, 5 actions),
// the prompt and reply schema that ask the AI to read a request for a change, the AI's reply
// (`Request`) and the card the interface shows and applies (`Proposal`). Nothing is changed
// here: a proposal is only a description that the interface applies when the user presses its
// button.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json_in.h"

namespace quib::assistant {

struct ChangeOption {
  std::string_view value;
  std::string_view label;
};

// One setting the assistant may change: its key, the proposal's title, the description the
// prompt gives the AI, and its options in order.
struct ChangeEntry {
  std::string_view key;
  std::string_view title;
  std::string_view description;
  std::span<const ChangeOption> options;
};

// One action: its key and description (also the proposal's title); the first two name a
// program.
struct ChangeAction {
  std::string_view key;
  std::string_view description;
  bool names_program = false;
};

// The 16 settings, always in the same order.
std::span<const ChangeEntry> change_catalogue();
// The 5 actions: desinstalar_programa, mover_programa, limpiar_ahora, copia_ahora,
// mover_programas.
std::span<const ChangeAction> change_actions();

// What the AI read from a request: one of the schema's 22 `cambio` values (any other text reads
// but proposes nothing), the value in the user's words and, for the program actions, the
// program's name.
struct Request {
  std::string cambio;
  std::string valor;
  std::string programa;
  bool operator==(const Request&) const = default;
};

// A change ready for the card: the catalogue or action key, the value in the form the interface
// applies, the title, and how things will be afterwards in words.
struct Proposal {
  std::string key;
  std::string value;
  std::string title;
  std::string after;
  bool operator==(const Proposal&) const = default;
};

// A program the user may uninstall or move: its inventory key and display name.
struct ProgramCandidate {
  std::string key;
  std::string name;
};

// The system text of a change request: the instructions, one line per setting and action, and
// ten examples; built from the catalogue on each call. Ends with "." and no line feed.
std::string change_request_prompt();
// The JSON schema of the AI's reply: an object of the three strings, `cambio` one of the 16
// setting keys, the 5 action keys and "ninguno".
nlohmann::json preference_change_schema();

// The setting whose key is exactly `key` (byte for byte); nothing for an action key, "ninguno"
// or anything else.
const ChangeEntry* change_key_from_words(std::string_view key);

// The proposal for the request, or nothing when it does not fit the catalogue: a retention of 1
// to 365 days or never for the three cleaning periods, an option (by value, label or synonym)
// for the other settings, a folder-name template for `carpetas`, a candidate (exact name first,
// then a name that contains the request) for the two program actions. Pure.
std::optional<Proposal> build_proposal(const Request& request,
                                       std::span<const ProgramCandidate> candidates);

// The folder name the template gives a photo "foto.jpg" taken on Saturday 5 December 2026
// (week 49): the example shown for a folder-name template ("12 Diciembre", "Semana 49").
std::string example_folder_name(std::string_view folder_template);

// "1 día", "1 semana", "2 semanas", "3 semanas", "1 mes", "2 meses", "3 meses", "6 meses",
// "1 año", else "{n} días".
std::string format_days(std::uint32_t days);

// A Request from an object whose present fields are strings (a missing `valor` or `programa`
// is empty, other keys are ignored) or from an array of one to three strings; the reasons name
// "struct Request".
json::Read<Request> deserialize_request(const json::JsonIn& in);
// {"key", "value", "title", "after"}, in this order.
nlohmann::ordered_json serialize_proposal(const Proposal& proposal);
// All four keys required; the reasons name "struct Proposal".
json::Read<Proposal> deserialize_proposal(const json::JsonIn& in);

}  // namespace quib::assistant
