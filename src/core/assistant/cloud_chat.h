// The client of the cloud chat service, the only place that talks to it: the AI configuration
// (the service's address and the marker header that identifies the program), the streamed call
// whose pieces reach the interface as they arrive, the call in JSON mode, and the user texts of
// failed calls. Everything here blocks the calling thread; nothing survives a call.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/json/json_in.h"
#include "platform/https.h"

namespace quib::assistant {

inline constexpr std::string_view kAiNotConfigured = "La IA no está configurada.";
inline constexpr std::string_view kAiNoConnection =
    "No hay conexión a internet: la IA la necesita para responder.";
inline constexpr std::string_view kAiTooManyQuestions =
    "Muchas preguntas seguidas. Espera un minuto y vuelve a probar.";
inline constexpr std::string_view kAiResting =
    "La IA está descansando: se ha usado todo lo gratuito de hoy. Vuelve a probar más tarde.";
inline constexpr std::string_view kAiStatusFailed = "La IA no ha podido responder ({}).";
inline constexpr std::string_view kAiAnswerCut =
    "La respuesta de la IA se ha cortado antes de terminar. Vuelve a probar.";
inline constexpr std::string_view kAiNoValidChange = "La IA no ha devuelto un cambio válido.";

// The path the chat service answers on, after its base address.
inline constexpr std::string_view kChatCompletionsPath = "/v1/chat/completions";

// The AI configuration of this build: a JSON object {"nota", "url", "headerName",
// "headerValue"} made from the build settings QUIB_AI_URL, QUIB_AI_HEADER_NAME and
// QUIB_AI_HEADER_VALUE, all empty unless the build gives them (the assistant is paused then).
// Neither the address nor the marker header is a secret: they only say where the service is
// and which program calls it. Never logged or replied.
const std::string& builtin_ai_config_text();
// The exact size that quib-ai\model.gguf must have to count as the local model (the build
// setting QUIB_AI_MODEL_BYTES).
std::uint64_t expected_model_bytes();

// What one assistant call needs of the service: the configuration's JSON text and the limits
// of each exchange (10 s to connect, 60 s for each wait for data, 180 s in all, 1 MiB of
// body). The program passes the built-in configuration (quib-web may be given another).
struct CloudAi {
  std::string config_text = builtin_ai_config_text();
  platform::HttpsLimits limits{};
};

// A usable configuration: the base address without trailing "/", and the marker header.
struct CloudAiEndpoint {
  std::string url;
  std::string header_name;
  std::string header_value;
  bool operator==(const CloudAiEndpoint&) const = default;
};

// The configuration, or nothing when the assistant is paused: a text that is not one JSON
// object (white space may follow it), a `url` that after trimming white space and every final
// "/" is not "https://" (exact bytes) followed by something, or a marker header without both
// its name (letters, digits and !#$%&'*+-.^_`|~) and its value (no control character).
// Keys other than these three are ignored. Pure and cheap; parsed anew on every call.
std::optional<CloudAiEndpoint> cloud_ai_config(std::string_view config_text);

inline constexpr std::string_view kRoleSystem = "system";
inline constexpr std::string_view kRoleUser = "user";
inline constexpr std::string_view kRoleAssistant = "assistant";

// One message of a request: a role constant and its text.
struct ChatMessage {
  std::string_view role;
  std::string content;
  bool operator==(const ChatMessage&) const = default;
};

// {"content", "role"}.
nlohmann::json serialize_chat_message(const ChatMessage& message);

// The piece of the answer in one "data:" line's JSON: choices[0].delta.content when it is a
// string of at least one byte; nothing otherwise (a role, a finish reason, an error, no JSON).
std::optional<std::string> parse_completion_chunk(std::string_view text);

// The user's sentence for an exchange that failed before a status, or whose status is not a
// 2xx (`status` nothing for the former): 429 and 503 have their own, any other status
// (a redirect, which is never followed, included) "La IA no ha podido responder ({status})."
std::string cloud_ai_error_text(std::optional<int> status);

// POSTs {"max_tokens":400,"messages":[…],"stream":true} to the service and reads its streamed
// reply line by line: every non-empty piece of a "data:" line goes to `on_delta` as soon as its
// line has arrived (bytes of one character split between reads arrive whole). The answer, all
// pieces joined and trimmed, only when it ended: a "data: [DONE]" line, or a chunk whose first
// choice has a non-null finish_reason; what comes after either is not read. Fails with
// kAiNotConfigured (nothing sent), cloud_ai_error_text, or kAiAnswerCut for a body that ends
// otherwise: closed early, with no data line, broken off, over the limits of time or size.
Result<std::string, std::string> stream_chat_completion(
    const CloudAi& ai, std::span<const ChatMessage> messages,
    const std::function<void(std::string_view)>& on_delta);

// POSTs {"max_tokens":120,"messages":[…],"response_format":{"type":"json_object"},
// "stream":false}, the first message's content followed by "\nResponde solo con un JSON con
// esta forma: " and the schema, and returns the JSON value of the reply's
// choices[0].message.content: the content trimmed, else the span from its first "{" to its
// last "}". Fails with kAiNotConfigured, cloud_ai_error_text, kAiAnswerCut (a body cut or over
// the limits), the JSON reader's text for a body that does not read, or kAiNoValidChange.
// Values nest at most json::kMaxJsonDepth deep.
Result<json::JsonDoc, std::string> ask_json_completion(const CloudAi& ai,
                                                       std::span<const ChatMessage> messages,
                                                       const nlohmann::json& schema);

}  // namespace quib::assistant
