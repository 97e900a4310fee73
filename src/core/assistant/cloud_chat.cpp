// The cloud chat client over the platform's HTTPS client.
#include "core/assistant/cloud_chat.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "base/text.h"
#include "core/json/json_out.h"
#include "platform/platform.h"

namespace quib::assistant {

namespace {

using Json = nlohmann::json;

// Builds chat requests as JSON, posts them through the platform's HTTPS client and turns the reply
// into one text or one JSON document. Both calls go through send, which reads the configuration,
// adds the marker header and maps a failed exchange to a user text; they differ in how they
// consume the body. The streamed call cuts it into lines and decides from their content whether
// the answer finished, while the JSON call collects the body and relies on the transport's end
// state. Their buffers are locals that the body callbacks capture by reference.
constexpr int kStreamMaxTokens = 400;
constexpr int kJsonMaxTokens = 120;
constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::string_view kDataPrefix = "data:";
constexpr std::string_view kDoneMarker = "[DONE]";
constexpr std::string_view kSchemaSentence = "{}\nResponde solo con un JSON con esta forma: {}";

// A header name is an HTTP token.
bool is_token(std::string_view text) {
  // An empty name is refused, so a configuration without headerName counts as paused. Bytes from
  // 0x80 up match neither the ranges nor kSymbols, which rules out accented letters.
  if (text.empty()) return false;
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool alnum = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    if (!alnum && kSymbols.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool is_header_value(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    // The cast matters where char is signed: byte 0xC3 would be negative, fall below 0x20 and be
    // refused, although bytes from 0x80 up are accepted here. CR and LF are refused because either
    // would end the header line early.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// The text of a string member, or empty when it is missing or no string.
std::string string_member(const nlohmann::ordered_json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string strip_trailing_ascii_space(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n' || text.back() == '\v' || text.back() == '\f')) {
    text.pop_back();
  }
  return text;
}

// What one streamed chunk carries: a piece of the answer, and whether it ends the answer.
struct Chunk {
  std::optional<std::string> piece;
  bool finished = false;
};

Chunk read_chunk(std::string_view text) {
  Chunk chunk;
  auto doc = json::JsonDoc::parse(text);
  if (!doc) return chunk;
  const auto& root = doc->root();
  if (!root.is_object()) return chunk;
  auto choices = root.find("choices");
  if (choices == root.end() || !choices->is_array() || choices->empty()) return chunk;
  const auto& first = choices->front();
  if (!first.is_object()) return chunk;
  // Read before the delta, because the returns below would otherwise lose the end mark:
  // {"choices":[{"delta":{},"finish_reason":"stop"}]} has no content, yet must give finished =
  // true with no piece.
  if (auto reason = first.find("finish_reason"); reason != first.end() && !reason->is_null()) {
    chunk.finished = true;
  }
  auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return chunk;
  auto content = delta->find("content");
  if (content == delta->end() || !content->is_string()) return chunk;
  std::string piece = content->get<std::string>();
  // Empty content leaves piece unset, so the streamed call does not report an empty delta.
  if (!piece.empty()) chunk.piece = std::move(piece);
  return chunk;
}

Json messages_json(std::span<const ChatMessage> messages) {
  Json list = Json::array();
  for (const auto& message : messages) list.push_back(serialize_chat_message(message));
  return list;
}

// Only a 2xx carries an answer: the body of a redirect (not followed) or of an error is none.
bool is_answer(int status) { return status >= 200 && status < 300; }

// Sends the body to the configured service; the body's pieces go to `on_piece` only when the
// status is a 2xx. Fails with the user's text when the assistant is paused, no status came, or
// the status is another one.
Result<platform::HttpsReply, std::string> send(const CloudAi& ai, const Json& body,
                                               const platform::BodyPieceFn& on_piece) {
  // The configuration is checked before the request is built, so a paused assistant sends nothing.
  auto endpoint = cloud_ai_config(ai.config_text);
  if (!endpoint) return tl::make_unexpected(std::string(kAiNotConfigured));
  platform::HttpsRequest request;
  request.url = endpoint->url + std::string(kChatCompletionsPath);
  request.headers = {{"Content-Type", "application/json"},
                     {endpoint->header_name, endpoint->header_value}};
  request.body = json::write_compact(body);
  request.limits = ai.limits;
  // Passing is_answer keeps the body of an error or a redirect out of the callers' buffers. The
  // status is still tested below, since such an exchange comes back as a reply with its status,
  // not as a failure.
  auto reply = os().https().send(request, is_answer, on_piece);
  if (!reply) return tl::make_unexpected(cloud_ai_error_text(std::nullopt));
  if (!is_answer(reply->status)) return tl::make_unexpected(cloud_ai_error_text(reply->status));
  // How the body ended is not judged here; each caller has its own test for a complete answer.
  return *reply;
}

}  // namespace

std::optional<CloudAiEndpoint> cloud_ai_config(std::string_view config_text) {
  auto doc = json::JsonDoc::parse(config_text);
  if (!doc || !doc->root().is_object()) return std::nullopt;
  const auto& root = doc->root();
  // Final slashes are removed because send appends a path that starts with one. A url holding only
  // the scheme loses its slashes too and then fails the prefix test.
  std::string url = text::trim_unicode_whitespace(string_member(root, "url"));
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (!url.starts_with(kHttpsPrefix) || url.size() <= kHttpsPrefix.size()) return std::nullopt;
  CloudAiEndpoint endpoint{std::move(url), string_member(root, "headerName"),
                           string_member(root, "headerValue")};
  if (!is_token(endpoint.header_name) || !is_header_value(endpoint.header_value)) {
    return std::nullopt;
  }
  return endpoint;
}

Json serialize_chat_message(const ChatMessage& message) {
  // Json keeps its keys sorted, so content is written before role whatever the order here.
  return Json{{"role", std::string(message.role)}, {"content", message.content}};
}

std::optional<std::string> parse_completion_chunk(std::string_view text) {
  return read_chunk(text).piece;
}

std::string cloud_ai_error_text(std::optional<int> status) {
  if (!status) return std::string(kAiNoConnection);
  if (*status == 429) return std::string(kAiTooManyQuestions);
  if (*status == 503) return std::string(kAiResting);
  return fmt::format(fmt::runtime(kAiStatusFailed), *status);
}

Result<std::string, std::string> stream_chat_completion(
    const CloudAi& ai, std::span<const ChatMessage> messages,
    const std::function<void(std::string_view)>& on_delta) {
  Json body = {{"max_tokens", kStreamMaxTokens},
               {"messages", messages_json(messages)},
               {"stream", true}};
  std::string answer;
  std::string pending;
  bool ended = false;
  // One line of the body: a piece of the answer, its end, or nothing to use.
  auto take_line = [&](std::string line) {
    // Invalid UTF-8 is replaced on the whole line, not on each network piece: a character split
    // between two reads would otherwise be taken for two broken ones.
    line = strip_trailing_ascii_space(text::replace_invalid_utf8(line));
    if (!line.starts_with(kDataPrefix)) return;
    // The space after the colon is optional. For example, "data: [DONE]\r\n" loses its line end
    // above, leaves " [DONE]" after the prefix and compares equal once trimmed.
    const std::string rest = text::trim_unicode_whitespace(std::string_view(line).substr(kDataPrefix.size()));
    if (rest == kDoneMarker) {
      ended = true;
      return;
    }
    Chunk chunk = read_chunk(rest);
    // The piece is used before finished is looked at, so a chunk carrying both the last text and
    // the finish reason loses nothing.
    if (chunk.piece) {
      answer += *chunk.piece;
      on_delta(*chunk.piece);
    }
    if (chunk.finished) ended = true;
  };
  auto sent = send(ai, body, [&](std::string_view piece) {
    // Network pieces need not match lines, so the unfinished tail waits in pending. With "data:
    // a\ndata: b" the break is at 7, take_line gets the first 8 bytes, and "data: b" stays for the
    // next piece.
    pending.append(piece);
    std::size_t start = 0;
    for (std::size_t end = pending.find('\n'); end != std::string::npos;
         end = pending.find('\n', start)) {
      take_line(pending.substr(start, end + 1 - start));
      start = end + 1;
      // Returning false stops the reading, so lines behind the end mark are not handled even if
      // they are already in pending.
      if (ended) return false;
    }
    pending.erase(0, start);
    return true;
  });
  if (!sent) return tl::make_unexpected(std::move(sent).error());
  // Only an answer that said it ended is one: whatever else ended the body cut it short.
  if (!ended) return tl::make_unexpected(std::string(kAiAnswerCut));
  // Only the returned text is trimmed. The pieces went to on_delta as they came, and may have done
  // so before a failure, so a caller showing them should replace them with this result.
  return text::trim_unicode_whitespace(answer);
}

Result<json::JsonDoc, std::string> ask_json_completion(const CloudAi& ai,
                                                       std::span<const ChatMessage> messages,
                                                       const Json& schema) {
  // The schema sentence goes into a copy, which leaves the caller's messages untouched. With no
  // messages there is nothing to extend, and front() would be invalid.
  std::vector<ChatMessage> copies(messages.begin(), messages.end());
  if (!copies.empty()) {
    // The content and the schema are format arguments, so the braces inside them are not read as
    // placeholders.
    copies.front().content = fmt::format(fmt::runtime(kSchemaSentence), copies.front().content,
                                         json::write_compact(schema));
  }
  Json body = {{"max_tokens", kJsonMaxTokens},
               {"messages", messages_json(copies)},
               {"response_format", {{"type", "json_object"}}},
               {"stream", false}};
  std::string reply_body;
  auto sent = send(ai, body, [&](std::string_view piece) {
    reply_body.append(piece);
    return true;
  });
  if (!sent) return tl::make_unexpected(std::move(sent).error());
  // A cut body could still hold text that parses, so completeness is checked before the JSON is
  // read.
  if (sent->end != platform::BodyEnd::Complete) {
    return tl::make_unexpected(std::string(kAiAnswerCut));
  }
  auto doc = json::JsonDoc::parse(reply_body);
  if (!doc) return tl::make_unexpected(std::move(doc).error());
  // Stays empty when a level of the reply is missing or has another type; nothing parses then, and
  // the call ends in kAiNoValidChange.
  std::string content;
  const auto& root = doc->root();
  if (root.is_object()) {
    auto choices = root.find("choices");
    if (choices != root.end() && choices->is_array() && !choices->empty() &&
        choices->front().is_object()) {
      const auto& first = choices->front();
      auto message = first.find("message");
      if (message != first.end() && message->is_object()) {
        content = string_member(*message, "content");
      }
    }
  }
  // The schema reaches the service only as text and the value is not checked against it, so the
  // caller has to verify its type and members.
  if (auto value = json::JsonDoc::parse(text::trim_unicode_whitespace(content))) {
    return std::move(*value);
  }
  const auto open = content.find('{');
  const auto close = content.rfind('}');
  // Handles JSON wrapped in prose: in 'Claro: {"a":1}.' open is 7 and close is 13, so the 7
  // characters of the object are parsed. The order test keeps the length from wrapping when a "}"
  // comes before the first "{".
  if (open != std::string::npos && close != std::string::npos && open < close) {
    if (auto value = json::JsonDoc::parse(std::string_view(content).substr(open, close - open + 1))) {
      return std::move(*value);
    }
  }
  return tl::make_unexpected(std::string(kAiNoValidChange));
}

}  // namespace quib::assistant
