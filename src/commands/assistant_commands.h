// The assistant's five commands: a question answered with its fragments streamed as
// "quib-ia-token" events, the assistant's state, the rating of an answer, a new conversation and
// the warm-up; and the JSON of AssistantState.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "commands/command.h"
#include "core/assistant/cloud_chat.h"
#include "core/assistant/status.h"

namespace quib::commands {

inline constexpr std::string_view kAiTokenEvent = "quib-ia-token";
inline constexpr std::string_view kAssistantBusy = "La IA de Quib ya está trabajando.";

// `assistant`: the cloud service the assistant's commands talk to: the built-in configuration,
// or the one quib-web was started with.
struct AssistantService {
  assistant::CloudAi ai;
};

// "quib-ia-token" with one fragment of a streamed answer as a JSON string.
void emit_ai_token(const EmitFn& emit, std::string_view fragment);

// {"ready", "online", "history"}, in this order, each turn in its Turn form.
nlohmann::ordered_json assistant_state_json(const assistant::AssistantState& state);

// The assistant's folder: quib-ai beside the program's executable, or the platform's text.
tl::expected<std::string, std::string> assistant_folder();

// Bodies: assistant_ask ({"question": string}), assistant_state, assistant_rate ({"id": i64,
// "useful": bool}), assistant_forget and assistant_warmup (no arguments). Each resolves the
// assistant's folder first, then opens its own connection (a failure answers format_db_error's
// text).
Answer body_assistant_ask(const Call& call);
Answer body_assistant_state(const Call& call);
Answer body_assistant_rate(const Call& call);
Answer body_assistant_forget(const Call& call);
Answer body_assistant_warmup(const Call& call);

}  // namespace quib::commands
